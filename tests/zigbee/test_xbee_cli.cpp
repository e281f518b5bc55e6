// kymctl's xbee commands against the kym-sim program with a radio and three nodes.
#include <QProcess>
#include <QtTest>
#include <csignal>

#include "process_run.h"

namespace {

using Run = kym::test::ProcessRun;
using kym::test::RunKymctl;

// kym-sim on a pty; its first output line is the path.
struct Sim {
  // Starts kym-sim on a pseudo-terminal with a 200 ms guard time and a 300 ms discovery time ahead
  // of the caller's arguments, and reads its first line as the port path. If the start or the
  // first output takes over 5 s, path stays empty, which callers check before going on.
  explicit Sim(const QStringList& extra) {
    process.start(
        QStringLiteral(KYM_SIM_PATH),
        QStringList{"--pty", "--xbee-guard-ms", "200", "--xbee-discovery-ms", "300"} + extra);
    if (process.waitForStarted(5000) && process.waitForReadyRead(5000)) {
      path = QString::fromLocal8Bit(process.readLine().trimmed());
    }
  }
  // Terminates first and kills only if the simulator has not ended within 3 s, so a stuck
  // simulator does not outlive the test.
  ~Sim() {
    process.terminate();
    if (!process.waitForFinished(3000)) process.kill();
  }
  // Waits at most 200 ms for new output and returns all that is buffered, which may be nothing.
  QByteArray Output() {
    process.waitForReadyRead(200);
    return process.readAll();
  }
  QProcess process;
  QString path;
};

}  // namespace

class XBeeCliTest : public QObject {
  Q_OBJECT
 private slots:
  void PresetThenDiscover();
  void PresetStopsAtTheFirstQuestionWithoutYes();
  void PresetSeesAHangUpAtOnce();
  void CtrlCEndsTheDiscovery();
  void UsageErrors_data();
  void UsageErrors();
};

void XBeeCliTest::PresetThenDiscover() {
  Sim sim({"--xbee", "3"});
  QVERIFY(!sim.path.isEmpty());
  // --yes answers every question with Yes, so the preset runs to its end without input.
  const Run preset = RunKymctl({"--serial", sim.path, "xbee", "preset", "--yes"});
  QCOMPARE(preset.exit_code, 0);
  QVERIFY2(preset.out.endsWith("                                          Success\n"),
           preset.out.constData());
  QVERIFY(preset.out.contains("XBee Firmware Version = 2264\n Sending ATNIE3\n"));
  // The simulator's own output confirms what the radio stored: identifier E3, ID 345 and BD 4.
  QVERIFY(sim.Output().contains("xbee: written NI E3, ID 345, BD 4\n"));

  const Run discover = RunKymctl({"--serial", sim.path, "xbee", "discover"});
  QCOMPARE(discover.exit_code, 0);
  const QList<QByteArray> lines = discover.out.split('\n');
  QVERIFY(lines.contains("ZigBee Search Found   3      XBee Device(s)."));
  const QByteArray third =
      "                                 ZigBee Device # 3\nMY = 1D5E\nSH = 13A200\n"
      "SL = 40A0B003\nNode ID = KYM-3\nParentAddress = FFFE\nDevice is a Router\nStatus = 00\n"
      "Profile ID = C105\nManufacturer ID = 101E\n";
  QVERIFY2(discover.out.endsWith(third), discover.out.constData());
  QCOMPARE(discover.out.count("ZigBee Device # "), 3);

  // After the discovery, "+++" sent as text gets the radio's "OK" and its carriage return as the
  // whole output.
  const Run send = RunKymctl({"--serial", sim.path, "xbee", "send", "+++"});
  QCOMPARE(send.exit_code, 0);
  QCOMPARE(send.out, QByteArray("OK\r"));
}

void XBeeCliTest::PresetStopsAtTheFirstQuestionWithoutYes() {
  // With no OK at 9600 and no --yes, the first "Try again?" is answered No, and the run ends with
  // code 1 before the 19200 question is asked.
  Sim sim({"--xbee", "1", "--xbee-fault", "no-ok-9600"});
  const Run preset = RunKymctl({"--serial", sim.path, "xbee", "preset"});
  QCOMPARE(preset.exit_code, 1);
  QVERIFY(preset.out.endsWith("No OK response\n"));
  QVERIFY(preset.err.contains("Try again? -> No (give --yes to answer Yes)"));
  QVERIFY(!preset.err.contains("Try entering AT mode using 19200?"));
}

// The monitor goes away while the preset waits for the radio: "link lost" at once, not a
// round of questions and time-outs on a closed port.
void XBeeCliTest::PresetSeesAHangUpAtOnce() {
  Sim sim({"--xbee", "1", "--xbee-fault", "no-ok-9600"});
  QVERIFY(!sim.path.isEmpty());
  QProcess tool;
  tool.start(QStringLiteral(KYMCTL_PATH), {"--serial", sim.path, "xbee", "preset", "--yes"});
  QByteArray out;
  // Output is gathered until the preset reports that it waits for the radio's OK, for up to 20 s.
  QVERIFY(QTest::qWaitFor(
      [&] {
        out += tool.readAllStandardOutput();
        return out.contains("Waiting for OK response\n");
      },
      20000));
  // Ending the simulator closes the far side of the pty while the tool is waiting.
  sim.process.terminate();
  QVERIFY(sim.process.waitForFinished(5000));
  // The tool must end on its own within 2 s, with a normal exit and code 1, not a crash or a
  // signal.
  QTRY_VERIFY_WITH_TIMEOUT(tool.state() == QProcess::NotRunning, 2000);
  out += tool.readAllStandardOutput();
  const QByteArray err = tool.readAllStandardError();
  QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
  QCOMPARE(tool.exitCode(), 1);
  QVERIFY2(err.contains("link lost during \"+++\""), err.constData());
  QVERIFY2(!err.contains("Try again?"), err.constData());
  QVERIFY(out.endsWith("link lost during \"+++\"\n"));
}

// Ctrl-C in the middle of the discovery's waits ends it within a second, as a normal exit.
void XBeeCliTest::CtrlCEndsTheDiscovery() {
  Sim sim({"--xbee", "2"});
  QVERIFY(!sim.path.isEmpty());
  // The preset runs first so that the discovery finds the radio set up.
  QCOMPARE(RunKymctl({"--serial", sim.path, "xbee", "preset", "--yes"}).exit_code, 0);
  QProcess tool;
  tool.start(QStringLiteral(KYMCTL_PATH), {"--serial", sim.path, "xbee", "discover"});
  QByteArray err;
  // "Wait ..<" on standard error marks that the discovery has entered its wait.
  QVERIFY(QTest::qWaitFor(
      [&] {
        err += tool.readAllStandardError();
        return err.contains("Wait ..<");
      },
      20000));
  ::kill(pid_t(tool.processId()), SIGINT);
  // After SIGINT the tool must be gone within 1 s, still with a normal exit and code 1, and with
  // "Aborted" as the last output line.
  QTRY_VERIFY_WITH_TIMEOUT(tool.state() == QProcess::NotRunning, 1000);
  QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
  QCOMPARE(tool.exitCode(), 1);
  QVERIFY(tool.readAllStandardOutput().endsWith("Aborted\n"));
}

void XBeeCliTest::UsageErrors_data() {
  QTest::addColumn<QStringList>("args");
  // Each row must end with exit code 2 and an error text that names xbee.
  QTest::newRow("no subcommand") << QStringList{"--serial", "/dev/null", "xbee"};
  QTest::newRow("unknown") << QStringList{"--serial", "/dev/null", "xbee", "status"};
  QTest::newRow("send without text") << QStringList{"--serial", "/dev/null", "xbee", "send"};
  // A preset over a TCP client link counts as a usage error too.
  QTest::newRow("preset over TCP")
      << QStringList{"--tcp-client", "127.0.0.1:1", "xbee", "preset", "--yes"};
}

void XBeeCliTest::UsageErrors() {
  QFETCH(QStringList, args);
  const Run run = RunKymctl(args, {.limit_ms = 10000});
  QCOMPARE(run.exit_code, 2);
  QVERIFY(run.err.contains("xbee"));
}

QTEST_GUILESS_MAIN(XBeeCliTest)
#include "test_xbee_cli.moc"
