/*
 * Carries signals into the Qt event loop through a pipe. The handler only writes one byte to the
 * write end, and a QSocketNotifier on the read end drains every waiting byte and calls on_signal
 * once.
 */
#include "cli/signals_to_loop.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kym::cli {

SignalsToLoop::SignalsToLoop(std::initializer_list<int> numbers, bool once,
                             std::function<void()> on_signal) {
  // If the pipe cannot be made, no handler is installed and the destructor does nothing.
  if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_.emplace(fds_[0], QSocketNotifier::Read);
  QObject::connect(&*notifier_, &QSocketNotifier::activated,
                   [on_signal = std::move(on_signal)] {
                     char drained[16];
                     while (::read(fds_[0], drained, sizeof drained) > 0) {
                     }
                     on_signal();
                   });
  struct sigaction action {};
  action.sa_handler = &SignalsToLoop::OnSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets system calls the signal interrupts resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART | (once ? SA_RESETHAND : 0);
  for (int signal : numbers) {
    struct sigaction old {};
    sigaction(signal, &action, &old);
    old_.emplace_back(signal, old);
  }
}

SignalsToLoop::~SignalsToLoop() {
  if (!notifier_) return;
  for (const auto& [signal, old] : old_) sigaction(signal, &old, nullptr);
  notifier_.reset();
  ::close(fds_[0]);
  ::close(fds_[1]);
  fds_[0] = fds_[1] = -1;
}

void SignalsToLoop::OnSignal(int) {
  // errno is restored because the interrupted code may still read it.
  const int saved = errno;
  const char one = 1;
  if (fds_[1] >= 0) [[maybe_unused]]
    auto n = ::write(fds_[1], &one, 1);
  errno = saved;
}

}  // namespace kym::cli
