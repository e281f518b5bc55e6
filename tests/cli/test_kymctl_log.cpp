/*
 * Starts kymctl as a child process against a sim::Monitor, reached through a pseudo-terminal or a
 * loopback TCP port. Most tests feed it packets from a sim::KymDevice set up by Streaming. The
 * checks cover the bytes the monitor receives, how log opens its CSV when the file exists or is a
 * pipe, what happens when writes fail, and how link loss is reported. The tests reach into the run
 * through RunKymctl's options: in_child sets up signal and file-size limits for kymctl, and
 * meanwhile is a callback run during the run, so its one-time actions are guarded by flags.
 */
#include <sys/resource.h>
#include <sys/stat.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>

#include "file_contents.h"
#include "process_run.h"
#include "sim/kym_device.h"
#include "sim/monitor.h"

// What reaches the wire and the file when kymctl ends, and how it behaves when the link goes:
// the real program against the simulated monitor.
class KymctlLogTest : public QObject {
  Q_OBJECT
 private slots:
  void LastBytesReachTheWireBeforeExit_data();
  void LastBytesReachTheWireBeforeExit();
  void LoggerStopsTheMonitorBeforeItEnds();
  void ExistingFileNeedsAnOption_data();
  void ExistingFileNeedsAnOption();
  void UnwrittenLinesFailTheRun();
  void LinkLostAndBackOverTcp();
  void GivesUpWithoutALink();
  void SaysSoWhenNoPacketsCome();
};

namespace {

using Run = kym::test::ProcessRun;
using kym::test::RunKymctl;

using kym::test::ReadFile;

void Streaming(sim::KymDevice& device) {
  // The 50 ms interval lets a run of a few packets end quickly.
  device.SetIntervalMs(50);
  device.SetSecondsPerPacket(10);
  device.SetLoad(1, {500, false, 3});
}

}  // namespace

void KymctlLogTest::LastBytesReachTheWireBeforeExit_data() {
  QTest::addColumn<bool>("tcp");
  QTest::newRow("serial") << false;
  QTest::newRow("tcp client") << true;
}

void KymctlLogTest::LastBytesReachTheWireBeforeExit() {
  QFETCH(bool, tcp);
  sim::Monitor monitor;
  QStringList args;
  if (tcp) {
    QVERIFY(monitor.ListenTcp(0));
    args << QStringLiteral("--tcp-client") << QStringLiteral("127.0.0.1:%1").arg(monitor.TcpPort());
  } else {
    args << QStringLiteral("--serial") << monitor.ServePty();
  }
  // Enough bytes that they cannot all leave within one turn of the event loop.
  const QByteArray big(20000, 'A');
  // With --wait 0, kymctl exits right after sending, so the data can only arrive in full if the
  // buffered bytes are flushed before exit.
  args << QStringLiteral("send") << QStringLiteral("--wait") << QStringLiteral("0")
       << QStringLiteral("HELLO") << QString::fromLatin1(big);
  const Run run = RunKymctl(args);
  QCOMPARE(run.exit_code, 0);
  // Waits until all 20005 bytes have arrived, then checks their content and order.
  QTRY_COMPARE(monitor.ReceivedBytes().size(), 5 + big.size());
  QCOMPARE(monitor.ReceivedBytes(), "HELLO" + big);
}

void KymctlLogTest::LoggerStopsTheMonitorBeforeItEnds() {
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  Streaming(device);
  QTemporaryDir dir;
  const QString csv = dir.filePath(QStringLiteral("out.csv"));
  const Run run =
      RunKymctl({QStringLiteral("--serial"), monitor.ServePty(), QStringLiteral("log"),
                 QStringLiteral("--csv"), csv, QStringLiteral("--packets"), QStringLiteral("2"),
                 QStringLiteral("--start"), QStringLiteral("caret")});
  QCOMPARE(run.exit_code, 0);
  // "OFF" must be the last thing kymctl sent.
  QTRY_VERIFY(monitor.ReceivedBytes().endsWith("OFF"));
  QTRY_VERIFY_WITH_TIMEOUT(!device.IsStreaming(), 20000);  // "OFF" may come late under load
}

void KymctlLogTest::ExistingFileNeedsAnOption_data() {
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<bool>("fifo");
  QTest::addColumn<int>("exit_code");
  QTest::addColumn<QByteArray>("message");
  QTest::addColumn<int>("headers");  // header lines in the file afterwards; -1: untouched
  // An existing file without an option exits with 1; conflicting options exit with 2.
  QTest::newRow("no option") << QStringList{} << false << 1 << QByteArray("already exists") << -1;
  QTest::newRow("append") << QStringList{QStringLiteral("--append")} << false << 0 << QByteArray()
                          << 1;
  QTest::newRow("overwrite") << QStringList{QStringLiteral("--overwrite")} << false << 0
                             << QByteArray() << 1;
  QTest::newRow("both") << QStringList{QStringLiteral("--overwrite"), QStringLiteral("--append")}
                        << false << 2 << QByteArray("exclude") << -1;
  QTest::newRow("a pipe, overwrite") << QStringList{QStringLiteral("--overwrite")} << true << 1
                                     << QByteArray("not a regular file") << -1;
  QTest::newRow("a pipe, append") << QStringList{QStringLiteral("--append")} << true << 1
                                  << QByteArray("not a regular file") << -1;
}

void KymctlLogTest::ExistingFileNeedsAnOption() {
  QFETCH(QStringList, options);
  QFETCH(bool, fifo);
  QFETCH(int, exit_code);
  QFETCH(QByteArray, message);
  QFETCH(int, headers);
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  Streaming(device);
  QTemporaryDir dir;
  const QString csv = dir.filePath(QStringLiteral("out.csv"));
  // A first run leaves a header and two lines.
  QCOMPARE(RunKymctl({QStringLiteral("--serial"), monitor.ServePty(), QStringLiteral("log"),
                      QStringLiteral("--csv"), csv, QStringLiteral("--packets"),
                      QStringLiteral("2"), QStringLiteral("--start"), QStringLiteral("caret")})
               .exit_code,
           0);
  // The first run's "OFF" must have stopped the device before the second run starts it again.
  QTRY_VERIFY_WITH_TIMEOUT(!device.IsStreaming(), 20000);  // "OFF" may come late under load
  // With a FIFO the target is not the CSV, so the CSV from the first run must stay exactly as
  // before.
  const QString target = fifo ? dir.filePath(QStringLiteral("pipe")) : csv;
  if (fifo) QVERIFY(::mkfifo(QFile::encodeName(target).constData(), 0600) == 0);
  const QByteArray before = ReadFile(csv);

  // Reuses the pseudo-terminal served for the first run instead of serving a new one.
  const Run run = RunKymctl(QStringList{QStringLiteral("--serial"), monitor.PtyPath(),
                                        QStringLiteral("log"), QStringLiteral("--csv"), target,
                                        QStringLiteral("--packets"), QStringLiteral("2"),
                                        QStringLiteral("--start"), QStringLiteral("caret")} +
                            options);
  QCOMPARE(run.exit_code, exit_code);
  QVERIFY2(run.err.contains(message), run.err.constData());
  if (fifo) {
    struct stat st {};
    // The pipe must still be a FIFO and not have been replaced by a regular file.
    QVERIFY(::stat(QFile::encodeName(target).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
  }
  const QByteArray after = ReadFile(csv);
  if (headers < 0) {
    QCOMPARE(after, before);
    return;
  }
  QCOMPARE(after.count("Date/Time"), headers);
  const int lines = int(after.count('\n'));
  // The first run left 3 newlines: the header and two lines. Overwrite writes those 3 again.
  // Append adds 2 lines without a second header, giving 5, and the header count of 1 confirms it.
  QCOMPARE(lines, options.contains(QStringLiteral("--append")) ? 5 : 3);
  if (options.contains(QStringLiteral("--append"))) QVERIFY(after.startsWith(before));
}

void KymctlLogTest::UnwrittenLinesFailTheRun() {
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  Streaming(device);
  QTemporaryDir dir;
  const QString csv = dir.filePath(QStringLiteral("out.csv"));
  // The file may grow to the header and a line or so, as on a disk that is full.
  const Run run =
      RunKymctl({QStringLiteral("--serial"), monitor.ServePty(), QStringLiteral("log"),
                 QStringLiteral("--csv"), csv, QStringLiteral("--packets"), QStringLiteral("4"),
                 QStringLiteral("--start"), QStringLiteral("caret")},
                {.in_child = [] {
                  // With SIGXFSZ ignored, going past the limit makes the write fail with an error
                  // instead of ending the process, so kymctl gets to report it.
                  std::signal(SIGXFSZ, SIG_IGN);
                  struct rlimit limit {};
                  getrlimit(RLIMIT_FSIZE, &limit);
                  // Only the soft limit changes, to 700 bytes; the hard limit stays.
                  limit.rlim_cur = 700;
                  setrlimit(RLIMIT_FSIZE, &limit);
                }});
  QCOMPARE(run.exit_code, 1);
  QVERIFY2(run.err.contains("lines could not be written"), run.err.constData());
  const QByteArray file = ReadFile(csv);
  // The file must end on a complete CRLF line, and every line must have 78 commas, so no partial
  // line was left.
  QVERIFY(file.endsWith("\r\n"));
  for (const QByteArray& line : file.split('\n')) {
    if (!line.isEmpty()) QCOMPARE(line.count(','), 78);
  }
}

void KymctlLogTest::LinkLostAndBackOverTcp() {
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  Streaming(device);
  QVERIFY(monitor.ListenTcp(0));
  QTemporaryDir dir;
  bool hung_up = false;
  bool back = false;
  const Run run = RunKymctl(
      {QStringLiteral("--tcp-client"), QStringLiteral("127.0.0.1:%1").arg(monitor.TcpPort()),
       QStringLiteral("log"), QStringLiteral("--csv"), dir.filePath(QStringLiteral("out.csv")),
       QStringLiteral("--packets"), QStringLiteral("6"), QStringLiteral("--start"),
       QStringLiteral("caret")},
      {.meanwhile = [&](QProcess&, const Run&) {
        // After more than 1875 bytes have been sent, the link is hung up once.
        if (!hung_up && monitor.SentBytes().size() > 3 * 625) {
          hung_up = true;
          monitor.HangUp();
          // back is read after RunKymctl returns, so this timer must fire while kymctl is still
          // running; the reference captures rely on that.
          QTimer::singleShot(1000, [&] {
            back = monitor.ComeBack();
            // Streaming is started again after the hang-up so that packets flow once more.
            device.StartRealtime();
          });
        }
      }});
  QVERIFY(back);
  // With --packets 6, success needs packets received after the link came back.
  QCOMPARE(run.exit_code, 0);
  QVERIFY2(run.err.contains("link lost") && run.err.contains("link back"), run.err.constData());
}

void KymctlLogTest::GivesUpWithoutALink() {
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  Streaming(device);
  QTemporaryDir dir;
  const QString pty = monitor.ServePty();
  bool hung_up = false;
  const Run run =
      RunKymctl({QStringLiteral("--serial"), pty, QStringLiteral("log"), QStringLiteral("--csv"),
                 dir.filePath(QStringLiteral("out.csv")), QStringLiteral("--seconds"),
                 QStringLiteral("20"), QStringLiteral("--start"), QStringLiteral("caret"),
                 QStringLiteral("--give-up"), QStringLiteral("1")},
                {.meanwhile = [&](QProcess&, const Run&) {
                  // This time the link never comes back, and --give-up 1 must end the run with
                  // exit 1 well before the 20 seconds.
                  if (!hung_up && monitor.SentBytes().size() > 2 * 625) {
                    hung_up = true;
                    monitor.HangUp();
                  }
                }});
  QVERIFY2(run.exit_code == 1, run.err.constData());
  QVERIFY2(run.err.contains("link lost") && run.err.contains("gave up"), run.err.constData());
  // The report must be the link loss and not a closed-port error.
  QVERIFY2(!run.err.contains("COM port is not opened"), run.err.constData());
}

void KymctlLogTest::SaysSoWhenNoPacketsCome() {
  sim::Monitor monitor;
  // No Streaming call is made, so the device sends no packets during the run.
  sim::KymDevice device(monitor);
  QTemporaryDir dir;
  const Run run = RunKymctl({QStringLiteral("--serial"), monitor.ServePty(), QStringLiteral("log"),
                             QStringLiteral("--csv"), dir.filePath(QStringLiteral("out.csv")),
                             QStringLiteral("--seconds"), QStringLiteral("10.5")});
  QCOMPARE(run.exit_code, 0);
  // Over 10.5 seconds the hint appears exactly once, and the run still exits with 0.
  QCOMPARE(run.err.count("no packets yet"), 1);
  QVERIFY2(run.err.contains("is the monitor streaming? (see --start)"), run.err.constData());
}

QTEST_GUILESS_MAIN(KymctlLogTest)
#include "test_kymctl_log.moc"
