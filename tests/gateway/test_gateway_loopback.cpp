/*
 * Runs the gateway controller against simulated boards over real loopback sockets: searching over
 * UDP or a direct TCP link, writing settings and uploading firmware. init builds a WaitHub on the
 * system clock, two simulated boards listening on free ports, a controller bound to those ports
 * and a GatewayProgress on top of the controller; cleanup tears them down in reverse. Most tests
 * start an operation on the controller and then call RunProgress, which shows the progress window
 * and waits for its Ended text. Board fields such as set_reply, upload_fault and read_limit script
 * how the simulated boards answer, and their request log shows what the controller sent.
 */
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/clock.h"
#include "core/waits.h"
#include "gateway/board_fields.h"
#include "gateway/gateway_controller.h"
#include "gateway/gateway_progress.h"
#include "run_task.h"
#include "sim/gateway_boards.h"

using kym::gateway::GatewayController;
using kym::gateway::GatewayEndpoints;
using kym::gateway::GatewayProgress;

// Search, set and upload over real loopback sockets against the simulated boards.
class GatewayLoopbackTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void SearchListsEachMacOnce();
  void SearchWithoutAnswerEndsAfterOneSecond();
  void DirectSearchOverTcp();
  void SetConfirmedOnlyBySameMac_data();
  void SetConfirmedOnlyBySameMac();
  void FailedCheckSendsNothing();
  void Upload_data();
  void Upload();
  void UploadFailsWhenBoardGoesAway_data();
  void UploadFailsWhenBoardGoesAway();
  void UploadRefusals();
  void DirectConnectionThatNeverComesUpFails();

 private:
  // Runs the progress window's operation to its result text; "OK" pressed.
  QString RunProgress();
  void Search();

  // Holds the firmware files written by the upload tests.
  QTemporaryDir dir_;
  kym::SystemClock clock_;
  std::unique_ptr<kym::WaitHub> hub_;
  // The boards are owned here so a test can drop them and leave nothing listening.
  std::unique_ptr<sim::GatewayBoards> boards_;
  std::unique_ptr<GatewayController> controller_;
  std::unique_ptr<GatewayProgress> progress_;
};

namespace {

// Two fixed MACs; the tests expect search results in this order and select the second by its text.
const QByteArray kMac1 = QByteArray::fromHex("0008DC000001");
const QByteArray kMac2 = QByteArray::fromHex("0008DC000002");

}  // namespace

void GatewayLoopbackTest::init() {
  hub_ = std::make_unique<kym::WaitHub>(clock_);
  boards_ = std::make_unique<sim::GatewayBoards>();
  boards_->AddBoard(kMac1);
  boards_->AddBoard(kMac2);
  QVERIFY(boards_->Listen());
  GatewayEndpoints endpoints;
  endpoints.broadcast = QStringLiteral("127.0.0.1");
  endpoints.udp_port = boards_->udp_port();
  // Port 0 lets the system pick a free local port.
  endpoints.local_port = 0;
  endpoints.tcp_port = boards_->tcp_port();
  endpoints.upload_port = boards_->upload_port();
  controller_ = std::make_unique<GatewayController>(endpoints, *hub_);
  // Bind returns an empty string on success, otherwise the error text.
  QCOMPARE(controller_->Bind(), QString());
  progress_ = std::make_unique<GatewayProgress>(*controller_);
}

void GatewayLoopbackTest::cleanup() {
  // The progress window was built on *controller_ and the controller on *hub_, so they go before
  // what they refer to; the hub is shut down before it is freed.
  progress_.reset();
  controller_.reset();
  boards_.reset();
  hub_->ShutDown();
  hub_.reset();
}

QString GatewayLoopbackTest::RunProgress() {
  QSignalSpy ended(progress_.get(), &GatewayProgress::Ended);
  progress_->ShowMsg();
  // Ended may already have fired inside ShowMsg, so the spy is checked before waiting up to 15 s;
  // a timeout returns "(no end)" so the comparison fails with readable text.
  if (ended.isEmpty() && !ended.wait(15000)) return QStringLiteral("(no end)");
  const QString text = ended.first().first().toString();
  // Pressing OK after reading the text closes the window before the next operation.
  progress_->Ok();
  return text;
}

void GatewayLoopbackTest::Search() {
  controller_->StartSearch();
  QCOMPARE(RunProgress(), QStringLiteral("Complete searching"));
  QCOMPARE(controller_->state(), 0);
}

void GatewayLoopbackTest::SearchListsEachMacOnce() {
  // Duplicate, short and foreign answers are all sent, yet each MAC must appear once and only one
  // FIND request may go out.
  boards_->answer_twice = true;
  boards_->send_short = true;
  boards_->send_foreign = true;
  QSignalSpy added(controller_.get(), &GatewayController::BoardAdded);
  Search();
  QCOMPARE(controller_->boards().size(), 2);
  QCOMPARE(added.size(), 2);
  QCOMPARE(controller_->boards().at(0).MacText(), QStringLiteral("00:08:DC:00:00:01"));
  QCOMPARE(controller_->boards().at(1).MacText(), QStringLiteral("00:08:DC:00:00:02"));
  // The first row is selected and shown.
  QVERIFY(controller_->HasSelection());
  QCOMPARE(controller_->working().MacText(), QStringLiteral("00:08:DC:00:00:01"));
  QCOMPARE(boards_->requests(), QList<QByteArray>{"FIND"});
}

void GatewayLoopbackTest::SearchWithoutAnswerEndsAfterOneSecond() {
  // With no boards left, nothing answers the search.
  boards_->boards().clear();
  QElapsedTimer timer;
  timer.start();
  controller_->StartSearch();
  QCOMPARE(RunProgress(), QStringLiteral("No search result"));
  // The window of 900 to 3000 ms allows for timer slack around the one-second search time.
  QVERIFY2(timer.elapsed() >= 900 && timer.elapsed() < 3000,
           qPrintable(QString::number(timer.elapsed())));
}

void GatewayLoopbackTest::DirectSearchOverTcp() {
  // In direct mode the search goes over TCP to one address, so only one board is listed.
  controller_->SetDirect(true, QStringLiteral("127.0.0.1"));
  Search();
  QCOMPARE(controller_->boards().size(), 1);
  controller_->CloseDirect();
}

void GatewayLoopbackTest::SetConfirmedOnlyBySameMac_data() {
  QTest::addColumn<int>("reply");
  QTest::addColumn<bool>("direct");
  QTest::addColumn<QString>("result");
  // The reply kind is passed as an int and cast back to SetReply in the test.
  QTest::newRow("same MAC") << int(sim::GatewayBoard::SetReply::kRecord) << false
                            << "Complete setting";
  QTest::newRow("same MAC, direct")
      << int(sim::GatewayBoard::SetReply::kRecord) << true << "Complete setting";
  QTest::newRow("other MAC") << int(sim::GatewayBoard::SetReply::kOtherMac) << false
                             << "Fail to set";
  QTest::newRow("no answer") << int(sim::GatewayBoard::SetReply::kNone) << false << "Fail to set";
}

void GatewayLoopbackTest::SetConfirmedOnlyBySameMac() {
  QFETCH(int, reply);
  QFETCH(bool, direct);
  QFETCH(QString, result);
  for (auto& board : boards_->boards()) board.set_reply = sim::GatewayBoard::SetReply(reply);
  controller_->SetDirect(direct, QStringLiteral("127.0.0.1"));
  Search();
  kym::gateway::BoardFields fields = kym::gateway::ShowRecord(controller_->working());
  fields.local_ip = QStringLiteral("10.1.2.3");
  // An empty return means the fields passed their checks and the set request went out; state then
  // reads 2.
  QCOMPARE(controller_->StartSet(fields), QString());
  QCOMPARE(controller_->state(), 2);
  QCOMPARE(RunProgress(), result);
  // Whatever it answered, the board itself took the new address.
  QCOMPARE(boards_->FindBoard(kMac1)->record.mid(7, 4), QByteArray::fromHex("0A010203"));
  QCOMPARE(boards_->requests().last().left(4), QByteArray("SETT"));
  // 163 bytes is the four-byte "SETT" tag plus the 159-byte record.
  QCOMPARE(boards_->requests().last().size(), 163);
  controller_->CloseDirect();
}

void GatewayLoopbackTest::FailedCheckSendsNothing() {
  Search();
  kym::gateway::BoardFields fields = kym::gateway::ShowRecord(controller_->working());
  fields.gateway = QStringLiteral("1.2.3");
  // The gateway has only three numbers, so StartSet refuses it and the state stays 0.
  QCOMPARE(controller_->StartSet(fields), QStringLiteral("Invalid Gateway Address."));
  QCOMPARE(controller_->state(), 0);
  // The short wait gives any stray request time to reach the boards before the log is checked.
  QTest::qWait(50);
  QCOMPARE(boards_->requests(), QList<QByteArray>{"FIND"});
}

void GatewayLoopbackTest::Upload_data() {
  QTest::addColumn<int>("size");
  QTest::addColumn<QByteArray>("header");
  QTest::addColumn<int>("pieces");
  // 70000 is 0x11170, sent as a four-byte big-endian length; with 1024-byte pieces 68 cover 69632
  // bytes, so a 69th carries the rest.
  QTest::newRow("70 000 bytes") << 70000 << QByteArray::fromHex("00011170") << 69;
  QTest::newRow("empty") << 0 << QByteArray::fromHex("00000000") << 0;
  QTest::newRow("one piece exactly") << 1024 << QByteArray::fromHex("00000400") << 1;
}

void GatewayLoopbackTest::Upload() {
  QFETCH(int, size);
  QFETCH(QByteArray, header);
  QFETCH(int, pieces);
  QByteArray firmware(size, '\0');
  // The i / 256 term changes each 256-byte run, so a piece that is lost, repeated or misplaced
  // alters the bytes the board receives.
  for (int i = 0; i < size; ++i) firmware[i] = char((i * 7 + i / 256) & 0xFF);
  const QString path = dir_.filePath(QStringLiteral("fw.bin"));
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(firmware);
  file.close();

  Search();
  controller_->Select(QStringLiteral("00:08:DC:00:00:02"));
  const auto error = kym::test::RunTask(controller_->StartUpload(path));
  QCOMPARE(error, QString());
  QCOMPARE(controller_->state(), 4);
  QCOMPARE(controller_->upload_host(), QStringLiteral("127.0.0.1"));
  // The upload is announced with "FIRS" followed by the chosen board's six-byte MAC, which must be
  // the second board.
  QTRY_COMPARE(boards_->requests().last().left(10), QByteArray("FIRS") + kMac2);
  const QString result = RunProgress();
  QCOMPARE(progress_->failure_reason(), QString());
  QCOMPARE(result, QStringLiteral("Complete uploading"));
  QCOMPARE(progress_->pieces_sent(), pieces);
  const sim::GatewayBoard* board = boards_->FindBoard(kMac2);
  QTRY_VERIFY(board->upload_done);
  // The first four bytes of the stream are the length header, and the firmware follows it.
  QCOMPARE(board->upload_stream.left(4), header);
  QCOMPARE(board->Firmware(), firmware);
  QVERIFY(board->upload_length_ok);
}

void GatewayLoopbackTest::UploadFailsWhenBoardGoesAway_data() {
  QTest::addColumn<int>("fault");
  QTest::addColumn<qint64>("fault_after");
  QTest::addColumn<qint64>("read_limit");
  QTest::addColumn<qint64>("size");
  QTest::addColumn<QString>("reason");
  using Fault = sim::GatewayBoard::UploadFault;
  // 48 MiB is far larger than any socket buffer, so the sender cannot hand over all of it before
  // the fault.
  constexpr qint64 kBig = 48 * 1024 * 1024;
  // Far more than any socket buffer holds, so the board goes before every byte left.
  QTest::newRow("reset mid-way, 48 MiB")
      << int(Fault::kReset) << qint64(100000) << qint64(-1) << kBig << "after taking";
  QTest::newRow("closed mid-way, 48 MiB")
      << int(Fault::kCloseEarly) << qint64(100000) << qint64(-1) << kBig << "after taking";
  // Small enough to sit whole in this side's socket buffer: handed over is not taken.
  QTest::newRow("closed after 1 000 of 70 000 bytes")
      << int(Fault::kCloseEarly) << qint64(1000) << qint64(-1) << qint64(70000)
      << "closed the connection after taking";
  QTest::newRow("reset after 1 000 of 70 000 bytes")
      << int(Fault::kReset) << qint64(1000) << qint64(-1) << qint64(70000) << "after taking";
  QTest::newRow("stops reading after 1 000 bytes")
      << int(Fault::kNone) << qint64(0) << qint64(1000) << qint64(70000) << "stopped reading";
  QTest::newRow("never reads") << int(Fault::kNone) << qint64(0) << qint64(0) << qint64(70000)
                               << "stopped reading";
  QTest::newRow("never reads, 48 MiB")
      << int(Fault::kNone) << qint64(0) << qint64(0) << kBig << "stopped reading";
}

void GatewayLoopbackTest::UploadFailsWhenBoardGoesAway() {
  QFETCH(int, fault);
  QFETCH(qint64, fault_after);
  QFETCH(qint64, read_limit);
  QFETCH(qint64, size);
  QFETCH(QString, reason);
  const QString path = dir_.filePath(QStringLiteral("firmware.bin"));
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // resize makes a file of the wanted size without writing its bytes one by one.
  QVERIFY(file.resize(size));
  file.close();
  // A small receive buffer on the board and a 500 ms stall limit make a board that stops reading
  // show up quickly.
  boards_->SetUploadReceiveBuffer(4096);
  sim::GatewayBoard* board = boards_->FindBoard(kMac1);
  board->upload_fault = sim::GatewayBoard::UploadFault(fault);
  board->fault_after = fault_after;
  board->read_limit = read_limit;
  progress_->SetStallLimitMs(500);

  Search();
  QCOMPARE(kym::test::RunTask(controller_->StartUpload(path)), QString());
  QCOMPARE(RunProgress(), QStringLiteral("Fail to upload"));
  QVERIFY2(progress_->failure_reason().contains(reason), qPrintable(progress_->failure_reason()));
  QVERIFY(!board->upload_length_ok);
  // The board never held the whole stream, which is the file plus its four-byte header.
  QVERIFY(board->upload_stream.size() < size + 4);
}

void GatewayLoopbackTest::UploadRefusals() {
  Search();
  const QString missing = dir_.filePath(QStringLiteral("missing.bin"));
  QCOMPARE(kym::test::RunTask(controller_->StartUpload(missing)),
           QStringLiteral("No existing ") + missing);
  // A directory is refused the same way as a missing file.
  QCOMPARE(kym::test::RunTask(controller_->StartUpload(dir_.path())),
           QStringLiteral("No existing ") + dir_.path());
  // A three-number address is refused with the IP message; the file named here does not exist, so
  // the address is checked first.
  QCOMPARE(kym::test::RunTask(controller_->StartUpload(dir_.filePath(QStringLiteral("x")),
                                                       QStringLiteral("127.0.0"))),
           QStringLiteral("Invalid IP Address."));
  // The length field has four bytes: a larger file cannot be described.
  const QString huge = dir_.filePath(QStringLiteral("huge.bin"));
  QFile file(huge);
  QVERIFY(file.open(QIODevice::WriteOnly));
  // 0x100000000 bytes is one more than a four-byte length can hold.
  QVERIFY(file.resize(qint64(0x100000000)));
  file.close();
  QVERIFY(kym::test::RunTask(controller_->StartUpload(huge))->contains(QLatin1String("4 GiB")));
  QFile::remove(huge);
  QCOMPARE(controller_->state(), 0);
  // None of the refusals sent a request; only the search's FIND is logged.
  QCOMPARE(boards_->requests(), QList<QByteArray>{"FIND"});
}

void GatewayLoopbackTest::DirectConnectionThatNeverComesUpFails() {
  Search();
  const QString path = dir_.filePath(QStringLiteral("small.bin"));
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("abc");
  file.close();
  // Nothing listens on the direct port any more.
  boards_.reset();
  QElapsedTimer timer;
  timer.start();
  controller_->SetDirect(true, QStringLiteral("127.0.0.1"));
  QCOMPARE(kym::test::RunTask(controller_->StartUpload(path)), QStringLiteral("Fail to upload"));
  // The failure must come within 6 s rather than waiting on a long connect timeout.
  QVERIFY(timer.elapsed() < 6000);
  controller_->SetState(0);
  controller_->CloseDirect();
}

QTEST_GUILESS_MAIN(GatewayLoopbackTest)
#include "test_gateway_loopback.moc"
