#include "realtime/csv_log.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "realtime/realtime_values.h"

namespace kym {
namespace {

constexpr char kLineEnd[] = "\r\n";
// Waiting lines go out in batches, so a backlog of days is not one huge buffer.
constexpr qsizetype kBatchBytes = 1 << 20;

QByteArray Latin1(const QString& text) { return text.toLatin1(); }

}  // namespace

CsvLog::CsvLog(qsizetype max_waiting, QObject* parent)
    : QObject(parent), max_waiting_(max_waiting) {
  retry_timer_.setInterval(kRetryIntervalMs);
  connect(&retry_timer_, &QTimer::timeout, this, [this] { Flush(); });
}

QByteArray CsvLog::HeaderLine() {
  QByteArray header = "Date/Time,Seconds,Volt,T1,T2,T3,T4,T5,T6,T7,T8,Cnt1,Cnt2,Cnt3,Cnt4,";
  for (int n = 1; n <= RealtimeValues::kRows; ++n) header += "P" + QByteArray::number(n) + ",";
  for (int n = 1; n <= RealtimeValues::kRows; ++n) header += "kWh" + QByteArray::number(n) + ",";
  header.chop(1);
  return header;
}

QByteArray CsvLog::DataLine(const RealtimeValues& v, const QDateTime& at) {
  QByteArray line;
  line.reserve(1024);
  line += Latin1(at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
  line += ',';
  line += QByteArray::number(v.Seconds());
  line += ',';
  line += QByteArray::number(static_cast<double>(v.Volts()), 'g', 7);
  line += ',';
  for (int k = 1; k <= RealtimeValues::kTemperatures; ++k) line += Latin1(v.Temperature(k)) + ',';
  for (int k = 1; k <= RealtimeValues::kPulseCounters; ++k) {
    line += QByteArray::number(v.PulseCount(k)) + ',';
  }
  for (int n = 1; n <= RealtimeValues::kRows; ++n) line += Latin1(v.row(n).watts) + ',';
  for (int n = 1; n <= RealtimeValues::kRows; ++n) line += Latin1(v.row(n).kwh) + ',';
  line.chop(1);
  return line;
}

QString CsvLog::Create(const QString& path) {
  if (!waiting_.empty()) Flush();
  if (!waiting_.empty()) {
    // The old file stays unwritable: those lines cannot go anywhere now.
    dropped_ += waitingLines();
    if (first_dropped_.isEmpty()) first_dropped_ = waiting_.front().left(19);
    last_dropped_ = waiting_.back().left(19);
    waiting_.clear();
    retry_timer_.stop();
    ShowBacklog();
  }
  if (path.trimmed().isEmpty()) return QStringLiteral("No File Selected");
  if (QFileInfo(path).isDir()) return QStringLiteral("No File Selected");
  QFile::remove(path);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return file.errorString();
  const QByteArray header = HeaderLine() + kLineEnd;
  if (file.write(header) != header.size() || !file.flush()) {
    const QString reason = file.errorString();
    file.close();
    QFile::remove(path);
    return reason;
  }
  path_ = path;
  return QString();
}

void CsvLog::Append(QByteArray line) {
  if (path_.isEmpty() || QFileInfo(path_).isDir()) {
    // No file was ever chosen: there is nowhere these lines could wait for.
    status_.SetColours(BoxColour::kRed, BoxColour::kDefault);
    status_.SetText(QStringLiteral("No File Selected"));
    emit LineFailed(status_.Text());
    return;
  }
  if (waitingLines() >= max_waiting_) {
    ++dropped_;
    if (first_dropped_.isEmpty()) first_dropped_ = line.left(19);
    last_dropped_ = line.left(19);
  } else {
    waiting_.push_back(std::move(line));
  }
  const QString error = TryWrite();
  if (error.isEmpty()) {
    status_.SetColours(BoxColour::kBlack, BoxColour::kDefault);
    status_.SetText(QStringLiteral("Successful writing to CSV file."));
    emit LineWritten();
  } else {
    status_.SetColours(BoxColour::kRed, BoxColour::kDefault);
    status_.SetText(error);
    emit LineFailed(error);
  }
  ShowBacklog();
}

bool CsvLog::Flush() {
  if (!waiting_.empty() && TryWrite().isEmpty()) {
    status_.SetColours(BoxColour::kBlack, BoxColour::kDefault);
    status_.SetText(QStringLiteral("Successful writing to CSV file."));
  }
  ShowBacklog();
  return waiting_.empty();
}

QString CsvLog::TryWrite() {
  while (!waiting_.empty()) {
    QFile file(path_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
      const int os_error = errno;
      retry_timer_.start();
      const QFileInfo info(path_);
      if (os_error == EACCES || os_error == EPERM || os_error == EBUSY ||
          (info.exists() && !info.isWritable())) {
        return QStringLiteral("*** ERROR *** File opened by other application!");
      }
      return QStringLiteral("Error # ") + QString::number(file.error()) + QStringLiteral("  ") +
             file.errorString();
    }
    const qint64 start = file.size();
    QByteArray batch;
    std::size_t taken = 0;
    while (taken < waiting_.size() && batch.size() < kBatchBytes) {
      batch += waiting_[taken++];
      batch += kLineEnd;
    }
    if (file.write(batch) != batch.size() || !file.flush()) {
      // Never leave half a line behind: cut the file back to where this batch began.
      const QString error = QStringLiteral("Error # ") + QString::number(file.error()) +
                            QStringLiteral("  ") + file.errorString();
      file.resize(start);
      retry_timer_.start();
      return error;
    }
    file.close();
    written_ += static_cast<qint64>(taken);
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(taken));
  }
  retry_timer_.stop();
  return QString();
}

void CsvLog::ShowBacklog() {
  QString text;
  if (!waiting_.empty()) {
    text = QStringLiteral("%1 CSV lines waiting for the file to take them").arg(waitingLines());
  }
  if (dropped_ > 0) {
    if (!text.isEmpty()) text += QStringLiteral("; ");
    text += QStringLiteral("%1 CSV lines lost, the file could not be written (%2 to %3)")
                .arg(dropped_)
                .arg(QString::fromLatin1(first_dropped_), QString::fromLatin1(last_dropped_));
  }
  backlog_.SetColours(text.isEmpty() ? BoxColour::kDefault : BoxColour::kRed, BoxColour::kDefault);
  backlog_.SetText(text);
}

}  // namespace kym
