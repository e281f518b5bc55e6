#pragma once

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <coroutine>
#include <exception>
#include <functional>
#include <limits>
#include <vector>

#include "core/clock.h"

namespace kym {

class OperationScope;

// Thrown out of a wait whose operation belongs to an object that is being destroyed: none of
// the operation's code runs again, only the destructors of its locals, while the object
// still stands.
class OperationCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "operation cancelled: its owner is gone"; }
};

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
  // The same without a deadline, for a condition that something outside this program
  // changes (a process ending): the caller bounds it in real time itself, for example by
  // ending that process. Ends (false) on shut-down.
  QCoro::Task<bool> UntilEvent(std::function<bool()> condition);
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
  // Number of parked waits that belong to an operation of `scope`.
  int ParkedCountOf(const OperationScope& scope) const;

 signals:
  // A wait that watches received data has parked: bytes held back anywhere should come in
  // now.
  void ReceivedWatched();

 private:
  static constexpr qint64 kNoDeadline = std::numeric_limits<qint64>::max();

  friend class OperationScope;
  // One operation's mark, kept in its coroutine's frame; `scope` is null once its object has
  // gone.
  struct Entry {
    const OperationScope* scope;
  };
  class Awaiter;
  friend class Awaiter;
  struct ParkedWait {
    std::coroutine_handle<> handle;
    Awaiter* awaiter;
    QDateTime deadline;
    bool next_turn;      // wakes on the next turn (Yield, a deadline already reached)
    qint64 deadline_ms;  // on the shared deadline timer when not kNoDeadline
    bool watches_received;
    // The operations this wait belongs to: the entries of the coroutines that were running
    // when it parked.
    std::vector<Entry*> entries;
  };

  void Park(std::coroutine_handle<> h, Awaiter* awaiter, const QDateTime& deadline,
            qint64 deadline_ms, bool next_turn, bool watches_received);
  // Resumes one wait with its operations' entries as the running ones.
  void Resume(ParkedWait& wait);
  // Resumes the waits taken out of parked_ for this wake, first to last. The list stays
  // known to the hub while it runs: a scope that goes meanwhile ends its waits still in it.
  void ResumeEach(std::vector<ParkedWait>& waking);
  // What scopes do through their entries.
  void Enter(Entry* entry);
  void Leave(Entry* entry);
  void CancelScope(const OperationScope* scope);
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
  // Entries of the operations running right now: those of the wait being resumed, plus any
  // entered since. A wait that parks takes them all along.
  std::vector<Entry*> running_;
  int resuming_ = 0;
  // The running entries of the resumptions this one is nested in, put back when it ends.
  std::vector<std::vector<Entry*>*> saved_;
  // Waits taken out of parked_ by the wakes running now and not resumed yet.
  std::vector<std::vector<ParkedWait>*> waking_;
};

// Ties the operations of one object to its life. The object holds a scope as its last
// member, so that it goes first while everything else still stands, and each of its
// coroutines that uses the object after a wait marks itself at its start:
//
//   QCoro::Task<> Panel::PressFirmwareKey(int index) {
//     const auto op = scope_.Enter();
//     ...
//
// Every wait that parks while such a coroutine runs (its own, or those of the link and of
// anything it awaits) belongs to the operation. When the scope goes, each of those waits is
// resumed at once with OperationCancelled: the coroutines unwind now, and nothing of them
// resumes later on freed memory. A wait parked after the scope has gone ends the same way
// on the next turn.
class OperationScope {
 public:
  explicit OperationScope(WaitHub& hub) : hub_(&hub) {}
  ~OperationScope();
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;

  class Entry {
   public:
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    friend class OperationScope;
    explicit Entry(OperationScope* scope);
    WaitHub* hub_;
    WaitHub::Entry entry_;
  };
  // const: a const member coroutine marks itself too; the scope is not changed by it.
  [[nodiscard]] Entry Enter() const { return Entry(const_cast<OperationScope*>(this)); }

  WaitHub& hub() const { return *hub_; }

 private:
  WaitHub* hub_;
};

}  // namespace kym
