/*
 * Runs the monitor's end of a pseudo-terminal. Open creates the pair, sets the slave raw through a
 * held descriptor and arms notifiers on the master. Write appends to pending_ and Flush pushes it
 * out, re-arming the write notifier while bytes remain. ReadAvailable drains whatever arrived into
 * one BytesReceived.
 */
#include "sim/pty_port.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {

PtyPort::PtyPort(QObject* parent) : QObject(parent) {}

PtyPort::~PtyPort() { Close(); }

int PtyPort::LineSpeed() const {
  termios settings{};
  if (hold_fd_ < 0 || ::tcgetattr(hold_fd_, &settings) != 0) return 0;
  switch (cfgetospeed(&settings)) {
    case B1200:
      return 1200;
    case B2400:
      return 2400;
    case B4800:
      return 4800;
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    case B230400:
      return 230400;
    default:
      return 0;
  }
}

bool PtyPort::Open(QString* error) {
  Close();
  auto fail = [&](const char* step) {
    // The message is built before Close, so errno is still that of the step that failed.
    if (error) *error = QStringLiteral("%1: %2").arg(QLatin1String(step), qt_error_string(errno));
    Close();
    return false;
  };
  // Non-blocking, so the write and read loops stop at EAGAIN and never stall the event loop.
  master_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master_fd_ < 0) return fail("posix_openpt");
  // A program started by the test must not inherit our end, or it would hold the line up.
  ::fcntl(master_fd_, F_SETFD, FD_CLOEXEC);
  if (::grantpt(master_fd_) != 0) return fail("grantpt");
  if (::unlockpt(master_fd_) != 0) return fail("unlockpt");
  char name[128];
  if (::ptsname_r(master_fd_, name, sizeof name) != 0) return fail("ptsname");
  slave_path_ = QString::fromLocal8Bit(name);

  hold_fd_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (hold_fd_ < 0) return fail("open slave");
  termios tio{};
  if (::tcgetattr(hold_fd_, &tio) != 0) return fail("tcgetattr");
  ::cfmakeraw(&tio);
  if (::tcsetattr(hold_fd_, TCSANOW, &tio) != 0) return fail("tcsetattr");

  read_notifier_ = new QSocketNotifier(master_fd_, QSocketNotifier::Read, this);
  connect(read_notifier_, &QSocketNotifier::activated, this, &PtyPort::ReadAvailable);
  write_notifier_ = new QSocketNotifier(master_fd_, QSocketNotifier::Write, this);
  // The write notifier is armed only while pending_ holds bytes, or it would fire on every loop.
  write_notifier_->setEnabled(false);
  connect(write_notifier_, &QSocketNotifier::activated, this, &PtyPort::Flush);
  return true;
}

void PtyPort::Close() {
  delete read_notifier_;
  read_notifier_ = nullptr;
  delete write_notifier_;
  write_notifier_ = nullptr;
  if (master_fd_ >= 0) ::close(master_fd_);
  if (hold_fd_ >= 0) ::close(hold_fd_);
  master_fd_ = hold_fd_ = -1;
  pending_.clear();
}

void PtyPort::Write(const QByteArray& bytes) {
  if (master_fd_ < 0) return;
  // A write that would pass the cap is dropped whole, never cut partway.
  if (pending_.size() + bytes.size() > kMaxPendingBytes) return;
  pending_ += bytes;
  Flush();
}

void PtyPort::Flush() {
  while (!pending_.isEmpty() && master_fd_ >= 0) {
    // A partial write removes only what the pty took, and the loop tries again with the rest.
    const ssize_t n = ::write(master_fd_, pending_.constData(), size_t(pending_.size()));
    if (n > 0) {
      pending_.remove(0, n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (write_notifier_) write_notifier_->setEnabled(!pending_.isEmpty());
}

void PtyPort::ReadAvailable() {
  QByteArray chunk;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master_fd_, buf, sizeof buf);
    if (n > 0) {
      chunk.append(buf, n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EAGAIN: drained; EIO cannot happen while we hold the slave open
  }
  if (!chunk.isEmpty()) emit BytesReceived(chunk);
}

}  // namespace sim
