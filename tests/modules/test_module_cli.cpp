// kymctl's module commands against the kym-sim process on a pseudo-terminal.
#include <signal.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "process_run.h"

namespace {

// exit_code starts at -1 until a run fills it; out and err hold the decoded output streams.
struct Run {
  int exit_code = -1;
  QString out;
  QString err;
};

// One kymctl run on `link` at the simulated WiFly's factory speed.
Run Kymctl(const QString& link, const QStringList& command) {
  // Prepends the link and a 9600 baud rate, so every helper run talks at the same speed regardless
  // of the command.
  const kym::test::ProcessRun run =
      kym::test::RunKymctl(QStringList{"--serial", link, "--baud", "9600"} + command);
  return {run.exit_code, QString::fromLocal8Bit(run.out), QString::fromLocal8Bit(run.err)};
}

}  // namespace

class TestModuleCli : public QObject {
  Q_OBJECT
 private slots:
  void Commands_data();
  void Commands();
  void WiFlyScriptsAndKeys();
  void InterruptDuringSetup_data();
  void InterruptDuringSetup();
  void HangUpDuringSetup();
  void InterruptDuringUploadWait();
};

// Each row gives simulator arguments, a kymctl command, the expected exit code and text expected
// in stderr. Rows expect 1 where the module or a missing setting fails, and 2 for an unknown
// script name.
void TestModuleCli::Commands_data() {
  QTest::addColumn<QStringList>("sim_args");
  QTest::addColumn<QStringList>("command");
  QTest::addColumn<int>("exit_code");
  QTest::addColumn<QString>("message");
  QTest::newRow("hf preset") << QStringList{"--module", "hf"} << QStringList{"hf", "preset"} << 0
                             << QString();
  // The fault makes the simulated module refuse the preset line containing AT+WAP, so the preset
  // stops with the HF error.
  QTest::newRow("hf preset, a line refused")
      << QStringList{"--module", "hf", "--module-fault", "fail-line:AT+WAP"}
      << QStringList{"hf", "preset"} << 1 << QStringLiteral("HFerror");
  QTest::newRow("wiznet-serial ack")
      << QStringList{"--module", "wiznet"} << QStringList{"wiznet-serial", "ack"} << 0 << QString();
  QTest::newRow("wiznet-serial ack, silent module")
      << QStringList{"--module", "wiznet", "--module-fault", "silent"}
      << QStringList{"wiznet-serial", "ack"} << 1 << QStringLiteral("Wizerror");
  QTest::newRow("wifly setup without an FTP host")
      << QStringList{} << QStringList{"wifly", "setup", "--yes"} << 1
      << QStringLiteral("Set the WiFly FTP server address first.");
  QTest::newRow("unknown script") << QStringList{} << QStringList{"wifly", "script", "nope"} << 2
                                  << QStringLiteral("unknown script nope");
}

void TestModuleCli::Commands() {
  QFETCH(QStringList, sim_args);
  QFETCH(QStringList, command);
  QFETCH(int, exit_code);
  QFETCH(QString, message);
  // Each row starts its own simulator on a fresh link path inside its own temporary directory, so
  // rows share no state.
  QTemporaryDir dir;
  const QString link = dir.filePath(QStringLiteral("kym"));
  QProcess sim;
  sim.start(QStringLiteral(KYM_SIM_PATH), QStringList{"--pty", "--link", link} + sim_args);
  // The simulator's first output is taken as the sign that the pseudo-terminal is served before
  // kymctl tries to open it.
  QVERIFY(sim.waitForReadyRead(5000));
  QProcess tool;
  // Unlike the Kymctl helper, this run passes no baud rate.
  tool.start(QStringLiteral(KYMCTL_PATH), QStringList{"--serial", link} + command);
  QVERIFY(tool.waitForFinished(60000));
  const QString err = QString::fromLocal8Bit(tool.readAllStandardError());
  QCOMPARE(tool.exitCode(), exit_code);
  // An empty message skips the stderr check, and on failure the full stderr is printed.
  if (!message.isEmpty()) QVERIFY2(err.contains(message), qPrintable(err));
  // The simulator is stopped and awaited before dir is removed at scope end.
  sim.terminate();
  sim.waitForFinished(5000);
}

// The panel's scripts and keys from a shell, one kymctl run after another against one
// simulated module in bridge mode.
void TestModuleCli::WiFlyScriptsAndKeys() {
  QTemporaryDir dir;
  const QString link = dir.filePath(QStringLiteral("kym"));
  QProcess sim;
  sim.start(QStringLiteral(KYM_SIM_PATH),
            QStringList{"--pty", "--link", link, "--module-delay-ms", "20,30,60"});
  QVERIFY(sim.waitForReadyRead(5000));
  // Sends the same bytes that UploadWaitEnds sends before the module reports bridge mode; a reply
  // containing "Mode" shows the simulator answered.
  QVERIFY(Kymctl(link, {"send", "^^^SYSBR1"}).out.contains(QStringLiteral("Mode")));
  struct Case {
    QStringList command;
    int exit_code;
    QString out;  // in stdout
    QString err;  // in stderr
  };
  // The cases run in order against one simulator, so state carries over: COMMAND Mode comes first,
  // SSID is set to Shop7 and then read back, WLAN Join is set to 4 and then read back, and Exit
  // Cmd Mode comes near the end.
  const QList<Case> cases = {
      {{"wifly", "script", "com-idle-44"}, 0, {}, {}},
      {{"wifly", "script", "factory-reset", "--yes"}, 0, {}, {}},
      {{"wifly", "script", "ap-web-app"}, 1, {}, "Set the WiFly update host name first."},
      {{"wifly", "key", "COMMAND Mode"}, 0, "CMD", {}},
      {{"wifly", "key", "SSID", "Shop7"}, 0, "AOK", {}},
      {{"wifly", "key", "Get SSID"}, 0, "wlan ssid=Shop7", {}},
      {{"wifly", "key", "WLAN Join", "4"}, 0, "AOK", {}},
      {{"wifly", "key", "Get WLAN Join"}, 0, "wlan join=4", {}},
      // A key that refuses (its setting is empty) sent nothing: a failure.
      {{"wifly", "key", "DNS Name"}, 1, {}, "Set the WiFly update host name first."},
      {{"wifly", "key", "FTP Server"}, 1, {}, "Set the WiFly FTP server address first."},
      {{"wifly", "key", "Local FTP"}, 1, {}, "Set the local FTP server address first."},
      {{"wifly", "key", "Nothing Like It"}, 2, {}, "no WiFly key captioned Nothing Like It"},
      {{"wifly", "key", "Exit Cmd Mode"}, 0, "EXIT", {}},
      {{"wifly", "script", "com-idle-0"}, 0, {}, {}},
  };
  for (const Case& c : cases) {
    const Run run = Kymctl(link, c.command);
    // Failure text joins the command with both streams, so a mismatch shows what kymctl actually
    // printed.
    const QString what = c.command.join(u' ') + QStringLiteral(": ") + run.out + run.err;
    QVERIFY2(run.exit_code == c.exit_code, qPrintable(what));
    QVERIFY2(run.out.contains(c.out), qPrintable(what));
    QVERIFY2(run.err.contains(c.err), qPrintable(what));
  }
  // A silent module fails the script at its first wait, with the script's own message.
  sim.terminate();
  QVERIFY(sim.waitForFinished(5000));
  // The second simulator serves the same link path only after the first has finished.
  sim.start(QStringLiteral(KYM_SIM_PATH),
            QStringList{"--pty", "--link", link, "--module-fault", "silent"});
  QVERIFY(sim.waitForReadyRead(5000));
  // Only the result of the script run below is checked here, not this run's.
  Kymctl(link, {"send", "^^^SYSBR1"});
  const Run silent = Kymctl(link, {"wifly", "script", "com-idle-0"});
  QCOMPARE(silent.exit_code, 1);
  // Only the word "error" is required, since the message belongs to whichever script step failed
  // first.
  QVERIFY2(silent.err.contains(QStringLiteral("error")), qPrintable(silent.err));
  sim.terminate();
  sim.waitForFinished(5000);
}

void TestModuleCli::InterruptDuringSetup_data() {
  // One interrupt lets kymctl take its abort path, while two stop it at once.
  QTest::addColumn<int>("interrupts");
  QTest::newRow("one Ctrl-C: Quit, the abort path runs") << 1;
  QTest::newRow("a second Ctrl-C ends it at once") << 2;
}

void TestModuleCli::InterruptDuringSetup() {
  QFETCH(int, interrupts);
  QTemporaryDir dir;
  const QString link = dir.filePath(QStringLiteral("kym"));
  QProcess sim;
  sim.start(QStringLiteral(KYM_SIM_PATH),
            QStringList{"--pty", "--link", link, "--module-delay-ms", "20,30,60"});
  QVERIFY(sim.waitForReadyRead(5000));
  QProcess tool;
  tool.start(QStringLiteral(KYMCTL_PATH),
             QStringList{"--serial", link, "wifly", "setup", "--ftp-host", "127.0.0.1", "--yes"});
  QByteArray out;
  // readAllStandardOutput drains the buffer, so output is accumulated until "Enter Bridge Mode."
  // appears, for up to 30 s.
  QVERIFY(QTest::qWaitFor(
      [&] {
        out += tool.readAllStandardOutput();
        return out.contains("Enter Bridge Mode.");
      },
      30000));
  // SIGINT is sent straight to the kymctl process, 100 ms apart when there are two.
  for (int i = 0; i < interrupts; ++i) {
    ::kill(pid_t(tool.processId()), SIGINT);
    QTest::qWait(100);
  }
  // A single interrupt allows up to 60 s for the abort path to run, while two must stop the
  // process within 2 s.
  if (interrupts == 1) {
    QVERIFY(tool.waitForFinished(60000));
  } else {
    QTRY_VERIFY_WITH_TIMEOUT(tool.state() == QProcess::NotRunning, 2000);
  }
  const QString err = QString::fromLocal8Bit(tool.readAllStandardError());
  // Output written after the wait loop ended is appended before checking that the set-up went no
  // further.
  out += tool.readAllStandardOutput();
  const QString abort_message = QStringLiteral(
      "Aborted! after last operation. Exited from bridge mode. Start from beginning.");
  if (interrupts == 1) {
    // One interrupt gives a normal exit with code 1 and the abort message, while two end with
    // CrashExit and without that message.
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 1);
    QVERIFY2(err.contains(abort_message), qPrintable(err));
    // Quit failed the next step: the set-up went no further.
    QVERIFY(!out.contains("Set parameters to connect to router"));
  } else {
    QCOMPARE(tool.exitStatus(), QProcess::CrashExit);
    QVERIFY(!err.contains(abort_message));
  }
  sim.terminate();
  sim.waitForFinished(5000);
}

// The monitor hangs up while the set-up waits for the module: kymctl says so at once
// instead of waiting out its time-outs on a closed port.
void TestModuleCli::HangUpDuringSetup() {
  QTemporaryDir dir;
  const QString link = dir.filePath(QStringLiteral("kym"));
  QProcess sim;
  sim.start(QStringLiteral(KYM_SIM_PATH),
            QStringList{"--pty", "--link", link, "--module-delay-ms", "20,30,60"});
  QVERIFY(sim.waitForReadyRead(5000));
  QProcess tool;
  tool.start(QStringLiteral(KYMCTL_PATH),
             QStringList{"--serial", link, "wifly", "setup", "--ftp-host", "127.0.0.1", "--yes"});
  QByteArray out;
  QVERIFY(QTest::qWaitFor(
      [&] {
        out += tool.readAllStandardOutput();
        // The tool is caught at the step before "$$$" is sent, so terminating the simulator lands
        // while the set-up waits for the module.
        return out.contains("Change Wifi to 9600 if not already set that way.");
      },
      30000));
  sim.terminate();
  QVERIFY(sim.waitForFinished(5000));
  // kymctl must notice the hang-up within 2 s rather than waiting out its own time-outs.
  QTRY_VERIFY_WITH_TIMEOUT(tool.state() == QProcess::NotRunning, 2000);
  const QString err = QString::fromLocal8Bit(tool.readAllStandardError());
  QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
  QCOMPARE(tool.exitCode(), 1);
  // The error must name the lost link during "$$$" and not the time-out message for command mode.
  QVERIFY2(err.contains(QStringLiteral("link lost during \"$$$\"")), qPrintable(err));
  QVERIFY(!err.contains(QStringLiteral("Wifi will not enter cmd mode")));
}

// Ctrl-C while "Auto update firmware" waits for the upload: the script ends at once, as by
// its "Abort" button, and kymctl exits normally.
void TestModuleCli::InterruptDuringUploadWait() {
  QTemporaryDir dir;
  const QString link = dir.filePath(QStringLiteral("kym"));
  QProcess sim;
  sim.start(QStringLiteral(KYM_SIM_PATH),
            QStringList{"--pty", "--link", link, "--module-delay-ms", "20,30,3600000"});
  QVERIFY(sim.waitForReadyRead(5000));
  QProcess config;
  // The FTP host is stored by a separate kymctl run without a serial link, before the script that
  // needs it.
  config.start(QStringLiteral(KYMCTL_PATH),
               QStringList{"config", "set", "WiFlyFtpHost", "127.0.0.1"});
  QVERIFY(config.waitForFinished(10000));
  QCOMPARE(config.exitCode(), 0);
  QVERIFY(Kymctl(link, {"send", "^^^SYSBR1"}).out.contains(QStringLiteral("Mode")));
  QProcess tool;
  tool.start(QStringLiteral(KYMCTL_PATH),
             QStringList{"--serial", link, "wifly", "script", "auto-update"});
  QByteArray out;
  QVERIFY(QTest::qWaitFor(
      [&] {
        out += tool.readAllStandardOutput();
        return out.contains("press done button when upload is complete");
      },
      60000));
  ::kill(pid_t(tool.processId()), SIGINT);
  QTRY_VERIFY_WITH_TIMEOUT(tool.state() == QProcess::NotRunning, 1000);
  QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
  QCOMPARE(tool.exitCode(), 1);
  sim.terminate();
  sim.waitForFinished(5000);
}

QTEST_GUILESS_MAIN(TestModuleCli)
#include "test_module_cli.moc"
