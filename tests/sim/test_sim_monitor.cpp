// The simulated monitor's link end: pty, TCP both ways, scripted replies, faults, kym-sim.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "sim/monitor.h"

namespace {

// Reads everything a peer sends us, so a test can wait for a text.
class Collector : public QObject {
 public:
  explicit Collector(QIODevice* device) {
    QObject::connect(device, &QIODevice::readyRead, this, [this, device] {
      const QByteArray chunk = device->readAll();
      chunks.append({clock.elapsed(), chunk});
      bytes += chunk;
    });
    clock.start();
  }
  QByteArray bytes;
  QList<QPair<qint64, QByteArray>> chunks;
  QElapsedTimer clock;
};

bool OpenSerial(QSerialPort& port, const QString& path) {
  port.setPortName(path);
  port.setBaudRate(19200);
  return port.open(QIODevice::ReadWrite);
}

}  // namespace

class TestSimMonitor : public QObject {
  Q_OBJECT
 private slots:
  void PtyRoundTrip();
  void PtyHangUpAndComeBack();
  void TcpServerBothWays();
  void TcpServerNewPeerReplacesOld();
  void TcpServerHangUpAndComeBack();
  void TcpClientBothWaysAndReconnect();
  void TcpClientRefusesRemoteHost();
  void ScriptedReplyAcrossPiecesWithDelay();
  void SilentRecordsButDoesNotAnswer();
  void SendInPiecesKeepsGaps();
  void ReceivedChunksCarryArrivalTimes();
  void ProgramServesTcpAndStopsOnSignal();
  void ProgramRefusesRemoteClient();
};

// The round trip runs over the pty in raw form, so bytes a terminal might alter arrive as sent in
// both directions.
void TestSimMonitor::PtyRoundTrip() {
  sim::Monitor monitor;
  // An empty path means the pty could not be set up, and LastError then says why.
  const QString path = monitor.ServePty();
  QVERIFY2(!path.isEmpty(), qPrintable(monitor.LastError()));
  QSerialPort port;
  QVERIFY(OpenSerial(port, path));
  Collector tool(&port);

  // Bytes that a cooked terminal would change (CR, ^C, 0xFF) must pass untouched.
  const QByteArray to_monitor("^^^RQS\r\n\x03\xff\x00", 10);
  port.write(to_monitor);
  // QTRY_COMPARE keeps the event loop running until the monitor's record of received bytes matches
  // or the timeout passes, so data that arrives in several reads still passes.
  QTRY_COMPARE(monitor.ReceivedBytes(), to_monitor);

  // The length is given because the data holds a NUL. Built from the literal alone, it would stop
  // after the line end, at five bytes.
  const QByteArray to_tool("\xfe\xff\x05\r\n\x00\x11", 7);
  monitor.Send(to_tool);
  QTRY_COMPARE(tool.bytes, to_tool);
  // SentBytes is the monitor's own record of what it wrote, checked once the tool has received it.
  QCOMPARE(monitor.SentBytes(), to_tool);
}

void TestSimMonitor::PtyHangUpAndComeBack() {
  QTemporaryDir dir;
  const QString link = dir.filePath("kym0");
  sim::Monitor monitor;
  // Given a path, ServePty also makes that path a symlink to the pty it returns, so the tool can
  // open a fixed name.
  const QString first = monitor.ServePty(link);
  QVERIFY(!first.isEmpty());
  QCOMPARE(QFileInfo(link).symLinkTarget(), first);

  QSerialPort port;
  QVERIFY(OpenSerial(port, link));
  // Qt reports the lost line as a read error (again and again until the port is closed).
  QSerialPort::SerialPortError seen = QSerialPort::NoError;
  // Only the first real error is kept. The close is queued so that it runs after the port's own
  // signal emission returns, and the close ends the repeated reports.
  connect(&port, &QSerialPort::errorOccurred, &port, [&](QSerialPort::SerialPortError e) {
    if (e == QSerialPort::NoError || seen != QSerialPort::NoError) return;
    seen = e;
    QMetaObject::invokeMethod(&port, &QSerialPort::close, Qt::QueuedConnection);
  });
  monitor.HangUp();
  QVERIFY(!monitor.IsConnected());
  QTRY_VERIFY(seen == QSerialPort::ReadError || seen == QSerialPort::ResourceError);
  QTRY_VERIFY(!port.isOpen());

  // ComeBack opens a new pty and points the link at it, so reopening the same link reaches the
  // monitor again.
  QVERIFY(monitor.ComeBack());
  QCOMPARE(QFileInfo(link).symLinkTarget(), monitor.PtyPath());
  QSerialPort again;
  QVERIFY(OpenSerial(again, link));
  again.write("back");
  QTRY_COMPARE(monitor.ReceivedBytes(), QByteArray("back"));
}

void TestSimMonitor::TcpServerBothWays() {
  sim::Monitor monitor;
  // Port 0 lets the system pick a free port, and TcpPort reports the one chosen.
  QVERIFY(monitor.ListenTcp(0));
  QVERIFY(monitor.TcpPort() != 0);
  QSignalSpy connected(&monitor, &sim::Monitor::PeerConnected);
  QTcpSocket tool;
  Collector got(&tool);
  tool.connectToHost(QHostAddress::LocalHost, monitor.TcpPort());
  QTRY_COMPARE(connected.count(), 1);
  tool.write("^^^SYS_ON");
  QTRY_COMPARE(monitor.ReceivedBytes(), QByteArray("^^^SYS_ON"));
  monitor.Send("reply\r\n");
  QTRY_COMPARE(got.bytes, QByteArray("reply\r\n"));
}

void TestSimMonitor::TcpServerNewPeerReplacesOld() {
  sim::Monitor monitor;
  QVERIFY(monitor.ListenTcp(0));
  QSignalSpy connected(&monitor, &sim::Monitor::PeerConnected);
  QTcpSocket first;
  first.connectToHost(QHostAddress::LocalHost, monitor.TcpPort());
  QTRY_COMPARE(connected.count(), 1);
  QSignalSpy first_gone(&first, &QTcpSocket::disconnected);
  QTcpSocket second;
  Collector got(&second);
  // A second connection makes the monitor drop the first peer, and Send then reaches only the
  // newest peer.
  second.connectToHost(QHostAddress::LocalHost, monitor.TcpPort());
  QTRY_COMPARE(connected.count(), 2);
  QTRY_COMPARE(first_gone.count(), 1);
  monitor.Send("to second");
  QTRY_COMPARE(got.bytes, QByteArray("to second"));
}

void TestSimMonitor::TcpServerHangUpAndComeBack() {
  sim::Monitor monitor;
  QVERIFY(monitor.ListenTcp(0));
  const quint16 port = monitor.TcpPort();
  QTcpSocket tool;
  tool.connectToHost(QHostAddress::LocalHost, port);
  // The socket's own connect is not enough, because the monitor accepts on the event loop, so its
  // side is waited for separately.
  QVERIFY(tool.waitForConnected(3000));
  QTRY_VERIFY(monitor.IsConnected());
  QSignalSpy gone(&tool, &QTcpSocket::disconnected);
  monitor.HangUp();
  QTRY_COMPARE(gone.count(), 1);

  // After HangUp, ComeBack listens again on the very same port.
  QVERIFY(monitor.ComeBack());
  QCOMPARE(monitor.TcpPort(), port);
  QTcpSocket again;
  again.connectToHost(QHostAddress::LocalHost, port);
  QTRY_VERIFY(monitor.IsConnected());
  again.write("x");
  QTRY_COMPARE(monitor.ReceivedBytes(), QByteArray("x"));
}

void TestSimMonitor::TcpClientBothWaysAndReconnect() {
  QTcpServer tool;
  QVERIFY(tool.listen(QHostAddress::LocalHost, 0));
  sim::Monitor monitor;
  // Here the monitor is the client. With the third argument true, it dials the tool again after
  // the tool drops it, as the second half shows.
  QVERIFY(monitor.ConnectTcp("127.0.0.1", tool.serverPort(), true));
  QTRY_VERIFY(tool.hasPendingConnections());
  QTcpSocket* peer = tool.nextPendingConnection();
  Collector got(peer);
  QTRY_VERIFY(monitor.IsConnected());
  monitor.Send("from monitor");
  QTRY_COMPARE(got.bytes, QByteArray("from monitor"));
  peer->write("from tool");
  QTRY_COMPARE(monitor.ReceivedBytes(), QByteArray("from tool"));

  // The tool drops the module; the module dials in again by itself.
  QSignalSpy lost(&monitor, &sim::Monitor::PeerDisconnected);
  peer->abort();
  QTRY_COMPARE(lost.count(), 1);
  QTRY_VERIFY(tool.hasPendingConnections());
  QTcpSocket* second = tool.nextPendingConnection();
  QTRY_VERIFY(monitor.IsConnected());

  // A deliberate hang-up stays down until ComeBack().
  QSignalSpy second_gone(second, &QTcpSocket::disconnected);
  monitor.HangUp();
  QTRY_COMPARE(second_gone.count(), 1);
  // Three reconnect intervals pass with no new connection, which shows that the hang-up stopped
  // the automatic redial. ComeBack then dials again.
  QVERIFY(!tool.waitForNewConnection(3 * sim::Monitor::kReconnectIntervalMs));
  QVERIFY(monitor.ComeBack());
  QTRY_VERIFY(tool.hasPendingConnections());
}

void TestSimMonitor::TcpClientRefusesRemoteHost() {
  sim::Monitor monitor;
  // ConnectTcp returns false at once for this address and for a name that cannot resolve.
  // LastError names the address, and mode stays kNone.
  QVERIFY(!monitor.ConnectTcp("192.0.2.7", 8082));
  QVERIFY(monitor.LastError().contains("192.0.2.7"));
  QCOMPARE(monitor.mode(), sim::Monitor::Mode::kNone);
  QVERIFY(!monitor.ConnectTcp("example.invalid", 8082));
  QCOMPARE(monitor.mode(), sim::Monitor::Mode::kNone);
}

void TestSimMonitor::ScriptedReplyAcrossPiecesWithDelay() {
  sim::Monitor monitor;
  QVERIFY(monitor.ListenTcp(0));
  monitor.AddReply("^^^RQSSRN", "00012345\r\n", 150);
  QTcpSocket tool;
  Collector got(&tool);
  tool.connectToHost(QHostAddress::LocalHost, monitor.TcpPort());
  QTRY_VERIFY(monitor.IsConnected());

  tool.write("^^^");
  QTRY_COMPARE(monitor.ReceivedBytes(), QByteArray("^^^"));
  QElapsedTimer since_trigger;
  // The rest of the trigger comes 100 ms later in a separate write, so the match must span two
  // reads. The timer starts at that write, so the 150 ms delay is measured from the bytes that
  // completed the trigger.
  QTimer::singleShot(100, &tool, [&] {
    tool.write("RQSSRN");
    since_trigger.start();
  });
  QTRY_COMPARE(got.bytes, QByteArray("00012345\r\n"));
  QVERIFY(since_trigger.elapsed() >= 150);

  // The match consumed the trigger: a second answer needs a second request.
  tool.write("RQS");
  QTRY_COMPARE(monitor.ReceivedBytes(), QByteArray("^^^RQSSRNRQS"));
  tool.write("SRN^^^RQSSRN");
  QTRY_COMPARE(got.bytes, QByteArray("00012345\r\n00012345\r\n"));
}

void TestSimMonitor::SilentRecordsButDoesNotAnswer() {
  sim::Monitor monitor;
  QVERIFY(monitor.ListenTcp(0));
  monitor.AddReply("ping", "pong");
  QTcpSocket tool;
  Collector got(&tool);
  tool.connectToHost(QHostAddress::LocalHost, monitor.TcpPort());
  QTRY_VERIFY(monitor.IsConnected());

  // While silent, input is still recorded, but the scripted answer is not sent and nothing is
  // added to SentBytes.
  monitor.SetSilent(true);
  tool.write("ping");
  QTRY_COMPARE(monitor.ReceivedBytes(), QByteArray("ping"));
  monitor.SetSilent(false);
  tool.write("ping");
  QTRY_COMPARE(got.bytes, QByteArray("pong"));
  QCOMPARE(monitor.SentBytes(), QByteArray("pong"));

  // A delay set for all answers holds them back; a silence that starts meanwhile drops them.
  monitor.SetDelay(100);
  tool.write("ping");
  QTRY_COMPARE(monitor.ReceivedBytes(), QByteArray("pingpingping"));
  monitor.SetSilent(true);
  monitor.SetSilent(false);
  monitor.SetDelay(0);
  tool.write("ping");
  QTRY_COMPARE(got.bytes, QByteArray("pongpong"));
}

void TestSimMonitor::SendInPiecesKeepsGaps() {
  sim::Monitor monitor;
  QVERIFY(monitor.ListenTcp(0));
  QTcpSocket tool;
  Collector got(&tool);
  tool.connectToHost(QHostAddress::LocalHost, monitor.TcpPort());
  QTRY_VERIFY(monitor.IsConnected());

  // Ten bytes in pieces of four go out as AAAA, BBBB and CC, 120 ms apart. The D sent right after
  // joins the last piece and arrives as CCD.
  monitor.SendInPieces("AAAABBBBCC", 4, 120);
  monitor.Send("D");  // queued behind the pieces, never in between
  QTRY_COMPARE(got.bytes, QByteArray("AAAABBBBCCD"));
  QCOMPARE(got.chunks.size(), 3);
  QCOMPARE(got.chunks[0].second, QByteArray("AAAA"));
  QCOMPARE(got.chunks[1].second, QByteArray("BBBB"));
  QCOMPARE(got.chunks[2].second, QByteArray("CCD"));
  // The gap check allows 20 ms less than the 120 ms spacing.
  QVERIFY(got.chunks[1].first - got.chunks[0].first >= 100);
  QVERIFY(got.chunks[2].first - got.chunks[1].first >= 100);
}

void TestSimMonitor::ReceivedChunksCarryArrivalTimes() {
  sim::Monitor monitor;
  const QString path = monitor.ServePty();
  QSerialPort port;
  QVERIFY(OpenSerial(port, path));
  QSignalSpy arrivals(&monitor, &sim::Monitor::BytesReceived);
  port.write("^^^");
  // Waiting for the first arrival before the second write keeps the two writes in separate records
  // rather than one merged read.
  QVERIFY(arrivals.wait());
  QTimer::singleShot(200, &port, [&] { port.write("SYS"); });
  QTRY_COMPARE(monitor.Received().size(), 2);
  const auto& got = monitor.Received();
  QCOMPARE(got[0].bytes, QByteArray("^^^"));
  QCOMPARE(got[1].bytes, QByteArray("SYS"));
  // The 200 ms pause must show as at least 190 ms between the elapsed_ms values, and the at
  // timestamps must not go backwards.
  QVERIFY(got[1].elapsed_ms - got[0].elapsed_ms >= 190);
  QVERIFY(got[0].at <= got[1].at);
}

void TestSimMonitor::ProgramServesTcpAndStopsOnSignal() {
  QProcess sim;
  // KYM_SIM_PATH comes from the build. With port 0, the program picks a port and prints it as its
  // first output line.
  sim.start(KYM_SIM_PATH, {"--tcp-server", "0"});
  QVERIFY(sim.waitForStarted());
  QTRY_VERIFY(sim.canReadLine());
  const quint16 port = quint16(sim.readLine().trimmed().toUInt());
  QVERIFY(port != 0);

  QTcpSocket tool;
  Collector got(&tool);
  tool.connectToHost(QHostAddress::LocalHost, port);
  QVERIFY(tool.waitForConnected(3000));
  tool.write("^^^RQSSRN");
  // Only the shape of the answer is checked: it must end in CR LF and must not be blank.
  QTRY_VERIFY(got.bytes.endsWith("\r\n"));
  QVERIFY(!got.bytes.trimmed().isEmpty());

  // terminate asks the program to stop, and it must then end normally with code 0.
  sim.terminate();
  QVERIFY(sim.waitForFinished(5000));
  QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
  QCOMPARE(sim.exitCode(), 0);
}

void TestSimMonitor::ProgramRefusesRemoteClient() {
  QProcess sim;
  // Asked to dial this address, the program ends by itself with a nonzero code and names the
  // address on stderr.
  sim.start(KYM_SIM_PATH, {"--tcp-client", "198.51.100.4:8082"});
  QVERIFY(sim.waitForFinished(5000));
  QVERIFY(sim.exitCode() != 0);
  QVERIFY(sim.readAllStandardError().contains("198.51.100.4"));
}

QTEST_GUILESS_MAIN(TestSimMonitor)
#include "test_sim_monitor.moc"
