/*
 * Checks the path from received bytes to CSV lines: RealtimeStream takes bytes from a DeviceLink,
 * decodes them, acknowledges each packet and has CsvLog append one line for each accepted channel
 * packet. CsvLog writes whole lines only; lines it cannot write wait in a bounded backlog that is
 * retried, and its status and backlog boxes say what happened. The tests drive CsvLog alone
 * against a vanished folder, a backlog limit, a file-size limit and files that already exist. They
 * then run a simulated device over a pty into a CSV file, cancel a new-file prompt, hang up the
 * line, and run the log command-line command, including a SIGTERM stop and a full disk reported on
 * stderr.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>

#include "cli/log_command.h"
#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "file_contents.h"
#include "link/device_link.h"
#include "packet_wire.h"
#include "realtime/csv_log.h"
#include "realtime/realtime_stream.h"
#include "run_task.h"
#include "scripted_prompter.h"
#include "sim/kym_device.h"
#include "sim/monitor.h"

using kym::CsvLog;
using kym::DeviceLink;
using kym::RealtimeStream;
using kym::test::Packet48;
using kym::test::RunTask;
using kym::test::ScriptedPrompter;

namespace {

using kym::test::FileLines;

// The clock type is chosen per test: FakeClock gives fixed timestamps for byte-fed tests, and
// SystemClock is used where a simulated device sends over real time. The constructor forwards its
// arguments to the clock only.
template <typename ClockType>
struct Rig {
  template <typename... Args>
  explicit Rig(Args&&... args) : clock(std::forward<Args>(args)...) {}
  ClockType clock;
  kym::WaitHub hub{clock};
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  DeviceLink link{settings, prompter, hub};
  RealtimeStream stream{link, prompter, settings};
  QTemporaryDir dir;
  // The path is derived from dir, which is declared first so it exists when csv is built.
  QString csv = dir.filePath(QStringLiteral("log.csv"));
};

// The expected watts text: "-" when polarity is set, otherwise a space, then the whole watts and "
// W", as in " 2000 W". It needs watts to hold a value.
QString WattsText(const sim::ExpectedChannel& c) {
  return (c.polarity ? QStringLiteral("-") : QStringLiteral(" ")) + QString::number(*c.watts) +
         QStringLiteral(" W");
}

}  // namespace

class RealtimeStreamTest : public QObject {
  Q_OBJECT
 private slots:
  void HeaderAndLinesOnlyForAcceptedChannelPackets();
  void UnwritableFileLosesNothing();
  void BacklogBoundTellsWhatWasDropped();
  void FullDiskLeavesWholeLinesOnlyOnce();
  void ExistingFiles();
  void SimulatorToCsvOverPty();
  void CancelKeepsTheFileAndALostLinkShows();
  void LogCommand();
  void LogCommandOnAFullDiskGivesOneCount();
};

void RealtimeStreamTest::HeaderAndLinesOnlyForAcceptedChannelPackets() {
  Rig<kym::FakeClock> rig(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
  // Not connected: the acknowledgements go nowhere.
  rig.link.SelectTransport(kym::Transport::kTcpClient, false);
  // An empty result means the file was created; the path is then saved under "CSVpath".
  QCOMPARE(rig.stream.CreateCsvFile(rig.csv, true), QString());
  QCOMPARE(rig.settings.Get(u"CSVpath"), rig.csv);

  // Bytes go straight into the stream, bypassing the link's receive path.
  auto feed = [&](const QByteArray& bytes) {
    for (char c : bytes) rig.stream.ProcessByte(static_cast<quint8>(c));
  };
  rig.link.terminal().Set(QStringLiteral("left from before"));
  // 7 200 000 Ws over 3600 s gives 2000 W, and 7 200 000 / 3 600 000 gives 2.000 kWh; 0x2C at 601
  // gives "22.0 C", and pulse counter 1 is 3.
  feed(Packet48(3600).Little(6, 7200000, 5).Set(601, 0x2C).Little(589, 3, 3).Checksum().bytes());
  QCOMPARE(rig.link.terminal().Text(), QString());
  QCOMPARE(rig.stream.csv().status().Text(), QStringLiteral("Successful writing to CSV file."));
  // Byte 625 is forced to zero without a checksum, so the packet is rejected.
  feed(Packet48(3605).Set(625, 0x00).bytes());                             // bad checksum
  // Channel 1 grew 400 000 Ws in 10 s, which is 40 000 W, so the packet is abandoned and writes no
  // line.
  feed(Packet48(3610).Little(6, 7200000 + 400000, 5).Checksum().bytes());  // 40 000 W
  kym::test::Wire multi(325, 0x13);
  for (int r = 0; r < 5; ++r) multi.Little(65 * r + 38, 5, 3);
  // The multi-record packet is counted as accepted but writes no CSV line.
  feed(multi.bytes());
  // With the command-byte exchange flag set, stream bytes also reach the reply buffer.
  rig.link.SetCommandByteExchange(true);
  feed(QByteArray("\x01\x02", 2));
  QCOMPARE(rig.link.replyBuffer(), QByteArray("\x01\x02", 2));

  const QList<QByteArray> lines = FileLines(rig.csv);
  // Only the first packet gives a line under the header. Columns: 0 date/time from the fake clock,
  // 1 seconds, 2 volts, 3 temperature 1, 11 and 12 pulse counters 1 and 2, 15 channel 1 watts, 47
  // channel 1 kWh.
  QCOMPARE(lines.size(), 2);
  const QList<QByteArray> header = lines[0].split(',');
  QCOMPARE(header.size(), 79);
  QCOMPARE(header.first(), QByteArray("Date/Time"));
  QCOMPARE(header.at(15), QByteArray("P1"));
  QCOMPARE(header.last(), QByteArray("kWh32"));
  const QList<QByteArray> line = lines[1].split(',');
  QCOMPARE(line.size(), 79);
  QCOMPARE(line.mid(0, 4), (QList<QByteArray>{"2024-03-05 14:07:09", "3600", "120", "22.0 C"}));
  QCOMPARE(line.at(11), QByteArray("3"));
  QCOMPARE(line.at(12), QByteArray("0"));
  QCOMPARE(line.at(15), QByteArray(" 2000 W"));
  QCOMPARE(line.at(47), QByteArray("2.000"));
  QCOMPARE(rig.stream.values().RejectedCount(), 1);
  // Two accepted packets (the first and the multi-record one) and one abandoned.
  QCOMPARE(rig.stream.health().accepted, 2);
  QCOMPARE(rig.stream.health().abandoned, 1);
}

void RealtimeStreamTest::UnwritableFileLosesNothing() {
  QTemporaryDir dir;
  QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("stick")));
  const QString folder = dir.filePath(QStringLiteral("stick"));
  const QString path = folder + QStringLiteral("/log.csv");
  CsvLog log;
  QCOMPARE(log.Create(path), QString());
  log.Append("line 1");

  // The folder goes away (a stick pulled): lines wait, in order, and the person sees it.
  QVERIFY(QDir().rename(folder, folder + QStringLiteral(".away")));
  log.Append("line 2");
  log.Append("line 3");
  QVERIFY2(log.status().Text().startsWith(QStringLiteral("Error # ")),
           qPrintable(log.status().Text()));
  QCOMPARE(log.status().Foreground(), kym::BoxColour::kRed);
  QCOMPARE(log.waitingLines(), 2);
  QVERIFY(log.backlog().Text().startsWith(QStringLiteral("2 CSV lines waiting")));

  // Back again: the retry writes them without waiting for the next packet.
  QVERIFY(QDir().rename(folder + QStringLiteral(".away"), folder));
  // No further Append is made; QTRY runs the event loop until the log's own retry empties the
  // backlog.
  QTRY_COMPARE(log.waitingLines(), 0);
  log.Append("line 4");
  // The waiting lines land in order, before the new one, after a single header.
  QCOMPARE(FileLines(path),
           (QList<QByteArray>{CsvLog::HeaderLine(), "line 1", "line 2", "line 3", "line 4"}));
  QCOMPARE(log.backlog().Text(), QString());
  QCOMPARE(log.status().Text(), QStringLiteral("Successful writing to CSV file."));
}

void RealtimeStreamTest::BacklogBoundTellsWhatWasDropped() {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("f"));
  QVERIFY(QDir().mkdir(folder));
  CsvLog log(3);
  QCOMPARE(log.Create(folder + QStringLiteral("/log.csv")), QString());
  QVERIFY(QDir().rename(folder, folder + QStringLiteral("x")));
  for (int i = 1; i <= 5; ++i) log.Append("2024-01-01 00:00:0" + QByteArray::number(i) + ",x");
  QCOMPARE(log.waitingLines(), 3);
  QCOMPARE(log.droppedLines(), 2);
  // The lost message names the time span from the first field of the dropped lines.
  QVERIFY2(log.backlog().Text().contains(
               QStringLiteral("2 CSV lines lost, the file could not be written "
                              "(2024-01-01 00:00:04 to 2024-01-01 00:00:05)")),
           qPrintable(log.backlog().Text()));
  QVERIFY(QDir().rename(folder + QStringLiteral("x"), folder));
  QVERIFY(log.Flush());
  // The header and the three kept lines.
  QCOMPARE(FileLines(folder + QStringLiteral("/log.csv")).size(), 4);
}

void RealtimeStreamTest::FullDiskLeavesWholeLinesOnlyOnce() {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("log.csv"));
  CsvLog log;
  QCOMPARE(log.Create(path), QString());
  const qint64 header_size = QFileInfo(path).size();
  // A file-size limit plays the full disk: the write that crosses it stops part-way.
  const QByteArray line(100, 'x');
  struct rlimit old_limit {};
  QVERIFY(getrlimit(RLIMIT_FSIZE, &old_limit) == 0);
  // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; ignoring it turns
  // the crossing write into a failed write.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit full = old_limit;
  // Each line is 101 bytes plus a two-byte ending, 103 in all, so two lines fit (206) and the
  // third would cross the limit at header + 254 part-way.
  full.rlim_cur = static_cast<rlim_t>(header_size + 2 * 102 + 50);
  QVERIFY(setrlimit(RLIMIT_FSIZE, &full) == 0);
  for (int i = 1; i <= 4; ++i) log.Append(QByteArray::number(i) + line);
  const qint64 size_while_full = QFileInfo(path).size();
  // The limit and handler are restored before any check, so a failing comparison cannot leave them
  // in place for later tests.
  QVERIFY(setrlimit(RLIMIT_FSIZE, &old_limit) == 0);
  std::signal(SIGXFSZ, old_handler);

  QCOMPARE(size_while_full, header_size + 2 * 103);  // two whole lines, no piece of the third
  QCOMPARE(log.waitingLines(), 2);
  QVERIFY(log.Flush());
  QCOMPARE(FileLines(path), (QList<QByteArray>{CsvLog::HeaderLine(), "1" + line, "2" + line,
                                               "3" + line, "4" + line}));
}

void RealtimeStreamTest::ExistingFiles() {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("kept.csv"));
  {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("old line\r\n");
  }
  CsvLog log;
  // kRefuse leaves the existing file untouched and reports it.
  QVERIFY(log.Create(path, CsvLog::Existing::kRefuse).contains(QStringLiteral("already exists")));
  QCOMPARE(FileLines(path), QList<QByteArray>{"old line"});

  // kAppend writes no header, so the new line follows the old one.
  QCOMPARE(log.Create(path, CsvLog::Existing::kAppend), QString());
  log.Append("new line");
  QCOMPARE(FileLines(path), (QList<QByteArray>{"old line", "new line"}));

  // kReplace truncates the file to the header alone.
  QCOMPARE(log.Create(path, CsvLog::Existing::kReplace), QString());
  QCOMPARE(FileLines(path), QList<QByteArray>{CsvLog::HeaderLine()});

  // Only regular files: a pipe or a folder is never written, whatever was asked.
  const QString fifo = dir.filePath(QStringLiteral("pipe.csv"));
  QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
  for (const auto how :
       {CsvLog::Existing::kRefuse, CsvLog::Existing::kAppend, CsvLog::Existing::kReplace}) {
    // Create refuses a FIFO in every mode and leaves it in place; a folder path also gives an
    // error.
    QVERIFY(log.Create(fifo, how).contains(QStringLiteral("not a regular file")));
    QVERIFY(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
    QVERIFY(!log.Create(dir.path(), how).isEmpty());
  }
}

void RealtimeStreamTest::SimulatorToCsvOverPty() {
  Rig<kym::SystemClock> rig;
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  // A one-minute interval, so within this test the packets come from the SendOnePacket calls.
  device.SetIntervalMs(60 * 1000);
  device.SetSecondsPerPacket(10);
  device.SetVoltage(230.4);
  device.SetLoad(1, {1234.5, false, 10.0});
  device.SetLoad(2, {300, true, 2.5});
  device.SetLoad(32, {20000, false, 90.0});
  device.SetTemperature(1, 21.5);
  // No reading for sensor 2, which the line shows as "*".
  device.SetTemperature(2, std::nullopt);
  device.SetPulseRate(2, 3);

  rig.link.SelectTransport(kym::Transport::kSerial, false);
  rig.link.SetPortName(monitor.ServePty());
  QVERIFY(RunTask(rig.link.OpenCOM()).value_or(false));
  QCOMPARE(rig.stream.CreateCsvFile(rig.csv, false), QString());
  QVERIFY(RunTask(rig.stream.StartRealtimeCaret()).value_or(false));
  QTRY_VERIFY(device.IsStreaming());

  // Packets by hand, with the faults a real line shows between them.
  const QList<std::optional<sim::PacketFault>> faults = {std::nullopt,
                                                         sim::PacketFault::kGarbageBefore,
                                                         sim::PacketFault::kBadChecksum,
                                                         sim::PacketFault::kSplit,
                                                         std::nullopt,
                                                         sim::PacketFault::kCounterReset,
                                                         std::nullopt};
  // Each fault is injected just before its packet, and the loop waits until the stream has counted
  // that packet, so faults never overlap.
  for (const auto& fault : faults) {
    if (fault) device.InjectFault(*fault);
    const qint64 before = rig.stream.health().packets;
    device.SendOnePacket();
    QTRY_COMPARE(rig.stream.health().packets, before + 1);
  }
  QVERIFY(RunTask(rig.stream.StopRealtimeCaret()).value_or(false));
  QTRY_VERIFY(!device.IsStreaming());
  // All seven packets are acknowledged, the faulty ones included.
  QTRY_COMPARE(device.PacketAcknowledgements(), static_cast<int>(faults.size()));

  QList<sim::ExpectedPacket> intact;
  // Only intact packets produce lines, in the order the device sent them.
  for (const sim::ExpectedPacket& p : device.Packets()) {
    if (p.intact) intact << p;
  }
  const QList<QByteArray> lines = FileLines(rig.csv);
  QCOMPARE(lines.size(), 1 + intact.size());
  // Of all the faults, only one packet is counted as rejected.
  QCOMPARE(rig.stream.values().RejectedCount(), 1);
  for (int i = 0; i < intact.size(); ++i) {
    const QList<QByteArray> f = lines[i + 1].split(',');
    const sim::ExpectedPacket& p = intact[i];
    QCOMPARE(f.size(), 79);
    QCOMPARE(f[1].toUInt(), p.seconds);
    QCOMPARE(f[2], QByteArray("230.4"));
    QCOMPARE(f[3], QByteArray("21.5 C"));
    QCOMPARE(f[4], QByteArray("*"));
    QCOMPARE(f[12].toUInt(), p.pulses[1]);
    // Channel n's watts are in column 14 + n.
    for (int channel : {1, 2, 3, 32}) {
      QCOMPARE(QString::fromLatin1(f[14 + channel]), WattsText(p.channels[channel - 1]));
    }
  }
}

void RealtimeStreamTest::CancelKeepsTheFileAndALostLinkShows() {
  Rig<kym::SystemClock> rig;
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  rig.link.SelectTransport(kym::Transport::kSerial, false);
  rig.link.SetPortName(monitor.ServePty());
  QVERIFY(RunTask(rig.link.OpenCOM()).value_or(false));
  const QString folder = rig.dir.filePath(QStringLiteral("stick"));
  QVERIFY(QDir().mkdir(folder));
  const QString csv = folder + QStringLiteral("/log.csv");
  QCOMPARE(rig.stream.CreateCsvFile(csv, true), QString());
  // The folder is moved away, so the appended line waits in the backlog.
  QVERIFY(QDir().rename(folder, folder + QStringLiteral(".away")));
  rig.stream.csv().Append("a line waiting for the stick");

  // "New CSV File", then Cancel: same file, the line still waits, nothing is shown.
  rig.prompter.Expect(ScriptedPrompter::Kind::kSaveFile, QStringLiteral("Create CSV File"),
                      kym::Answer::kYes, QString());
  RunTask(rig.stream.NewCsvFile());
  QVERIFY(rig.prompter.AllSeen());
  // After the save prompt, the path, the waiting line and the dropped count are unchanged.
  QCOMPARE(rig.stream.csv().path(), csv);
  QCOMPARE(rig.stream.csv().waitingLines(), 1);
  QCOMPARE(rig.stream.csv().droppedLines(), 0);
  QVERIFY(QDir().rename(folder + QStringLiteral(".away"), folder));
  // With the folder back, Flush writes the waiting line.
  QVERIFY(rig.stream.csv().Flush());

  // A packet, then the unit goes away: the status box says so.
  device.SetIntervalMs(60 * 1000);
  QVERIFY(RunTask(rig.stream.StartRealtimeCaret()).value_or(false));
  QTRY_VERIFY(device.IsStreaming());
  device.SendOnePacket();
  QTRY_VERIFY(rig.stream.health().accepted > 0);
  QTRY_COMPARE(rig.stream.csv().status().Text(), QStringLiteral("Successful writing to CSV file."));
  monitor.HangUp();
  // After the hang-up the status box reads "Link lost" in red.
  QTRY_COMPARE(rig.stream.csv().status().Text(), QStringLiteral("Link lost"));
  QCOMPARE(rig.stream.csv().status().Foreground(), kym::BoxColour::kRed);
}

void RealtimeStreamTest::LogCommand() {
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  device.SetIntervalMs(40);
  device.SetSecondsPerPacket(10);
  device.SetLoad(3, {2500, false, 11});
  kym::cli::ConnectionOptions options;
  options.transport = kym::Transport::kSerial;
  options.port = monitor.ServePty();
  QTemporaryDir dir;
  const QString csv = dir.filePath(QStringLiteral("out.csv"));

  {
    kym::cli::Session session;
    const QStringList args{"--csv", csv, "--packets", "3", "--start", "caret"};
    // Three packets with the caret start; exit code 0, then the header and three lines, with
    // channel 3's watts in column 17.
    QCOMPARE(RunTask(kym::cli::RunLog(session, options, args)), std::optional<int>(0));
  }
  QTRY_VERIFY(!device.IsStreaming());
  QList<QByteArray> lines = FileLines(csv);
  QCOMPARE(lines.size(), 4);
  QCOMPARE(lines[3].split(',').at(17), QByteArray(" 2500 W"));

  // Ended by SIGTERM: the file holds whole lines only. A unit of its own, so nothing is
  // left over from the run above (a packet it sent as that run ended goes unanswered).
  QVERIFY(QFile::remove(csv));
  {
    sim::Monitor monitor2;
    sim::KymDevice device2(monitor2);
    device2.SetIntervalMs(40);
    device2.SetSecondsPerPacket(10);
    kym::cli::ConnectionOptions options2 = options;
    options2.port = monitor2.ServePty();
    kym::cli::Session session;
    // Stop it once a line is in, whatever the machine's load.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&poll, &csv] {
      if (FileLines(csv).size() >= 2) {
        poll.stop();
        std::raise(SIGTERM);
      }
    });
    poll.start(50);
    QTimer give_up;
    give_up.setSingleShot(true);
    QObject::connect(&give_up, &QTimer::timeout, [] { std::raise(SIGTERM); });
    give_up.start(15000);
    const QStringList args{"--csv", csv, "--start", "cmdbyte", "--overwrite"};
    // A run ended by SIGTERM still returns 0.
    QCOMPARE(RunTask(kym::cli::RunLog(session, options2, args)), std::optional<int>(0));
  }
  lines = FileLines(csv);
  QVERIFY(lines.size() >= 2);
  // 78 commas on each line, header included, means 79 whole fields and no cut-off line.
  for (const QByteArray& line : lines) QCOMPARE(line.count(','), 78);

  kym::cli::Session session;
  const QStringList bad{"--csv", dir.filePath(QStringLiteral("no/such/folder.csv"))};
  // A CSV path in a folder that does not exist makes the command return 1.
  QCOMPARE(RunTask(kym::cli::RunLog(session, options, bad)), std::optional<int>(1));
}

// "log --csv" on a disk that fills: the lines that never reached the file are told once,
// as one count, against the lines logged.
void RealtimeStreamTest::LogCommandOnAFullDiskGivesOneCount() {
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  device.SetIntervalMs(40);
  device.SetSecondsPerPacket(10);
  kym::cli::ConnectionOptions options;
  options.transport = kym::Transport::kSerial;
  options.port = monitor.ServePty();
  QTemporaryDir dir;
  const QString csv = dir.filePath(QStringLiteral("out.csv"));
  const QString err_path = dir.filePath(QStringLiteral("stderr"));

  // The code is kept outside the block, so the limit, the handler and stderr are all restored
  // before anything is checked.
  std::optional<int> code;
  {
    // The file may hold the header and a line or so: a full disk.
    struct rlimit old_limit {};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &old_limit) == 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit full = old_limit;
    // Room for the header, its two-byte line ending and 1000 more bytes.
    full.rlim_cur = static_cast<rlim_t>(CsvLog::HeaderLine().size() + 2 + 1000);
    // stderr is flushed, saved with dup and pointed at err_path, so the command's messages land in
    // a file; afterwards the saved descriptor is put back and closed.
    std::fflush(stderr);
    const int saved_err = ::dup(STDERR_FILENO);
    const int err_fd = ::open(QFile::encodeName(err_path).constData(), O_WRONLY | O_CREAT, 0644);
    ::dup2(err_fd, STDERR_FILENO);
    ::close(err_fd);
    QVERIFY(setrlimit(RLIMIT_FSIZE, &full) == 0);
    kym::cli::Session session;
    const QStringList args{"--csv", csv, "--packets", "6", "--start", "caret"};
    code = RunTask(kym::cli::RunLog(session, options, args));
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    std::fflush(stderr);
    ::dup2(saved_err, STDERR_FILENO);
    ::close(saved_err);
  }
  QCOMPARE(code, std::optional<int>(1));
  // Lines in the file, not counting the header; fewer than 6 means at least one was lost.
  const qsizetype in_file = FileLines(csv).size() - 1;
  QVERIFY(in_file >= 0 && in_file < 6);
  QFile err_file(err_path);
  QVERIFY(err_file.open(QIODevice::ReadOnly));
  const QByteArray err = err_file.readAll();
  // The lost count is 6 minus the lines in the file, reported once against the 6 requested.
  const QByteArray told = QByteArray::number(6 - in_file) + " of 6 lines could not be written to " +
                          csv.toLocal8Bit() + " and are lost (";
  QVERIFY2(err.contains(told), err.constData());
  // A zero count is never reported.
  QVERIFY2(!err.contains("0 lines lost"), err.constData());
}

QTEST_GUILESS_MAIN(RealtimeStreamTest)
#include "test_realtime_stream.moc"
