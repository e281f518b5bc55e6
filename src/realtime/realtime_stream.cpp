#include "realtime/realtime_stream.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cmath>
#include <optional>
#include <utility>

#include "realtime/number_format.h"

namespace kym {
namespace {

constexpr quint8 kAcknowledge = 0xFC;
// The flow factor of the pulse-rate lines has a setting of its own once the store knows it.
constexpr QStringView kFlowFactorKey = u"FlowFactor";
constexpr char kLinkLostText[] = "Link lost";
constexpr char kLinkBackText[] = "Link back";
// How long a start waits for another exchange to give the link up, once it is back.
constexpr int kResumeWaitSeconds = 10;

std::optional<double> ParseFlowFactor(const QString& text) {
  bool ok = false;
  const double factor = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(factor)) return std::nullopt;
  return factor;
}

}  // namespace

RealtimeStream::RealtimeStream(DeviceLink& link, Prompter& prompter, SettingsStore& settings,
                               QObject* parent)
    : QObject(parent),
      link_(link),
      prompter_(prompter),
      settings_(settings),
      sender_(link, settings),
      decoder_(values_, *this),
      parser_(*this),
      pulse_lines_(16 * 1024) {
  csv_.SetPath(settings_.Get(u"CSVpath"));
  if (SettingsStore::Find(kFlowFactorKey)) {
    const QString text = settings_.Get(kFlowFactorKey);
    if (const std::optional<double> factor = ParseFlowFactor(text)) {
      flow_factor_ = *factor;
      flow_factor_text_ = text.trimmed();
    }
  }
  link_.SetByteSink([this](quint8 byte) { ProcessByte(byte); });
  connect(&link_, &DeviceLink::BytesReceived, this,
          [this](const QByteArray& chunk) { parser_.SetLastChunkLength(chunk.size()); });
  connect(&link_, &DeviceLink::ConnectionChanged, this, &RealtimeStream::LinkChanged);
  // Another transport is another unit: what ran on the old one is not started on it.
  connect(&link_, &DeviceLink::TransportChanged, this, [this] {
    started_ = Started::kNo;
    resume_ = false;
  });
}

void RealtimeStream::LinkChanged(bool connected) {
  if (!connected) {
    // Once packets were coming, the status box must not go on saying all is well.
    if (health_.packets > 0) {
      csv_.status().SetColours(BoxColour::kRed, BoxColour::kDefault);
      csv_.status().SetText(QString::fromLatin1(kLinkLostText));
    }
    resume_ = started_ != Started::kNo;
    return;
  }
  if (csv_.status().Text() == QLatin1String(kLinkLostText)) {
    csv_.status().SetColours(BoxColour::kBlack, BoxColour::kDefault);
    csv_.status().SetText(QString::fromLatin1(kLinkBackText));
  }
  // A monitor that comes back (a TCP peer connecting again, a serial port reopened) has
  // often lost its real-time output with the link.
  if (std::exchange(resume_, false)) ResumeRealtime();
}

QCoro::Task<> RealtimeStream::ResumeRealtime() {
  const auto op = scope_.Enter();
  const Started how = started_;
  WaitHub& hub = link_.hub();
  // Not from inside the link's own connection handling.
  co_await hub.Yield();
  DeviceLink* link = &link_;
  const bool free = co_await hub.Until([link] { return !link->exchangeBusy(); },
                                       hub.DeadlineSecond(kResumeWaitSeconds));
  if (!free || !link_.IsPortConnected() || started_ != how) co_return;
  if (how == Started::kCaret) {
    co_await StartRealtimeCaret();
    co_return;
  }
  auto turn = link_.TakeExchangeTurn();
  if (!turn) co_return;
  co_await StartRealtime();
}

RealtimeStream::~RealtimeStream() { link_.SetByteSink({}); }

void RealtimeStream::ProcessByte(quint8 byte) {
  ++health_.bytes;
  if (link_.commandByteExchange()) link_.replyBuffer().append(static_cast<char>(byte));
  parser_.ProcessByte(byte);
}

void RealtimeStream::SetLoggerMode(std::function<void(quint8)> record_parser) {
  link_.SetLoggerRunning(static_cast<bool>(record_parser));
  parser_.SetLoggerMode(std::move(record_parser));
}

void RealtimeStream::SendAcknowledge() {
  link_.SendByte(QByteArray(1, static_cast<char>(kAcknowledge)));
}

void RealtimeStream::DisplayKYMData(const StreamParser::Packet& packet, int length) {
  ++health_.packets;
  link_.terminal().Clear();
  // Each packet starts the status box afresh; a line written says so in it at once, so
  // the box is only emptied when no line is (one change a packet, not two).
  bool line_appended = false;
  switch (decoder_.DisplayKYMData(packet, length)) {
    case PacketDecoder::Outcome::kAccepted: {
      ++health_.accepted;
      // One reading of the clock for the packet: the pulse line and the CSV line show the
      // same time (and a local time costs a time-zone look-up).
      const QDateTime now = link_.hub().clock().Now();
      PulseRate(now);
      if (logging_) {
        csv_.Append(CsvLog::DataLine(values_, now));
        line_appended = true;
      }
      emit PacketAccepted(length);
      break;
    }
    case PacketDecoder::Outcome::kBadChecksum:
      ++health_.rejected;
      emit PacketRejected(length, QStringLiteral("bad checksum"));
      break;
    default:
      ++health_.abandoned;
      emit PacketRejected(length, QStringLiteral("a channel beyond 38000 W"));
      break;
  }
  if (!line_appended) csv_.status().SetText(QString());
}

void RealtimeStream::DisplayDataZAZ(const StreamParser::Packet& packet, int length) {
  ++health_.packets;
  link_.terminal().Clear();
  if (decoder_.DisplayDataZAZ(packet, length) == PacketDecoder::Outcome::kRepeated) {
    ++health_.rejected;
    emit PacketRejected(length, QStringLiteral("repeated seconds counter"));
    return;
  }
  ++health_.accepted;
  PulseRate(link_.hub().clock().Now());
  emit PacketAccepted(length);
}

double RealtimeStream::FlowFactor() const { return flow_factor_; }

void RealtimeStream::SetFlowFactor(double factor) { SetFlowFactorText(QString::number(factor)); }

bool RealtimeStream::SetFlowFactorText(const QString& text) {
  const std::optional<double> factor = ParseFlowFactor(text);
  if (!factor) return false;
  flow_factor_ = *factor;
  flow_factor_text_ = text.trimmed();
  if (SettingsStore::Find(kFlowFactorKey)) settings_.Set(kFlowFactorKey, flow_factor_text_);
  return true;
}

QString RealtimeStream::CsvDialogFolder() const {
  // The setting holds the last file; before any was made it may hold a folder or nothing.
  const QFileInfo last(settings_.Get(u"CSVpath"));
  if (!last.filePath().isEmpty() && !last.isDir() && last.absoluteDir().exists()) {
    return last.absolutePath();
  }
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  return documents.isEmpty() ? QDir::homePath() : documents;
}

void RealtimeStream::PulseRate(const QDateTime& now) {
  const quint32 counter = values_.PulseCount(2);
  const quint32 seconds = values_.Seconds();
  const qint64 interval = values_.Interval();
  if (pulse_previous_ != 0 && interval != 0) {
    const qint64 delta = qint64(counter) - qint64(pulse_previous_);
    const double pps = double(delta) / double(interval);
    const QString gap = QStringLiteral("   ");
    pulse_lines_.Append(
        now.toString(QStringLiteral("dd-MM hh:mm:ss")) + gap +
        QStringLiteral("Tot:") + QString::number(counter) + gap + QStringLiteral("Delta Sec: ") +
        QString::number(interval) + gap + QStringLiteral("Delta pulse:") + QString::number(delta) +
        gap + QStringLiteral("pps:") + FormatNumber(pps, u"##0.00") + gap + QStringLiteral("ppm:") +
        FormatNumber(60 * pps, u"##0.00") + gap + QStringLiteral("flow:") +
        FormatNumber(60 * pps * flow_factor_, u"##0.00") + QLatin1Char('\n'));
  }
  if (pulse_previous_ != 0 && pulse_first_kept_ && seconds != pulse_first_seconds_) {
    const double average =
        (double(counter) - double(pulse_first_)) / (double(seconds) - double(pulse_first_seconds_));
    pulse_average_.SetText(QStringLiteral("Total average: ") + FormatNumber(average, u"###0.00") +
                           QStringLiteral(" pps      Flow: ") +
                           FormatNumber(average * 60 * flow_factor_, u"####0.00"));
  }
  if (!pulse_first_kept_) {
    pulse_first_ = counter;
    pulse_first_seconds_ = seconds;
    pulse_first_kept_ = true;
  }
  pulse_previous_ = counter;
}

QCoro::Task<bool> RealtimeStream::RunCaret(std::string_view command) {
  const auto op = scope_.Enter();
  auto turn = link_.TakeExchangeTurn();
  if (!turn) co_return false;
  const bool sent = co_await sender_.Run(command);
  co_return sent;
}

QCoro::Task<bool> RealtimeStream::StartRealtimeCaret() {
  const auto op = scope_.Enter();
  const bool sent = co_await RunCaret("SYS _ON");
  if (sent) started_ = Started::kCaret;
  co_return sent;
}

QCoro::Task<bool> RealtimeStream::StopRealtimeCaret() {
  const auto op = scope_.Enter();
  const bool sent = co_await RunCaret("SYS OFF");
  if (sent) started_ = Started::kNo;
  co_return sent;
}

QCoro::Task<bool> RealtimeStream::SendOnePacket() { return RunCaret("API SPK"); }

QCoro::Task<> RealtimeStream::CommandByteRequest(std::string_view command) {
  const auto op = scope_.Enter();
  co_await sender_.Run(command);
  // These requests end any command-byte exchange: real-time bytes go to the parser again.
  link_.SetCommandByteExchange(false);
  link_.SetReplyCapture(false);
}

QCoro::Task<> RealtimeStream::StartRealtime() {
  const auto op = scope_.Enter();
  started_ = Started::kCommandByte;
  return CommandByteRequest("CB TOG XTD");
}

QCoro::Task<> RealtimeStream::StopRealtime() {
  const auto op = scope_.Enter();
  started_ = Started::kNo;
  return CommandByteRequest("CB TOG OFF");
}

QCoro::Task<> RealtimeStream::NewCsvFile() {
  const auto op = scope_.Enter();
  const QString path = co_await prompter_.ChooseSaveFile(
      QStringLiteral("Create CSV File"), QStringLiteral("*.csv"), CsvDialogFolder());
  // Cancelled: the current file and the lines waiting for it stay as they are.
  if (path.isEmpty()) co_return;
  // The dialog has asked before an existing file is replaced.
  const QString error = CreateCsvFile(path, true, CsvLog::Existing::kReplace);
  if (!error.isEmpty()) co_await prompter_.Message(error);
}

QString RealtimeStream::CreateCsvFile(const QString& path, bool remember,
                                      CsvLog::Existing existing) {
  const QString error = csv_.Create(path, existing);
  if (!error.isEmpty()) return error;
  if (remember) settings_.Set(u"CSVpath", path);
  emit CsvPathChanged(path);
  return QString();
}

}  // namespace kym
