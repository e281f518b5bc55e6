/*
 * Runs the real kymctl program as a separate process for its gateway search, set and upload
 * commands, against two simulated boards that sim::GatewayBoards serves on loopback. Net() builds
 * the network options that point each run at the simulator's UDP, TCP and upload ports. init()
 * starts the simulator once and picks a fresh local UDP port before every test. Each test then
 * checks what the program printed, its exit code and, where it matters, what the simulated board
 * holds afterwards. Tests that change a board or arm a fault put it back before asserting, so a
 * failed check does not leak into later tests.
 */
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include "process_run.h"
#include "sim/gateway_boards.h"

// kymctl gateway's command lines are a contract with fleet scripts: run the real program
// against two simulated boards on loopback.
class KymctlGatewayTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void SearchJsonListsEveryField();
  void SearchWithoutBoards();
  void SetChangesTheBoard();
  void SetRefusesBadValuesBeforeSending_data();
  void SetRefusesBadValuesBeforeSending();
  void UploadLeavesTheBoardHoldingTheFile();
  void UploadToBoardThatClosesEarlyFails();

 private:
  QStringList Net() const;

  // Lives as long as the test object, so the boards and their listening sockets are shared by
  // every test function; init() fills it only on the first call.
  sim::GatewayBoards boards_;
  // Chosen again before each test and passed as --local-port, so one run's socket cannot collide
  // with the next.
  quint16 local_port_ = 0;
  // Holds the firmware files written by the upload tests; QTemporaryDir deletes the directory with
  // the test object.
  QTemporaryDir dir_;
};

namespace {

using Run = kym::test::ProcessRun;
using kym::test::RunKymctl;

// Binds to port 0 so the system picks an unused port, then reads that number back. The socket
// closes when probe is destroyed, so the port is not held once this returns.
quint16 FreeUdpPort() {
  QUdpSocket probe;
  probe.bind(QHostAddress::LocalHost, 0);
  return probe.localPort();
}

}  // namespace

// Qt Test calls init() before every test function. The empty check keeps the two boards from being
// added again on later calls.
void KymctlGatewayTest::init() {
  if (boards_.boards().empty()) {
    boards_.AddBoard(QByteArray::fromHex("0008DC000001"));
    boards_.AddBoard(QByteArray::fromHex("0008DC000002"));
    QVERIFY(boards_.Listen());
  }
  local_port_ = FreeUdpPort();
}

// Argument order matters to callers. Index 3 is the --udp-port value, which SearchWithoutBoards
// overwrites to aim the search at a port with no board.
QStringList KymctlGatewayTest::Net() const {
  return {QStringLiteral("--broadcast"),   QStringLiteral("127.0.0.1"),
          QStringLiteral("--udp-port"),    QString::number(boards_.udp_port()),
          QStringLiteral("--local-port"),  QString::number(local_port_),
          QStringLiteral("--tcp-port"),    QString::number(boards_.tcp_port()),
          QStringLiteral("--upload-port"), QString::number(boards_.upload_port())};
}

void KymctlGatewayTest::SearchJsonListsEveryField() {
  // With --json the program prints one array with an object per board found, in MAC order.
  const Run run = RunKymctl(QStringList{"gateway", "search", "--json"} + Net());
  QCOMPARE(run.exit_code, 0);
  const QJsonArray boards = QJsonDocument::fromJson(run.out).array();
  QCOMPARE(boards.size(), 2);
  const QStringList keys{"mac",
                         "mode",
                         "local_ip",
                         "subnet",
                         "gateway",
                         "port",
                         "server_ip",
                         "server_port",
                         "speed",
                         "data_bits",
                         "parity",
                         "stop_bits",
                         "flow",
                         "delimiter_char",
                         "delimiter_size",
                         "delimiter_time",
                         "inactivity_time",
                         "serial_debug",
                         "version",
                         "ip_method",
                         "udp_mode",
                         "connected",
                         "use_dns",
                         "dns_ip",
                         "domain",
                         "serial_config",
                         "serial_code",
                         "pppoe_id",
                         "pppoe_password",
                         "tcp_password_enabled",
                         "tcp_password"};
  // Both lists are sorted before comparing, so the check needs the exact set of fields, in any
  // order, with none extra and none missing.
  QStringList got = boards[0].toObject().keys();
  QStringList want = keys;
  got.sort();
  want.sort();
  QCOMPARE(got, want);
  const QJsonObject first = boards[0].toObject();
  QCOMPARE(first["mac"].toString(), QStringLiteral("00:08:DC:00:00:01"));
  QCOMPARE(boards[1].toObject()["mac"].toString(), QStringLiteral("00:08:DC:00:00:02"));
  QCOMPARE(first["mode"].toString(), QStringLiteral("Client"));
  QCOMPARE(first["speed"].toInt(), 19200);
  QCOMPARE(first["server_port"].toInt(), 8083);
  QCOMPARE(first["inactivity_time"].toInt(), 300);
  QCOMPARE(first["delimiter_char"].toString(), QStringLiteral("0D"));
  QCOMPARE(first["serial_code"].toString(), QStringLiteral("2B2B2B"));
  QCOMPARE(first["version"].toString(), QStringLiteral("3.2"));
  QCOMPARE(first["connected"].toBool(), true);
  QCOMPARE(first["serial_debug"].toBool(), false);
  QCOMPARE(first["domain"].toString(), QStringLiteral("gateway.example"));
  // Passwords are hidden unless asked for.
  QCOMPARE(first["pppoe_password"].toString(), QStringLiteral("********"));
  QCOMPARE(first["tcp_password"].toString(), QStringLiteral("********"));
  QCOMPARE(first["pppoe_id"].toString(), QStringLiteral("pppuser"));
  // Searches the raw output and not just the two fields, so a secret printed anywhere else also
  // fails the test.
  QVERIFY(!run.out.contains("ppppass"));
  QVERIFY(!run.out.contains("secret"));
  // --show-secrets is the only switch shown that makes the real passwords appear.
  const Run shown = RunKymctl(QStringList{"gateway", "search", "--json", "--show-secrets"} + Net());
  QCOMPARE(shown.exit_code, 0);
  const QJsonObject revealed = QJsonDocument::fromJson(shown.out).array()[0].toObject();
  QCOMPARE(revealed["pppoe_password"].toString(), QStringLiteral("ppppass"));
  QCOMPARE(revealed["tcp_password"].toString(), QStringLiteral("secret"));

  const Run plain = RunKymctl(QStringList{"gateway", "search"} + Net());
  QCOMPARE(plain.exit_code, 0);
  // The plain form is one tab-separated line per board: MAC, address, version, mode and connection
  // state.
  QCOMPARE(plain.out, QByteArray("00:08:DC:00:00:01\t127.0.0.1\t3.2\tClient\tConnected\n"
                                 "00:08:DC:00:00:02\t127.0.0.1\t3.2\tClient\tConnected\n"));
}

void KymctlGatewayTest::SearchWithoutBoards() {
  // A port where no board listens.
  QStringList net = Net();
  // Replaces only the UDP port, so the search goes to a freshly bound port where nothing answers.
  net[3] = QString::number(FreeUdpPort());
  const Run run = RunKymctl(QStringList{"gateway", "search"} + net);
  // An empty search is an error: exit code 1, a message on stderr and nothing on stdout.
  QCOMPARE(run.exit_code, 1);
  QVERIFY2(run.err.contains("No search result"), run.err.constData());
  QVERIFY(run.out.isEmpty());
}

void KymctlGatewayTest::SetChangesTheBoard() {
  // Several key=value pairs go to one board, chosen by its MAC.
  const Run run = RunKymctl(QStringList{"gateway", "set", "00:08:DC:00:00:02", "local_ip=10.1.2.3",
                                        "speed=9600", "mode=Server", "serial_code=0A0B0C"} +
                            Net());
  QCOMPARE(run.exit_code, 0);
  QCOMPARE(run.out, QByteArray("Complete setting\n"));
  const QByteArray record = boards_.FindBoard(QByteArray::fromHex("0008DC000002"))->record;
  QCOMPARE(record.mid(7, 4), QByteArray::fromHex("0A010203"));
  QCOMPARE(record.mid(27, 1), QByteArray::fromHex("F4"));
  QCOMPARE(record.mid(6, 1), QByteArray::fromHex("02"));
  QCOMPARE(record.mid(83, 3), QByteArray::fromHex("0A0B0C"));
  // The other board is untouched.
  QCOMPARE(boards_.FindBoard(QByteArray::fromHex("0008DC000001"))->record.mid(7, 4),
           QByteArray::fromHex("7F000001"));
  // Put it back for the other cases.
  boards_.FindBoard(QByteArray::fromHex("0008DC000002"))->record =
      sim::SampleBoardRecord(QByteArray::fromHex("0008DC000002"));

  auto& board = *boards_.FindBoard(QByteArray::fromHex("0008DC000001"));
  // Makes board 1 answer a set with a record carrying another MAC, which kymctl must count as a
  // failure.
  board.set_reply = sim::GatewayBoard::SetReply::kOtherMac;
  const Run other =
      RunKymctl(QStringList{"gateway", "set", "00:08:DC:00:00:01", "port=5001"} + Net());
  // Restored before the checks, so a failed QCOMPARE cannot leave the board answering wrongly for
  // later tests.
  board.set_reply = sim::GatewayBoard::SetReply::kRecord;
  QCOMPARE(other.exit_code, 1);
  QCOMPARE(other.out, QByteArray("Fail to set\n"));
}

void KymctlGatewayTest::SetRefusesBadValuesBeforeSending_data() {
  QTest::addColumn<QString>("pair");
  QTest::addColumn<int>("exit_code");
  QTest::addColumn<QByteArray>("message");
  // Malformed values on a known key give exit code 1. An unknown key or a mode outside the allowed
  // names gives exit code 2.
  QTest::newRow("three numbers") << "local_ip=10.1.2" << 1 << QByteArray("Invalid IP Address.");
  QTest::newRow("letter") << "gateway=1.b.3.4" << 1 << QByteArray("Invalid parameter value.");
  QTest::newRow("unknown key") << "colour=red" << 2 << QByteArray("unknown key colour");
  QTest::newRow("bad mode") << "mode=Peer" << 2 << QByteArray("Invalid parameter value.");
}

void KymctlGatewayTest::SetRefusesBadValuesBeforeSending() {
  QFETCH(QString, pair);
  QFETCH(int, exit_code);
  QFETCH(QByteArray, message);
  // Requests made by earlier tests are skipped; only this run's requests are checked.
  const qsizetype before = boards_.requests().size();
  const Run run = RunKymctl(QStringList{"gateway", "set", "00:08:DC:00:00:01", pair} + Net());
  QCOMPARE(run.exit_code, exit_code);
  QVERIFY2(run.err.contains(message), run.err.constData());
  // A refused value may still lead to a FIND search, but no other request may reach the board.
  for (qsizetype i = before; i < boards_.requests().size(); ++i) {
    QCOMPARE(boards_.requests()[i], QByteArray("FIND"));
  }
}

void KymctlGatewayTest::UploadLeavesTheBoardHoldingTheFile() {
  // 70000 bytes, large enough that the upload needs many writes.
  QByteArray firmware(70000, '\0');
  // Fills a varying pattern so bytes that are dropped or reordered show up: i=0 gives 0, i=1 gives
  // 13>>3=1, i=2 gives 26>>3=3.
  for (int i = 0; i < firmware.size(); ++i) firmware[i] = char((i * 13) >> 3);
  const QString path = dir_.filePath(QStringLiteral("fw.bin"));
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(firmware);
  file.close();
  const Run run = RunKymctl(QStringList{"gateway", "upload", "00:08:DC:00:00:01", path} + Net());
  QCOMPARE(run.exit_code, 0);
  QCOMPARE(run.out, QByteArray("Complete uploading\n"));
  // Progress goes to stderr and must report every byte of the file as sent.
  QVERIFY(run.err.contains("70000 of 70000 bytes"));
  const sim::GatewayBoard* board = boards_.FindBoard(QByteArray::fromHex("0008DC000001"));
  // Polls because the simulated board can finish handling the stream after the program has already
  // exited.
  QTRY_VERIFY(board->upload_done);
  QCOMPARE(board->Firmware(), firmware);

  const QString missing = dir_.filePath(QStringLiteral("none.bin"));
  const Run none =
      RunKymctl(QStringList{"gateway", "upload", "00:08:DC:00:00:01", missing} + Net());
  QCOMPARE(none.exit_code, 1);
  // A path that does not exist fails with exit code 1 and names the path.
  QVERIFY(none.err.contains(("No existing " + missing).toLocal8Bit()));
}

// Every byte handed to the system is not every byte the board took: a board that reads a
// little and closes has not got the firmware.
void KymctlGatewayTest::UploadToBoardThatClosesEarlyFails() {
  const QString path = dir_.filePath(QStringLiteral("fw70k.bin"));
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  // resize fills the new 70000 bytes with zeros; the contents do not matter here, only the size.
  QVERIFY(file.resize(70000));
  file.close();
  // A small receive buffer keeps most of the file from sitting unread in socket buffers, so the
  // early close is seen while kymctl is still sending.
  boards_.SetUploadReceiveBuffer(4096);
  sim::GatewayBoard& board = *boards_.FindBoard(QByteArray::fromHex("0008DC000002"));
  board.upload_fault = sim::GatewayBoard::UploadFault::kCloseEarly;
  // The board takes 1000 bytes and then closes.
  board.fault_after = 1000;
  const Run run = RunKymctl(QStringList{"gateway", "upload", "00:08:DC:00:00:02", path} + Net());
  // Cleared before the checks so a failure cannot leave board 2 faulty for other tests.
  board.upload_fault = sim::GatewayBoard::UploadFault::kNone;
  QCOMPARE(run.exit_code, 1);
  QCOMPARE(run.out, QByteArray("Fail to upload\n"));
  QVERIFY2(run.err.contains("closed the connection after taking"), run.err.constData());
  // Confirms the board really stopped at 1000 bytes, so the failure message reflects what was
  // taken.
  QCOMPARE(board.upload_stream.size(), 1000);
}

QTEST_GUILESS_MAIN(KymctlGatewayTest)
#include "test_kymctl_gateway.moc"
