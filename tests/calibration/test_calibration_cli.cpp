// kymctl calibrate against the kym-sim program playing an LMD-7720 on its relay jig.
#include <QProcess>
#include <QtTest>
#include <csignal>

#include "process_run.h"

namespace {

using Run = kym::test::ProcessRun;
using kym::test::FinishProcess;
using kym::test::RunKymctl;

// kym-sim with the unit on one pty and the jig on a second: two path lines.
struct Sim {
  // Starts the simulator and reads stdout until it has printed two path lines. If the start fails
  // or fewer than two lines arrive, unit and jig stay empty, and each test checks for that before
  // use.
  explicit Sim(const QStringList& extra) {
    process.start(QStringLiteral(KYM_SIM_PATH), QStringList{"--pty", "--on-jig"} + extra);
    if (!process.waitForStarted(5000)) return;
    QByteArray lines;
    while (lines.count('\n') < 2 && process.waitForReadyRead(5000)) lines += process.readAll();
    const QList<QByteArray> paths = lines.split('\n');
    if (paths.size() < 2) return;
    unit = QString::fromLocal8Bit(paths[0].trimmed());
    jig = QString::fromLocal8Bit(paths[1].trimmed());
  }
  // Asks the simulator to stop, and kills it if it has not exited after 3 s.
  ~Sim() {
    process.terminate();
    if (!process.waitForFinished(3000)) process.kill();
  }
  QProcess process;
  QString unit;
  QString jig;
};

}  // namespace

class CalibrationCliTest : public QObject {
  Q_OBJECT
 private slots:
  void SilentJigStopsAtOnce();
  void FirstQuestionStopsWithoutYes();
  void CtrlCAborts();
  void GainCountsEveryEnter();
  void UsageErrors_data();
  void UsageErrors();
};

void CalibrationCliTest::SilentJigStopsAtOnce() {
  // With the "no-echo" fault the jig never answers, so the run should stop after printing only its
  // first step line.
  Sim sim({"--jig-fault", "no-echo"});
  QVERIFY(!sim.jig.isEmpty());
  const Run run = RunKymctl(
      {"--serial", sim.unit, "calibrate", "run", "--jig", sim.jig, "--zigbee", "no", "--yes"});
  QCOMPARE(run.exit_code, 1);
  QCOMPARE(run.out, QByteArray("Step 1   .Turn power on then verify comport open\n"));
  QVERIFY2(run.err.contains("Relay jig did not answer (pattern 0).\n"), run.err.constData());
}

void CalibrationCliTest::FirstQuestionStopsWithoutYes() {
  Sim sim({});
  QVERIFY(!sim.jig.isEmpty());
  // Without --yes or --zigbee, the first question stops the run before any step is printed.
  const Run run = RunKymctl({"--serial", sim.unit, "calibrate", "run", "--jig", sim.jig});
  QCOMPARE(run.exit_code, 1);
  // Nothing was done: not even the list's first line.
  QCOMPARE(run.out, QByteArray());
  QVERIFY2(run.err.contains("stopped at a question (give --yes to answer Yes): Does the board "
                            "have a zigbee module?"),
           run.err.constData());
}

void CalibrationCliTest::CtrlCAborts() {
  Sim sim({});
  QVERIFY(!sim.jig.isEmpty());
  QProcess process;
  process.start(QStringLiteral(KYMCTL_PATH), {"--serial", sim.unit, "calibrate", "run", "--jig",
                                              sim.jig, "--zigbee", "no", "--yes"});
  QVERIFY(process.waitForStarted(5000));
  QByteArray out;
  // Waits until the run reaches power cycling, so the signal lands in the middle of a run.
  while (!out.contains("Cycling power\n") && process.waitForReadyRead(5000)) {
    out += process.readAllStandardOutput();
  }
  QVERIFY(out.contains("Cycling power\n"));
  QElapsedTimer timer;
  timer.start();
  ::kill(pid_t(process.processId()), SIGINT);
  const Run run = FinishProcess(process, {.limit_ms = 5000});
  // The 5 s limit only bounds the wait. The run must actually end within 1.5 s of the signal.
  QVERIFY(timer.elapsed() < 1500);
  QCOMPARE(run.exit_code, 1);
  QVERIFY2(run.err.contains("stopped: Aborted\n"), run.err.constData());
  // No later step began after the signal.
  QVERIFY(!run.out.contains("Starting Real-time"));
}

// Three Enters that arrive in one read are three steps.
void CalibrationCliTest::GainCountsEveryEnter() {
  Sim sim({});
  QVERIFY(!sim.unit.isEmpty());
  QProcess process;
  process.start(QStringLiteral(KYMCTL_PATH), {"--serial", sim.unit, "calibrate", "gain"});
  QVERIFY(process.waitForStarted(5000));
  // All three newlines go out in one write, and stdin is then closed, so the tool sees them
  // together and then end of input.
  process.write("\n\n\n");
  process.closeWriteChannel();
  const Run run = FinishProcess(process, {.limit_ms = 20000});
  QVERIFY2(run.exit_code == 0, run.err.constData());
  QVERIFY2(run.out.endsWith("Step 3 sent\n"), run.out.constData());
  // Exactly three steps, one for each Enter.
  QCOMPARE(run.out.count("Step "), 3);
}

void CalibrationCliTest::UsageErrors_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QByteArray>("message");
  // Each row holds the arguments after "--serial PORT" and a fragment expected on stderr. Every
  // row expects exit code 2.
  QTest::newRow("no jig") << QStringList{"calibrate", "run"} << QByteArray("needs --jig PORT");
  QTest::newRow("zigbee maybe") << QStringList{"calibrate", "run",      "--jig",
                                               "x",         "--zigbee", "maybe"}
                                << QByteArray("--zigbee takes yes or no");
  QTest::newRow("aux reference text")
      << QStringList{"calibrate", "run", "--jig", "x", "--aux-reference", "lots"}
      << QByteArray("--aux-reference takes watts");
  // Both 256 and -1 must be rejected with the same message.
  QTest::newRow("constant 256") << QStringList{"calibrate", "constant", "256"}
                                << QByteArray("Improper Value");
  QTest::newRow("constant -1") << QStringList{"calibrate", "constant", "-1"}
                               << QByteArray("Improper Value");
  QTest::newRow("unknown") << QStringList{"calibrate", "twice"} << QByteArray("calibrate takes");
}

void CalibrationCliTest::UsageErrors() {
  QFETCH(QStringList, args);
  QFETCH(QByteArray, message);
  // The port does not exist: the checks come before anything is opened.
  const Run run = RunKymctl(QStringList{"--serial", "/nonexistent/tty"} + args);
  // Usage errors exit with 2, while a stopped run exits with 1 in the tests above.
  QCOMPARE(run.exit_code, 2);
  QVERIFY2(run.err.contains(message), run.err.constData());
}

QTEST_GUILESS_MAIN(CalibrationCliTest)
#include "test_calibration_cli.moc"
