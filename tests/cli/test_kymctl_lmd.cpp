// kymctl's LMD-7720 commands (mem, cmdbyte, zigbee): their exact command lines, run as the
// real program against simulated units on a pseudo-terminal.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "process_run.h"
#include "sim/lmd_unit.h"
#include "sim/monitor.h"

namespace {

using Run = kym::test::ProcessRun;
using kym::test::RunKymctl;

// One simulated line holding units with the given command bytes; by default it holds a single unit
// at 0xFC. Members are built in declaration order, so monitor must stay declared above line, which
// takes a reference to it in the initializer. ServePty runs only after every unit is added.
struct Line {
  explicit Line(QList<int> bytes = {0xFC}) : line(monitor) {
    for (int b : bytes) line.AddUnit(quint8(b));
    pty = monitor.ServePty();
  }
  Run Kymctl(const QString& command) {
    // The command is split on single spaces, so each test command uses exactly one space between
    // words.
    return RunKymctl(QStringList{"--serial", pty} + command.split(' '));
  }
  sim::Monitor monitor;
  sim::LmdLine line;
  QString pty;
};

}  // namespace

class KymctlLmdTest : public QObject {
  Q_OBJECT
 private slots:
  void WriteReadDiscoverAndSet();
  void UsageErrorsSendNothing_data();
  void UsageErrorsSendNothing();
  void Failures_data();
  void Failures();
  void EveryErrorLineSaysKymctl_data();
  void EveryErrorLineSaysKymctl();
  void ZigbeeAndSpecialSave();
  void MemoryOverTcp();
  void ReadmeExampleAgainstKymSim();
};

void KymctlLmdTest::WriteReadDiscoverAndSet() {
  Line l;
  Run r = l.Kymctl("mem write 40 123");
  QCOMPARE(r.exit_code, 0);
  // Read straight from the simulated unit, independently of kymctl's own read.
  QCOMPARE(l.line.unit(0).Cell(40), quint8(123));
  r = l.Kymctl("mem read 40");
  QCOMPARE(r.exit_code, 0);
  QCOMPARE(r.out, QByteArray("123\n"));

  r = l.Kymctl("cmdbyte set FD");
  // The command byte must stay 0xFC after the refusal.
  QCOMPARE(r.exit_code, 1);  // the firmware question needs --yes
  QCOMPARE(l.line.unit(0).command_byte(), quint8(0xFC));
  r = l.Kymctl("cmdbyte set FD --yes");
  QCOMPARE(r.exit_code, 0);
  // QTRY_COMPARE polls, which gives the unit time to take the new byte.
  QTRY_COMPARE(l.line.unit(0).command_byte(), quint8(0xFD));
  // A plain set leaves the special flag off, unlike the --special set at 301.
  QVERIFY(!l.line.unit(0).special_byte());
  r = l.Kymctl("cmdbyte discover");
  QCOMPARE(r.exit_code, 0);
  QCOMPARE(r.out, QByteArray("FD\n"));
  // After the change, a read must name the new byte to reach the unit.
  r = l.Kymctl("mem read 40 --cmd-byte FD");
  QCOMPARE(r.out, QByteArray("123\n"));
}

void KymctlLmdTest::UsageErrorsSendNothing_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<QByteArray>("message");
  // Addresses must be numbers from 0 to 255, and data the same range, as the 256, 300 and -1 rows
  // show.
  QTest::newRow("address 256") << "mem read 256" << QByteArray("Invalid eeprom address");
  QTest::newRow("address abc") << "mem write abc 1" << QByteArray("Invalid eeprom address");
  QTest::newRow("data 300") << "mem write 40 300" << QByteArray("Invalid eeprom data");
  QTest::newRow("data -1") << "mem write 40 -1" << QByteArray("Invalid eeprom data");
  QTest::newRow("unknown byte") << "mem read 4 --cmd-byte FA" << QByteArray("unknown command byte");
  // F9 is refused as a new command byte even with --yes.
  QTest::newRow("F9 is no new byte")
      << "cmdbyte set F9 --yes" << QByteArray("unknown command byte");
  QTest::newRow("zigbee what") << "zigbee off" << QByteArray("zigbee takes");
}

void KymctlLmdTest::UsageErrorsSendNothing() {
  QFETCH(QString, command);
  QFETCH(QByteArray, message);
  Line l;
  const Run r = l.Kymctl(command);
  // Usage errors exit with 2, while failures on the wire and the refused question exit with 1.
  QCOMPARE(r.exit_code, 2);
  QVERIFY2(r.err.contains(message), r.err.constData());
  // The 50 ms wait lets any late byte reach the monitor before the check that nothing was sent.
  QTest::qWait(50);
  QCOMPARE(l.monitor.ReceivedBytes(), QByteArray());
}

void KymctlLmdTest::Failures_data() {
  QTest::addColumn<int>("fault");
  QTest::addColumn<QString>("command");
  QTest::addColumn<QByteArray>("message");
  QTest::newRow("no data byte") << int(sim::LmdUnit::Fault::kNoDataByte) << "mem read 40"
                                << QByteArray("err");
  QTest::newRow("silent") << int(sim::LmdUnit::Fault::kSilent) << "mem read 40"
                          << QByteArray("Time Out Error");
  QTest::newRow("silent discovery")
      << int(sim::LmdUnit::Fault::kSilent) << "cmdbyte discover" << QByteArray("Err");
}

void KymctlLmdTest::Failures() {
  QFETCH(int, fault);
  QFETCH(QString, command);
  QFETCH(QByteArray, message);
  Line l;
  l.line.unit(0).SetFault(sim::LmdUnit::Fault(fault));
  const Run r = l.Kymctl(command);
  QCOMPARE(r.exit_code, 1);
  // A failed command prints nothing on stdout; only stderr carries the message.
  QCOMPARE(r.out, QByteArray());
  QVERIFY2(r.err.contains(message), r.err.constData());
}

// Whatever stopped the command, each line it wrote to stderr says which program speaks.
void KymctlLmdTest::EveryErrorLineSaysKymctl_data() {
  // When true, the unit is made silent; otherwise it answers normally.
  QTest::addColumn<bool>("silent");
  QTest::addColumn<QString>("command");
  QTest::addColumn<QByteArray>("message");
  QTest::newRow("refused question")
      << false << "cmdbyte set FD" << QByteArray("-> No (give --yes to answer Yes)");
  QTest::newRow("unit silent") << true << "mem read 40" << QByteArray("Time Out Error");
  QTest::newRow("logger silent") << true << "logger download --out never-written.csv --records 5"
                                 << QByteArray("No answer from the unit.");
  QTest::newRow("value refused") << false << "calibrate constant 256"
                                 << QByteArray("Improper Value");
}

void KymctlLmdTest::EveryErrorLineSaysKymctl() {
  QFETCH(bool, silent);
  QFETCH(QString, command);
  QFETCH(QByteArray, message);
  Line l;
  if (silent) l.line.unit(0).SetFault(sim::LmdUnit::Fault::kSilent);
  const Run r = l.Kymctl(command);
  QVERIFY(r.exit_code != 0);
  QVERIFY2(r.err.contains(message), r.err.constData());
  for (const QByteArray& line : r.err.split('\n')) {
    // Empty lines are let through so that the element after the final newline passes.
    QVERIFY2(line.isEmpty() || line.startsWith("kymctl: "), r.err.constData());
  }
}

void KymctlLmdTest::ZigbeeAndSpecialSave() {
  // Unit 0 answers to 0xFC and unit 1 to 0xFE.
  Line l({0xFC, 0xFE});
  // Any value other than 1 in cell 24 counts as enabled, which the status output below states.
  l.line.unit(0).SetCell(24, 7);
  Run r = l.Kymctl("zigbee status");
  QCOMPARE(r.exit_code, 0);
  QCOMPARE(r.out, QByteArray("Zigbee byte = (enabled).\nLMD-7720  will communicate with Zigbee "
                             "module\nas long as value <> 1.\n"));
  r = l.Kymctl("zigbee disable --yes --cmd-byte FE");
  QCOMPARE(r.exit_code, 0);
  QTRY_COMPARE(l.line.unit(1).Cell(24), quint8(1));
  // Only the unit named by --cmd-byte changes; unit 0 keeps its 7.
  QCOMPARE(l.line.unit(0).Cell(24), quint8(7));

  // Cleared so that the next comparison sees only this command's bytes.
  l.monitor.ClearReceived();
  r = l.Kymctl("cmdbyte set FD --special --yes --cmd-byte FE");
  QCOMPARE(r.exit_code, 0);
  QTRY_COMPARE(l.line.unit(1).command_byte(), quint8(0xFD));
  QVERIFY(l.line.unit(1).special_byte());
  // Exactly the addressed unit's byte, the text SETKCB and the new byte, with nothing before or
  // after them.
  QCOMPARE(l.monitor.ReceivedBytes(), QByteArray("\xFE"
                                                 "SETKCB\xFD"));
}

void KymctlLmdTest::MemoryOverTcp() {
  // The unit answers in single bytes; over TCP they must not wait behind the read gate.
  sim::Monitor monitor;
  sim::LmdLine line(monitor);
  line.AddUnit(0xFC);
  // Port 0 lets the system choose a free port, which TcpPort then reports.
  QVERIFY(monitor.ListenTcp(0));
  const QString address = QStringLiteral("127.0.0.1:%1").arg(monitor.TcpPort());
  Run r = RunKymctl({"--tcp-client", address, "mem", "write", "40", "123"});
  QCOMPARE(r.exit_code, 0);
  QCOMPARE(line.unit(0).Cell(40), quint8(123));
  r = RunKymctl({"--tcp-client", address, "mem", "read", "40"});
  QCOMPARE(r.exit_code, 0);
  QCOMPARE(r.out, QByteArray("123\n"));
}

// The README's LMD-7720 lines, as written, against the kym-sim program: two units on one
// line, a memory write, a new command byte for the second unit, then the first unit's logger.
void KymctlLmdTest::ReadmeExampleAgainstKymSim() {
  QTemporaryDir dir;
  QProcess sim;
  // The simulator prints its pseudo-terminal path as its first line of output.
  sim.start(QStringLiteral(KYM_SIM_PATH), {"--pty", "--model", "lmd7720", "--units", "FC,FE"});
  QVERIFY(sim.waitForStarted(5000));
  QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine(), 5000);
  const QString pty = QString::fromLocal8Bit(sim.readLine().trimmed());
  QVERIFY2(pty.startsWith(QStringLiteral("/dev/")), qPrintable(pty));
  const QString csv = dir.filePath(QStringLiteral("logger.csv"));

  Run r = RunKymctl({"--serial", pty, "mem", "write", "40", "123"});
  QVERIFY2(r.exit_code == 0, r.err.constData());
  r = RunKymctl({"--serial", pty, "cmdbyte", "set", "FD", "--yes", "--cmd-byte", "FE"});
  QVERIFY2(r.exit_code == 0, r.err.constData());
  r = RunKymctl({"--serial", pty, "logger", "download", "--out", csv, "--records", "100"});
  QVERIFY2(r.exit_code == 0, r.err.constData());
  // Those 100 records give 99 lines, because each line is the step between two consecutive
  // records.
  QVERIFY2(r.out.startsWith("Max number of records = 3952\n"), r.out.constData());
  QVERIFY2(r.out.contains("99 lines from 100 records; the oldest record only starts the count."),
           r.out.constData());
  QVERIFY2(r.err.contains("100 of 100 records"), r.err.constData());
  QFile file(csv);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QList<QByteArray> lines = file.readAll().split('\n');
  if (lines.last().isEmpty()) lines.removeLast();
  // The download's header, the column names, then one line per step between two records.
  QCOMPARE(lines.size(), 2 + 99);
  QVERIFY(lines[0].startsWith(" Downloaded: ,"));
  QVERIFY(lines[1].startsWith("Date,Time,CH1 Ws,"));
  // The unit's default loads: 1280 W on channel 1, 640 W on channel 2, stored every minute.
  QVERIFY2(lines[2].contains(",76800,.021,1280.00,38400,.011,640.00,"), lines[2].constData());

  // The line is the units' again afterwards: the first unit still answers its memory.
  r = RunKymctl({"--serial", pty, "mem", "read", "40"});
  QVERIFY2(r.out == "123\n", r.err.constData());
  // Stopped and waited for, so the simulator does not outlive the test.
  sim.terminate();
  QVERIFY(sim.waitForFinished(5000));
}

QTEST_GUILESS_MAIN(KymctlLmdTest)
#include "test_kymctl_lmd.moc"
