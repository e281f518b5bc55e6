/*
 * Drives kym::DeviceLink over its serial, TCP client and TCP server transports against
 * sim::Monitor, a simulated device reached through a pseudo-terminal or a loopback socket. Rig
 * builds a link the way the tool does and collects every byte the link hands to its byte sink. Its
 * link is then checked two ways: bytes that reach the real-time parser, and bytes caught in the
 * reply buffer while RxTimeOut waits for an answer. Other tests cover the TCP gate during
 * command-byte exchange, losing and regaining the link, single-holder exchange turns, prompts for
 * bad port choices, and serial lock files left by other programs. Asynchronous steps of the link
 * are run through RunTask or polled with QTRY_ macros.
 */
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "link/device_link.h"
#include "link/socket_state.h"
#include "run_task.h"
#include "scripted_prompter.h"
#include "sim/monitor.h"
#include "sim/pty_port.h"

using kym::DeviceLink;
using kym::Transport;
using kym::test::RunTask;
using kym::test::ScriptedPrompter;

namespace {

// A link with the real clock and a scripted prompter, as the tool would run it.
struct Rig {
  // Declaration order is construction order: clock, then hub, then link, which takes references to
  // settings, prompter and hub.
  kym::SystemClock clock;
  kym::WaitHub hub{clock};
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  DeviceLink link{settings, prompter, hub};
  // Filled by the byte sink, so it shows exactly what the link passed on for parsing, nulls
  // included.
  QByteArray parsed;  // what reached the real-time parser

  Rig() {
    link.SetServerAddress(QStringLiteral("127.0.0.1"));
    link.SetByteSink([this](quint8 b) { parsed.append(static_cast<char>(b)); });
  }
};

// Picks the serial transport, names the port and runs OpenCOM to the end; a missing result counts
// as not opened.
bool OpenSerial(Rig& rig, const QString& path) {
  rig.link.SelectTransport(Transport::kSerial, false);
  rig.link.SetPortName(path);
  return RunTask(rig.link.OpenCOM()).value_or(false);
}

// Where Qt keeps the lock file of `port` (a /dev path) on this machine: looked up while a
// port object holds it.
QString QtLockFile(const QString& port) {
  // Opening the port makes Qt write its lock file, so the file exists while probe is open and can
  // be found. The port closes again when probe is destroyed.
  QSerialPort probe(port);
  if (!probe.open(QIODevice::ReadWrite)) return {};
  // Strips the leading "/dev/" and turns the remaining slashes into underscores: /dev/pts/3
  // becomes LCK..pts_3.
  const QString name = QStringLiteral("LCK..") + QString(port).mid(5).replace(u'/', u'_');
  const QStringList dirs = {"/var/lock",       "/run/lock", "/etc/locks", "/var/spool/locks",
                            "/var/spool/uucp", "/tmp",      "/var/tmp",   QDir::tempPath()};
  for (const QString& dir : dirs) {
    if (QFileInfo::exists(dir + u'/' + name)) return dir + u'/' + name;
  }
  // Empty when the port would not open or no listed directory holds the file; the caller then
  // skips the test.
  return {};
}

// User plus system CPU time of this process, in seconds, with microseconds added as a fraction.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

class DeviceLinkTest : public QObject {
  Q_OBJECT
 private slots:
  void ReceiveRoads_data();
  void ReceiveRoads();
  void SendByteWritesExactlyTheBytes();
  void TcpGateHoldsSmallPiecesDuringCommandByteExchange();
  void RxTimeOutConditions_data();
  void RxTimeOutConditions();
  void RxTimeOutGivesUpAtTheDeadlineSecond();
  void SecondServerPeerReplacesTheFirst();
  void ServerAnswersEop();
  void SendByteOnClosedSerialPort();
  void SpeedOptionIndexMapping();
  void PortSearchClosesAnOpenPort();
  void OpenPortRefusesBadChoices_data();
  void OpenPortRefusesBadChoices();
  void PtyHangUpClosesThePortAndReopensIt();
  void SendDataSafeReconnectsTheClient();
  void WinsockStateNamesAndColours();
  void OneExchangeAtATime();
  void StreamReadsAreGatheredAndNothingIsLost();
  void WaitsEndAtOnceWhenTheLinkGoes_data();
  void WaitsEndAtOnceWhenTheLinkGoes();
  void PortLockedByAnotherProgram_data();
  void PortLockedByAnotherProgram();
};

void DeviceLinkTest::ReceiveRoads_data() {
  QTest::addColumn<int>("transport");
  // The numbers are cast straight to Transport in ReceiveRoads, so they must match the enum: 1
  // serial, 2 TCP client, 0 TCP server.
  QTest::newRow("serial over a pty") << 1;
  QTest::newRow("tcp client") << 2;
  QTest::newRow("tcp server") << 0;
}

void DeviceLinkTest::ReceiveRoads() {
  QFETCH(int, transport);
  Rig rig;
  sim::Monitor monitor;
  switch (static_cast<Transport>(transport)) {
    case Transport::kSerial:
      QVERIFY(OpenSerial(rig, monitor.ServePty()));
      break;
    case Transport::kTcpClient:
      QVERIFY(monitor.ListenTcp(0));
      rig.link.SelectTransport(Transport::kTcpClient, false);
      rig.link.SetClientAddress(QStringLiteral("127.0.0.1"), QString::number(monitor.TcpPort()));
      RunTask(rig.link.ConnectClient());
      QTRY_VERIFY(rig.link.IsPortConnected());
      break;
    case Transport::kTcpServer: {
      rig.link.SelectTransport(Transport::kTcpServer, false);
      rig.link.SetServerPort(QStringLiteral("0"));
      rig.link.Listen();
      // The link must report this server state right after Listen(), before any peer connects.
      QCOMPARE(rig.link.ServerState(), 2);
      QVERIFY(monitor.ConnectTcp(QStringLiteral("127.0.0.1"), rig.link.serverListeningPort()));
      QTRY_VERIFY(rig.link.IsPortConnected());
      QCOMPARE(rig.link.caption(), QStringLiteral("Connected"));
      break;
    }
  }
  QTRY_VERIFY(monitor.IsConnected());

  // Real-time road: every byte, nulls included, reaches the parser and the terminal box.
  const QByteArray packet("\xFE\xFF\x05\x00\x01\x7F\x80\xFF", 8);
  // The packet is built with an explicit length of 8 so the 0x00 byte stays inside it.
  monitor.Send(packet);
  QTRY_COMPARE(rig.parsed, packet);
  // Counts all eight bytes, and currentByte is the last one, 0xFF.
  QCOMPARE(rig.link.receivedCount(), 8);
  QCOMPARE(rig.link.currentByte(), quint8{0xFF});
  QCOMPARE(rig.link.terminal().Text(), QString::fromLatin1(packet));
  // Not capturing replies, so nothing lands in the reply buffer.
  QVERIFY(rig.link.replyBuffer().isEmpty());

  // Reply road: while capturing, bytes go to the reply buffer and not to the parser.
  rig.parsed.clear();
  rig.link.ClearReplyBuffer();
  monitor.AddReply("^^^RQSSRN", "SRN 0012345\r\n", 50);
  // The monitor sends its scripted answer after it receives exactly this command.
  rig.link.SendByte("^^^RQSSRN");
  // Waits up to 3 seconds for "\r\n". Capture stops when the wait ends, and the answer goes only
  // to the reply buffer, never to the parser.
  QVERIFY(RunTask(rig.link.RxTimeOut(3, "\r\n")).value());
  QCOMPARE(rig.link.replyBuffer(), QByteArray("SRN 0012345\r\n"));
  QVERIFY(!rig.link.replyCapture());
  QVERIFY(rig.parsed.isEmpty());
  QTRY_COMPARE(monitor.ReceivedBytes(), QByteArray("^^^RQSSRN"));
}

void DeviceLinkTest::SendByteWritesExactlyTheBytes() {
  Rig rig;
  sim::Monitor monitor;
  QVERIFY(OpenSerial(rig, monitor.ServePty()));
  const QByteArray bytes("^^^\x00\xFC\r", 6);
  rig.link.SendByte(bytes);
  QTRY_COMPARE(monitor.ReceivedBytes(), bytes);
}

void DeviceLinkTest::TcpGateHoldsSmallPiecesDuringCommandByteExchange() {
  Rig rig;
  sim::Monitor monitor;
  QVERIFY(monitor.ListenTcp(0));
  rig.link.SelectTransport(Transport::kTcpClient, false);
  rig.link.SetClientAddress(QStringLiteral("127.0.0.1"), QString::number(monitor.TcpPort()));
  RunTask(rig.link.ConnectClient());
  QTRY_VERIFY(monitor.IsConnected());

  // With command-byte exchange and reply capture both on, the TCP gate holds back small pieces.
  rig.link.SetCommandByteExchange(true);
  rig.link.SetReplyCapture(true);
  QSignalSpy chunks(&rig.link, &DeviceLink::BytesReceived);
  monitor.Send(QByteArray(34, 'a'));
  QTest::qWait(200);
  // 34 bytes alone are not let through: no chunk emitted and nothing in the reply buffer after 200
  // ms.
  QCOMPARE(chunks.count(), 0);
  QVERIFY(rig.link.replyBuffer().isEmpty());

  monitor.Send(QByteArray(36, 'b'));
  QTRY_COMPARE(chunks.count(), 1);
  // After 36 more bytes the gate releases 34+36=70 bytes as one chunk, in arrival order.
  QCOMPARE(chunks.first().first().toByteArray().size(), 70);
  QCOMPARE(rig.link.replyBuffer(), QByteArray(34, 'a') + QByteArray(36, 'b'));

  // Once the exchange ends, a short tail still waiting in the socket is not left behind.
  monitor.Send("xy");
  QTest::qWait(100);
  QCOMPARE(chunks.count(), 1);
  rig.link.SetCommandByteExchange(false);
  // Ending the exchange flushes the 2-byte tail that the gate had been holding.
  QTRY_COMPARE(chunks.count(), 2);
  QCOMPARE(rig.link.replyBuffer().right(2), QByteArray("xy"));
}

void DeviceLinkTest::RxTimeOutConditions_data() {
  QTest::addColumn<QByteArray>("text1");
  QTest::addColumn<QByteArray>("text2");
  QTest::addColumn<QList<QByteArray>>("pieces");
  QTest::addColumn<bool>("expected");
  using Pieces = QList<QByteArray>;
  QTest::newRow("both empty: anything") << QByteArray() << QByteArray() << Pieces{"x"} << true;
  QTest::newRow("empty first text matches anything")
      << QByteArray() << QByteArray("OK") << Pieces{"?"} << true;
  // "xxA" then "OKyy" only contain "AOK" when put together, so the match must search the gathered
  // buffer, not each arrival.
  QTest::newRow("text split over two arrivals")
      << QByteArray("AOK") << QByteArray() << Pieces{"xxA", "OKyy"} << true;
  // Either text ends the wait; here only the second arrives.
  QTest::newRow("second text") << QByteArray("ERR") << QByteArray("OK") << Pieces{"OK"} << true;
  QTest::newRow("case matters") << QByteArray("OK") << QByteArray() << Pieces{"ok"} << false;
  // With nothing sent the wait runs to its 3-second deadline and returns false.
  QTest::newRow("nothing arrives") << QByteArray("OK") << QByteArray() << Pieces{} << false;
}

void DeviceLinkTest::RxTimeOutConditions() {
  QFETCH(QByteArray, text1);
  QFETCH(QByteArray, text2);
  QFETCH(QList<QByteArray>, pieces);
  QFETCH(bool, expected);
  Rig rig;
  sim::Monitor monitor;
  QVERIFY(OpenSerial(rig, monitor.ServePty()));
  // The pieces are sent 80 apart, so a split text really arrives in separate reads.
  monitor.SendPieces(pieces, 80);
  const bool arrived = RunTask(rig.link.RxTimeOut(3, text1, text2)).value();
  QVERIFY2(arrived == expected, rig.link.replyBuffer().toHex(' ').constData());
  // Every way RxTimeOut ends must leave reply capture off.
  QVERIFY(!rig.link.replyCapture());
}

void DeviceLinkTest::RxTimeOutGivesUpAtTheDeadlineSecond() {
  const QDate day(2026, 12, 12);
  // The fake clock starts 200 ms into second :57, so whole-second deadlines can be told apart from
  // exact elapsed times.
  kym::FakeClock clock(QDateTime(day, QTime(8, 30, 57, 200)));
  kym::WaitHub hub(clock);
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  DeviceLink link(settings, prompter, hub);
  // A wait for an answer needs a link that is up: a peer on the server, which says nothing.
  link.SetServerAddress(QStringLiteral("127.0.0.1"));
  link.SelectTransport(Transport::kTcpServer, false);
  link.SetServerPort(QStringLiteral("0"));
  link.Listen();
  QTcpSocket peer;
  peer.connectToHost(QHostAddress::LocalHost, link.serverListeningPort());
  // The peer is never read from or written to; it only keeps the link up.
  QTRY_VERIFY(link.IsPortConnected());

  // 0 seconds: ends within the current second, having looked at the buffer once.
  QCOMPARE(RunTask(link.RxTimeOut(0)).value(), false);
  QVERIFY(!link.replyCapture());

  // 5 seconds from :57 ends at :02 of the next minute.
  std::optional<bool> result;
  // The deadline counts whole seconds: 5 from 08:30:57 is 08:31:02.000, not 08:31:02.200. Capture
  // is on as soon as the wait starts.
  auto waiting = link.RxTimeOut(5).then([&](bool r) { result = r; });
  QVERIFY(link.replyCapture());
  clock.Set(QDateTime(day, QTime(8, 31, 1, 999)));
  // At 08:31:01.999 the wait must still be running.
  QTest::qWait(10);
  QVERIFY(!result);
  clock.Set(QDateTime(day, QTime(8, 31, 2, 0)));
  // Reaching 08:31:02.000 ends the wait with false and turns capture off.
  QTRY_VERIFY(result.has_value());
  QVERIFY(!*result);
  QVERIFY(!link.replyCapture());
}

void DeviceLinkTest::SecondServerPeerReplacesTheFirst() {
  Rig rig;
  rig.link.SelectTransport(Transport::kTcpServer, false);
  rig.link.SetServerPort(QStringLiteral("0"));
  rig.link.Listen();
  sim::Monitor first;
  sim::Monitor second;
  QSignalSpy first_gone(&first, &sim::Monitor::PeerDisconnected);
  QVERIFY(first.ConnectTcp(QStringLiteral("127.0.0.1"), rig.link.serverListeningPort()));
  QTRY_VERIFY(rig.link.IsPortConnected());
  QVERIFY(second.ConnectTcp(QStringLiteral("127.0.0.1"), rig.link.serverListeningPort()));
  // Accepting a second peer drops the first one.
  QTRY_VERIFY(first_gone.count() > 0);
  rig.link.SendByte("^^^");
  QTRY_COMPARE(second.ReceivedBytes(), QByteArray("^^^"));
  // Sent bytes go only to the newest peer.
  QCOMPARE(first.ReceivedBytes(), QByteArray());
}

void DeviceLinkTest::ServerAnswersEop() {
  Rig rig;
  rig.link.SelectTransport(Transport::kTcpServer, false);
  rig.link.SetServerPort(QStringLiteral("0"));
  rig.link.Listen();
  sim::Monitor monitor;
  QVERIFY(monitor.ConnectTcp(QStringLiteral("127.0.0.1"), rig.link.serverListeningPort()));
  QTRY_VERIFY(rig.link.IsPortConnected());
  monitor.Send("data<EOP>");
  // The link answers a piece ending in "<EOP>" with "ok" and still passes the whole piece to the
  // parser.
  QTRY_COMPARE(monitor.ReceivedBytes(), QByteArray("ok"));
  QCOMPARE(rig.parsed, QByteArray("data<EOP>"));
}

void DeviceLinkTest::SendByteOnClosedSerialPort() {
  Rig rig;
  rig.link.SelectTransport(Transport::kSerial, false);
  QSignalSpy menu(&rig.link, &DeviceLink::CommunicationMenuWanted);
  // Text must match exactly, leading space included.
  rig.prompter.ExpectMessage(QStringLiteral(" The COM port is not opened."));
  rig.link.SendByte("^^^");
  QCOMPARE(menu.count(), 1);
  // The second send on the closed port only asks for the communication menu; the notice shows
  // once.
  rig.link.SendByte("^^^");  // only the menu this time
  QCOMPARE(menu.count(), 2);
  QVERIFY(rig.prompter.AllSeen());
  // One notice in all, though the menu was asked for twice.
  QCOMPARE(rig.prompter.Shown().size(), 1);

  // Opening a port re-arms the notice.
  sim::Monitor monitor;
  rig.link.SetPortName(monitor.ServePty());
  QVERIFY(RunTask(rig.link.OpenPort()).value());
  // Opening a port re-arms the notice, so sending after a close shows it again.
  rig.link.ClosePortByUser();
  rig.prompter.ExpectMessage(QStringLiteral(" The COM port is not opened."));
  rig.link.SendByte("^^^");
  QVERIFY(rig.prompter.AllSeen());
}

void DeviceLinkTest::SpeedOptionIndexMapping() {
  // The options are not in ascending order: option 2 is 115200 and option 3 is 57600.
  QCOMPARE(DeviceLink::SpeedForOption(0), 9600);
  QCOMPARE(DeviceLink::SpeedForOption(1), 19200);
  QCOMPARE(DeviceLink::SpeedForOption(2), 115200);
  QCOMPARE(DeviceLink::SpeedForOption(3), 57600);
}

void DeviceLinkTest::PortSearchClosesAnOpenPort() {
  Rig rig;
  sim::Monitor monitor;
  QVERIFY(OpenSerial(rig, monitor.ServePty()));
  QVERIFY(rig.link.IsSerialOpen());
  // FindPort closes the open port and leaves it closed.
  RunTask(rig.link.FindPort());
  QVERIFY(!rig.link.IsSerialOpen());
  QVERIFY(rig.link.caption().endsWith(QStringLiteral("COM Port is Closed.")));
}

void DeviceLinkTest::OpenPortRefusesBadChoices_data() {
  QTest::addColumn<QString>("port");
  QTest::addColumn<QString>("message");
  const QString none = QStringLiteral("No COM port selected. Try \"Find COM Port\" utility");
  // "0", "65" and an empty name all count as no port chosen; only a real path gets as far as
  // trying to open.
  QTest::newRow("0") << QStringLiteral("0") << none;
  QTest::newRow("65") << QStringLiteral("65") << none;
  QTest::newRow("empty") << QString() << none;
  QTest::newRow("missing device") << QStringLiteral("/nonexistent/ttyKYM")
                                  << QStringLiteral("Error opening COM port");
}

void DeviceLinkTest::OpenPortRefusesBadChoices() {
  QFETCH(QString, port);
  QFETCH(QString, message);
  Rig rig;
  rig.link.SelectTransport(Transport::kSerial, false);
  rig.link.SetPortName(port);
  rig.prompter.ExpectMessage(message);
  QCOMPARE(RunTask(rig.link.OpenPort()).value(), false);
  QVERIFY(rig.prompter.AllSeen());
  QVERIFY(!rig.link.IsSerialOpen());
}

void DeviceLinkTest::PtyHangUpClosesThePortAndReopensIt() {
  Rig rig;
  sim::Monitor monitor;
  QTemporaryDir dir;
  const QString link_path = dir.filePath(QStringLiteral("ttyKYM"));
  // The monitor's pseudo-terminal is reached through this path in a temporary directory, so the
  // same name can be served again after ComeBack().
  QVERIFY(!monitor.ServePty(link_path).isEmpty());
  QVERIFY(OpenSerial(rig, link_path));
  QSignalSpy open_changes(&rig.link, &DeviceLink::SerialOpenChanged);

  // CPU time before the hang-up, so the check below counts only what the closed port costs.
  const double cpu_before = CpuSeconds();
  monitor.HangUp();
  QTRY_VERIFY(!rig.link.IsSerialOpen());
  QVERIFY(rig.link.caption().endsWith(QStringLiteral("COM Port is Closed.")));
  QCOMPARE(rig.link.portBox().Background(), kym::BoxColour::kRed);
  // No storm of read errors while the other end is gone.
  QTest::qWait(700);
  // Under 0.5 s of CPU over at least 700 ms of waiting means the link does not keep retrying reads
  // in a tight loop.
  QVERIFY2(CpuSeconds() - cpu_before < 0.5, "the closed port kept the process busy");

  QVERIFY(monitor.ComeBack());
  // The link reopens the port by itself when the device comes back, within 5 seconds.
  QTRY_VERIFY_WITH_TIMEOUT(rig.link.IsSerialOpen(), 5000);
  QTRY_VERIFY(rig.link.caption().endsWith(QStringLiteral(" is now open.")));
  monitor.Send("back");
  QTRY_COMPARE(rig.parsed, QByteArray("back"));

  // Closed by the person: it stays closed when the port comes and goes.
  rig.link.ClosePortByUser();
  monitor.HangUp();
  QVERIFY(monitor.ComeBack());
  // 1500 ms, well past the time the link needed to reopen on its own above.
  QTest::qWait(1500);
  QVERIFY(!rig.link.IsSerialOpen());
}

void DeviceLinkTest::SendDataSafeReconnectsTheClient() {
  Rig rig;
  sim::Monitor monitor;
  QVERIFY(monitor.ListenTcp(0));
  rig.link.SelectTransport(Transport::kTcpClient, false);
  rig.link.SetClientAddress(QStringLiteral("127.0.0.1"), QString::number(monitor.TcpPort()));
  // The client was never connected; SendDataSafe connects it first and notes the reconnect in the
  // terminal.
  QVERIFY(RunTask(rig.link.SendDataSafe("^^^SYS")).value());
  QVERIFY(rig.link.terminal().Text().contains(QStringLiteral("tcp client reconnected")));
  QTRY_COMPARE(monitor.ReceivedBytes(), QByteArray("^^^SYS"));

  // Nobody listening: the text is not sent and the person is told.
  monitor.Close();
  // With the monitor gone and the client disconnected, the reconnect fails, the text is not sent
  // and the person is told.
  RunTask(rig.link.DisconnectClient());
  rig.prompter.ExpectMessage(QStringLiteral("Error opening in send data safe routine"));
  QCOMPARE(RunTask(rig.link.SendDataSafe("^^^SYS")).value(), false);
  QVERIFY(rig.prompter.AllSeen());
}

void DeviceLinkTest::WinsockStateNamesAndColours() {
  kym::StatusModel box;
  // Each state number sets both the text and the box colours; the test pins 7, 9 and 0.
  QCOMPARE(kym::WinsockStateDisplay(7, &box), QStringLiteral("Connected"));
  QCOMPARE(box.Background(), kym::BoxColour::kGreen);
  QCOMPARE(kym::WinsockStateDisplay(9, &box), QStringLiteral("Socket Error"));
  QCOMPARE(box.Foreground(), kym::BoxColour::kYellow);
  QCOMPARE(kym::WinsockStateDisplay(0, &box), QStringLiteral("Socket Closed"));
  QCOMPARE(box.Background(), kym::BoxColour::kBlack);
  // A state with no name gives an empty string, and the background is still black afterwards.
  QCOMPARE(kym::WinsockStateDisplay(10, &box), QString());
  QCOMPARE(box.Background(), kym::BoxColour::kBlack);
}

void DeviceLinkTest::OneExchangeAtATime() {
  Rig rig;
  QSignalSpy busy(&rig.link, &DeviceLink::ExchangeBusyChanged);
  {
    // ExchangeTurn behaves as a movable hold on the link's single exchange slot; a second request
    // while one is held comes back empty.
    DeviceLink::ExchangeTurn first = rig.link.TakeExchangeTurn();
    QVERIFY(first);
    QVERIFY(!rig.link.TakeExchangeTurn());
    // Moving the turn keeps the link busy; the slot is freed only when the object holding it is
    // destroyed.
    DeviceLink::ExchangeTurn moved = std::move(first);
    QVERIFY(rig.link.exchangeBusy());
  }
  QVERIFY(!rig.link.exchangeBusy());
  // Two busy changes: on when the turn was taken, off when it was released.
  QCOMPARE(busy.count(), 2);
  QVERIFY(rig.link.TakeExchangeTurn());
}

void DeviceLinkTest::StreamReadsAreGatheredAndNothingIsLost() {
  Rig rig;
  sim::Monitor monitor;
  QVERIFY(OpenSerial(rig, monitor.ServePty()));
  QSignalSpy chunks(&rig.link, &DeviceLink::BytesReceived);

  // A plain stream in small pieces a couple of milliseconds apart: read in gathered
  // chunks, every byte in order.
  QByteArray sent;
  for (int i = 0; i < 120; ++i) {
    QByteArray piece;
    // 120 pieces of 7 bytes, 840 in all; the values count up through 0 to 250 and wrap around.
    for (int k = 0; k < 7; ++k) piece.append(char((i * 7 + k) % 251));
    sent += piece;
    monitor.Send(piece);
    // The 2 ms gaps let pieces arrive between reads, so the link has to gather them.
    QTest::qWait(2);
  }
  QTRY_COMPARE(rig.parsed, sent);
  // Fewer than 60 reads for 120 pieces means each read gathered more than two pieces on average.
  QVERIFY2(chunks.count() < 60,
           qPrintable(QStringLiteral("%1 reads for 120 pieces").arg(chunks.count())));

  // An answer asked for in the middle of the stream still comes, on the reply road.
  rig.link.ClearReplyBuffer();
  monitor.AddReply("^^^RQSSRN", "SRN 0012345\r\n", 5);
  monitor.Send("stream");
  rig.link.SendByte("^^^RQSSRN");
  QVERIFY(RunTask(rig.link.RxTimeOut(3, "\r\n")).value());
  // endsWith, because stream bytes that arrive while capture is on also land in the reply buffer.
  QVERIFY(rig.link.replyBuffer().endsWith("SRN 0012345\r\n"));
  monitor.Send("more");
  // After the wait, bytes go back to the parser.
  QTRY_VERIFY(rig.parsed.endsWith("more"));

  // The other end going away while reads are gathered is still found.
  monitor.Send("last");
  QTRY_VERIFY(rig.parsed.endsWith("last"));
  // The hang-up must still be found while reads are being gathered.
  monitor.HangUp();
  QTRY_VERIFY(!rig.link.IsSerialOpen());
}

void DeviceLinkTest::WaitsEndAtOnceWhenTheLinkGoes_data() {
  QTest::addColumn<int>("transport");
  QTest::addColumn<QString>("said");
  // Each row names the transport and the words that lostText() must contain once the link goes.
  QTest::newRow("serial port hangs up") << int(Transport::kSerial) << "hung up";
  QTest::newRow("TCP server: the monitor goes")
      << int(Transport::kTcpServer) << "the monitor closed its connection";
  QTest::newRow("TCP client: the monitor goes")
      << int(Transport::kTcpClient) << "closed the connection";
}

// A link that goes away ends the waits on it at once, not at their deadline, and says why;
// waits of other engines that watch IsPortConnected() are woken too.
void DeviceLinkTest::WaitsEndAtOnceWhenTheLinkGoes() {
  QFETCH(int, transport);
  QFETCH(QString, said);
  Rig rig;
  sim::Monitor monitor;
  switch (Transport(transport)) {
    case Transport::kSerial:
      QVERIFY(OpenSerial(rig, monitor.ServePty()));
      break;
    case Transport::kTcpServer:
      rig.link.SelectTransport(Transport::kTcpServer, false);
      rig.link.SetServerPort(QStringLiteral("0"));
      rig.link.Listen();
      QVERIFY(monitor.ConnectTcp(QStringLiteral("127.0.0.1"), rig.link.serverListeningPort()));
      break;
    case Transport::kTcpClient:
      QVERIFY(monitor.ListenTcp(0));
      rig.link.SelectTransport(Transport::kTcpClient, false);
      rig.link.SetClientAddress(QStringLiteral("127.0.0.1"), QString::number(monitor.TcpPort()));
      RunTask(rig.link.ConnectClient());
      break;
  }
  QTRY_VERIFY(rig.link.IsPortConnected());
  QVERIFY(!rig.link.lost());
  QSignalSpy lost(&rig.link, &DeviceLink::LinkLost);
  QSignalSpy changed(&rig.link, &DeviceLink::ConnectionChanged);

  std::optional<bool> reply;
  // Both waits would last 10 seconds on their own; the test expects them to end within 3 s of the
  // hang-up.
  auto reply_wait = rig.link.RxTimeOut(10, "never sent").then([&](bool got) { reply = got; });
  bool other_woke = false;
  auto other_wait =
      rig.hub.Until([&] { return !rig.link.IsPortConnected(); }, rig.hub.DeadlineSecond(10))
          .then([&](bool woke) { other_woke = woke; });
  // Gives both waits time to start before the link goes; the reply wait must still be pending.
  QTest::qWait(50);
  QVERIFY(!reply);
  monitor.HangUp();

  QTRY_VERIFY_WITH_TIMEOUT(reply.has_value(), 3000);
  QCOMPARE(*reply, false);
  QTRY_VERIFY_WITH_TIMEOUT(other_woke, 3000);
  QVERIFY(!rig.link.replyCapture());
  // The link records that it was lost, with a reason starting "link lost: ".
  QVERIFY(rig.link.lost());
  QVERIFY2(rig.link.lostText().startsWith(QStringLiteral("link lost: ")),
           qPrintable(rig.link.lostText()));
  QVERIFY2(rig.link.lostText().contains(said), qPrintable(rig.link.lostText()));
  // LinkLost fires once, and the last ConnectionChanged reports false.
  QCOMPARE(lost.count(), 1);
  QVERIFY(!changed.isEmpty());
  QCOMPARE(changed.last().first().toBool(), false);
  // A wait started on the lost link ends at once too.
  const auto late = RunTask(rig.link.RxTimeOut(10, "never sent"), 1000);
  QCOMPARE(late, std::optional<bool>(false));
}

void DeviceLinkTest::PortLockedByAnotherProgram_data() {
  QTest::addColumn<bool>("holder_runs");
  QTest::addColumn<QString>("format");
  QTest::addColumn<bool>("opens");
  // A terminal program's lock: the process number alone, right-aligned in ten places.
  QTest::newRow("running program, terminal-style lock") << true << "uucp" << false;
  QTest::newRow("running program, Qt's lock") << true << "qt" << false;
  // Left behind by programs that ended (one naming itself after its number, one from a host
  // name that has since changed): they keep nothing from anyone.
  QTest::newRow("ended program, lock with its name") << false << "named" << true;
  // Locks naming an ended process do not keep the port shut, whatever their format or host name.
  QTest::newRow("ended program, Qt's lock") << false << "qt-old-host" << true;
}

// A port that another program holds says so, with that program's number; a lock left by a
// program that has ended does not keep the port shut.
void DeviceLinkTest::PortLockedByAnotherProgram() {
  QFETCH(bool, holder_runs);
  QFETCH(QString, format);
  QFETCH(bool, opens);
  sim::PtyPort pty;
  QVERIFY(pty.Open());
  const QString port = pty.SlavePath();
  const QString lock_path = QtLockFile(port);
  if (lock_path.isEmpty()) QSKIP("this system keeps no serial port lock files");

  QProcess holder;
  // sleep supplies a real process number; in the ended-program rows it is killed first, so the
  // number names a process that has ended.
  holder.start(QStringLiteral("sleep"), {QStringLiteral("30")});
  QVERIFY(holder.waitForStarted());
  const qint64 pid = holder.processId();
  if (!holder_runs) {
    holder.kill();
    QVERIFY(holder.waitForFinished());
  }
  QByteArray text;
  const QByteArray number = QByteArray::number(pid);
  if (format == "uucp") text = number.rightJustified(10, ' ') + "\n";
  if (format == "named") text = number.rightJustified(10, ' ') + " minicom root\n";
  // Qt's format holds the process number, the program name and the host name, one per line.
  if (format == "qt") text = number + "\nsleep\n" + QSysInfo::machineHostName().toUtf8() + "\n";
  if (format == "qt-old-host") text = number + "\nkymctl\nold-name\n";
  {
    QFile lock(lock_path);
    QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
    lock.write(text);
  }

  Rig rig;
  rig.link.SelectTransport(Transport::kSerial, false);
  rig.link.SetPortName(port);
  const bool opened = RunTask(rig.link.OpenCOM()).value_or(false);
  QFile lock(lock_path);
  // Read before ClosePort, so the file shows what opening did to the lock.
  const QByteArray left = lock.open(QIODevice::ReadOnly) ? lock.readAll() : QByteArray();
  lock.close();
  rig.link.ClosePort();
  holder.kill();
  holder.waitForFinished();
  // Removed only if still the test's own text, so no lock is left for later runs.
  if (left == text) QFile::remove(lock_path);

  QCOMPARE(opened, opens);
  if (opens) {
    // Opening past a stale lock replaces or removes it.
    QVERIFY(left != text);  // the ended program's lock is gone
  } else {
    const QString said =
        QStringLiteral("%1 is in use by another program (PID %2)").arg(port).arg(pid);
    // The refusal message names the port and the holder's process number.
    QCOMPARE(rig.link.serialErrorText(), said);
    QVERIFY(rig.link.serialStatus().Text().contains(said));
    QCOMPARE(left, text);  // a running program's lock is left alone
  }
}

QTEST_GUILESS_MAIN(DeviceLinkTest)
#include "test_device_link.moc"
