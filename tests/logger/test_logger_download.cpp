/*
 * Tests LoggerDownload end to end in one process. The tool's link, real-time stream and downloader
 * talk over a pseudo-terminal to the simulated LMD-7720 while the test pumps the Qt event loop.
 * Rig builds the whole chain, and each test calls Open() before Download(), or before Start()
 * followed by its own waiting. The simulator can corrupt a block, fall silent, hit a reset
 * boundary or slow its wire. The tests check the outcome, the status text and the CSV, and that
 * the stream has left logger mode and the link's exchange is no longer busy. FileSizeLimit makes
 * the test process's own writes fail past a size.
 */
#include <sys/resource.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "file_contents.h"
#include "link/device_link.h"
#include "logger/logger_download.h"
#include "realtime/realtime_stream.h"
#include "run_task.h"
#include "scripted_prompter.h"
#include "sim/kym_device.h"
#include "sim/logger_7720.h"
#include "sim/monitor.h"

using kym::logger::LoggerDownload;
using kym::test::RunTask;
using kym::test::ScriptedPrompter;
using Outcome = LoggerDownload::Outcome;

namespace {

using kym::test::FileLines;

// The tool's side and the simulated LMD-7720 on a pseudo-terminal, in one event loop.
struct Rig {
  // Members are built in declaration order: link needs settings, prompter and hub; stream needs
  // link; download needs both; unit needs monitor and device. dir comes before path because path
  // is built from it.
  kym::SystemClock clock;
  kym::WaitHub hub{clock};
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  kym::DeviceLink link{settings, prompter, hub};
  kym::RealtimeStream stream{link, prompter, settings};
  LoggerDownload download{link, stream, prompter, settings};
  sim::Monitor monitor;
  sim::KymDevice device{monitor};
  sim::Logger7720 unit{monitor, device};
  QTemporaryDir dir;
  QString path = dir.filePath(QStringLiteral("log.csv"));

  // Returns false when the task gives no value as well as when the port fails to open.
  bool Open() {
    link.SelectTransport(kym::Transport::kSerial, false);
    link.SetPortName(monitor.ServePty());
    return RunTask(link.OpenCOM()).value_or(false);
  }
  LoggerDownload::Choice Choice(int records, int offset = 0, QString blocks = "14") {
    LoggerDownload::Choice c;
    c.records = records;
    c.offset = offset;
    c.blocks_text = std::move(blocks);
    c.path = path;
    c.existing = LoggerDownload::ExistingFile::kAsk;
    return c;
  }
  // Starts and waits for the end.
  bool Download(const LoggerDownload::Choice& choice) {
    // A refused start returns at once without waiting. Otherwise events are pumped 20 ms at a time
    // for up to 30 s, and the result is true only if the download ended in that time.
    if (!RunTask(download.Start(choice)).value_or(false)) return false;
    QDeadlineTimer limit(30000);
    while (download.running() && !limit.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return !download.running();
  }
  // What a record line must say about the step from record i - 1 to record i, worked out
  // from the simulator's loads: energy in counts of its unit, watts from the load.
  QByteArray ExpectedValues(int i) const {
    // Record 0 is the newest, so the line for record i subtracts counter i from counter i - 1.
    const auto newer = unit.Counters(i - 1);
    const auto older = unit.Counters(i);
    const int minutes = unit.StepMinutes(i);
    QByteArray text;
    for (int k = 0; k < 7; ++k) {
      const qint64 wrap = k < 2 ? 8388608 : 65536;
      // Adding wrap before % keeps a wrapped difference positive: main channels wrap at 2^23,
      // auxiliary ones at 65536.
      const qint64 counts = (qint64(newer[k]) - qint64(older[k]) + wrap) % wrap;
      // Main channels always count 256 Ws. Auxiliary channels count 64 Ws only over 1-minute
      // steps.
      const int unit_ws = k < 2 || minutes != 1 ? 256 : 64;
      const qint64 ws = counts * unit_ws;
      // Steady loads whose energy is a whole number of counts each interval.
      const double watts = unit.Load(k + 1);
      // Example: AUX1 at 960 W over one minute is 900 counts × 64 = 57600 Ws. 57600 / 3.6e6 gives
      // "0.016", shortened to ".016".
      QByteArray kwh = QByteArray::number(double(ws) / 3.6e6, 'f', 3);
      if (kwh.startsWith("0.")) kwh.remove(0, 1);  // "###.000" writes no leading zero
      text += ',' + QByteArray::number(ws) + ',' + kwh + ',' + QByteArray::number(watts, 'f', 2);
    }
    return text;
  }
};

}  // namespace

class TestLoggerDownload : public QObject {
  Q_OBJECT
 private slots:
  void DownloadMatchesTheLoads();
  void Endings_data();
  void Endings();
  void RefusalsStartNothing();
  void ExistingFileQuestion();
  void CancelKeepsTheLines();
  void FullDiskCountsOnlyWhatReachedTheFile();
  void FailedDownloadLeavesNoEmptyFile_data();
  void FailedDownloadLeavesNoEmptyFile();
};

void TestLoggerDownload::DownloadMatchesTheLoads() {
  Rig rig;
  QVERIFY(rig.Open());
  // Each Progress signal carries the records received and the records asked for.
  QSignalSpy progress(&rig.download, &LoggerDownload::Progress);
  QVERIFY(rig.Download(rig.Choice(500, 0, QStringLiteral("100"))));
  QCOMPARE(rig.download.outcome(), Outcome::kComplete);
  QVERIFY(!rig.stream.parser().loggerMode());
  // 500 = 244 + 1 × 256, offset 0; acknowledged every 100 records.
  QCOMPARE(rig.unit.LastParameters(), QList<int>({244, 1, 0, 0}));
  QCOMPARE(rig.unit.LastBlocksBetweenAck(), 100);
  // One acknowledgement for the header and one per 100 of the 500 records. QTRY because the last
  // one may still be on its way.
  QTRY_COMPARE(rig.unit.Acknowledgements(), 1 + 5);
  QCOMPARE(progress.last().at(0).toInt(), 500);
  QCOMPARE(progress.last().at(1).toInt(), 500);

  const QList<QByteArray> lines = FileLines(rig.path);
  QCOMPARE(lines.size(), 2 + 499);
  QVERIFY(lines[0].startsWith(" Downloaded: ,"));
  QCOMPARE(lines[1], QByteArray("Date,Time,CH1 Ws,CH1 kWh,CH1 W,CH2 Ws,CH2 kWh,CH2 W,AUX1 Ws,"
                                "AUX1 kWh,AUX1 W,AUX2 Ws,AUX2 kWh,AUX2 W,AUX3 Ws,AUX3 kWh,"
                                "AUX3 W,AUX4 Ws,AUX4 kWh,AUX4 W,AUX5 Ws,AUX5 kWh,AUX5 W"));
  // The newest record was stored 3 minutes ago (the unit's answer); lines go back a
  // minute each.
  const QDateTime newest = QDateTime::currentDateTime().addSecs(-3 * 60);
  for (int i = 1; i < 500; ++i) {
    const QByteArray& line = lines[1 + i];
    // The values start at the second comma, after the date and time.
    const QByteArray values = line.mid(line.indexOf(',', line.indexOf(',') + 1));
    QCOMPARE(values, rig.ExpectedValues(i));
    const QDateTime at = QDateTime::fromString(QString::fromLatin1(line.left(16)),
                                               QStringLiteral("dd/MM/yyyy,HH:mm"));
    // Two minutes of slack for the clock moving on during the run.
    QVERIFY2(qAbs(at.secsTo(newest.addSecs(-60 * i))) <= 120, line);
  }
  QCOMPARE(rig.download.linesWritten(), 499);
}

void TestLoggerDownload::Endings_data() {
  QTest::addColumn<QString>("setup");
  QTest::addColumn<int>("records");
  QTest::addColumn<int>("outcome");
  QTest::addColumn<int>("lines");
  QTest::addColumn<QString>("status");
  QTest::newRow("one block corrupted, repeated")
      << "corrupt-once:7" << 60 << int(Outcome::kComplete) << 59
      << "Download complete. 59 lines from 60 records; the oldest record only starts the count.";
  QTest::newRow("a block never right")
      << "corrupt-always:30" << 60 << int(Outcome::kBadBlocks) << 29
      << "Download stopped: a block failed its checksum more than 20 times in a row. 29 lines "
         "from 30 records; the oldest record only starts the count.";
  QTest::newRow("unit goes quiet")
      << "silent-after:40" << 60 << int(Outcome::kSilent) << 40
      << "Download stopped: no data for 1 s. 40 lines from 41 records; the oldest record only "
         "starts the count.";
  QTest::newRow("reset boundary")
      << "reset:50" << 100 << int(Outcome::kResetBoundary) << 49
      << "CAUTION: Reset boundary has been reached. Data passed this point is not valid";
}

void TestLoggerDownload::Endings() {
  QFETCH(QString, setup);
  QFETCH(int, records);
  QFETCH(int, outcome);
  QFETCH(int, lines);
  QFETCH(QString, status);
  Rig rig;
  QVERIFY(rig.Open());
  // A 1 s silence limit makes the silent case end quickly, and the status text then reads "1 s".
  rig.download.SetSilenceLimitMs(1000);
  // setup has the form "kind:record".
  const QStringList parts = setup.split(':');
  const int at = parts[1].toInt();
  if (parts[0] == "corrupt-once") rig.unit.SetFault(sim::Logger7720::Fault::kCorruptOnce, at);
  if (parts[0] == "corrupt-always") {
    rig.unit.SetFault(sim::Logger7720::Fault::kCorruptAlways, at);
  }
  if (parts[0] == "silent-after") rig.unit.SetFault(sim::Logger7720::Fault::kSilentAfter, at);
  if (parts[0] == "reset") rig.unit.SetResetBoundary(at);
  QVERIFY(rig.Download(rig.Choice(records, 0, QStringLiteral("10"))));
  QCOMPARE(int(rig.download.outcome()), outcome);
  QCOMPARE(rig.download.status().Text(), status);
  QVERIFY(!rig.stream.parser().loggerMode());
  QVERIFY(!rig.link.exchangeBusy());
  const QList<QByteArray> file = FileLines(rig.path);
  QCOMPARE(file.size(), 2 + lines);
  // Every written line matches the simulator, so no corrupted block reached the file.
  for (int i = 1; i <= lines; ++i) {
    const QByteArray& line = file[1 + i];
    QCOMPARE(line.mid(line.indexOf(',', line.indexOf(',') + 1)), rig.ExpectedValues(i));
  }
  if (parts[0] == "corrupt-once") QCOMPARE(rig.unit.Repeats(), 1);
  if (parts[0] == "corrupt-always") QCOMPARE(rig.unit.Repeats(), 20);
}

void TestLoggerDownload::RefusalsStartNothing() {
  struct Case {
    const char* name;
    bool open;
    bool unit_silent;
    int records;
    int offset;
    const char* blocks;
    const char* message;
  };
  // Each case gets a new rig. A refusal must leave no file, no logger mode, no busy exchange and a
  // unit that is not downloading.
  const Case cases[] = {
      {"port closed", false, false, 10, 0, "14", "Port Not Open"},
      {"no answer", true, true, 10, 0, "14", "No answer from the unit."},
      {"blocks not numeric", true, false, 10, 0, "x", "The delay value must be numeric."},
      {"blocks too big", true, false, 10, 0, "300",
       "Delay value is out of range. 0 to 255 is the valid range."},
      {"too many", true, false, 3953, 0, "14", "Number of records too high"},
      {"sum", true, false, 3000, 1000, "14",
       "The number of records plus the offset is greater than the available memory."},
  };
  for (const Case& c : cases) {
    Rig rig;
    if (c.open) QVERIFY(rig.Open());
    // With the monitor silent, the port opens but the unit never answers.
    rig.monitor.SetSilent(c.unit_silent);
    rig.prompter.ExpectMessage(QString::fromLatin1(c.message));
    // value_or(true) makes a task that gives no value fail this check.
    QVERIFY2(!RunTask(rig.download.Start(rig.Choice(c.records, c.offset, c.blocks))).value_or(true),
             c.name);
    QVERIFY2(rig.prompter.AllSeen(), c.name);
    QVERIFY2(!QFile::exists(rig.path), c.name);
    QVERIFY(!rig.stream.parser().loggerMode());
    QVERIFY(!rig.link.exchangeBusy());
    QVERIFY(!rig.unit.Downloading());
  }
}

void TestLoggerDownload::ExistingFileQuestion() {
  Rig rig;
  QVERIFY(rig.Open());
  const QByteArray before = "kept line\r\n";
  // Rewrites the file as one CRLF line before each part that needs a fresh start.
  const auto reset = [&] {
    QFile f(rig.path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(before);
  };
  const QString question = "already exists.  Do you wish to OVERWRITE this file?";
  // Cancel: untouched, nothing asked of the unit beyond its memory size.
  reset();
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNoCancel, question, kym::Answer::kCancel);
  // Cancel stops Start with false, and the unit is asked nothing beyond its memory size.
  QVERIFY(!RunTask(rig.download.Start(rig.Choice(5))).value_or(true));
  QCOMPARE(FileLines(rig.path), QList<QByteArray>({"kept line"}));
  // No: appended below what was there.
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNoCancel, question, kym::Answer::kNo);
  QVERIFY(rig.Download(rig.Choice(5)));
  QList<QByteArray> lines = FileLines(rig.path);
  // The kept line, two heading lines and 4 lines from 5 records.
  QCOMPARE(lines.size(), 1 + 2 + 4);
  QCOMPARE(lines[0], QByteArray("kept line"));
  // Yes: replaced.
  reset();
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNoCancel, question, kym::Answer::kYes);
  QVERIFY(rig.Download(rig.Choice(5)));
  lines = FileLines(rig.path);
  QCOMPARE(lines.size(), 2 + 4);
  QVERIFY(lines[0].startsWith(" Downloaded: ,"));
  QCOMPARE(rig.settings.Get(u"NumbOfRec"), QStringLiteral("5"));
  QCOMPARE(rig.settings.Get(u"WriteToFileName"), rig.path);
  // Not a regular file: refused.
  const QString folder = rig.dir.filePath(QStringLiteral("folder.csv"));
  QVERIFY(QDir().mkdir(folder));
  auto choice = rig.Choice(5);
  choice.path = folder;
  rig.prompter.ExpectMessage(QStringLiteral("is not a regular file"));
  QVERIFY(!RunTask(rig.download.Start(choice)).value_or(true));
  QVERIFY(rig.prompter.AllSeen());
}

void TestLoggerDownload::CancelKeepsTheLines() {
  Rig rig;
  QVERIFY(rig.Open());
  rig.unit.SetWirePacing(115200);
  // 50 blocks between acknowledgements.
  QVERIFY(RunTask(rig.download.Start(rig.Choice(3000, 0, QStringLiteral("50")))).value_or(false));
  QTRY_VERIFY(rig.download.recordsReceived() > 100);
  // Cancel finishes at once: running is already false on the next line.
  rig.download.Cancel();
  QVERIFY(!rig.download.running());
  QVERIFY(!rig.stream.parser().loggerMode());
  QCOMPARE(rig.download.outcome(), Outcome::kCancelled);
  const int kept = rig.download.linesWritten();
  QCOMPARE(rig.download.status().Text(),
           QStringLiteral("Download cancelled. %1 lines from %2 records; the oldest record only "
                          "starts the count.")
               .arg(kept)
               .arg(kept + 1));
  QCOMPARE(FileLines(rig.path).size(), 2 + kept);
}

// A file that may grow only so far: writes past `bytes` fail as on a full disk (the
// process's file size limit; its signal is ignored so the write reports the error).
class FileSizeLimit {
 public:
  // Only the soft limit changes. The hard limit is left as it was, so the destructor can raise the
  // soft limit back.
  explicit FileSizeLimit(rlim_t bytes) {
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit is restored before the old SIGXFSZ handler, so no write meets the limit while the
  // signal has its default action.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  void (*old_signal_)(int) = nullptr;
};

// The disk fills part-way: the count told is the lines in the file, not the lines decoded.
void TestLoggerDownload::FullDiskCountsOnlyWhatReachedTheFile() {
  Rig rig;
  QVERIFY(rig.Open());
  {
    // The limit lasts only for the download, so FileLines below reads the file with the limit
    // lifted.
    FileSizeLimit limit(20000);
    QVERIFY(rig.Download(rig.Choice(500)));
  }
  QCOMPARE(rig.download.outcome(), Outcome::kFileError);
  const QList<QByteArray> file = FileLines(rig.path);
  const int in_file = int(file.size()) - 2;
  QVERIFY2(in_file > 50 && in_file < 499, qPrintable(QString::number(in_file)));
  QCOMPARE(rig.download.linesWritten(), in_file);
  // No half line at the end: the last line holds its record's values in full.
  const QByteArray& last = file.last();
  // The last line equals the full expected values for its record.
  QCOMPARE(last.mid(last.indexOf(',', last.indexOf(',') + 1)), rig.ExpectedValues(in_file));
  const QString status = rig.download.status().Text();
  QVERIFY2(status.startsWith(QStringLiteral("Cannot write to \"") + rig.path), qPrintable(status));
  QVERIFY2(status.endsWith(QStringLiteral(" %1 lines from %2 records reached the file.")
                               .arg(in_file)
                               .arg(rig.download.recordsReceived())),
           qPrintable(status));
  // Records received may run ahead of the file by at most two, e.g. 102 records for 100 lines.
  QVERIFY(rig.download.recordsReceived() <= in_file + 2);
  QVERIFY(!rig.stream.parser().loggerMode());
  QVERIFY(!rig.link.exchangeBusy());
}

void TestLoggerDownload::FailedDownloadLeavesNoEmptyFile_data() {
  QTest::addColumn<QString>("setup");
  QTest::addColumn<bool>("existing");
  QTest::addColumn<bool>("removed");
  // With the 100-byte limit set below, the heading cannot be written, so Start refuses with
  // "Cannot write to".
  QTest::newRow("disk full before the heading") << "full" << false << true;
  // The simulator counts records from 0.
  QTest::newRow("unit quiet after its first record") << "silent-after:0" << false << true;
  // A file that was already there is appended to and never removed.
  QTest::newRow("unit quiet, appending to a file of its own") << "silent-after:0" << true << false;
  // One line reached the file, so it stays.
  QTest::newRow("unit quiet after a line") << "silent-after:1" << false << false;
}

// A download that fails before any line reached a file it made takes the file away again,
// so the same download can simply be asked for again; a file that was there stays.
void TestLoggerDownload::FailedDownloadLeavesNoEmptyFile() {
  QFETCH(QString, setup);
  QFETCH(bool, existing);
  QFETCH(bool, removed);
  Rig rig;
  QVERIFY(rig.Open());
  rig.download.SetSilenceLimitMs(1000);
  if (existing) {
    QFile f(rig.path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("kept line\r\n");
  }
  auto choice = rig.Choice(20);
  // kAppend means no overwrite question is asked in any row.
  choice.existing = LoggerDownload::ExistingFile::kAppend;
  if (setup == "full") {
    rig.prompter.ExpectMessage(QStringLiteral("Cannot write to"));
    // The limit is lifted when this block ends, before the file checks below.
    FileSizeLimit limit(100);
    QVERIFY(!RunTask(rig.download.Start(choice)).value_or(true));
    QVERIFY(rig.prompter.AllSeen());
  } else {
    // The unit goes silent after record 0 or record 1.
    rig.unit.SetFault(sim::Logger7720::Fault::kSilentAfter, setup.split(':')[1].toInt());
    QVERIFY(rig.Download(choice));
    QCOMPARE(rig.download.outcome(), Outcome::kSilent);
    QCOMPARE(rig.download.fileRemoved(), removed);
  }
  QCOMPARE(QFile::exists(rig.path), !removed);
  if (existing) QCOMPARE(FileLines(rig.path).value(0), QByteArray("kept line"));
  // When a download removes its empty file, the status says so and names the path.
  if (removed && setup != "full") {
    QVERIFY2(rig.download.status().Text().endsWith(
                 QStringLiteral("0 lines from 1 record; the oldest record only starts the count. "
                                "\"%1\" held nothing "
                                "and was removed.")
                     .arg(rig.path)),
             qPrintable(rig.download.status().Text()));
  }
  QVERIFY(!rig.link.exchangeBusy());
}

QTEST_GUILESS_MAIN(TestLoggerDownload)
#include "test_logger_download.moc"
