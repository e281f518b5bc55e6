#include "core/waits.h"

#include <algorithm>
#include <climits>

namespace kym {

class WaitHub::Awaiter {
 public:
  Awaiter(WaitHub* hub, QDateTime deadline, bool next_turn)
      : hub_(hub), deadline_(std::move(deadline)), next_turn_(next_turn) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) { hub_->Park(h, deadline_, next_turn_); }
  void await_resume() const noexcept {}

 private:
  WaitHub* hub_;
  QDateTime deadline_;
  bool next_turn_;
};

WaitHub::WaitHub(Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {
  connect(&clock_, &Clock::Moved, this, &WaitHub::Notify);
}

WaitHub::~WaitHub() {
  // Operations belong to long-lived controllers that shut the hub down first; anything
  // still parked here is simply never resumed again.
  for (auto& p : parked_) delete p.timer;
  parked_.clear();
}

void WaitHub::Notify() {
  if (wake_pending_ || parked_.empty()) return;
  wake_pending_ = true;
  QMetaObject::invokeMethod(this, &WaitHub::WakeAll, Qt::QueuedConnection);
}

void WaitHub::Park(std::coroutine_handle<> h, const QDateTime& deadline, bool next_turn) {
  const quint64 id = next_id_++;
  QTimer* timer = nullptr;
  qint64 ms = -1;
  if (next_turn) {
    ms = 0;
  } else if (deadline.isValid()) {
    ms = std::max<qint64>(clock_.Now().msecsTo(deadline), 0);
    if (clock_.IsManual() && ms > 0) ms = -1;  // the manual clock wakes us through Moved()
  }
  if (ms >= 0) {
    timer = new QTimer(this);
    timer->setSingleShot(true);
    // Precise: the default coarse timer may fire up to 5 % early or late.
    timer->setTimerType(Qt::PreciseTimer);
    // One millisecond more, so that the clock has surely reached the deadline.
    timer->setInterval(static_cast<int>(std::min<qint64>(ms == 0 ? 0 : ms + 1, INT_MAX)));
    connect(timer, &QTimer::timeout, this, [this, id] { WakeOne(id); });
    timer->start();
  }
  parked_.push_back({h, deadline, id, timer});
  if (clock_.IsManual() && deadline.isValid()) MaybeAutoAdvance();
}

void WaitHub::WakeOne(quint64 id) {
  auto it = std::find_if(parked_.begin(), parked_.end(),
                         [id](const ParkedWait& p) { return p.id == id; });
  if (it == parked_.end()) return;
  auto h = it->handle;
  if (it->timer) it->timer->deleteLater();
  parked_.erase(it);
  h.resume();
}

void WaitHub::WakeAll() {
  wake_pending_ = false;
  auto waking = std::move(parked_);
  parked_.clear();
  for (auto& p : waking) {
    if (p.timer) p.timer->deleteLater();
  }
  for (auto& p : waking) p.handle.resume();
}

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
      if (p.timer) return;  // something wakes this turn anyway
      if (p.deadline.isValid() && (!earliest.isValid() || p.deadline < earliest)) {
        earliest = p.deadline;
      }
    }
    if (earliest.isValid() && earliest > fake->Now()) fake->Set(earliest);
  });
}

QCoro::Task<bool> WaitHub::Until(std::function<bool()> condition, QDateTime deadline) {
  for (;;) {
    if (shut_down_) co_return false;
    if (condition()) co_return true;
    if (clock_.Now() >= deadline) co_return false;
    co_await Awaiter(this, deadline, false);
  }
}

QCoro::Task<> WaitHub::Sleep(qint64 ms) {
  const QDateTime deadline = clock_.Now().addMSecs(ms);
  co_await Until([] { return false; }, deadline);
}

QCoro::Task<> WaitHub::Yield() {
  if (shut_down_) co_return;
  co_await Awaiter(this, QDateTime(), true);
}

QDateTime WaitHub::DeadlineSecond(int n) const {
  QDateTime now = clock_.Now();
  const QTime t = now.time();
  now.setTime(QTime(t.hour(), t.minute(), t.second()));
  return now.addSecs(n);
}

void WaitHub::ShutDown() {
  shut_down_ = true;
  wake_pending_ = true;
  WakeAll();
}

}  // namespace kym
