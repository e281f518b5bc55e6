#pragma once

#include <QSocketNotifier>
#include <csignal>
#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace kym::cli {

// Turns the given signals into a call of `on_signal` from the event loop, never inside the
// handler, so whatever is being written is finished first. `once`: the handler reverts to
// the default after the first signal, so a second one ends the program at once. The old
// handlers come back when this goes. One at a time per process.
class SignalsToLoop {
 public:
  SignalsToLoop(std::initializer_list<int> numbers, bool once, std::function<void()> on_signal);
  ~SignalsToLoop();
  SignalsToLoop(const SignalsToLoop&) = delete;
  SignalsToLoop& operator=(const SignalsToLoop&) = delete;

 private:
  static void OnSignal(int);

  static inline int fds_[2] = {-1, -1};
  std::optional<QSocketNotifier> notifier_;
  std::vector<std::pair<int, struct sigaction>> old_;
};

}  // namespace kym::cli
