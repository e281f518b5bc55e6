#include "link/read_gathering.h"

#include <unistd.h>

#include <cerrno>

namespace kym {

ReadGathering::ReadGathering(QSerialPort& port, std::function<bool()> allowed,
                             std::function<void(const QByteArray&)> deliver)
    : port_(port), allowed_(std::move(allowed)), deliver_(std::move(deliver)) {
  hold_.setSingleShot(true);
  hold_.setInterval(kHoldMs);
  hold_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&hold_, &QTimer::timeout, &hold_, [this] { ReadAfterHold(); });
}

void ReadGathering::AfterRead(qsizetype last_read) {
  // A stream far faster than a serial line (a pseudo-terminal with a simulator behind it)
  // fills the driver's small input buffer within the hold and would be slowed down to what
  // that buffer holds per hold: it is read as it comes.
  if (last_read >= kHoldMaxBytes) fast_stream_.setRemainingTime(kFastStreamMs);
  if (!allowed_() || !fast_stream_.hasExpired()) {
    End(true);
    return;
  }
  if (!held_notifier_) {
    for (QSocketNotifier* n : port_.findChildren<QSocketNotifier*>()) {
      if (n->type() == QSocketNotifier::Read && n->isEnabled() && n->socket() == port_.handle()) {
        held_notifier_ = n;
        break;
      }
    }
  }
  if (!held_notifier_) return;
  // Reading from the port object switches its notifier back on; it goes off again here.
  held_notifier_->setEnabled(false);
  if (!hold_.isActive()) hold_.start();
}

void ReadGathering::ReadAfterHold() {
  hold_.stop();
  if (!held_notifier_ || !port_.isOpen()) {
    End(false);
    return;
  }
  // Whatever the port object still holds comes first, then what waits in the driver.
  QByteArray chunk;
  if (port_.bytesAvailable() > 0) chunk = port_.readAll();
  const int fd = int(port_.handle());
  for (;;) {
    char buffer[16384];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      chunk.append(buffer, n);
      if (size_t(n) < sizeof buffer) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing more, or an error: an error is left for the port object to find and report
    // once its notifier is back.
    break;
  }
  if (chunk.isEmpty()) {
    End(true);
    return;
  }
  deliver_(chunk);
  AfterRead(chunk.size());
}

void ReadGathering::End(bool resume_notifier) {
  hold_.stop();
  if (resume_notifier && held_notifier_ && port_.isOpen()) held_notifier_->setEnabled(true);
  held_notifier_ = nullptr;
}

void ReadGathering::Resume() {
  if (!hold_.isActive()) return;
  QMetaObject::invokeMethod(
      &hold_,
      [this] {
        if (hold_.isActive()) ReadAfterHold();
      },
      Qt::QueuedConnection);
}

}  // namespace kym
