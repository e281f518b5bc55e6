// kymctl's module commands against the kym-sim process on a pseudo-terminal.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestModuleCli : public QObject {
  Q_OBJECT
 private slots:
  void Commands_data();
  void Commands();
};

void TestModuleCli::Commands_data() {
  QTest::addColumn<QStringList>("sim_args");
  QTest::addColumn<QStringList>("command");
  QTest::addColumn<int>("exit_code");
  QTest::addColumn<QString>("message");
  QTest::newRow("hf preset") << QStringList{"--module", "hf"} << QStringList{"hf", "preset"} << 0
                             << QString();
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
  QTemporaryDir dir;
  const QString link = dir.filePath(QStringLiteral("kym"));
  QProcess sim;
  sim.start(QStringLiteral(KYM_SIM_PATH), QStringList{"--pty", "--link", link} + sim_args);
  QVERIFY(sim.waitForReadyRead(5000));
  QProcess tool;
  tool.start(QStringLiteral(KYMCTL_PATH), QStringList{"--serial", link} + command);
  QVERIFY(tool.waitForFinished(60000));
  const QString err = QString::fromLocal8Bit(tool.readAllStandardError());
  QCOMPARE(tool.exitCode(), exit_code);
  if (!message.isEmpty()) QVERIFY2(err.contains(message), qPrintable(err));
  sim.terminate();
  sim.waitForFinished(5000);
}

QTEST_GUILESS_MAIN(TestModuleCli)
#include "test_module_cli.moc"
