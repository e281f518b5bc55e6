// kymctl's production commands, run as the real program against simulated units on a
// pseudo-terminal: serial program and counter, report print and label print.
#include <QDate>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "core/settings_store.h"
#include "private_servers.h"
#include "process_run.h"
#include "production/production_db.h"
#include "sim/kym_device.h"
#include "sim/lmd_unit.h"
#include "sim/monitor.h"

namespace {

using Run = kym::test::ProcessRun;
using kym::test::RunKymctl;

// Splits on single spaces and drops empty pieces, so no argument in a command string may contain a
// space.
QStringList Words(const QString& text) { return text.split(' ', Qt::SkipEmptyParts); }

// An LMD-7720 on FC whose firmware also answers the caret requests.
struct LmdRig {
  // monitor is declared first, so it is built before device and line, which take it. The pty is
  // served only after the unit on FC has been added.
  LmdRig() : device(monitor), line(monitor) {
    device.SetCommandByte(0);
    line.AddUnit(0xFC);
    pty = monitor.ServePty();
  }
  Run Kymctl(const QString& command) {
    return RunKymctl(QStringList{"--serial", pty} + Words(command));
  }
  sim::Monitor monitor;
  sim::KymDevice device;
  sim::LmdLine line;
  QString pty;
};

}  // namespace

// Runs the kymctl binary against simulators and checks exit codes, output and what reached the
// unit. Several slots share kymctl's stored settings and set LastNumberUsed or remove the SQLite
// file first.
class KymctlProductionTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void SerialProgramThenReportReadsItBack();
  void SimulatorReportsTheProgrammedSerial();
  void SerialCounter();
  void UsageErrorsSendNothing_data();
  void UsageErrorsSendNothing();
  void LabelToPdfRecordedInSqlite();
  void DatabaseErrorSaysPrintedButNotRecorded();
};

// QtTest runs this before every other slot, so each SettingsStore below opens the same store that
// kymctl uses.
void KymctlProductionTest::initTestCase() {
  // The same data folder as kymctl's.
  QCoreApplication::setApplicationName(QStringLiteral("KYMdisplay"));
  QCoreApplication::setOrganizationName(QStringLiteral("KYMdisplay"));
}

// With LastNumberUsed at 0 the program writes serial month*4096 + day*64 + 1. For month 3, day 5
// that is 12288 + 320 + 1 = 12609, stored as cell 21 = 12609 % 256 = 65 and cell 22 = 12609 / 256
// = 49.
void KymctlProductionTest::SerialProgramThenReportReadsItBack() {
  kym::SettingsStore settings;
  settings.Set(u"LastNumberUsed", 0);
  const QDate today = QDate::currentDate();
  LmdRig rig;
  Run r = rig.Kymctl("serial program");
  QVERIFY2(r.exit_code == 0, r.err.constData());
  const int serial = today.month() * 4096 + today.day() * 64 + 1;
  QVERIFY(r.out.startsWith("Serial Number Programmed = " + QByteArray::number(serial) + "\n"));
  QVERIFY(r.out.endsWith("Reset LMD to view changes\n"));
  QVERIFY(r.err.contains("Wait for Yellow LED to go out then cycle the power to test SN"));
  QCOMPARE(int(rig.line.unit(0).Cell(21)), serial % 256);
  QCOMPARE(int(rig.line.unit(0).Cell(22)), serial / 256);
  // For a year Y, cell 23 holds Y - 2008.
  QCOMPARE(int(rig.line.unit(0).Cell(23)), today.year() - 2008);

  // The unit reports the cells back in the device report.
  QTemporaryDir dir;
  r = rig.Kymctl("report print --ch1 0 --ch2 5 --zigbee no --pdf " + dir.filePath("r.pdf"));
  QVERIFY2(r.exit_code == 0, r.err.constData());
  // Expected as the year less 2008, then the serial padded to five digits; a serial of 321 would
  // show as 00321.
  const QByteArray serial_text =
      QByteArray::number(today.year() - 2008) + QByteArray::number(serial).rightJustified(5, '0');
  QVERIFY2(r.out.contains("LMD-7720 Device serial number: \t" + serial_text + "\n"),
           r.out.constData());
  QVERIFY(r.out.contains("CH1 Configuration\t\tTwo 200 A split-core CTs"));
  QVERIFY(r.out.contains("CT Type: \t\t"));
  QVERIFY(!r.out.contains("CT Type: \t\t(not read)"));
  QVERIFY(r.out.contains("Command Byte: \tFC\n"));
  QVERIFY(r.out.contains("XBee wireless option: \tNo\n"));
  QVERIFY(QFile(dir.filePath("r.pdf")).size() > 0);
}

// Runs the same program step against the separate simulator binary, which prints its pty path as
// its first stdout line. The serial is then read back with a raw ^^^RQSSRN request.
void KymctlProductionTest::SimulatorReportsTheProgrammedSerial() {
  kym::SettingsStore settings;
  settings.Set(u"LastNumberUsed", 0);
  QProcess sim;
  sim.start(QStringLiteral(KYM_SIM_PATH), {"--pty", "--model", "lmd7720"});
  QVERIFY(sim.waitForStarted(5000));
  QVERIFY(sim.waitForReadyRead(5000));
  const QString pty = QString::fromLocal8Bit(sim.readLine()).trimmed();
  QVERIFY(pty.startsWith("/dev/"));
  Run r = RunKymctl({"--serial", pty, "serial", "program"});
  QVERIFY2(r.exit_code == 0, r.err.constData());
  const QDate today = QDate::currentDate();
  const int serial = today.month() * 4096 + today.day() * 64 + 1;
  r = RunKymctl({"--serial", pty, "send", "--wait", "1", "^^^RQSSRN"});
  QCOMPARE(r.exit_code, 0);
  // The reply is the year less 2008 padded to three digits, then the serial padded to five, then
  // CRLF; month 3, day 5 ends in 12609.
  QCOMPARE(r.out, QByteArray::number(today.year() - 2008).rightJustified(3, '0') +
                      QByteArray::number(serial).rightJustified(5, '0') + "\r\n");
  sim.terminate();
  QVERIFY(sim.waitForFinished(5000));
}

// Counter commands need no serial port, and each run reads and writes the shared LastNumberUsed.
void KymctlProductionTest::SerialCounter() {
  kym::SettingsStore settings;
  settings.Set(u"LastNumberUsed", 7);
  Run r = RunKymctl({"serial", "counter"});
  QCOMPARE(r.exit_code, 0);
  QCOMPARE(r.out, QByteArray("7\n"));
  r = RunKymctl({"serial", "counter", "back"});  // the question needs --yes
  QCOMPARE(r.exit_code, 1);
  QVERIFY(r.err.contains("Backing up the counter number may cause serial number duplication"));
  QCOMPARE(settings.GetInt(u"LastNumberUsed"), 7);
  r = RunKymctl({"serial", "counter", "back", "--yes"});
  QCOMPARE(r.exit_code, 0);
  QCOMPARE(r.out, QByteArray("6\n"));
  r = RunKymctl({"serial", "counter", "advance", "--yes"});
  QCOMPARE(r.out, QByteArray("7\n"));
  QCOMPARE(settings.GetInt(u"LastNumberUsed"), 7);
  // At 64, advance must fail and leave the stored value unchanged.
  settings.Set(u"LastNumberUsed", 64);
  r = RunKymctl({"serial", "counter", "advance", "--yes"});
  QCOMPARE(r.exit_code, 1);
  QCOMPARE(settings.GetInt(u"LastNumberUsed"), 64);
}

// Each row is a command line with placeholders plus a fragment its error must contain. x.pdf and
// EXISTING are replaced with paths in a temporary folder.
void KymctlProductionTest::UsageErrorsSendNothing_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<QString>("error");
  QTest::newRow("label without output") << "label print"
                                        << "--printer QUEUE or --pdf FILE";
  QTest::newRow("label with both") << "label print --printer A --pdf B"
                                   << "--printer QUEUE or --pdf FILE";
  QTest::newRow("no such queue") << "label print --printer NoSuchQueue"
                                 << "no print queue named NoSuchQueue";
  QTest::newRow("wifi 2") << "label print --pdf x.pdf --wifi 2"
                          << "--wifi takes 0..1";
  QTest::newRow("ethernet too big") << "label print --pdf x.pdf --ethernet 70000"
                                    << "--ethernet takes";
  QTest::newRow("wiring 6") << "report print --ch1 6 --ch2 0 --zigbee yes --pdf x.pdf"
                            << "--ch1 takes 0..5";
  QTest::newRow("no zigbee choice") << "report print --ch1 0 --ch2 0 --pdf x.pdf"
                                    << "Enter Zigbee option";
  QTest::newRow("existing pdf") << "report print --ch1 0 --ch2 0 --zigbee no --pdf EXISTING"
                                << "exists";
  QTest::newRow("serial what") << "serial frob"
                               << "serial takes program or counter";
  QTest::newRow("bad command byte") << "serial program --cmd-byte F9"
                                    << "--cmd-byte takes";
}

void KymctlProductionTest::UsageErrorsSendNothing() {
  QFETCH(QString, command);
  QFETCH(QString, error);
  QTemporaryDir dir;
  QFile existing(dir.filePath("existing.pdf"));
  QVERIFY(existing.open(QIODevice::WriteOnly));
  existing.write("keep");
  existing.close();
  // EXISTING is replaced first. The resulting path ends in existing.pdf, which does not contain
  // x.pdf, so the second replace leaves it alone.
  command.replace("EXISTING", existing.fileName());
  command.replace("x.pdf", dir.filePath("x.pdf"));
  LmdRig rig;
  const Run r = rig.Kymctl(command);
  QCOMPARE(r.exit_code, 2);
  QVERIFY2(r.err.contains(error.toUtf8()), r.err.constData());
  QVERIFY(rig.monitor.ReceivedBytes().isEmpty());
  QVERIFY(!QFile::exists(dir.filePath("x.pdf")));
  QVERIFY(existing.open(QIODevice::ReadOnly));
  QCOMPARE(existing.readAll(), QByteArray("keep"));
}

// The SQLite file is removed first so that its existence afterwards shows kymctl created it.
void KymctlProductionTest::LabelToPdfRecordedInSqlite() {
  kym::SettingsStore settings;
  const QString file = kym::production::DbSettings::FromStore(settings).SqliteFile();
  QFile::remove(file);
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  // The device's SRN answer "      1234" is expected back as SN=00001234, zero-padded to eight
  // digits.
  device.SetInfoAnswer("SRN", "      1234");
  device.SetVersions("2.35b7", "1.20");
  QTemporaryDir dir;
  const Run r = RunKymctl({"--serial", monitor.ServePty(), "label", "print", "--pdf",
                           dir.filePath("l.pdf"), "--wifi", "1", "--ethernet", "12", "--yes"});
  QVERIFY2(r.exit_code == 0, r.err.constData());
  QCOMPARE(r.out, "SN=00001234\nCOMver=2.35b7\nENGver=1.20\nWifiVer =0.00\nprinted on " +
                      dir.filePath("l.pdf").toUtf8() + "\nrecorded in " + file.toUtf8() + "\n");
  QVERIFY(QFile::exists(file));
}

// Binding to port 0 and closing at once leaves a loopback port with no listener, so the MySQL
// connection fails after the label is printed.
void KymctlProductionTest::DatabaseErrorSaysPrintedButNotRecorded() {
  QTcpServer closed;
  QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
  const quint16 port = closed.serverPort();
  closed.close();
  kym::SettingsStore settings;
  settings.Set(u"ProductionDbDriver", QStringLiteral("QMYSQL"));
  settings.Set(u"ProductionDbHost", QStringLiteral("127.0.0.1:%1").arg(port));
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  QTemporaryDir dir;
  const Run r = RunKymctl(
      {"--serial", monitor.ServePty(), "label", "print", "--pdf", dir.filePath("l.pdf"), "--yes"});
  // The driver is restored right after the run and before the checks, so a failed check cannot
  // leave later runs on QMYSQL.
  settings.Set(u"ProductionDbDriver", QStringLiteral("QSQLITE"));
  QCOMPARE(r.exit_code, 1);
  QVERIFY2(r.err.contains(" at location 220"), r.err.constData());
  QVERIFY(r.err.contains("The label was printed but the unit was not recorded."));
  QVERIFY(QFile(dir.filePath("l.pdf")).size() > 0);
  QVERIFY(!r.out.contains("recorded in"));
}

QTEST_MAIN(KymctlProductionTest)
#include "test_kymctl_production.moc"
