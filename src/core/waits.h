#pragma once

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <coroutine>
#include <functional>
#include <limits>
#include <vector>

#include "core/clock.h"

namespace kym {

// The one way an operation waits. A waiting coroutine parks here and is resumed when
// something it may be watching changes (data received, a flag set by a button, the clock
// reaching its deadline); it then re-tests its own condition. No nested event loop is
// ever started and an idle wait costs no CPU.
class WaitHub : public QObject {
  Q_OBJECT
 public:
  explicit WaitHub(Clock& clock, QObject* parent = nullptr);
  ~WaitHub() override;

  Clock& clock() const { return clock_; }

  // Something waiting operations may watch has changed. Waiters are resumed from the
  // event loop, never from inside the caller.
  void Notify();
  // Bytes came in from the device: wakes the waits that watch received data (all but
  // those started with `watch_received` false). A stream of reads then costs nothing to a
  // wait that only wants a flag or a count that is notified by itself.
  void NotifyReceived();

  // Resolves true as soon as `condition` holds, false once `deadline` has passed or the
  // hub is shut down. The condition is tested before the clock on every pass.
  // `watch_received` false: the condition depends on nothing that only NotifyReceived
  // reports.
  QCoro::Task<bool> Until(std::function<bool()> condition, QDateTime deadline,
                          bool watch_received = true);
  // Pauses at least `ms` milliseconds while the event loop goes on.
  QCoro::Task<> Sleep(qint64 ms);
  // Lets the event loop run once.
  QCoro::Task<> Yield();

  // The start of the wall-clock second now + n: a wait to it lasts between n - 1 and n
  // seconds. An absolute time, so a wait can never run on into the next minute.
  QDateTime DeadlineSecond(int n) const;
  // Now + ms, as a deadline.
  QDateTime DeadlineIn(qint64 ms) const;

  // Shutting down: every parked wait ends now (false), and waits started later end at once.
  void ShutDown();
  bool IsShutDown() const { return shut_down_; }

  // Some parked wait watches received data.
  bool WatchesReceived() const;

  // Number of coroutines parked right now (tests, benchmarks).
  int ParkedCount() const { return static_cast<int>(parked_.size()); }

 signals:
  // A wait that watches received data has parked: bytes held back anywhere should come in
  // now.
  void ReceivedWatched();

 private:
  static constexpr qint64 kNoDeadline = std::numeric_limits<qint64>::max();

  struct ParkedWait {
    std::coroutine_handle<> handle;
    QDateTime deadline;
    bool next_turn;      // wakes on the next turn (Yield, a deadline already reached)
    qint64 deadline_ms;  // on the shared deadline timer when not kNoDeadline
    bool watches_received;
  };
  class Awaiter;
  friend class Awaiter;

  void Park(std::coroutine_handle<> h, const QDateTime& deadline, qint64 deadline_ms,
            bool next_turn, bool watches_received);
  void ScheduleWake();
  void WakeAll();
  void WakeNextTurn();
  // Waits with a deadline share one timer, armed for the earliest of them; a wait that
  // parks again with the same deadline (every read of a stream) leaves it alone.
  void ArmDeadlineTimer();
  void WakeDue();
  void MaybeAutoAdvance();

  Clock& clock_;
  std::vector<ParkedWait> parked_;
  QTimer deadline_timer_;
  // Runs WakeAll on the next turn of the event loop. A zero timer rather than a posted
  // event: posting wakes the loop through its wake-up file descriptor (a write and a read
  // for every chunk received), a due timer only shortens the next poll.
  QTimer wake_timer_;
  QTimer next_turn_timer_;
  qint64 armed_for_ms_ = kNoDeadline;
  bool wake_pending_ = false;
  bool wake_everyone_ = false;  // the pending wake is a Notify, not only NotifyReceived
  bool advance_pending_ = false;
  bool shut_down_ = false;
};

}  // namespace kym
