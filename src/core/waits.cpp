#include "core/waits.h"

#include <QAbstractEventDispatcher>
#include <algorithm>
#include <climits>
#include <utility>

namespace kym {

class WaitHub::Awaiter {
 public:
  Awaiter(WaitHub* hub, QDateTime deadline, qint64 deadline_ms, bool next_turn,
          bool watches_received)
      : hub_(hub),
        deadline_(std::move(deadline)),
        deadline_ms_(deadline_ms),
        next_turn_(next_turn),
        watches_received_(watches_received) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    hub_->Park(h, this, deadline_, deadline_ms_, next_turn_, watches_received_);
  }
  void await_resume() const {
    if (cancelled_) throw OperationCancelled();
  }
  void Cancel() { cancelled_ = true; }

 private:
  WaitHub* hub_;
  QDateTime deadline_;
  qint64 deadline_ms_;
  bool next_turn_;
  bool watches_received_;
  bool cancelled_ = false;
};

WaitHub::WaitHub(Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {
  connect(&clock_, &Clock::Moved, this, &WaitHub::Notify);
  deadline_timer_.setSingleShot(true);
  // Precise: the default coarse timer may fire up to 5 % early or late.
  deadline_timer_.setTimerType(Qt::PreciseTimer);
  connect(&deadline_timer_, &QTimer::timeout, this, &WaitHub::WakeDue);
  wake_timer_.setSingleShot(true);
  wake_timer_.setInterval(0);
  connect(&wake_timer_, &QTimer::timeout, this, &WaitHub::WakeAll);
  next_turn_timer_.setSingleShot(true);
  next_turn_timer_.setInterval(0);
  connect(&next_turn_timer_, &QTimer::timeout, this, &WaitHub::WakeNextTurn);
  // An operation that suspended on something other than a wait here (a dialog's signal)
  // is no longer running once the loop sleeps: the next one started is not counted as it.
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
      if (resuming_ == 0) running_.clear();
    });
  }
}

WaitHub::~WaitHub() {
  // Operations belong to long-lived controllers that shut the hub down first; anything
  // still parked here is simply never resumed again.
  parked_.clear();
}

void WaitHub::Notify() {
  if (parked_.empty()) return;
  wake_everyone_ = true;
  ScheduleWake();
}

void WaitHub::NotifyReceived() {
  if (wake_pending_) return;
  for (const auto& p : parked_) {
    if (p.watches_received) {
      ScheduleWake();
      return;
    }
  }
}

bool WaitHub::WatchesReceived() const {
  return std::any_of(parked_.begin(), parked_.end(),
                     [](const ParkedWait& p) { return p.watches_received; });
}

void WaitHub::ScheduleWake() {
  if (wake_pending_) return;
  wake_pending_ = true;
  wake_timer_.start();
}

void WaitHub::Park(std::coroutine_handle<> h, Awaiter* awaiter, const QDateTime& deadline,
                   qint64 deadline_ms, bool next_turn, bool watches_received) {
  qint64 ms = -1;
  // An operation whose object has already gone ends on the next turn.
  const bool owner_gone = std::any_of(running_.begin(), running_.end(),
                                      [](const Entry* e) { return e->scope == nullptr; });
  if (owner_gone) {
    awaiter->Cancel();
    next_turn = true;
  }
  if (next_turn) {
    ms = 0;
  } else if (deadline.isValid()) {
    ms = std::max<qint64>(deadline_ms - clock_.NowMSecs(), 0);
    if (clock_.IsManual() && ms > 0) ms = -1;  // the manual clock wakes us through Moved()
  }
  // Waits for the next turn share one zero timer: no timer of their own to create and
  // delete (a deferred delete is a posted event, and every posted event wakes the loop
  // through its wake-up descriptor).
  if (ms == 0 && !next_turn_timer_.isActive()) next_turn_timer_.start();
  // Every coroutine running now is suspending with this wait, so its entries go with it.
  parked_.push_back({h, awaiter, deadline, ms == 0, ms > 0 ? deadline_ms : kNoDeadline,
                     watches_received, std::exchange(running_, {})});
  if (watches_received) emit ReceivedWatched();
  if (ms > 0) ArmDeadlineTimer();
  if (clock_.IsManual() && deadline.isValid()) MaybeAutoAdvance();
}

void WaitHub::ArmDeadlineTimer() {
  qint64 earliest = kNoDeadline;
  for (const auto& p : parked_) earliest = std::min(earliest, p.deadline_ms);
  if (earliest == kNoDeadline) return;  // a pending shot finds nothing due and stops
  if (deadline_timer_.isActive() && earliest == armed_for_ms_) return;
  armed_for_ms_ = earliest;
  // One millisecond more, so that the clock has surely reached the deadline.
  const qint64 ms = std::max<qint64>(earliest - clock_.NowMSecs(), 0) + 1;
  deadline_timer_.start(static_cast<int>(std::min<qint64>(ms, INT_MAX)));
}

void WaitHub::WakeDue() {
  armed_for_ms_ = kNoDeadline;
  const qint64 now = clock_.NowMSecs();
  std::vector<ParkedWait> due;
  for (auto it = parked_.begin(); it != parked_.end();) {
    if (it->deadline_ms <= now) {
      due.push_back(std::move(*it));
      it = parked_.erase(it);
    } else {
      ++it;
    }
  }
  ResumeEach(due);
  ArmDeadlineTimer();
}

void WaitHub::WakeNextTurn() {
  // Only those parked before this turn: a wait that parks again while these run waits for
  // the next one.
  std::vector<ParkedWait> waking;
  for (auto it = parked_.begin(); it != parked_.end();) {
    if (it->next_turn) {
      waking.push_back(std::move(*it));
      it = parked_.erase(it);
    } else {
      ++it;
    }
  }
  ResumeEach(waking);
}

void WaitHub::WakeAll() {
  wake_timer_.stop();
  wake_pending_ = false;
  const bool everyone = std::exchange(wake_everyone_, false);
  std::vector<ParkedWait> waking;
  if (everyone) {
    waking = std::move(parked_);
    parked_.clear();
  } else {
    for (auto it = parked_.begin(); it != parked_.end();) {
      if (it->watches_received) {
        waking.push_back(std::move(*it));
        it = parked_.erase(it);
      } else {
        ++it;
      }
    }
  }
  ResumeEach(waking);
}

void WaitHub::ResumeEach(std::vector<ParkedWait>& waking) {
  waking_.push_back(&waking);
  while (!waking.empty()) {
    ParkedWait wait = std::move(waking.front());
    waking.erase(waking.begin());
    Resume(wait);
  }
  waking_.pop_back();
}

void WaitHub::Resume(ParkedWait& wait) {
  std::vector<Entry*> outer = std::exchange(running_, wait.entries);
  saved_.push_back(&outer);
  ++resuming_;
  wait.handle.resume();
  --resuming_;
  saved_.pop_back();
  running_ = std::move(outer);
}

void WaitHub::Enter(Entry* entry) { running_.push_back(entry); }

void WaitHub::Leave(Entry* entry) {
  // An operation ends while it runs; its frame may also be destroyed while parked.
  std::erase(running_, entry);
  for (auto* outer : saved_) std::erase(*outer, entry);
  for (auto& p : parked_) std::erase(p.entries, entry);
  for (auto* list : waking_) {
    for (auto& p : *list) std::erase(p.entries, entry);
  }
}

int WaitHub::ParkedCountOf(const OperationScope& scope) const {
  return static_cast<int>(std::count_if(parked_.begin(), parked_.end(), [&](const ParkedWait& p) {
    return std::any_of(p.entries.begin(), p.entries.end(),
                       [&](const Entry* e) { return e->scope == &scope; });
  }));
}

void WaitHub::CancelScope(const OperationScope* scope) {
  const auto belongs = [scope](const ParkedWait& p) {
    return std::any_of(p.entries.begin(), p.entries.end(),
                       [scope](const Entry* e) { return e->scope == scope; });
  };
  // One at a time: unwinding one operation may end or move others. A wake that has taken a
  // wait out of parked_ and not resumed it yet counts too: the wait would otherwise be
  // resumed, or park again, after the object has gone.
  const auto take = [&](std::vector<ParkedWait>& list, ParkedWait* out) {
    auto it = std::find_if(list.begin(), list.end(), belongs);
    if (it == list.end()) return false;
    *out = std::move(*it);
    list.erase(it);
    return true;
  };
  for (;;) {
    ParkedWait wait{};
    bool found = take(parked_, &wait);
    for (auto* list : waking_) {
      if (found) break;
      found = take(*list, &wait);
    }
    if (!found) break;
    wait.awaiter->Cancel();
    Resume(wait);
  }
  // The object is going from inside one of its own operations: whatever it still awaits
  // ends when it parks.
  for (Entry* e : running_) {
    if (e->scope == scope) e->scope = nullptr;
  }
  ArmDeadlineTimer();
}

OperationScope::~OperationScope() { hub_->CancelScope(this); }

OperationScope::Entry::Entry(OperationScope* scope) : hub_(scope->hub_), entry_{scope} {
  hub_->Enter(&entry_);
}

OperationScope::Entry::~Entry() { hub_->Leave(&entry_); }

void WaitHub::MaybeAutoAdvance() {
  auto* fake = qobject_cast<FakeClock*>(&clock_);
  if (!fake || !fake->AutoAdvance() || advance_pending_) return;
  advance_pending_ = true;
  QTimer::singleShot(0, this, [this, fake] {
    advance_pending_ = false;
    if (parked_.empty() || wake_pending_) return;
    // Only when every parked wait is on the clock alone: the earliest deadline comes next.
    QDateTime earliest;
    for (const auto& p : parked_) {
      if (p.next_turn) return;  // something wakes this turn anyway
      if (p.deadline.isValid() && (!earliest.isValid() || p.deadline < earliest)) {
        earliest = p.deadline;
      }
    }
    if (earliest.isValid() && earliest > fake->Now()) fake->Set(earliest);
  });
}

QCoro::Task<bool> WaitHub::Until(std::function<bool()> condition, QDateTime deadline,
                                 bool watch_received) {
  // Converted once: the clock is then read as plain milliseconds on every pass.
  const qint64 deadline_ms =
      deadline.isValid() ? deadline.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
  for (;;) {
    if (shut_down_) co_return false;
    if (condition()) co_return true;
    if (clock_.NowMSecs() >= deadline_ms) co_return false;
    co_await Awaiter(this, deadline, deadline_ms, false, watch_received);
  }
}

QCoro::Task<bool> WaitHub::UntilEvent(std::function<bool()> condition) {
  for (;;) {
    if (shut_down_) co_return false;
    if (condition()) co_return true;
    co_await Awaiter(this, QDateTime(), kNoDeadline, false, false);
  }
}

QDateTime WaitHub::DeadlineIn(qint64 ms) const {
  // In UTC: comparing against it, or taking it apart on every wake, needs no time-zone
  // look-up (local times stat /etc/localtime each time).
  return QDateTime::fromMSecsSinceEpoch(clock_.NowMSecs() + ms, Qt::UTC);
}

QCoro::Task<> WaitHub::Sleep(qint64 ms) {
  co_await Until([] { return false; }, DeadlineIn(ms), false);
}

QCoro::Task<> WaitHub::Yield() {
  if (shut_down_) co_return;
  co_await Awaiter(this, QDateTime(), kNoDeadline, true, true);
}

QDateTime WaitHub::DeadlineSecond(int n) const {
  // Seconds start at the same instants in every time zone in use, so the second is cut off
  // in plain milliseconds.
  const qint64 now = clock_.NowMSecs();
  const qint64 second_start = now - ((now % 1000) + 1000) % 1000;
  return QDateTime::fromMSecsSinceEpoch(second_start + qint64(n) * 1000, Qt::UTC);
}

void WaitHub::ShutDown() {
  shut_down_ = true;
  wake_pending_ = true;
  wake_everyone_ = true;
  WakeAll();
}

}  // namespace kym
