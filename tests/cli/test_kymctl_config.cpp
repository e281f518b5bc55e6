/*
 * Runs kymctl's config verbs as a child process through RunKymctl and checks its exit code, stdout
 * and stderr against kym::SettingsStore, which the test reads and writes in its own process. The
 * first two tests use the store that both processes find by default, so a value written by one
 * side must be read by the other. Refusals seeds known values before each bad command line and
 * checks afterwards that none changed. SettingsFilesAreTheUsersAlone instead points
 * XDG_CONFIG_HOME at a temporary folder through InHome and checks the permission bits with stat.
 */
#include <sys/stat.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "core/settings_store.h"
#include "process_run.h"

// kymctl config reads and writes the same store as the desktop tool's Preferences.
class KymctlConfigTest : public QObject {
  Q_OBJECT
 private slots:
  void SetThenGetAndList();
  void Refusals_data();
  void Refusals();
  void SettingsFilesAreTheUsersAlone();
};

namespace {

using Run = kym::test::ProcessRun;
using kym::test::RunKymctl;

// Options for a kymctl that keeps its settings under `config_home`.
kym::test::ProcessOptions InHome(const QString& config_home) {
  // Starts from the whole system environment, so the child keeps everything else and only the
  // settings root moves.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_home);
  // Fields not named here keep their defaults.
  return {.environment = env};
}

// Splits on single spaces only, so no word can hold a space and no word can be empty; such cases
// spell out the list instead (as at 57 and 58).
QStringList Args(const char* line) { return QString::fromLatin1(line).split(QLatin1Char(' ')); }

// The permission bits of a file or folder, -1 when it is missing.
int Mode(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  // The 07777 mask keeps the permission bits and the setuid, setgid and sticky bits and drops the
  // file type: a directory reporting 040700 yields 0700. The -1 for a missing path can never equal
  // 0700 or 0600, so a missing path fails the comparison.
  return int(st.st_mode & 07777);
}

}  // namespace

void KymctlConfigTest::SetThenGetAndList() {
  Run run = RunKymctl(Args("config set GatewayPort 1500"));
  QCOMPARE(run.exit_code, 0);
  // A successful set prints nothing.
  QCOMPARE(run.out, QByteArray());
  // Read in this process, which shows that kymctl wrote to the store the program itself uses.
  QCOMPARE(kym::SettingsStore().Get(u"GatewayPort"), QStringLiteral("1500"));

  // A value the program itself stored is read back the same way.
  kym::SettingsStore().Set(u"ClientRemoteHost", QStringLiteral("127.0.0.1"));
  run = RunKymctl(Args("config get ClientRemoteHost"));
  QCOMPARE(run.exit_code, 0);
  QCOMPARE(run.out, QByteArray("127.0.0.1\n"));

  // Empty clears an optional value; a password is kept as given.
  QCOMPARE(RunKymctl({"config", "set", "WebServiceHost", ""}).exit_code, 0);
  // The space and the semicolon must reach the store unchanged.
  QCOMPARE(RunKymctl({"config", "set", "ProductionDbPassword", "p w;d"}).exit_code, 0);
  QCOMPARE(RunKymctl(Args("config get ProductionDbPassword")).out, QByteArray("p w;d\n"));

  run = RunKymctl(Args("config list"));
  QCOMPARE(run.exit_code, 0);
  const QList<QByteArray> lines = run.out.split('\n');
  QVERIFY(lines.contains("GatewayPort=1500"));
  // This test never sets these keys, yet they are listed with a value.
  QVERIFY(lines.contains("TCPport=8082"));
  QVERIFY(lines.contains("ProductionDbName=mypowerp_kym"));
  QVERIFY(lines.contains("WebServiceHost="));
  // Secrets are not shown in a listing.
  QVERIFY(lines.contains("ProductionDbPassword=********"));
  QVERIFY(!run.out.contains("p w;d"));
  // One line per key in Keys(), with no more and no fewer.
  QCOMPARE(lines.size() - 1, int(kym::SettingsStore::Keys().size()));
}

// Each row pairs an argument list with text that stderr must contain; a part of the message is
// enough.
void KymctlConfigTest::Refusals_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QByteArray>("message");
  QTest::newRow("port out of range")
      << Args("config set GatewayPort 99999")
      << QByteArray("GatewayPort must be a port number from 1 to 65535");
  QTest::newRow("impossible address")
      << Args("config set ClientRemoteHost 300.1.1.1")
      << QByteArray("ClientRemoteHost must be a host name or IP address");
  QTest::newRow("no such choice") << Args("config set ProductionDbDriver QPSQL")
                                  << QByteArray("one of QSQLITE, QMYSQL, QODBC");
  QTest::newRow("unknown key set")
      << Args("config set Nope 1") << QByteArray("no setting is called Nope");
  QTest::newRow("unknown key get")
      << Args("config get Nope") << QByteArray("no setting is called Nope");
  QTest::newRow("set without value")
      << Args("config set GatewayPort") << QByteArray("config set takes KEY and VALUE");
  QTest::newRow("get with two keys")
      << Args("config get TCPport GatewayPort") << QByteArray("config get takes one KEY");
  QTest::newRow("list with an argument")
      << Args("config list all") << QByteArray("config list takes no arguments");
  QTest::newRow("unknown verb") << Args("config remove TCPport")
                                << QByteArray("unknown config command remove");
  QTest::newRow("no verb") << Args("config") << QByteArray("config needs list, get or set");
}

void KymctlConfigTest::Refusals() {
  QFETCH(QStringList, args);
  QFETCH(QByteArray, message);
  // Known values are seeded first, so any write by a refused command shows up in the checks below.
  kym::SettingsStore().Set(u"GatewayPort", QStringLiteral("1460"));
  kym::SettingsStore().Set(u"ClientRemoteHost", QStringLiteral("127.0.0.1"));
  const Run run = RunKymctl(args);
  // Exit code 2 covers bad values, unknown keys and malformed command lines alike.
  QCOMPARE(run.exit_code, 2);
  QCOMPARE(run.out, QByteArray());
  QVERIFY2(run.err.contains(message), run.err.constData());
  // Nothing was stored.
  QCOMPARE(kym::SettingsStore().Get(u"GatewayPort"), QStringLiteral("1460"));
  QCOMPARE(kym::SettingsStore().Get(u"ClientRemoteHost"), QStringLiteral("127.0.0.1"));
  // No test here sets the driver, so it must still read QSQLITE after the refused QPSQL.
  QCOMPARE(kym::SettingsStore().Get(u"ProductionDbDriver"), QStringLiteral("QSQLITE"));
}

// The settings hold the production database password and the firmware access code: what the
// store creates only its user may read; a mode the user chose later stays.
void KymctlConfigTest::SettingsFilesAreTheUsersAlone() {
  QTemporaryDir dir;
  // The config folder does not exist yet, so the store must create it, and the modes checked below
  // are the ones it chose.
  const QString home = dir.filePath(QStringLiteral("config"));
  QCOMPARE(RunKymctl(Args("config set ProductionDbPassword secret"), InHome(home)).exit_code, 0);
  QCOMPARE(RunKymctl(Args("config set NumbOfRec 100"), InHome(home)).exit_code, 0);
  // Two different keys were set, and both folders must now exist with 0700 and each ini file with
  // 0600.
  for (const char* app : {"KYMdisplay", "KYM"}) {
    const QString folder = home + u'/' + QLatin1String(app);
    QCOMPARE(Mode(folder), 0700);
    QCOMPARE(Mode(folder + u'/' + QLatin1String(app) + QStringLiteral(".ini")), 0600);
  }

  const QString folder = home + QStringLiteral("/KYMdisplay");
  const QString file = folder + QStringLiteral("/KYMdisplay.ini");
  // The user loosens the modes; the next set must leave them as they are rather than tighten them
  // again.
  QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0750), 0);
  QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0640), 0);
  QCOMPARE(RunKymctl(Args("config set FirmAccessCode 1234"), InHome(home)).exit_code, 0);
  QCOMPARE(Mode(folder), 0750);
  QCOMPARE(Mode(file), 0640);
  // Values written before the chmod survive the later write.
  QCOMPARE(RunKymctl(Args("config get ProductionDbPassword"), InHome(home)).out,
           QByteArray("secret\n"));
  QCOMPARE(RunKymctl(Args("config get FirmAccessCode"), InHome(home)).out, QByteArray("1234\n"));
}

QTEST_GUILESS_MAIN(KymctlConfigTest)
#include "test_kymctl_config.moc"
