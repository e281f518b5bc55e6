// The offset-adjust commands and the automatic zero search against a simulated LMD-7720,
// with the tool's clock driven by the test.
#include <QSignalSpy>
#include <QtTest>
#include <functional>
#include <memory>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "link/device_link.h"
#include "protocol/command_sender.h"
#include "protocol/offset_adjust.h"
#include "run_task.h"
#include "scripted_prompter.h"
#include "sim/lmd_unit.h"
#include "sim/monitor.h"

using kym::protocol::OffsetAdjuster;
using kym::test::RunTask;
using kym::test::ScriptedPrompter;

namespace {

// A fixed start for the fake clock, so every run sees the same clock values.
const QDateTime kStart(QDate(2024, 3, 9), QTime(9, 5, 7));

struct Rig {
  // Auto-advance is on only while OpenCOM runs; afterwards the clock moves only when Drive
  // advances it. Every command the simulated unit accepts is appended to commands.
  Rig() : clock(kStart), hub(clock), line(monitor) {
    line.AddUnit(0xFC);
    link = std::make_unique<kym::DeviceLink>(settings, prompter, hub);
    sender = std::make_unique<kym::protocol::CommandSender>(*link, settings);
    adjuster = std::make_unique<OffsetAdjuster>(*sender, prompter);
    link->SelectTransport(kym::Transport::kSerial, false);
    link->SetPortName(monitor.ServePty());
    clock.SetAutoAdvance(true);
    opened = RunTask(link->OpenCOM()).value_or(false);
    clock.SetAutoAdvance(false);
    QObject::connect(&line, &sim::LmdLine::CommandTaken,
                     [this](quint8, const QByteArray& c) { commands << c; });
  }
  ~Rig() { link->ShutDown(); }

  sim::LmdUnit& unit() { return line.unit(0); }
  // What the live display would show: the unit's channel current, 0.02 A a step.
  void ShowCurrents() {
    for (int ch = 1; ch <= 2; ++ch) adjuster->SetCurrent(ch, unit().CurrentFiftieths(ch) * 2);
  }

  // Runs the task while the tool's clock moves in small steps, giving the line real time
  // to carry each piece; `each_second` plays the live display (nothing when empty).
  std::optional<bool> Drive(QCoro::Task<bool> task, std::function<void()> each_second,
                            qint64 virtual_limit_ms = 2'000'000) {
    // Each pass waits 1 real ms for the line, then moves the clock by kStepMs; every tenth pass
    // (1000 virtual ms) calls each_second. The result is checked again after the real wait, so the
    // clock never moves after the task has ended. Returns an empty optional if the task is
    // unfinished after virtual_limit_ms (20000 passes by default), which makes the callers'
    // value() throw.
    std::optional<bool> result;
    auto finished = task.then([&](bool ok) { result = ok; });
    qint64 since_second = 0;
    for (qint64 t = 0; !result && t < virtual_limit_ms; t += kStepMs) {
      QTest::qWait(1);
      if (result) break;
      clock.AdvanceMs(kStepMs);
      since_second += kStepMs;
      if (since_second >= 1000) {
        since_second = 0;
        if (each_second) each_second();
      }
    }
    return result;
  }
  static constexpr int kStepMs = 100;

  kym::FakeClock clock;
  kym::WaitHub hub;
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  sim::Monitor monitor;
  sim::LmdLine line;
  std::unique_ptr<kym::DeviceLink> link;
  std::unique_ptr<kym::protocol::CommandSender> sender;
  std::unique_ptr<OffsetAdjuster> adjuster;
  QList<QByteArray> commands;
  bool opened = false;
};

}  // namespace

class OffsetAdjustTest : public QObject {
  Q_OBJECT
 private slots:
  void ManualButtonsOnChannel2();
  void ZeroSearch_data();
  void ZeroSearch();
  void NoLiveDataMeansTurnOnRealtime();
  void DisplayStoppingMidSearchStopsIt();
  void ZeroReadingHasNothingToTrim();
  void WanderingReadingIsBounded();
  void StopEndsAtTheNextWait();
};

void OffsetAdjustTest::ManualButtonsOnChannel2() {
  Rig rig;
  QVERIFY(rig.opened);
  rig.adjuster->SetChannel(2);
  using B = OffsetAdjuster::Button;
  // Each press is driven to completion before the next, in this order.
  for (B b : {B::kPreset, B::kIncrease, B::kDecrease, B::kSave}) {
    QVERIFY(rig.Drive(rig.adjuster->Press(b), {}).value());
  }
  // On channel 2, preset is OR2, the arrows are O2+ and O2-, and save is OSV with no channel
  // number.
  QTRY_COMPARE(rig.commands, QList<QByteArray>({"CAL OR2", "CAL O2+", "CAL O2-", "CAL OSV"}));
  // On the wire, each command follows the 0xFC command byte, with its space removed.
  QCOMPARE(rig.monitor.ReceivedBytes(), QByteArray("\xFC"
                                                   "CALOR2\xFC"
                                                   "CALO2+\xFC"
                                                   "CALO2-\xFC"
                                                   "CALOSV"));
}

void OffsetAdjustTest::ZeroSearch_data() {
  QTest::addColumn<int>("channel");
  QTest::addColumn<int>("start");
  QTest::addColumn<int>("best");
  // start is the unit's offset, and best is the offset that gives the lowest reading.
  QTest::newRow("CH1 upward") << 1 << 120 << 131;
  // 140 is above 133, so the first probe, always upward, raises the reading, and the search then
  // walks down.
  QTest::newRow("CH1 downward: first step raises the reading") << 1 << 140 << 133;
  QTest::newRow("CH2 downward") << 2 << 128 << 100;
  // With start equal to best, the search still walks down past 90 and then steps back up.
  QTest::newRow("CH2 already at its lowest") << 2 << 90 << 90;
}

void OffsetAdjustTest::ZeroSearch() {
  QFETCH(int, channel);
  QFETCH(int, start);
  QFETCH(int, best);
  Rig rig;
  QVERIFY(rig.opened);
  rig.unit().SetOffset(channel, start);
  rig.unit().SetBestOffset(channel, best);
  // The search reads the displayed current, so it is fed before starting and again each virtual
  // second.
  rig.ShowCurrents();
  QSignalSpy running(rig.adjuster.get(), &OffsetAdjuster::RunningChanged);
  QVERIFY(rig.Drive(rig.adjuster->ZeroAndSave(channel), [&] { rig.ShowCurrents(); }).value());
  QCOMPARE(rig.adjuster->channel(), channel);
  QTRY_COMPARE(rig.unit().SavedOffset(channel), best);
  QCOMPARE(rig.unit().Offset(channel), best);
  // It walked one way past the lowest reading, stepped back once and saved.
  const QByteArray up = channel == 1 ? "CAL O1+" : "CAL O2+";
  const QByteArray down = channel == 1 ? "CAL O1-" : "CAL O2-";
  const QList<QByteArray>& c = rig.commands;
  QCOMPARE(c.first(), up);
  QCOMPARE(c.last(), QByteArray("CAL OSV"));
  // Example for 120 and 131: after the upward probe, the search keeps sending O1+ past 131, sends
  // one O1- back to 131, then OSV.
  const QByteArray walk = start < best ? up : down;
  const QByteArray back = start < best ? down : up;
  QCOMPARE(c.at(c.size() - 2), back);
  for (qsizetype i = 1; i < c.size() - 2; ++i) QCOMPARE(c.at(i), walk);
  // RunningChanged fires once when the search starts and once when it ends.
  QCOMPARE(running.size(), 2);
  QVERIFY(rig.prompter.Shown().isEmpty());
}

void OffsetAdjustTest::NoLiveDataMeansTurnOnRealtime() {
  Rig rig;
  QVERIFY(rig.opened);
  // SetCurrent was never called, so there is no live reading: the search prompts and sends
  // nothing, yet still records channel 2.
  rig.prompter.ExpectMessage("Turn on Realtime.");
  QVERIFY(!rig.Drive(rig.adjuster->ZeroAndSave(2), {}).value());
  QVERIFY(rig.prompter.AllSeen());
  QCOMPARE(rig.adjuster->channel(), 2);
  QVERIFY(rig.monitor.ReceivedBytes().isEmpty());
}

void OffsetAdjustTest::DisplayStoppingMidSearchStopsIt() {
  Rig rig;
  QVERIFY(rig.opened);
  rig.unit().SetOffset(1, 100);
  rig.unit().SetBestOffset(1, 200);
  rig.ShowCurrents();
  int seconds = 0;
  rig.prompter.ExpectMessage("Turn on Realtime.");
  // The display runs for 20 s, then no packet comes any more.
  QVERIFY(!rig.Drive(rig.adjuster->ZeroAndSave(1),
                     [&] {
                       // Currents are fed at seconds 1 to 19 only; after that the reading goes
                       // stale.
                       if (++seconds < 20) rig.ShowCurrents();
                     })
               .value());
  QVERIFY(rig.prompter.AllSeen());
  QVERIFY(!rig.commands.contains("CAL OSV"));
  // The search made fewer than 10 steps up from 100 before giving up, and saved nothing.
  QVERIFY(rig.unit().Offset(1) < 110);
  QVERIFY(!rig.link->exchangeBusy());
}

void OffsetAdjustTest::ZeroReadingHasNothingToTrim() {
  Rig rig;
  QVERIFY(rig.opened);
  rig.adjuster->SetCurrent(1, 0);
  // A zero reading leaves nothing to trim: the search shows a prompt and sends no traffic.
  rig.prompter.ExpectMessage("Current value displayed is zero.");
  QVERIFY(
      !rig.Drive(rig.adjuster->ZeroAndSave(1), [&] { rig.adjuster->SetCurrent(1, 0); }).value());
  QVERIFY(rig.prompter.AllSeen());
  QVERIFY(rig.monitor.ReceivedBytes().isEmpty());
}

void OffsetAdjustTest::WanderingReadingIsBounded() {
  Rig rig;
  QVERIFY(rig.opened);
  // A reading that keeps falling whatever the offset does.
  int reading = 60000;
  // The reading starts at 60000, and each_second lowers it by 10.
  rig.adjuster->SetCurrent(1, reading);
  rig.prompter.ExpectMessage("kept falling for 255 steps; stopped at");
  QVERIFY(!rig.Drive(rig.adjuster->ZeroAndSave(1),
                     [&] {
                       reading -= 10;
                       rig.adjuster->SetCurrent(1, reading);
                     })
               .value());
  QVERIFY(rig.prompter.AllSeen());
  // 256 upward commands are the first probe plus the 255-step cap. With no lowest point found,
  // there is no step back and no save.
  QTRY_COMPARE(rig.commands.count("CAL O1+"), 256);  // the first probe and 255 steps
  QVERIFY(!rig.commands.contains("CAL OSV"));
  QVERIFY(!rig.commands.contains("CAL O1-"));
}

void OffsetAdjustTest::StopEndsAtTheNextWait() {
  Rig rig;
  QVERIFY(rig.opened);
  rig.unit().SetOffset(1, 100);
  rig.unit().SetBestOffset(1, 200);
  rig.ShowCurrents();
  int seconds = 0;
  QVERIFY(!rig.Drive(rig.adjuster->ZeroAndSave(1),
                     [&] {
                       rig.ShowCurrents();
                       ++seconds;
                       if (seconds == 5) rig.adjuster->SetChannel(2);  // ignored while searching
                       // Stop takes effect at the search's next wait, so the task returns false
                       // and the status shows Stopped.
                       if (seconds == 12) rig.adjuster->Stop();
                     })
               .value());
  QVERIFY(!rig.adjuster->running());
  QCOMPARE(rig.adjuster->status().Text(), QStringLiteral("Stopped."));
  QVERIFY(!rig.commands.contains("CAL OSV"));
  // Fewer than 6 steps were taken before the stop, and no command names channel 2.
  QVERIFY(rig.unit().Offset(1) < 106);
  QCOMPARE(rig.adjuster->channel(), 1);
  for (const QByteArray& c : rig.commands) QVERIFY(!c.contains('2'));
}

QTEST_GUILESS_MAIN(OffsetAdjustTest)
#include "test_offset_adjust.moc"
