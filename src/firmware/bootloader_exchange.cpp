#include "firmware/bootloader_exchange.h"

#include <QFile>
#include <QFileInfo>
#include <cctype>

#include "core/prompter.h"
#include "core/settings_store.h"
#include "firmware/firmware_files.h"
#include "firmware/fmw_file.h"
#include "link/device_link.h"
#include "link/socket_state.h"
#include "protocol/hex_byte.h"

namespace kym {

namespace {

constexpr char kNoLink[] = "No Serial ot TCP/IP connection. Open connection and try again";
constexpr char kRs232Only[] = "Firmware Upgrades must be donne using RS-232 port only!";
constexpr char kCrLf[] = "\r\n";
constexpr quint8 kAcknowledge = 252;
constexpr int kPageSize = 1024;  // "kB" in the progress line
// What to do after a transfer failed with the unit left in its bootloader.
constexpr char kUploadAgain[] = "upload the file again, without sending the bootload command.";
constexpr char kProgramAgain[] = "program it again, without the bootloader entry.";

QString Latin1(const QByteArray& bytes) { return QString::fromLatin1(bytes); }

QString ClockText(qint64 ms) {
  const qint64 s = ms / 1000;
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

QString ProgressText(const TransferProgress& p) {
  QString text = QStringLiteral("Block %1 of %2  %3 of %4 kB  %5 elapsed")
                     .arg(p.blocks_sent)
                     .arg(p.blocks_total)
                     .arg(double(p.bytes_sent) / kPageSize, 0, 'f', 1)
                     .arg(double(p.bytes_total) / kPageSize, 0, 'f', 1)
                     .arg(ClockText(p.elapsed_ms));
  if (p.remaining_ms >= 0) text += QStringLiteral("  %1 left").arg(ClockText(p.remaining_ms));
  return text;
}

// Holds the exchange turn and the busy state for one operation, and leaves the link as the
// operation found it however it ends: keep-alive off, reply capture off.
class BootloaderExchange::Scope {
 public:
  explicit Scope(BootloaderExchange& owner) : owner_(owner), turn_(owner.link_.TakeExchangeTurn()) {
    if (!turn_) return;
    owner_.busy_ = true;
    owner_.aborted_ = false;
    owner_.result_.clear();
    emit owner_.BusyChanged(true);
  }
  ~Scope() {
    if (!turn_) return;
    owner_.link_.SetKeepAlive(false);
    owner_.link_.SetReplyCapture(false);
    owner_.busy_ = false;
    emit owner_.BusyChanged(false);
  }
  explicit operator bool() const { return bool(turn_); }

 private:
  BootloaderExchange& owner_;
  DeviceLink::ExchangeTurn turn_;
};

BootloaderExchange::BootloaderExchange(DeviceLink& link, Prompter& prompter,
                                       SettingsStore& settings, TextModel& firmware_log,
                                       QObject* parent)
    : QObject(parent),
      link_(link),
      prompter_(prompter),
      settings_(settings),
      firmware_log_(firmware_log),
      sender_(link, settings) {}

void BootloaderExchange::Abort() {
  aborted_ = true;
  link_.hub().Notify();
}

int BootloaderExchange::Offset() const { return EncodeOffsetSetting(settings_); }

void BootloaderExchange::Log(const QString& text) {
  link_.terminal().Append(text);
  emit Logged(text);
}

void BootloaderExchange::WarnLeftOut(const QString& warning) {
  if (warning.isEmpty()) return;
  firmware_log_.Append(warning + kCrLf);
  Log(warning + kCrLf);
}

QCoro::Task<bool> BootloaderExchange::LinkLostNow() {
  Fail(NoAnswer(QString::fromLatin1(kNoLink)));
  co_await prompter_.Message(result_);
  co_return false;
}

void BootloaderExchange::LogStillInBootloader(const char* next) {
  Log(QStringLiteral("\r\nThe monitor is still in its bootloader: ") + QLatin1String(next) + kCrLf);
}

QCoro::Task<> BootloaderExchange::QuitAfterFailure(QByteArray quit, bool entered) {
  const auto op = scope_.Enter();
  const bool sent = co_await SendQuit(quit);
  if (!entered) co_return;
  if (sent) {
    Log(QStringLiteral(
        "\r\nThe upgrade failed in the bootloader and the quit command was sent: the monitor's "
        "firmware may be incomplete; program it again.\r\n"));
  } else {
    LogStillInBootloader(kProgramAgain);
  }
}

bool BootloaderExchange::IsAnyLinkUp() const {
  return link_.IsSerialOpen() || link_.ServerState() == kSocketConnected ||
         link_.ClientState() == kSocketConnected;
}

// --- waits -------------------------------------------------------------------------------

QCoro::Task<bool> BootloaderExchange::Until(std::function<bool()> condition, QDateTime deadline) {
  const auto op = scope_.Enter();
  // An answer wait: it also ends at once when the link goes down.
  const std::function<bool()> met_or_aborted = [&] { return aborted_ || condition(); };
  const bool met = co_await link_.Until(met_or_aborted, deadline);
  co_return met && !aborted_;
}

QString BootloaderExchange::NoAnswer(const QString& text) const {
  return link_.lost() ? link_.lostText() : text;
}

QCoro::Task<bool> BootloaderExchange::Pause(int ms) {
  const auto op = scope_.Enter();
  const QDateTime deadline = link_.hub().clock().Now().addMSecs(ms);
  const std::function<bool()> aborted = [this] { return aborted_; };
  co_await link_.hub().Until(aborted, deadline);
  co_return !aborted_ && !link_.hub().IsShutDown();
}

QCoro::Task<bool> BootloaderExchange::WaitForReply(int seconds) {
  const auto op = scope_.Enter();
  const std::function<bool()> answered = [this] { return !link_.replyBuffer().isEmpty(); };
  const bool replied = co_await Until(answered, link_.hub().DeadlineSecond(seconds));
  co_return replied;
}

QCoro::Task<bool> BootloaderExchange::RxWait(int seconds, QByteArray text1, QByteArray text2) {
  const auto op = scope_.Enter();
  link_.SetReplyCapture(true);
  const QByteArray& reply = link_.replyBuffer();
  const std::function<bool()> awaited = [&] {
    if (text1.isEmpty() && text2.isEmpty()) return !reply.isEmpty();
    if (text2.isEmpty()) return reply.contains(text1);
    if (text1.isEmpty() && !reply.isEmpty()) return true;
    return reply.contains(text1) || reply.contains(text2);
  };
  const bool matched = co_await Until(awaited, link_.hub().DeadlineSecond(seconds));
  link_.SetReplyCapture(false);
  co_return matched;
}

// --- progress ----------------------------------------------------------------------------

void BootloaderExchange::StartProgress(int blocks, qint64 bytes) {
  progress_ = {};
  progress_.blocks_total = blocks;
  progress_.bytes_total = bytes;
  progress_start_ = link_.hub().clock().Now();
  emit ProgressChanged(progress_);
}

void BootloaderExchange::Advance(qint64 bytes) {
  ++progress_.blocks_sent;
  progress_.bytes_sent += bytes;
  progress_.elapsed_ms = progress_start_.msecsTo(link_.hub().clock().Now());
  if (progress_.bytes_sent > 0) {
    progress_.remaining_ms = progress_.elapsed_ms * (progress_.bytes_total - progress_.bytes_sent) /
                             progress_.bytes_sent;
  }
  emit ProgressChanged(progress_);
}

// --- shared steps ------------------------------------------------------------------------

QCoro::Task<bool> BootloaderExchange::CheckLinkForUpgrade() {
  const auto op = scope_.Enter();
  if (!IsAnyLinkUp()) {
    Fail(QString::fromLatin1(kNoLink));
    co_await prompter_.Message(result_);
    co_return false;
  }
  if (link_.transport() != Transport::kSerial) {
    const bool go_on = co_await prompter_.AskYesNo(QString::fromLatin1(kRs232Only) +
                                                   QStringLiteral("\n\nContinue anyway?"));
    if (!go_on) {
      Fail(QString::fromLatin1(kRs232Only));
      co_return false;
    }
  }
  co_return true;
}

// --- A. Upload ---------------------------------------------------------------------------

QCoro::Task<bool> BootloaderExchange::Upload(FirmwareTarget target, bool send_bootload) {
  const auto op = scope_.Enter();
  Scope scope(*this);
  if (!scope) co_return false;
  const bool link_ok = co_await CheckLinkForUpgrade();
  if (!link_ok) co_return false;

  const QString crlf2 = QStringLiteral("\r\n\r\n");
  if (link_.IsSerialOpen()) Log(QStringLiteral("Serial communication port is OPEN") + crlf2);
  if (link_.ServerState() == kSocketConnected)
    Log(QStringLiteral("TCP Server connection OK") + crlf2);
  if (link_.ClientState() == kSocketConnected)
    Log(QStringLiteral("TCP Client connection OK") + crlf2);
  link_.SetReplyCapture(true);

  if (!send_bootload) {
    const bool go_on = co_await prompter_.AskYesNo(
        QStringLiteral("Make sure that the communication module is set to 19,200 baud. Continue?"));
    if (!go_on) {
      Fail(QStringLiteral("Stopped"));
      co_return false;
    }
    // The unit is already in its bootloader; keep the link alive while the file is chosen.
    link_.SetKeepAlive(true);
  }

  // The file is chosen, read and checked whole before the unit hears anything from this
  // upload, the probes included: a damaged file must never leave it in its bootloader. The
  // file as chosen is read, not the staged copy (the copy is only a keepsake).
  const QString chosen = co_await prompter_.ChooseOpenFile(
      QStringLiteral("Open File"), QStringLiteral("*.fmw (*.fmw)"), settings_.Get(u"FirmPath2"));
  if (chosen.isEmpty() || aborted_) {
    Fail(QStringLiteral("No file chosen"));
    co_return false;
  }
  QString error;
  if (StageFile(chosen, &error).isEmpty()) {
    Fail(error);
    co_await prompter_.Message(error);
    co_return false;
  }
  FmwBlocks read = ReadFmwFile(chosen);
  if (!read.ok()) {
    Fail(read.error);
    co_await prompter_.Message(read.error);
    co_return false;
  }
  const QString wrong_target = CheckFmwTarget(read.blocks, target == FirmwareTarget::kEng);
  if (!wrong_target.isEmpty()) {
    Fail(wrong_target);
    co_await prompter_.Message(wrong_target);
    co_return false;
  }
  link_.SetKeepAlive(false);

  if (send_bootload) {
    const bool probed = co_await Probe();
    if (!probed) co_return false;
  }

  link_.SetReplyCapture(true);
  file_name_ = chosen;
  emit FileNameChanged(file_name_);
  const bool paused = co_await Pause(80);
  if (!paused) co_return false;
  status_.SetText(QStringLiteral("Sending bootload command."));

  if (send_bootload) {
    bool entered = false;
    if (target == FirmwareTarget::kCom) {
      entered = co_await EnterComBootloader();
    } else {
      entered = co_await EnterEngBootloader();
    }
    if (!entered) co_return false;
  }
  if (!link_.IsPortConnected()) {
    Fail(NoAnswer(QString::fromLatin1(kNoLink)));
    Log(kCrLf + result_ + kCrLf);
    co_return false;
  }

  const bool sent = co_await SendBlocks(std::move(read.blocks));
  if (sent) co_return true;
  if (blocks_answered_ > 0) {
    // It answered as a bootloader, and nothing has made it leave.
    LogStillInBootloader(kUploadAgain);
  } else if (timed_out_ && !send_bootload) {
    Log(QStringLiteral("\r\nNo answer from a bootloader: is the monitor in its bootloader? If not, "
                       "upload with the bootload command (") +
        send_bootload_hint_ + QStringLiteral(").\r\n"));
  } else if (timed_out_) {
    Log(
        QStringLiteral("\r\nNo answer from a bootloader to the first block, although the monitor "
                       "took the bootload command.\r\n"));
  }
  co_return false;
}

QCoro::Task<bool> BootloaderExchange::Probe() {
  const auto op = scope_.Enter();
  QByteArray& reply = link_.replyBuffer();
  link_.ClearReplyBuffer();
  link_.SendByte("^^^");
  co_await link_.hub().Yield();
  link_.SendByte("RQSRTL");
  co_await link_.hub().Yield();
  const bool rtl = co_await RxWait(2, "ON", "OFF");
  if (aborted_) co_return false;
  if (!rtl) {
    Fail(NoAnswer(QStringLiteral("No communication. Exiting")));
    co_await prompter_.Message(result_);
    co_return false;
  }
  Log(QStringLiteral("Detected \"Real-Time\" status: ") + Latin1(reply) + kCrLf);

  link_.ClearReplyBuffer();
  link_.SendByte("^^^");
  co_await link_.hub().Yield();
  link_.SendByte("RQSCMP");
  co_await link_.hub().Yield();
  const bool cmp = co_await RxWait(2, "1", "2");
  if (aborted_) co_return false;
  if (!cmp && link_.lost()) co_return co_await LinkLostNow();
  if (cmp) {
    Log(QStringLiteral("Communicating with Com Port ") + Latin1(reply) + kCrLf);
  } else {
    Log(QStringLiteral("COM Firmware older than 2.13") + kCrLf);
  }

  const bool settled_blv = co_await Pause(380);
  if (!settled_blv) co_return false;
  link_.ClearReplyBuffer();
  link_.SendByte("^^^");
  co_await link_.hub().Yield();
  const bool paused_blv = co_await Pause(20);
  if (!paused_blv) co_return false;
  link_.SendByte("RQSBLV");
  co_await link_.hub().Yield();
  const bool old_bootloader = co_await RxWait(2, "ER");
  if (aborted_) co_return false;
  if (!old_bootloader && link_.lost()) co_return co_await LinkLostNow();
  if (old_bootloader) Log(QStringLiteral("Old Bootloader version") + kCrLf);
  if (reply.contains('2')) Log(QStringLiteral("Version 2 bootloader detected") + kCrLf);

  const bool settled_bd1 = co_await Pause(280);
  if (!settled_bd1) co_return false;
  link_.ClearReplyBuffer();
  link_.SendByte("^^^");
  co_await link_.hub().Yield();
  const bool paused_bd1 = co_await Pause(20);
  if (!paused_bd1) co_return false;
  link_.SendByte("RQSBD1");
  co_await link_.hub().Yield();
  const bool older = co_await RxWait(2, "ER", "ER");
  if (aborted_) co_return false;
  if (!older && link_.lost()) co_return co_await LinkLostNow();
  if (older) {
    Log(QStringLiteral("Detect older firmware version. Continue....") + kCrLf);
  } else if (reply.contains('9')) {
    Fail(
        QStringLiteral("Baud is currently set for 115200. Change to 19200 and try again once the "
                       "baud change has completed."));
    co_await prompter_.Message(result_);
    co_return false;
  } else if (reply.contains("55")) {
    Log(QStringLiteral("Baud rate OK ") + QString::number(19200) + kCrLf);
    link_.SetReplyCapture(false);
  } else {
    Log(QStringLiteral("Detect older firmware version. Continue....") + kCrLf);
  }
  co_return true;
}

QCoro::Task<bool> BootloaderExchange::EnterComBootloader() {
  const auto op = scope_.Enter();
  QByteArray& reply = link_.replyBuffer();
  link_.SendByte("^^^SYS");
  co_await link_.hub().Yield();
  link_.ClearReplyBuffer();
  link_.SendByte("BTLB89");
  co_await link_.hub().Yield();
  co_await link_.hub().Yield();
  status_.SetText(QStringLiteral("Waiting for response from BTL89 command.\r\n\r\n"));
  const bool backing = co_await RxWait(3, "Backing");
  const bool line_end = co_await RxWait(3, "\r");
  if (aborted_) co_return false;
  if (backing && line_end) Log(Latin1(reply));

  link_.SetReplyCapture(true);
  status_.SetText(QString());
  const std::function<bool()> b89_answer = [&] {
    return reply.contains("ait") || reply.contains("89");
  };
  const bool answered = co_await Until(b89_answer, link_.hub().DeadlineSecond(8));
  if (aborted_) co_return false;
  if (!answered) status_.SetText(QStringLiteral("No B89 response."));
  // A link that went for a baud change is brought back below; any other loss ends here.
  if (!reply.contains("ait") && !link_.IsPortConnected()) co_return co_await LinkLostNow();

  if (reply.contains("ait")) {
    co_await prompter_.Message(QStringLiteral(
        "Wait for baud change to complete. Refer to the KYM \"Comm LED\". Do not click until "
        "ready."));
    for (;;) {
      const bool up = co_await Reconnect(10);
      if (aborted_) co_return false;
      if (up) break;
      link_.SetKeepAlive(false);
      const bool again =
          co_await prompter_.AskYesNo(QStringLiteral("Connection error. Try again?"));
      if (!again) {
        Fail(QStringLiteral("Connection error."));
        // The unit said it is changing speed for its bootloader.
        LogStillInBootloader(kUploadAgain);
        co_return false;
      }
    }
    link_.SetReplyCapture(true);
  }
  if (reply.contains("89")) Log(QStringLiteral("Got B89") + kCrLf);
  status_.SetText(Latin1(reply));
  co_return true;
}

QCoro::Task<bool> BootloaderExchange::Reconnect(int seconds) {
  const auto op = scope_.Enter();
  const QDateTime deadline = link_.hub().DeadlineSecond(seconds);
  switch (link_.transport()) {
    case Transport::kTcpServer: {
      link_.Listen();
      // Not an answer wait: the link is down until the monitor connects again.
      const std::function<bool()> up_or_aborted = [this] {
        return aborted_ || link_.ServerState() == kSocketConnected;
      };
      const bool up = co_await link_.hub().Until(up_or_aborted, deadline);
      co_return up && !aborted_;
    }
    case Transport::kSerial:
    case Transport::kTcpClient:
      // The unit is still switching when the first attempt is made; keep trying quietly
      // until the deadline instead of reporting each refused attempt.
      while (!aborted_ && link_.hub().clock().Now() < deadline) {
        bool up = false;
        if (link_.transport() == Transport::kSerial) {
          up = co_await link_.OpenCOM();
        } else {
          co_await link_.ConnectClient();
          up = link_.ClientState() == kSocketConnected;
        }
        if (up) co_return true;
        const bool paused = co_await Pause(250);
        if (!paused) co_return false;
      }
      co_return false;
  }
  co_return false;
}

QCoro::Task<bool> BootloaderExchange::EnterEngBootloader() {
  const auto op = scope_.Enter();
  QByteArray& reply = link_.replyBuffer();
  co_await sender_.EnterSYS();
  link_.ClearReplyBuffer();
  link_.SendByte("BTL");
  const bool paused = co_await Pause(800);
  if (!paused) co_return false;
  link_.SendByte("B87");
  co_await link_.hub().Yield();
  qsizetype shown = 0;
  const std::function<bool()> b87_answer = [&] {
    if (reply.size() > shown) {
      Log(Latin1(reply.mid(shown)));
      shown = reply.size();
    }
    return reply.contains("B87");
  };
  const bool entered = co_await Until(b87_answer, link_.hub().DeadlineSecond(6));
  if (aborted_) co_return false;
  if (!entered) {
    Fail(NoAnswer(
        QStringLiteral("No response from bootload command. Make sure there is a communication "
                       "connection and try again.")));
    co_await prompter_.Message(result_);
    co_return false;
  }
  const bool settled = co_await Pause(800);
  co_return settled;
}

QCoro::Task<bool> BootloaderExchange::SendBlocks(QList<QByteArray> blocks) {
  const auto op = scope_.Enter();
  blocks_answered_ = 0;
  timed_out_ = false;
  qint64 total = 0;
  for (const QByteArray& b : blocks) total += b.size();
  StartProgress(int(blocks.size()), total);
  link_.SetReplyCapture(true);
  for (qsizetype i = 0; i < blocks.size(); ++i) {
    link_.ClearReplyBuffer();
    link_.SendByte(blocks[i]);
    co_await link_.hub().Yield();
    link_.terminal().Append(QStringLiteral("."));
    // The last block is the quit command: nothing answers it.
    if (i + 1 == blocks.size()) {
      Advance(blocks[i].size());
      break;
    }
    const bool answered = co_await WaitForReply(kBlockSeconds);
    if (aborted_) {
      Fail(QStringLiteral("Aborted"));
      co_return false;
    }
    if (!answered && link_.lost()) {
      // Seen at once, not after the block's time-out on a closed port.
      status_.SetText(link_.lostText());
      Log(QStringLiteral("ERROR\r\n") + link_.lostText());
      link_.SetReplyCapture(false);
      Fail(link_.lostText());
      co_return false;
    }
    if (!answered) {
      status_.SetText(QStringLiteral("Timeout Error!"));
      Log(QStringLiteral("ERROR"));
      link_.SetReplyCapture(false);
      Fail(QStringLiteral("Timeout Error!"));
      timed_out_ = true;
      co_return false;
    }
    ++blocks_answered_;
    Advance(blocks[i].size());
  }
  Log(QStringLiteral("\r\n\r\n          Completed successfully"));
  result_ = QStringLiteral("Completed successfully");
  co_return true;
}

// --- B. Live programming -----------------------------------------------------------------

QCoro::Task<bool> BootloaderExchange::ChooseImage(bool zadadure, QList<BootloaderCommand>& commands,
                                                  QString& warning) {
  const auto op = scope_.Enter();
  const bool link_ok = co_await CheckLinkForUpgrade();
  if (!link_ok) co_return false;
  const QString chosen = co_await prompter_.ChooseOpenFile(QStringLiteral("Open File"),
                                                           QStringLiteral("*.s19 (*.s19 *.S19)"),
                                                           settings_.Get(u"FirmPath2"));
  if (chosen.isEmpty() || aborted_) {
    Fail(QStringLiteral("No file chosen"));
    co_return false;
  }
  QString error;
  const QString staged = StageFile(chosen, &error);
  if (staged.isEmpty()) {
    Fail(error);
    co_await prompter_.Message(error);
    co_return false;
  }
  settings_.Set(u"FirmPath2", chosen);
  if (!HasS19Extension(staged)) {
    Fail(QStringLiteral("Improper File Name or Invalid File"));
    co_await prompter_.Message(result_);
    co_return false;
  }
  LoadOutcome loaded = LoadFirmwareImage(staged, &firmware_log_);
  if (!loaded.ok()) {
    Fail(loaded.error);
    co_await prompter_.Message(loaded.error);
    co_return false;
  }
  file_name_ = chosen;
  emit FileNameChanged(file_name_);
  commands = BuildCommandList(loaded.image, zadadure, Offset());
  warning = LeftOutRecordsWarning(loaded.image);
  co_return true;
}

// 1: entered; 0: no answer (the message has been shown); -1: aborted.
QCoro::Task<int> BootloaderExchange::EnterWithAcks(bool zadadure, int settle_ms) {
  const auto op = scope_.Enter();
  link_.ClearReplyBuffer();
  link_.SendByte("^^^");
  const bool paused_sys = co_await Pause(80);
  if (!paused_sys) co_return -1;
  link_.SendByte("SYS");
  const bool paused_btl = co_await Pause(80);
  if (!paused_btl) co_return -1;
  link_.SendByte("BTL");
  const bool btl = co_await WaitForReply(2);
  if (aborted_) co_return -1;
  if (!btl) {
    Fail(NoAnswer(QStringLiteral("BTL timeout")));
    co_await prompter_.Message(result_);
    co_return 0;
  }
  Log(QStringLiteral("BTL OK     "));
  link_.ClearReplyBuffer();
  link_.SendByte(zadadure ? "B87" : "B89");
  const bool entered = co_await WaitForReply(4);
  if (aborted_) co_return -1;
  if (!entered) {
    Fail(NoAnswer(QStringLiteral("B89 timeout")));
    co_await prompter_.Message(result_);
    co_return 0;
  }
  const bool settled = co_await Pause(settle_ms);
  if (!settled) co_return -1;
  co_return 1;
}

QCoro::Task<bool> BootloaderExchange::ProgramLive(bool zadadure) {
  const auto op = scope_.Enter();
  Scope scope(*this);
  if (!scope) co_return false;
  QList<BootloaderCommand> commands;
  QString warning;
  const bool chosen = co_await ChooseImage(zadadure, commands, warning);
  if (!chosen) co_return false;

  aborted_ = false;
  link_.SetReplyCapture(true);
  firmware_log_.Clear();
  WarnLeftOut(warning);
  const QByteArray quit = EncodeString("X", Offset());
  if (use_entry_) {
    const int entered = co_await EnterWithAcks(zadadure, 1000);
    if (entered != 1) {
      if (entered < 0) Fail(QStringLiteral("Aborted"));
      co_await SendQuit(quit);
      co_return false;
    }
  }
  link_.SetReplyCapture(true);
  const bool waited = co_await Pause(1000);
  if (!waited) {
    Fail(QStringLiteral("Aborted"));
    co_await QuitAfterFailure(quit, true);
    co_return false;
  }
  const bool done = co_await RunCommands(commands, false);
  if (done) {
    co_await SendQuit(quit);
  } else {
    co_await QuitAfterFailure(quit, true);
  }
  co_return done;
}

// Start, sync (or the stepwise sync), erases and writes; the quit command is the caller's.
QCoro::Task<bool> BootloaderExchange::RunCommands(const QList<BootloaderCommand>& commands,
                                                  bool stepwise) {
  const auto op = scope_.Enter();
  QByteArray& reply = link_.replyBuffer();
  qint64 total = 0;
  int count = 0;
  for (const BootloaderCommand& c : commands) {
    if (c.kind == BootloaderCommand::Kind::kQuit) continue;
    total += c.bytes.size() + c.data.size();
    ++count;
  }
  StartProgress(count, total);
  bool erase_asked = false;
  bool write_asked = false;
  bool first_writes = true;
  const BootloaderCommand* last_write = nullptr;
  for (const BootloaderCommand& c : commands) {
    if (c.kind == BootloaderCommand::Kind::kWrite) last_write = &c;
  }

  for (const BootloaderCommand& c : commands) {
    using Kind = BootloaderCommand::Kind;
    QString timeout_text = QStringLiteral("S time out");
    switch (c.kind) {
      case Kind::kQuit:
        continue;
      case Kind::kStart:
      case Kind::kSync:
        if (stepwise) continue;  // the stepwise variant opens with its own sync
        link_.ClearReplyBuffer();
        link_.SendByte(c.bytes);
        co_await link_.hub().Yield();
        break;
      case Kind::kErase:
        if (stepwise && !erase_asked) {
          erase_asked = true;
          const bool go_on = co_await prompter_.AskYesNo(
              QStringLiteral("Ready to start erase procedure. Continue?"));
          if (!go_on) {
            Fail(QStringLiteral("Stopped"));
            co_return false;
          }
        }
        if (first_writes && !stepwise) {
          // The main log starts afresh for the erase and write listing.
          link_.terminal().Set(QString::fromLatin1(kCrLf));
          link_.SetReplyCapture(true);
          first_writes = false;
        }
        link_.ClearReplyBuffer();
        {
          const bool sent = co_await link_.SendDataSafe(c.bytes);
          if (!sent) {
            Fail(QStringLiteral("Error opening in send data safe routine"));
            co_return false;
          }
        }
        co_await link_.hub().Yield();
        firmware_log_.Append(QStringLiteral("Erasing Block ") + Latin1(c.address) + kCrLf);
        if (stepwise) timeout_text = QStringLiteral("Erase timeout");
        break;
      case Kind::kWrite: {
        if (stepwise && !write_asked) {
          write_asked = true;
          const bool go_on = co_await prompter_.AskYesNo(
              QStringLiteral("Ready to start write procedure. Continue?"));
          if (!go_on) {
            Fail(QStringLiteral("Stopped"));
            co_return false;
          }
        }
        link_.ClearReplyBuffer();
        const bool header_sent = co_await link_.SendDataSafe(c.bytes);
        co_await link_.hub().Yield();
        // The data always follows its header, "Abort" or not: a bootloader left inside a
        // write would take the quit command for one of its data bytes.
        if (c.slot == 0) co_await link_.hub().Sleep(20);
        firmware_log_.Append(QStringLiteral("Writing Block ") + Latin1(c.address) + kCrLf);
        const bool data_sent = co_await link_.SendDataSafe(c.data);
        if (!header_sent || !data_sent) {
          Fail(QStringLiteral("Error opening in send data safe routine"));
          co_return false;
        }
        co_await link_.hub().Yield();
        if (stepwise) {
          timeout_text = QStringLiteral("Write timeout");
        } else if (c.slot == 0) {
          timeout_text = QStringLiteral("Write time out");
        }
        break;
      }
    }
    const int seconds = (c.kind == Kind::kStart || c.kind == Kind::kSync) ? 4 : kBlockSeconds;
    const bool answered = co_await WaitForReply(seconds);
    if (aborted_) {
      Fail(QStringLiteral("Aborted"));
      co_return false;
    }
    if (!answered) {
      Fail(NoAnswer(timeout_text));
      co_await prompter_.Message(result_);
      co_return false;
    }
    Advance(c.bytes.size() + c.data.size());
    if (&c == last_write) {
      firmware_log_.Append(QStringLiteral("\r\nDONE\r\n"));
      if (EncodeString(reply, Offset()) != QByteArray(1, char(kAcknowledge))) {
        Log(QStringLiteral("      No Write ACK"));
        Fail(QStringLiteral("No Write ACK"));
        co_return false;
      }
    }
  }
  result_ = QStringLiteral("Completed successfully");
  co_return true;
}

QCoro::Task<bool> BootloaderExchange::SendQuit(QByteArray quit) {
  const auto op = scope_.Enter();
  // Also after a time-out or "Abort": the bootloader must not be left waiting for data.
  // A serial port that went away with the unit can take nothing; say so in the log rather
  // than in another box on top of the failure.
  if (link_.transport() == Transport::kSerial && !link_.IsSerialOpen()) {
    firmware_log_.Append(QStringLiteral("\r\nQuit command not sent: the COM port is closed."));
    co_return false;
  }
  const bool sent = co_await link_.SendDataSafe(quit);
  co_await link_.hub().Yield();
  firmware_log_.Append(QStringLiteral("\r\nSent Quit command."));
  link_.SetReplyCapture(false);
  co_return sent;
}

// --- E. Step by step ---------------------------------------------------------------------

QCoro::Task<bool> BootloaderExchange::ProgramS19Stepwise(bool zadadure, quint8 option) {
  const auto op = scope_.Enter();
  Scope scope(*this);
  if (!scope) co_return false;
  QList<BootloaderCommand> commands;
  QString warning;
  const bool chosen = co_await ChooseImage(zadadure, commands, warning);
  if (!chosen) co_return false;
  link_.SetReplyCapture(true);
  firmware_log_.Clear();
  WarnLeftOut(warning);
  const QByteArray quit = EncodeString("Q", Offset());

  // `entered`: the bootloader code has gone out, so the unit may be in its bootloader.
  auto timed_out = [&](const QString& text, bool entered) -> QCoro::Task<bool> {
    if (!aborted_) {
      Fail(NoAnswer(text));
      co_await prompter_.Message(result_);
    } else {
      Fail(QStringLiteral("Aborted"));
    }
    co_await QuitAfterFailure(quit, entered);
    co_return false;
  };

  bool caret_ok = false;
  for (int attempt = 0; attempt < 2 && !caret_ok && !aborted_; ++attempt) {
    link_.ClearReplyBuffer();
    Log(QStringLiteral("sending ^^^") + kCrLf);
    link_.SendByte("^^^");
    caret_ok = co_await RxWait(2, "OK");
  }
  link_.SetReplyCapture(true);
  if (!caret_ok) {
    const bool quit = co_await timed_out(QStringLiteral("Erase timeout"), false);
    co_return quit;
  }
  for (const char* piece : {"SYS", "BTL"}) {
    link_.ClearReplyBuffer();
    Log(QStringLiteral("sending ") + QLatin1String(piece) + kCrLf);
    link_.SendByte(piece);
    const bool ok = co_await RxWait(12, "OK");
    link_.SetReplyCapture(true);
    if (!ok) {
      const bool quit = co_await timed_out(QStringLiteral("Erase timeout"), false);
      co_return quit;
    }
  }
  const QByteArray code = zadadure ? "B87" : "B89";
  link_.ClearReplyBuffer();
  Log(QStringLiteral("sending ") + Latin1(code) + kCrLf);
  link_.SendByte(code);
  Log(QStringLiteral("wait two seconds") + kCrLf);
  const bool waited = co_await Pause(2000);
  if (!waited) {
    const bool quit = co_await timed_out(QString(), true);
    co_return quit;
  }

  link_.ClearReplyBuffer();
  link_.SendByte(EncodeString("S", Offset()));
  co_await link_.hub().Yield();
  QByteArray pair;
  pair.append(char(kAcknowledge));
  pair.append(char(option));
  link_.SendByte(EncodeString(pair, Offset()));
  co_await link_.hub().Yield();
  const bool synced = co_await WaitForReply(4);
  if (!synced) {
    const bool quit = co_await timed_out(QStringLiteral("S time out"), true);
    co_return quit;
  }

  const bool done = co_await RunCommands(commands, true);
  if (done) {
    co_await SendQuit(quit);
  } else {
    co_await QuitAfterFailure(quit, true);
  }
  co_return done;
}

// --- C, D and the manual frame -----------------------------------------------------------

QCoro::Task<bool> BootloaderExchange::StartBootload(bool zadadure) {
  const auto op = scope_.Enter();
  Scope scope(*this);
  if (!scope) co_return false;
  link_.SetReplyCapture(true);
  const int entered = co_await EnterWithAcks(zadadure, 3000);
  co_return entered == 1;
}

QCoro::Task<> BootloaderExchange::BootLoadCmd() {
  const auto op = scope_.Enter();
  if (!link_.IsSerialOpen()) co_await link_.OpenCOM();
  link_.SendByte(QByteArray(1, char(sender_.CommandByte())));
  co_await link_.hub().Sleep(200);
  link_.SendByte("BTL");
  co_await link_.hub().Sleep(28);
  link_.SendByte("B88");
  co_await link_.hub().Sleep(400);
  // The outside flasher takes the port over.
  link_.ClosePort();
}

QCoro::Task<bool> BootloaderExchange::BeforeFlash(bool may_enter) {
  const auto op = scope_.Enter();
  Scope scope(*this);
  if (!scope) co_return false;
  if (may_enter && use_entry_) co_await BootLoadCmd();
  // Closed as the person would close it, so that the link does not reopen it by itself
  // while the flasher runs.
  link_.ClosePortByUser();
  co_return true;
}

QCoro::Task<> BootloaderExchange::SendBootloadEntry(FirmwareTarget target) {
  const auto op = scope_.Enter();
  Scope scope(*this);
  if (!scope) co_return;
  const char* const entry = target == FirmwareTarget::kCom ? "SYS BTL B89" : "SYS BTL B87";
  co_await sender_.Run(entry);
}

QCoro::Task<bool> BootloaderExchange::ReadFirmware(QString address, QString length) {
  const auto op = scope_.Enter();
  if (address.size() != 4) {
    co_await prompter_.Message(QStringLiteral("Address Byte must be 4 characters"));
    co_return false;
  }
  bool hex_ok = true;
  for (QChar c : address) {
    if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 0x7F) {
      hex_ok = false;
    }
  }
  bool length_ok = false;
  const int count = length.trimmed().toInt(&length_ok);
  // A non-hex digit would read address 0000, and a length past 255 would wrap in its byte.
  if (!hex_ok) {
    co_await prompter_.Message(QStringLiteral("Address must be four hex digits"));
    co_return false;
  }
  if (!length_ok || count < 1 || count > 255) {
    co_await prompter_.Message(QStringLiteral("Length (bytes) must be 1 to 255"));
    co_return false;
  }
  Scope scope(*this);
  if (!scope) co_return false;
  const QByteArray digits = address.toLatin1();
  const int high = protocol::HexByteValue(digits.left(2));
  const int low = protocol::HexByteValue(digits.mid(2, 2));
  link_.SetReplyCapture(true);
  link_.ClearReplyBuffer();
  // Over a network link there is no serial port to reopen.
  if (link_.transport() == Transport::kSerial) co_await link_.OpenCOM();
  link_.SendByte("R");
  co_await Pause(20);
  QByteArray request;
  request.append(char(0));
  request.append(char(high));
  request.append(char(low));
  request.append(char(count));
  for (char b : request) link_.SendByte(QByteArray(1, b));
  co_await Pause(80);
  QString shown;
  for (char c : link_.replyBuffer()) {
    shown += QStringLiteral(" %1").arg(quint8(c), 2, 16, QLatin1Char('0')).toUpper();
  }
  read_out_.Set(shown);
  link_.SetReplyCapture(false);
  co_return true;
}

}  // namespace kym
