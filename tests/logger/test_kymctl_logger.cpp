/*
 * Runs the kymctl executable as a child process against the simulated LMD-7720 served on a
 * pseudo-terminal. The tests check its exit code, stdout, stderr and the CSV it writes. RunKymctl
 * gathers the child's output into a ProcessRun. Its options let a test change the child before it
 * starts (a file size limit) or act on partial output while it runs (sending SIGINT). Lines()
 * reads the written file back, so each test can compare line counts with the counts kymctl prints.
 */
#include <signal.h>
#include <sys/resource.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "process_run.h"
#include "sim/kym_device.h"
#include "sim/logger_7720.h"
#include "sim/monitor.h"

// kymctl's logger commands: the real program against the simulated LMD-7720.
class KymctlLoggerTest : public QObject {
  Q_OBJECT
 private slots:
  void DownloadWritesEveryRecord();
  void ExitCodes_data();
  void ExitCodes();
  void FlagsOfADump();
  void FullDiskTellsWhatReachedTheFile();
  void CtrlCKeepsTheLines();
};

namespace {

using Run = kym::test::ProcessRun;
using kym::test::RunKymctl;

// A file that cannot be opened reads as zero lines. The empty piece after the final '\n' is
// dropped so the count equals the number of lines. Each line keeps its '\r', which is why the CRLF
// line reads back as "kept\r".
QList<QByteArray> Lines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QList<QByteArray> lines = file.readAll().split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace

void KymctlLoggerTest::DownloadWritesEveryRecord() {
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  sim::Logger7720 unit(monitor, device);
  const QString pty = monitor.ServePty();
  QTemporaryDir dir;
  const QString csv = dir.filePath(QStringLiteral("log.csv"));
  const Run run = RunKymctl(
      {"--serial", pty, "logger", "download", "--out", csv, "--records", "500", "--overwrite"});
  QCOMPARE(run.exit_code, 0);
  // The first stdout line gives the unit's maximum record count, 3952 for the simulator as set up
  // here.
  QVERIFY2(run.out.startsWith("Max number of records = 3952\n"), run.out);
  QVERIFY2(run.out.contains(csv.toLocal8Bit() +
                            ": 499 lines from 500 records; the oldest record only starts the "
                            "count.\n"),
           run.out);
  // Progress goes to stderr and the summary goes to stdout.
  QVERIFY2(run.err.contains("500 of 500 records"), run.err);
  const QList<QByteArray> lines = Lines(csv);
  // A heading line, a column-name line and 499 record lines. Each record line is the difference
  // between two neighbouring records, so 500 records give 499 lines.
  QCOMPARE(lines.size(), 501);
  QVERIFY(lines[0].startsWith(" Downloaded: ,"));
  QVERIFY(lines[1].startsWith("Date,Time,CH1 Ws,CH1 kWh,CH1 W,"));
  // The simulator's default loads: 1280 W and 640 W on the main channels, 960, 480, 240,
  // 64 and 16 W on the auxiliary ones, stored every minute.
  for (int i = 2; i < lines.size(); ++i) {
    // mid(17) skips "dd/MM/yyyy,HH:mm," (10 + 1 + 5 + 1 characters). What is left is only the
    // values, which are the same on every line.
    const QByteArray values = lines[i].mid(17).trimmed();
    // Worked: 1280 W for 60 s is 76800 Ws. 76800 / 3.6e6 = .0213 kWh, written as .021 with no
    // leading zero. 16 W gives 960 Ws, which rounds to .000 kWh.
    QCOMPARE(values, QByteArray("76800,.021,1280.00,38400,.011,640.00,57600,.016,960.00,"
                                "28800,.008,480.00,14400,.004,240.00,3840,.001,64.00,"
                                "960,.000,16.00"));
  }
}

void KymctlLoggerTest::ExitCodes_data() {
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<QString>("setup");
  QTest::addColumn<int>("exit_code");
  QTest::addColumn<QString>("stderr_says");
  // setup names what the test prepares before running. stderr_says is a substring searched for in
  // stderr, and "" matches any output.
  QTest::newRow("existing file, no option")
      << QStringList{"--records", "5"} << "existing" << 1
      << "already exists. Give --overwrite to replace it or --append to add to it.";
  QTest::newRow("existing file, --append")
      << QStringList{"--records", "5", "--append"} << "existing" << 0 << "";
  QTest::newRow("reset boundary") << QStringList{"--records", "50", "--overwrite"} << "reset" << 0
                                  << "CAUTION: Reset boundary has been reached.";
  QTest::newRow("too many records")
      << QStringList{"--records", "3953", "--overwrite"} << "" << 1 << "Number of records too high";
  QTest::newRow("bad blocks-per-ack")
      << QStringList{"--records", "5", "--blocks-per-ack", "256", "--overwrite"} << "" << 1
      << "Delay value is out of range.";
  // The simulated device is switched to command byte FE, so this row succeeds only because it also
  // passes --cmd-byte FE.
  QTest::newRow("other command byte")
      << QStringList{"--records", "5", "--cmd-byte", "FE", "--overwrite"} << "cmd-fe" << 0 << "";
}

void KymctlLoggerTest::ExitCodes() {
  QFETCH(QStringList, options);
  QFETCH(QString, setup);
  QFETCH(int, exit_code);
  QFETCH(QString, stderr_says);
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  sim::Logger7720 unit(monitor, device);
  // With the boundary at record 20, only 19 record lines are written, as checked at the end.
  if (setup == "reset") unit.SetResetBoundary(20);
  if (setup == "cmd-fe") device.SetCommandByte(0xFE);
  QTemporaryDir dir;
  const QString csv = dir.filePath(QStringLiteral("log.csv"));
  if (setup == "existing") {
    QFile f(csv);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // One CRLF line. Lines() keeps the '\r', hence the "kept\r" compared below.
    f.write("kept\r\n");
  }
  const Run run = RunKymctl(
      QStringList{"--serial", monitor.ServePty(), "logger", "download", "--out", csv} + options);
  QCOMPARE(run.exit_code, exit_code);
  QVERIFY2(run.err.contains(stderr_says.toLatin1()), run.err);
  const QList<QByteArray> lines = Lines(csv);
  // The old line stays first both when kymctl refuses and when it appends with --append.
  if (setup == "existing") QCOMPARE(lines.value(0), QByteArray("kept\r"));
  if (setup == "existing" && exit_code == 1) {
    QCOMPARE(lines.size(), 1);
    // Refused before the unit heard anything, and without the window's question.
    QVERIFY(!run.err.contains("OVERWRITE"));
    QCOMPARE(monitor.ReceivedBytes(), QByteArray());
  }
  // Two heading lines plus 19 record lines for a boundary at record 20.
  if (setup == "reset") QCOMPARE(lines.size(), 2 + 19);
}

void KymctlLoggerTest::FlagsOfADump() {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("dump.txt"));
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  // 53 values for addresses 128 to 180, all 00 except FF at address 170.
  for (int address = 128; address <= 180; ++address) f.write(address == 170 ? "FF " : "00 ");
  f.close();
  const Run run = RunKymctl({"logger", "flags", path});
  QCOMPARE(run.exit_code, 0);
  const QList<QByteArray> lines = run.out.split('\n');
  QCOMPARE(lines.value(0), QByteArray("Flags02  0"));
  QCOMPARE(lines.value(18), QByteArray("Flags00  255"));
  QVERIFY(lines.value(19).startsWith("Bit 0\t  1   \t"));
  // A path that does not exist gives exit code 1.
  const Run bad = RunKymctl({"logger", "flags", dir.filePath(QStringLiteral("none"))});
  QCOMPARE(bad.exit_code, 1);
}

// The disk fills during the download: the count printed is the lines in the file.
void KymctlLoggerTest::FullDiskTellsWhatReachedTheFile() {
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  sim::Logger7720 unit(monitor, device);
  QTemporaryDir dir;
  const QString csv = dir.filePath(QStringLiteral("log.csv"));
  // kymctl's files may grow only so far, as on a full disk.
  const auto small_disk = [] {
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limits are both 20000 bytes. Because SIGXFSZ is ignored just above, a write
    // past the limit fails with an error kymctl can report, instead of ending the process. The
    // lambda runs in the child only, so the test process keeps its own limit.
    const rlimit limit{20000, 20000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  };
  const Run run = RunKymctl({"--serial", monitor.ServePty(), "logger", "download", "--out", csv,
                             "--records", "500", "--overwrite"},
                            {.in_child = small_disk});
  QCOMPARE(run.exit_code, 1);
  // Less the two heading lines.
  const qsizetype in_file = Lines(csv).size() - 2;
  // 20000 bytes hold more than 50 lines but not all 499.
  QVERIFY2(in_file > 50 && in_file < 499, run.out);
  QVERIFY2(run.err.contains("Cannot write to"), run.err);
  const QByteArray told = QByteArray::number(in_file) + " lines from ";
  // The "\n" before the path shows the summary starts its own line, after the max-records line.
  QVERIFY2(run.out.contains("\n" + csv.toLocal8Bit() + ": " + told), run.out);
  QVERIFY2(run.out.contains("reached the file."), run.out);
  // The same count is also given on stderr.
  QVERIFY2(run.err.contains(told), run.err);
}

// Ctrl-C ends the download as "Cancel" does: the lines stay, their count is printed.
void KymctlLoggerTest::CtrlCKeepsTheLines() {
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  sim::Logger7720 unit(monitor, device);
  // Pacing the simulated wire at 115200 baud slows the transfer, so the signal arrives long before
  // all 3000 records are done.
  unit.SetWirePacing(115200);
  QTemporaryDir dir;
  const QString csv = dir.filePath(QStringLiteral("log.csv"));
  bool interrupted = false;
  const Run run = RunKymctl({"--serial", monitor.ServePty(), "logger", "download", "--out", csv,
                             "--records", "3000", "--blocks-per-ack", "50"},
                            {.meanwhile = [&interrupted](QProcess& process, const Run& so_far) {
                              // meanwhile is called again and again with the output so far. The
                              // flag sends SIGINT only once, and only after stderr shows 100
                              // records.
                              if (interrupted || !so_far.err.contains("100 of 3000 records"))
                                return;
                              interrupted = true;
                              ::kill(pid_t(process.processId()), SIGINT);
                            }});
  QVERIFY(interrupted);
  QCOMPARE(run.exit_code, 1);
  QVERIFY2(run.err.contains("Download cancelled."), run.err);
  const qsizetype kept = Lines(csv).size() - 2;
  // At least 99 lines, since 100 records were seen before the signal. Fewer than 2999, the full
  // count for 3000 records.
  QVERIFY(kept >= 99 && kept < 2999);
  // Everything after the first stdout line must be exactly the summary, with the record count one
  // more than the line count.
  QCOMPARE(run.out.mid(run.out.indexOf('\n') + 1),
           csv.toLocal8Bit() + ": " + QByteArray::number(kept) + " lines from " +
               QByteArray::number(kept + 1) +
               " records; the oldest record only starts the count.\n");
}

QTEST_GUILESS_MAIN(KymctlLoggerTest)
#include "test_kymctl_logger.moc"
