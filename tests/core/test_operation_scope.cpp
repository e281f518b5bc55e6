#include <QTest>
#include <memory>
#include <optional>

#include "core/clock.h"
#include "core/waits.h"
#include "run_task.h"

using kym::test::RunTask;

namespace {

// Something long-lived that an operation awaits without being part of it, as the link is.
class Pacer {
 public:
  explicit Pacer(kym::WaitHub& hub) : hub_(hub) {}
  QCoro::Task<bool> Pause(int ms) {
    co_await hub_.Sleep(ms);
    co_return true;
  }

 private:
  kym::WaitHub& hub_;
};

// Says whether the members before it still stand.
struct Standing {
  bool yes = true;
  ~Standing() { yes = false; }
};

// An object whose operations use its own members after each wait; a coroutine that
// resumed on it once its members were gone would be seen.
class Panel {
 public:
  Panel(kym::WaitHub& hub, Pacer& pacer, int* log) : hub_(hub), pacer_(pacer), log_(log) {}

  QCoro::Task<> Press(int ms) {
    const auto op = scope_.Enter();
    struct Unwound {
      Panel* panel;
      ~Unwound() { panel->log_[2] = panel->alive_.yes ? 1 : -1; }
    } unwound{this};
    co_await pacer_.Pause(ms);
    log_[0] = alive_.yes ? 1 : -1;
    co_await hub_.Sleep(ms);
    log_[1] = alive_.yes ? 1 : -1;
  }

  // Destroys the panel from inside its own operation, then waits once more.
  QCoro::Task<> CloseItselfThenWait(std::unique_ptr<Panel>& holder) {
    const auto op = scope_.Enter();
    kym::WaitHub& hub = hub_;
    int* log = log_;
    holder.reset();
    co_await hub.Sleep(10);
    log[3] = 1;  // never reached: the wait ends the operation
  }

  kym::OperationScope& scope() { return scope_; }

 private:
  kym::WaitHub& hub_;
  Pacer& pacer_;
  int* log_;
  Standing alive_;
  kym::OperationScope scope_{hub_};
};

}  // namespace

class OperationScopeTest : public QObject {
  Q_OBJECT
 private slots:
  void DestroyingTheOwnerEndsItsParkedOperations_data();
  void DestroyingTheOwnerEndsItsParkedOperations();
  void OtherOperationsGoOn();
  void AnOwnerGoneFromInsideItsOperationEndsItsNextWait();
  void AWaitBeingWokenWhenItsOwnerGoesEndsThere();
};

void OperationScopeTest::DestroyingTheOwnerEndsItsParkedOperations_data() {
  QTest::addColumn<bool>("in_second_wait");
  QTest::newRow("parked in a wait of something it awaits") << false;
  QTest::newRow("parked in its own wait") << true;
}

void OperationScopeTest::DestroyingTheOwnerEndsItsParkedOperations() {
  QFETCH(bool, in_second_wait);
  kym::SystemClock clock;
  kym::WaitHub hub(clock);
  Pacer pacer(hub);
  int log[4] = {0, 0, 0, 0};
  auto panel = std::make_unique<Panel>(hub, pacer, log);
  bool caller_went_on = false;
  // The caller is not part of the panel: it learns that the press was cancelled.
  auto caller = [](Panel* p, bool* went_on) -> QCoro::Task<> {
    co_await p->Press(30);
    *went_on = true;
  }(panel.get(), &caller_went_on);
  if (in_second_wait) QTRY_COMPARE_WITH_TIMEOUT(log[0], 1, 2000);
  QCOMPARE(hub.ParkedCountOf(panel->scope()), 1);

  panel.reset();
  QCOMPARE(hub.ParkedCount(), 0);
  QCOMPARE(log[2], 1);  // unwound while the panel still stood
  QTest::qWait(100);    // well past both waits' ends
  QCOMPARE(log[0], in_second_wait ? 1 : 0);
  QCOMPARE(log[1], 0);
  QVERIFY(!caller_went_on);
}

void OperationScopeTest::OtherOperationsGoOn() {
  kym::SystemClock clock;
  kym::WaitHub hub(clock);
  Pacer pacer(hub);
  int gone_log[4] = {0, 0, 0, 0};
  int kept_log[4] = {0, 0, 0, 0};
  auto gone = std::make_unique<Panel>(hub, pacer, gone_log);
  Panel kept(hub, pacer, kept_log);
  // Started from the same event, as two buttons' work could be.
  auto a = gone->Press(20);
  auto b = kept.Press(20);
  auto plain = pacer.Pause(20);
  QCOMPARE(hub.ParkedCountOf(kept.scope()), 1);
  gone.reset();
  QCOMPARE(hub.ParkedCount(), 2);
  QVERIFY(RunTask(std::move(b)));
  QCOMPARE(kept_log[0], 1);
  QCOMPARE(kept_log[1], 1);
  QCOMPARE(RunTask(std::move(plain)), std::optional<bool>(true));
}

void OperationScopeTest::AnOwnerGoneFromInsideItsOperationEndsItsNextWait() {
  kym::SystemClock clock;
  kym::WaitHub hub(clock);
  Pacer pacer(hub);
  int log[4] = {0, 0, 0, 0};
  auto panel = std::make_unique<Panel>(hub, pacer, log);
  auto task = panel->CloseItselfThenWait(panel);
  QVERIFY(!panel);
  QTRY_COMPARE_WITH_TIMEOUT(hub.ParkedCount(), 0, 2000);
  QTest::qWait(50);
  QCOMPARE(log[3], 0);
}

// One wake takes every wait out at once and resumes them in turn: when an earlier one
// destroys the panel, the panel's wait, already out but not yet resumed, ends there and
// then instead of being resumed (or parking again) on the freed panel.
void OperationScopeTest::AWaitBeingWokenWhenItsOwnerGoesEndsThere() {
  kym::SystemClock clock;
  kym::WaitHub hub(clock);
  Pacer pacer(hub);
  int log[4] = {0, 0, 0, 0};
  auto panel = std::make_unique<Panel>(hub, pacer, log);
  bool close = false;
  int unwound_when_closed = 0;
  auto closer = [](kym::WaitHub& h, bool& go, std::unique_ptr<Panel>& p, int* lg,
                   int& seen) -> QCoro::Task<> {
    co_await h.UntilEvent([&go] { return go; });
    p.reset();
    seen = lg[2];
  }(hub, close, panel, log, unwound_when_closed);
  auto press = panel->Press(200);
  QCOMPARE(hub.ParkedCount(), 2);
  close = true;
  hub.Notify();  // wakes both, the closer first
  QTRY_VERIFY_WITH_TIMEOUT(!panel, 2000);
  QCOMPARE(unwound_when_closed, 1);  // unwound while the panel still stood
  QCOMPARE(hub.ParkedCount(), 0);
  QTest::qWait(300);
  QCOMPARE(log[0], 0);
}

QTEST_GUILESS_MAIN(OperationScopeTest)
#include "test_operation_scope.moc"
