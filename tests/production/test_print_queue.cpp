// Labels on a real print queue: a private CUPS scheduler with a LabelWriter 450 queue that
// prints into a file, and a tape printer's queue that has no 1 x 1 inch label paper.
#include <QFile>
#include <QPrinterInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "link/device_link.h"
#include "private_servers.h"
#include "process_run.h"
#include "production/label.h"
#include "production/label_station.h"
#include "run_task.h"
#include "scripted_prompter.h"
#include "sim/kym_device.h"
#include "sim/monitor.h"

using kym::production::LabelStation;
using kym::test::RunTask;
using kym::test::ScriptedPrompter;

namespace {

// The serial is set as 16 and 12345, and the tests expect "01612345": "016" followed by the number
// padded to five digits.
struct Rig {
  Rig() : hub(clock), device(monitor) {
    link = std::make_unique<kym::DeviceLink>(settings, prompter, hub);
    station = std::make_unique<LabelStation>(*link, prompter, settings);
    link->SelectTransport(kym::Transport::kSerial, false);
    link->SetPortName(monitor.ServePty());
    opened = RunTask(link->OpenCOM()).value_or(false);
    device.SetSerialNumber(16, 12345);
  }
  // The link shuts down before the members it uses are destroyed.
  ~Rig() { link->ShutDown(); }

  kym::SystemClock clock;
  kym::WaitHub hub;
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  sim::Monitor monitor;
  sim::KymDevice device;
  std::unique_ptr<kym::DeviceLink> link;
  std::unique_ptr<LabelStation> station;
  bool opened = false;
};

}  // namespace

class PrintQueueTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void LabelPaperFoundByNameNotSize();
  void LabelPrintedOnTheQueue();
  void QueueWithoutTheLabelPaper();
  void KymctlPrintsOnTheQueue();

 private:
  // A single scheduler serves the whole test case, so its count of completed jobs carries from one
  // test to the next.
  std::unique_ptr<kym::test::PrivateCups> cups_;
};

// Each step runs only if the one before it gave no reason. Any reason fails under CI and otherwise
// skips, and `QSKIP` in `initTestCase` skips every test.
void PrintQueueTest::initTestCase() {
  cups_ = std::make_unique<kym::test::PrivateCups>();
  QString why = cups_->Start();
  if (why.isEmpty()) {
    why = cups_->AddQueue(QStringLiteral("LabelWriter450"),
                          QStringLiteral("dymo:0/cups/model/lw450.ppd"));
  }
  if (why.isEmpty()) {
    why =
        cups_->AddQueue(QStringLiteral("TapeOnly"), QStringLiteral("dymo:0/cups/model/lm400.ppd"));
  }
  if (!why.isEmpty()) {
    if (kym::test::UnderCi()) QFAIL(qPrintable(why));
    QSKIP(qPrintable(why));
  }
}

void PrintQueueTest::LabelPaperFoundByNameNotSize() {
  const QPrinterInfo info = QPrinterInfo::printerInfo(QStringLiteral("LabelWriter450"));
  QVERIFY(!info.isNull());
  // The name is found with different letter case ("IN" against "in"), and its key "w72h72.1" is
  // the one the page log later shows.
  const auto paper = kym::production::FindPaper(info, QStringLiteral("30332 1 IN X 1 IN"));
  QVERIFY(paper.has_value());
  QCOMPARE(paper->name(), QStringLiteral("30332 1 in x 1 in"));
  QCOMPARE(paper->key(), QStringLiteral("w72h72.1"));
  // Other papers of this queue are one inch square too.
  int square = 0;
  for (const QPageSize& size : info.supportedPageSizes()) {
    if (size.sizePoints() == QSize(72, 72)) ++square;
  }
  // More than one paper is 72 x 72 points, so searching by size alone could pick the wrong one.
  QVERIFY(square > 1);
  // The tape queue has no paper by that name, so no value comes back.
  QVERIFY(!kym::production::FindPaper(QPrinterInfo::printerInfo(QStringLiteral("TapeOnly")),
                                      QStringLiteral("30332 1 in x 1 in")));
}

void PrintQueueTest::LabelPrintedOnTheQueue() {
  Rig rig;
  QVERIFY(rig.opened);
  rig.station->SetPrinterName(QStringLiteral("LabelWriter450"));
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo, QStringLiteral("SN=01612345"));
  QCOMPARE(RunTask(rig.station->PrintLabel()).value_or(LabelStation::Outcome::kBusy),
           LabelStation::Outcome::kRecorded);
  // One completed job: this is the first job on the scheduler.
  QVERIFY(cups_->WaitCompleted(QStringLiteral("LabelWriter450"), 1));
  const QString log = cups_->PageLog();
  // On failure the page log is printed with the message.
  QVERIFY2(log.contains(QStringLiteral("KYM label 01612345 w72h72.1")), qPrintable(log));
}

void PrintQueueTest::QueueWithoutTheLabelPaper() {
  Rig rig;
  QVERIFY(rig.opened);
  rig.station->SetPrinterName(QStringLiteral("TapeOnly"));
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo, QStringLiteral("SN=01612345"));
  // The paper message comes after the summary is confirmed, so the paper is checked only after the
  // user agrees to print.
  rig.prompter.ExpectMessage(QStringLiteral("Selected paper not supported by printer"));
  QCOMPARE(RunTask(rig.station->PrintLabel()).value_or(LabelStation::Outcome::kBusy),
           LabelStation::Outcome::kNoPaper);
  QVERIFY(rig.prompter.AllSeen());
  // Step 150 is where this run stopped, and nothing reached the tape queue's page log.
  QCOMPARE(rig.station->step(), 150);
  QVERIFY(!cups_->PageLog().contains(QStringLiteral("TapeOnly")));
}

void PrintQueueTest::KymctlPrintsOnTheQueue() {
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  device.SetSerialNumber(16, 4321);
  const QString pty = monitor.ServePty();
  // kymctl runs as its own process against this test's monitor. `--yes` answers the summary, and
  // `--xbee 1` sets the option that the interactive tests set through `SetOptions`.
  const kym::test::ProcessRun kymctl = kym::test::RunKymctl(
      {QStringLiteral("--serial"), pty, QStringLiteral("label"), QStringLiteral("print"),
       QStringLiteral("--printer"), QStringLiteral("LabelWriter450"), QStringLiteral("--xbee"),
       QStringLiteral("1"), QStringLiteral("--yes")},
      {.limit_ms = 30000});
  QVERIFY2(kymctl.exit_code == 0, kymctl.err.constData());
  QVERIFY(kymctl.out.contains("SN=01604321\n"));
  QVERIFY(kymctl.out.contains("recorded in "));
  // Two completed jobs: QtTest runs the slots in declaration order, so LabelPrintedOnTheQueue's
  // job is already on this scheduler.
  QVERIFY(cups_->WaitCompleted(QStringLiteral("LabelWriter450"), 2));
  QVERIFY(cups_->PageLog().contains(QStringLiteral("KYM label 01604321 w72h72.1")));
}

QTEST_MAIN(PrintQueueTest)
#include "test_print_queue.moc"
