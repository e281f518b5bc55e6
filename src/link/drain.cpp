/*
 * Gets bytes onto the wire through the raw descriptor: WriteNow writes to it directly,
 * OsQueuedBytes reads the kernel's output queue, and FlushBeforeClose drains the device's buffer
 * and then that queue under one deadline.
 */
#include "link/drain.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QThread>
#include <cerrno>

namespace kym::drain {

qint64 WriteNow(qintptr descriptor, const QByteArray& bytes) {
  if (descriptor < 0) return 0;
  qint64 done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::write(int(descriptor), bytes.constData() + done, size_t(bytes.size() - done));
    if (n > 0) {
      done += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return done;
}

qint64 OsQueuedBytes(qintptr descriptor, bool tcp) {
  if (descriptor < 0) return 0;
  int queued = 0;
  // The same number on Linux; named for what each asks.
  const int request = tcp ? SIOCOUTQ : TIOCOUTQ;  // NOLINT(bugprone-branch-clone)
  // A failed ioctl reads as nothing queued, so the polling loop in FlushBeforeClose stops instead
  // of spinning.
  if (::ioctl(static_cast<int>(descriptor), request, &queued) != 0) return 0;
  return queued;
}

qint64 FlushBeforeClose(QIODevice& device, qintptr descriptor, bool tcp, int timeout_ms) {
  QDeadlineTimer limit(timeout_ms);
  while (device.bytesToWrite() > 0 && !limit.hasExpired()) {
    // At least 1 ms, so a deadline about to run out is never passed as zero or a negative wait.
    if (!device.waitForBytesWritten(static_cast<int>(qMax<qint64>(1, limit.remainingTime())))) {
      break;
    }
  }
  while (OsQueuedBytes(descriptor, tcp) > 0 && !limit.hasExpired()) QThread::msleep(1);
  return device.bytesToWrite() + OsQueuedBytes(descriptor, tcp);
}

}  // namespace kym::drain
