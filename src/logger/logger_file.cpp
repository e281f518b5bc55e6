/*
 * Writes text to one output file through a raw POSIX descriptor held in fd_. Open closes any
 * earlier file, accepts only a regular file, can empty it, and then switches the descriptor back
 * to blocking. Write loops until every byte is out, and Close releases the descriptor. Each
 * failure comes back as a message string; an empty string means success.
 */
#include "logger/logger_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

namespace kym::logger {

QString NotRegularFile(const QString& path) {
  return QStringLiteral("\"%1\" is not a regular file; nothing was written.").arg(path);
}

QString LoggerFile::Open(const QString& path, Mode mode) {
  Close();
  // Non-blocking, so that a pipe or device under the name cannot hang the open; it is
  // refused below anyway.
  const int fd = ::open(QFile::encodeName(path).constData(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    return QStringLiteral("Cannot open \"%1\": %2")
        .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return NotRegularFile(path);
  }
  // Emptying comes after the regular-file check, so a refused path is never truncated.
  if (mode == Mode::kReplace && ::ftruncate(fd, 0) != 0) {
    const QString why = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return QStringLiteral("Cannot empty \"%1\": %2").arg(path, why);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  path_ = path;
  return {};
}

QString LoggerFile::Write(const QByteArray& text) {
  if (fd_ < 0) return QStringLiteral("The output file is not open.");
  // The end offset before writing is where a failed write is cut back to; with O_APPEND every
  // write lands there.
  const off_t before = ::lseek(fd_, 0, SEEK_END);
  qsizetype done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.constData() + done, size_t(text.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so it is reported as ENOSPC.
      const QString why = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC));
      if (before >= 0 && done > 0) [[maybe_unused]]
        int cut = ::ftruncate(fd_, before);
      return QStringLiteral("Cannot write to \"%1\": %2").arg(path_, why);
    }
    done += n;
  }
  return {};
}

void LoggerFile::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace kym::logger
