/*
 * Writes the CSV log through raw POSIX calls, opening the file in append mode for each batch and
 * closing it again, so it is never held between writes. Append queues the line in waiting_, or
 * counts it as dropped when the queue is full. TryWrite then drains the queue in batches through
 * AppendWhole, which cuts the file back to where a failed batch began, or records that cut in
 * pending_cut_ for the next open. A failed batch stays queued and starts the retry timer, whose
 * timeouts call Flush. Create first tries to empty the queue into the old file, drops whatever is
 * left, and then sets up the new path.
 */
#include "realtime/csv_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>

#include "realtime/realtime_values.h"

namespace kym {
namespace {

constexpr char kLineEnd[] = "\r\n";
// Waiting lines go out in batches, so a backlog of days is not one huge buffer.
constexpr qsizetype kBatchBytes = 1 << 20;

QByteArray Latin1(const QString& text) { return text.toLatin1(); }

// Gives the errno number, two blanks, then strerror's text in the local encoding.
QString OsError(int error) {
  return QStringLiteral("Error # ") + QString::number(error) + QStringLiteral("  ") +
         QString::fromLocal8Bit(std::strerror(error));
}

QString NotRegular(const QString& path) {
  return path + QStringLiteral(" is not a regular file; nothing was written to it");
}

// Closes the descriptor however the caller leaves.
struct Fd {
  // Stays -1 when open failed, and the destructor then closes nothing.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes all of `bytes`, carrying on after short writes. False with errno set otherwise.
bool WriteAll(int fd, const QByteArray& bytes) {
  const char* data = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that takes no bytes counts as an I/O error, so the loop cannot spin on it; EINTR
    // above simply repeats the same write.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    left -= n;
  }
  return true;
}

}  // namespace

CsvLog::CsvLog(qsizetype max_waiting, QObject* parent)
    : QObject(parent),
      max_waiting_(max_waiting),
      first_lines_(HeaderLine() + kLineEnd),
      line_end_(kLineEnd) {
  // The timer is only configured here. TryWrite starts it when a batch fails and stops it once the
  // queue is empty.
  retry_timer_.setInterval(kRetryIntervalMs);
  connect(&retry_timer_, &QTimer::timeout, this, [this] { Flush(); });
}

QByteArray CsvLog::HeaderLine() {
  // The fixed columns come first, then one power and one energy column per row, in the same order
  // DataLine writes its values.
  QByteArray header = "Date/Time,Seconds,Volt,T1,T2,T3,T4,T5,T6,T7,T8,Cnt1,Cnt2,Cnt3,Cnt4,";
  for (int n = 1; n <= RealtimeValues::kRows; ++n) header += "P" + QByteArray::number(n) + ",";
  for (int n = 1; n <= RealtimeValues::kRows; ++n) header += "kWh" + QByteArray::number(n) + ",";
  header.chop(1);
  return header;
}

QByteArray CsvLog::DataLine(const RealtimeValues& v, const QDateTime& at) {
  QByteArray line;
  line.reserve(1024);
  // This timestamp is always 19 characters, which is why left(19) of a line names it in the
  // dropped-lines report.
  line += Latin1(at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
  line += ',';
  line += QByteArray::number(v.Seconds());
  line += ',';
  // Uses 'g' with 7 significant digits, so 230.4 prints as "230.4" without trailing zeros.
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

QString CsvLog::Create(const QString& path, Existing existing) {
  // Waiting lines belong to the previous file, so they get one more flush there before path_
  // changes.
  if (!waiting_.empty()) Flush();
  if (!waiting_.empty()) {
    // The old file stays unwritable: those lines cannot go anywhere now.
    dropped_ += waitingLines();
    // first_dropped_ is set only once, so the report spans from the oldest line ever lost to the
    // newest.
    if (first_dropped_.isEmpty()) first_dropped_ = waiting_.front().left(19);
    last_dropped_ = waiting_.back().left(19);
    waiting_.clear();
    retry_timer_.stop();
    ShowBacklog();
  }
  // The backlog has already been flushed or dropped, even when the new path is then refused here.
  if (path.trimmed().isEmpty()) return QStringLiteral("No File Selected");
  const QFileInfo info(path);
  if (info.isDir()) return QStringLiteral("No File Selected");
  const QByteArray& header = first_lines_;
  if (info.exists() && !info.isFile()) return NotRegular(path);
  if (info.exists() && existing == Existing::kRefuse) {
    return path + QStringLiteral(" already exists");
  }

  if (info.exists() && existing == Existing::kAppend) {
    // The file is opened only to check that it is a regular file, and Fd closes it again. Only an
    // empty file gets the header, through AppendWhole, whose error text is returned as is.
    Fd file{
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) return OsError(errno);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return OsError(errno);
    if (!S_ISREG(st.st_mode)) return NotRegular(path);
    // A cut offset recorded for the previous file must never be applied to this one.
    pending_cut_ = -1;
    path_ = path;
    if (st.st_size == 0) return AppendWhole(header);
    return QString();
  }

  if (info.exists()) {
    // The new file is written beside the old one and takes its place only when whole.
    QSaveFile file(path);
    // Without the direct-write fallback, a folder where no temporary file can be made makes open
    // fail rather than overwrite the old file in place.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    if (file.write(header) != header.size() || !file.commit()) return file.errorString();
  } else {
    Fd file{
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
    if (file.fd < 0) {
      return errno == EEXIST ? path + QStringLiteral(" already exists") : OsError(errno);
    }
    if (!WriteAll(file.fd, header)) {
      const QString reason = OsError(errno);
      ::unlink(QFile::encodeName(path).constData());
      return reason;
    }
  }
  pending_cut_ = -1;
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
  // At the limit the new line is dropped rather than queued, but TryWrite still runs, so the older
  // waiting lines get their try.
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
  // Only a full drain resets the status text; after a failure the previous error stays shown.
  if (!waiting_.empty() && TryWrite().isEmpty()) {
    status_.SetColours(BoxColour::kBlack, BoxColour::kDefault);
    status_.SetText(QStringLiteral("Successful writing to CSV file."));
  }
  ShowBacklog();
  return waiting_.empty();
}

QString CsvLog::TryWrite() {
  while (!waiting_.empty()) {
    QByteArray batch;
    std::size_t taken = 0;
    while (taken < waiting_.size() && batch.size() < kBatchBytes) {
      batch += waiting_[taken++];
      batch += line_end_;
    }
    const QString error = AppendWhole(batch);
    if (!error.isEmpty()) {
      retry_timer_.start();
      return error;
    }
    // Lines leave the queue only after their whole batch is in the file, so a failed batch is
    // retried from its first line.
    written_ += static_cast<qint64>(taken);
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(taken));
  }
  retry_timer_.stop();
  return QString();
}

QString CsvLog::AppendWhole(const QByteArray& bytes) {
  // Straight to the system, no buffer in between: a buffer would keep the part of a line
  // that did not fit and write it later, behind the cut.
  Fd file{::open(QFile::encodeName(path_).constData(),
                 O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666)};
  if (file.fd < 0) {
    const int os_error = errno;
    const QFileInfo info(path_);
    // Permission and busy errors, or an existing file that cannot be written, are all reported as
    // the file being held by another program.
    if (os_error == EACCES || os_error == EPERM || os_error == EBUSY ||
        (info.exists() && !info.isWritable())) {
      return QStringLiteral("*** ERROR *** File opened by other application!");
    }
    return OsError(os_error);
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return OsError(errno);
  if (!S_ISREG(st.st_mode)) return NotRegular(path_);
  // A cut left from an earlier failed truncate is made first, and only if the file is still longer
  // than that point. st is then read again so that start is the size after the cut.
  if (pending_cut_ >= 0) {
    if (st.st_size > pending_cut_ && ::ftruncate(file.fd, pending_cut_) != 0) {
      return OsError(errno);
    }
    pending_cut_ = -1;
    if (::fstat(file.fd, &st) != 0) return OsError(errno);
  }
  const off_t start = st.st_size;
  if (!WriteAll(file.fd, bytes)) {
    const int os_error = errno;
    // Never leave part of a line behind: back to where these lines began.
    if (::ftruncate(file.fd, start) != 0) pending_cut_ = start;
    return OsError(os_error);
  }
  return QString();
}

// Puts the waiting count and the dropped range into one text, e.g. "3 CSV lines waiting...; 2 CSV
// lines lost... (first to last)". An empty text puts the box back to its default colours.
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
