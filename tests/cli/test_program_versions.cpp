// Each program says its version on a plain terminal: no display, no monitor, no settings.
#include <QProcess>
#include <QTest>

// Runs each listed program with --version and no display variables. It expects exactly one version
// line on standard output and nothing on standard error.
class ProgramVersionsTest : public QObject {
  Q_OBJECT
 private slots:
  void EveryProgramAnswersVersion_data();
  void EveryProgramAnswersVersion();
};

// Each row holds the program path, its arguments and the exact bytes expected on standard output.
// Paths and KYM_VERSION are compile-time macros, so the version line is checked against the
// version built in.
void ProgramVersionsTest::EveryProgramAnswersVersion_data() {
  QTest::addColumn<QString>("program");
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QByteArray>("answer");
  QTest::newRow("kymctl") << QStringLiteral(KYMCTL_PATH) << QStringList{"--version"}
                          << QByteArray("kymctl " KYM_VERSION "\n");
  QTest::newRow("kym-display") << QStringLiteral(KYM_DISPLAY_PATH) << QStringList{"--version"}
                               << QByteArray("kym-display " KYM_VERSION "\n");
  QTest::newRow("kym-sim") << QStringLiteral(KYM_SIM_PATH) << QStringList{"--version"}
                           << QByteArray("kym-sim " KYM_VERSION "\n");
}

void ProgramVersionsTest::EveryProgramAnswersVersion() {
  QFETCH(QString, program);
  QFETCH(QStringList, args);
  QFETCH(QByteArray, answer);
  // With DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM removed, a program that wants a display or a
  // platform plugin just to print its version shows up here instead of passing.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    env.remove(QString::fromLatin1(name));
  }
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(program, args);
  // The 20 s bound turns a hang into a failed row.
  QVERIFY(process.waitForFinished(20000));
  QCOMPARE(process.exitStatus(), QProcess::NormalExit);
  QCOMPARE(process.exitCode(), 0);
  QCOMPARE(process.readAllStandardOutput(), answer);
  // Any warning printed at startup fails the row as well.
  QCOMPARE(process.readAllStandardError(), QByteArray());
}

// A core application only, so the test runner itself needs no display either.
QTEST_GUILESS_MAIN(ProgramVersionsTest)
#include "test_program_versions.moc"
