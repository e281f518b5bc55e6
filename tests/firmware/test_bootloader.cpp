// The bootloader exchange against the simulated monitor over a pseudo-terminal.
#include <QFile>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/text_model.h"
#include "core/waits.h"
#include "file_contents.h"
#include "firmware/bootloader_exchange.h"
#include "link/device_link.h"
#include "link/socket_state.h"
#include "run_task.h"
#include "s19_builder.h"
#include "scripted_prompter.h"
#include "sim/bootloader.h"
#include "sim/kym_device.h"
#include "sim/monitor.h"

using kym::test::RunTask;
using kym::test::ScriptedPrompter;
using Processor = sim::Bootloader::Processor;

namespace {

const QString kData = QStringLiteral(KYM_FW_DATA);

using kym::test::ReadFile;

// What the processor's flash must hold after programming from `s19`: every data byte where
// the file puts it, except the vectors at FFC0..FFFF, which go to a jump table at FBA0 as
// CC + high + low per vector, the one at FFFE first.
QMap<quint32, quint8> ExpectedFlash(const QByteArray& s19) {
  QMap<quint32, quint8> flash;
  QByteArray vectors(64, '\0');
  for (QByteArray line : s19.split('\n')) {
    line = line.trimmed();
    if (line.size() < 4 || (line[1] != '1' && line[1] != '2')) continue;
    const QByteArray bytes = QByteArray::fromHex(line.mid(2));
    const int address_bytes = line[1] == '1' ? 2 : 3;
    quint32 page = 0;
    quint32 address = 0;
    for (int i = 1; i <= address_bytes; ++i) address = address << 8 | quint8(bytes[i]);
    if (address_bytes == 3) {
      page = address >> 16;
      address &= 0xFFFF;
    }
    const QByteArray data = bytes.mid(1 + address_bytes, bytes.size() - 2 - address_bytes);
    for (int i = 0; i < data.size(); ++i) {
      if (page == 0 && address >= 0xFFC0) {
        vectors[address - 0xFFC0 + i] = data[i];
      } else {
        flash[page << 16 | (address + i)] = quint8(data[i]);
      }
    }
  }
  for (int v = 0; v < 32; ++v) {
    const quint32 at = 0xFBA0 + 3 * v;
    flash[at] = 0xCC;
    flash[at + 1] = quint8(vectors[62 - 2 * v]);
    flash[at + 2] = quint8(vectors[63 - 2 * v]);
  }
  return flash;
}

// How the tool reaches the simulated monitor.
enum class Wire { kPty, kToolAsClient, kToolAsServer };

// Tool and simulated monitor on one event loop, linked by a pseudo-terminal or by TCP on
// the loopback address.
struct Rig {
  explicit Rig(bool fast_clock = false, Wire wire = Wire::kPty) {
    if (fast_clock) {
      fake = new kym::FakeClock(QDateTime::currentDateTime());
      clock.reset(fake);
      // Twenty times real speed: 15-s deadlines pass in under a second, answers still win.
      ticker.setInterval(1);
      QObject::connect(&ticker, &QTimer::timeout, [this] { fake->AdvanceMs(20); });
      ticker.start();
    } else {
      clock = std::make_unique<kym::SystemClock>();
    }
    hub = std::make_unique<kym::WaitHub>(*clock);
    link = std::make_unique<kym::DeviceLink>(settings, prompter, *hub);
    exchange = std::make_unique<kym::BootloaderExchange>(*link, prompter, settings, firmware_log);
    opened = Connect(wire);
  }
  ~Rig() {
    ticker.stop();
    link->ShutDown();
  }

  bool Connect(Wire wire) {
    switch (wire) {
      case Wire::kPty: {
        const QString path = monitor.ServePty(dir.filePath(QStringLiteral("kym")));
        link->SetPortName(monitor.LinkPath());
        return !path.isEmpty() && RunTask(link->OpenCOM()).value_or(false);
      }
      case Wire::kToolAsClient:
        if (!monitor.ListenTcp()) return false;
        link->SelectTransport(kym::Transport::kTcpClient, false);
        link->SetClientAddress(QStringLiteral("127.0.0.1"), QString::number(monitor.TcpPort()));
        RunTask(link->ConnectClient());
        return link->ClientState() == kym::kSocketConnected;
      case Wire::kToolAsServer:
        link->SelectTransport(kym::Transport::kTcpServer, false);
        link->SetServerAddress(QStringLiteral("127.0.0.1"));
        link->SetServerPort(QStringLiteral("0"));
        link->Listen();
        if (!monitor.ConnectTcp(QStringLiteral("127.0.0.1"), link->serverListeningPort())) {
          return false;
        }
        return QTest::qWaitFor([this] { return link->ServerState() == kym::kSocketConnected; });
    }
    return false;
  }

  // However an operation ended, it left the link free and reply capture off.
  bool LeftClean() const {
    return !exchange->Busy() && !link->exchangeBusy() && !link->replyCapture() &&
           !link->isKeepAlive();
  }

  QTemporaryDir dir;
  QTimer ticker;
  kym::FakeClock* fake = nullptr;
  std::unique_ptr<kym::Clock> clock;
  std::unique_ptr<kym::WaitHub> hub;
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  std::unique_ptr<kym::DeviceLink> link;
  kym::TextModel firmware_log;
  std::unique_ptr<kym::BootloaderExchange> exchange;
  sim::Monitor monitor;
  sim::KymDevice device{monitor};
  sim::Bootloader boot{monitor, device};
  bool opened = false;
};

}  // namespace

class TestBootloader : public QObject {
  Q_OBJECT

 private slots:
  void uploadFlashesImage_data();
  void uploadFlashesImage();
  void liveProgrammingFlashesImage_data();
  void liveProgrammingFlashesImage();
  void unansweredBlockStopsUpload_data();
  void unansweredBlockStopsUpload();
  void damagedFileNeverEntersBootloader();
  void uploadToMonitorNotInItsBootloader();
  void fileForTheOtherProcessorIsRefused_data();
  void fileForTheOtherProcessorIsRefused();
  void liveProgrammingWarnsAboutRecordsLeftOut();
  void liveProgrammingFailureStillQuits_data();
  void liveProgrammingFailureStillQuits();
  void abortDuringLiveProgrammingSendsQuit_data();
  void abortDuringLiveProgrammingSendsQuit();
  void uploadOverTcpAsksFirst_data();
  void uploadOverTcpAsksFirst();
  void engineEntryWaitsForB87_data();
  void engineEntryWaitsForB87();
  void baudChangeReconnects();
  void baud115200IsRefused();
  void readFirmware();
  void readFirmwareRefusesShortAddress();
  void deadlineCrossesTheMinute();
};

void TestBootloader::uploadFlashesImage_data() {
  QTest::addColumn<bool>("engine");
  QTest::addColumn<QString>("file");
  QTest::newRow("COM") << false << QStringLiteral("kym_small_com.fmw");
  QTest::newRow("ENG") << true << QStringLiteral("kym_small_eng.fmw");
}

void TestBootloader::uploadFlashesImage() {
  QFETCH(bool, engine);
  QFETCH(QString, file);
  Rig rig;
  QVERIFY(rig.opened);
  // Without "Send Bootload" the unit must already be in its bootloader.
  rig.boot.Enter(engine ? Processor::kEng : Processor::kCom);
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo, QStringLiteral("set to 19,200 baud"));
  rig.prompter.Expect(ScriptedPrompter::Kind::kOpenFile, QStringLiteral("Open File"),
                      kym::Answer::kYes, kData + QLatin1Char('/') + file);
  QSignalSpy progress(rig.exchange.get(), &kym::BootloaderExchange::ProgressChanged);

  const auto ok = RunTask(
      rig.exchange->Upload(engine ? kym::FirmwareTarget::kEng : kym::FirmwareTarget::kCom, false));
  QCOMPARE(ok, std::optional<bool>(true));
  QVERIFY(rig.prompter.AllSeen());
  QVERIFY(rig.link->terminal().Text().endsWith(QStringLiteral("          Completed successfully")));
  QCOMPARE(rig.boot.Programmed(engine ? Processor::kEng : Processor::kCom),
           ExpectedFlash(ReadFile(kData + QStringLiteral("/kym_small.s19"))));

  const auto& chunks = rig.monitor.Received();
  QVERIFY(!chunks.isEmpty());
  // Block 0 is the text before the first "W": the plain start letter.
  QCOMPARE(chunks.first().bytes, QByteArray(engine ? "J" : "I"));
  // The last block, the encoded "X", goes out without an answer being awaited.
  QCOMPARE(chunks.last().bytes, QByteArray("\x82"));
  QCOMPARE(rig.boot.Quits(), 1);
  QVERIFY(!rig.monitor.ReceivedBytes().contains("^^^"));
  QVERIFY(!rig.monitor.ReceivedBytes().contains("BTL"));

  const auto last = progress.last().first().value<kym::TransferProgress>();
  QCOMPARE(last.blocks_sent, last.blocks_total);
  QCOMPARE(last.bytes_sent, last.bytes_total);
  QCOMPARE(last.remaining_ms, 0);
}

void TestBootloader::liveProgrammingFlashesImage_data() {
  QTest::addColumn<bool>("engine");
  QTest::addColumn<bool>("use_entry");
  QTest::newRow("COM entered by the tool") << false << true;
  QTest::newRow("ENG already in its bootloader") << true << false;
}

void TestBootloader::liveProgrammingFlashesImage() {
  QFETCH(bool, engine);
  QFETCH(bool, use_entry);
  Rig rig;
  QVERIFY(rig.opened);
  if (!use_entry) rig.boot.Enter(engine ? Processor::kEng : Processor::kCom);
  rig.exchange->SetUseEntry(use_entry);
  rig.prompter.Expect(ScriptedPrompter::Kind::kOpenFile, QStringLiteral("Open File"),
                      kym::Answer::kYes, kData + QStringLiteral("/kym_small.s19"));

  const auto ok = RunTask(rig.exchange->ProgramLive(engine));
  QCOMPARE(ok, std::optional<bool>(true));
  QVERIFY(rig.prompter.AllSeen());
  QCOMPARE(rig.boot.Programmed(engine ? Processor::kEng : Processor::kCom),
           ExpectedFlash(ReadFile(kData + QStringLiteral("/kym_small.s19"))));
  QCOMPARE(rig.boot.Quits(), 1);
  QCOMPARE(rig.boot.Entries(),
           use_entry ? QList<QByteArray>{engine ? "B87" : "B89"} : QList<QByteArray>{});
  const QString log = rig.firmware_log.Text();
  QVERIFY(log.contains(QStringLiteral("Erasing Block 2080")));
  QVERIFY(log.contains(QStringLiteral("Writing Block 028020")));
  QVERIFY(log.contains(QStringLiteral("\r\nDONE\r\n")));
  QVERIFY(log.endsWith(QStringLiteral("\r\nSent Quit command.")));
  QVERIFY(!rig.link->terminal().Text().contains(QStringLiteral("No Write ACK")));
}

void TestBootloader::unansweredBlockStopsUpload_data() {
  QTest::addColumn<int>("fault");
  QTest::addColumn<QString>("result");
  QTest::addColumn<QString>("error_line");
  QTest::newRow("block not answered") << int(sim::Bootloader::Fault::kSilent) << "Timeout Error!"
                                      << "ERROR";
  // The pseudo-terminal's other end goes: seen at once, not after the block's 15 s (the
  // real clock, so a wait to the deadline would show).
  QTest::newRow("unit hangs up at a block") << int(sim::Bootloader::Fault::kHangUp) << "link lost: "
                                            << "ERROR\r\nlink lost: ";
}

void TestBootloader::unansweredBlockStopsUpload() {
  QFETCH(int, fault);
  QFETCH(QString, result);
  QFETCH(QString, error_line);
  const bool hang_up = sim::Bootloader::Fault(fault) == sim::Bootloader::Fault::kHangUp;
  Rig rig(!hang_up);
  QVERIFY(rig.opened);
  rig.boot.Enter(Processor::kCom);
  rig.boot.SetFault(sim::Bootloader::Fault(fault), 3);
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo, QStringLiteral("19,200 baud"));
  rig.prompter.Expect(ScriptedPrompter::Kind::kOpenFile, QStringLiteral("Open File"),
                      kym::Answer::kYes, kData + QStringLiteral("/kym_small_com.fmw"));

  const auto ok = RunTask(rig.exchange->Upload(kym::FirmwareTarget::kCom, false), 5000);
  QCOMPARE(ok, std::optional<bool>(false));
  QVERIFY(rig.prompter.AllSeen());
  QVERIFY2(rig.exchange->status().Text().startsWith(result),
           qPrintable(rig.exchange->status().Text()));
  QVERIFY2(rig.exchange->result().startsWith(result), qPrintable(rig.exchange->result()));
  if (hang_up) QVERIFY(rig.exchange->result().contains(QStringLiteral("hung up")));
  // It answered as a bootloader and nothing made it leave: the log says so, and how to go on.
  const QString log = rig.link->terminal().Text();
  QVERIFY2(log.contains(error_line), qPrintable(log));
  QVERIFY2(log.endsWith(QStringLiteral(
               "\r\nThe monitor is still in its bootloader: upload the file again, without "
               "sending the bootload command.\r\n")),
           qPrintable(log));
  QVERIFY(!log.contains(QStringLiteral("Completed successfully")));
  QVERIFY(rig.LeftClean());
  // Nothing after the unanswered block.
  QCOMPARE(rig.boot.Steps().size(), 4);
}

// Records from page 8 on never reach the unit: live programming says so before it starts.
void TestBootloader::liveProgrammingWarnsAboutRecordsLeftOut() {
  Rig rig;
  QVERIFY(rig.opened);
  rig.boot.Enter(Processor::kCom);
  const QString file = rig.dir.filePath(QStringLiteral("paged.s19"));
  QFile out(file);
  const QByteArray s19 = kym::test::WithPagedRecords(
      ReadFile(kData + QStringLiteral("/kym_small.s19")), {4, 5, 6, 7, 8});
  QVERIFY(out.open(QIODevice::WriteOnly) && out.write(s19) == s19.size());
  out.close();
  rig.prompter.Expect(ScriptedPrompter::Kind::kOpenFile, QStringLiteral("Open File"),
                      kym::Answer::kYes, file);
  QSignalSpy logged(rig.exchange.get(), &kym::BootloaderExchange::Logged);

  const auto ok = RunTask(rig.exchange->ProgramLive(false));
  QCOMPARE(ok, std::optional<bool>(true));
  const QString warning = QStringLiteral("S2 records left out (page 8 and up): 1\r\n");
  QVERIFY2(rig.firmware_log.Text().startsWith(warning), qPrintable(rig.firmware_log.Text()));
  QVERIFY(!logged.isEmpty());
  QCOMPARE(logged.first().first().toString(), warning);
  QVERIFY(rig.boot.Programmed(Processor::kCom).contains(0x078000));
  QVERIFY(!rig.boot.Programmed(Processor::kCom).contains(0x088000));
}

// With "Send Bootload" ticked, a file that fails its check is refused before the probes and
// the entry: the unit hears nothing and stays in its firmware.
void TestBootloader::damagedFileNeverEntersBootloader() {
  Rig rig;
  QVERIFY(rig.opened);
  QByteArray text = ReadFile(kData + QStringLiteral("/kym_small_com.fmw"));
  text.insert(text.size() - 1, "\r\n0102");  // a stray line before the end mark
  const QString file = rig.dir.filePath(QStringLiteral("damaged.fmw"));
  QFile out(file);
  QVERIFY(out.open(QIODevice::WriteOnly) && out.write(text) == text.size());
  out.close();
  rig.prompter.Expect(ScriptedPrompter::Kind::kOpenFile, QStringLiteral("Open File"),
                      kym::Answer::kYes, file);
  rig.prompter.ExpectMessage(QStringLiteral("Invalid firmware file: block 20 (the last)"));

  const auto ok = RunTask(rig.exchange->Upload(kym::FirmwareTarget::kCom, true));
  QCOMPARE(ok, std::optional<bool>(false));
  QVERIFY(rig.prompter.AllSeen());
  QVERIFY(rig.LeftClean());
  QTest::qWait(100);
  QCOMPARE(rig.monitor.ReceivedBytes(), QByteArray());
  QVERIFY(rig.boot.Entries().isEmpty());
  QVERIFY(!rig.boot.IsActive());
  QVERIFY(!rig.link->terminal().Text().contains(QStringLiteral("still in its bootloader")));
}

// Without the bootload command the monitor must already be in its bootloader. One that is not
// answers nothing: the log says so and asks, and does not claim it is in its bootloader.
void TestBootloader::uploadToMonitorNotInItsBootloader() {
  Rig rig(true);
  QVERIFY(rig.opened);
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo, QStringLiteral("19,200 baud"));
  rig.prompter.Expect(ScriptedPrompter::Kind::kOpenFile, QStringLiteral("Open File"),
                      kym::Answer::kYes, kData + QStringLiteral("/kym_small_com.fmw"));

  const auto ok = RunTask(rig.exchange->Upload(kym::FirmwareTarget::kCom, false));
  QCOMPARE(ok, std::optional<bool>(false));
  QVERIFY(rig.prompter.AllSeen());
  QCOMPARE(rig.exchange->result(), QStringLiteral("Timeout Error!"));
  const QString log = rig.link->terminal().Text();
  QVERIFY2(log.endsWith(QStringLiteral(
               "ERROR\r\nNo answer from a bootloader: is the monitor in its bootloader? If not, "
               "upload with the bootload command (tick \"Send Bootload\").\r\n")),
           qPrintable(log));
  QVERIFY(!log.contains(QStringLiteral("still in its bootloader")));
  QVERIFY(rig.boot.Steps().isEmpty());
  QVERIFY(rig.LeftClean());
}

void TestBootloader::fileForTheOtherProcessorIsRefused_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<int>("target");
  QTest::addColumn<QString>("message");
  QTest::newRow("COM file, ENG chosen")
      << "kym_small_com.fmw" << int(kym::FirmwareTarget::kEng)
      << "This firmware file is for the communication processor (COM, start letter I), not for "
         "the metering engine (ENG): nothing was sent.";
  QTest::newRow("ENG file, COM chosen")
      << "kym_small_eng.fmw" << int(kym::FirmwareTarget::kCom)
      << "This firmware file is for the metering engine (ENG, start letter J), not for the "
         "communication processor (COM): nothing was sent.";
}

// The start letter names the processor a file is for: the other one's file is refused
// before the probes and the bootload command.
void TestBootloader::fileForTheOtherProcessorIsRefused() {
  QFETCH(QString, file);
  QFETCH(int, target);
  QFETCH(QString, message);
  Rig rig;
  QVERIFY(rig.opened);
  rig.prompter.Expect(ScriptedPrompter::Kind::kOpenFile, QStringLiteral("Open File"),
                      kym::Answer::kYes, kData + u'/' + file);
  rig.prompter.ExpectMessage(message);
  const auto ok = RunTask(rig.exchange->Upload(kym::FirmwareTarget(target), true));
  QCOMPARE(ok, std::optional<bool>(false));
  QVERIFY(rig.prompter.AllSeen());
  QCOMPARE(rig.exchange->result(), message);
  QTest::qWait(100);
  QCOMPARE(rig.monitor.ReceivedBytes(), QByteArray());
  QVERIFY(rig.boot.Entries().isEmpty());
  QVERIFY(rig.LeftClean());
}

void TestBootloader::liveProgrammingFailureStillQuits_data() {
  QTest::addColumn<int>("fault");
  // The write it hits, as page << 16 | address; -1: every command.
  QTest::addColumn<int>("at");
  QTest::addColumn<QStringList>("messages");
  QTest::addColumn<QString>("result");
  QTest::addColumn<bool>("quit_arrives");
  // Only the answer to the last write is examined; every other answer is taken as it is.
  QTest::newRow("every answer wrong") << int(sim::Bootloader::Fault::kWrongAck) << -1
                                      << QStringList{} << QStringLiteral("No Write ACK") << true;
  // The port went away with the unit: said at once, the quit cannot go out, and the log
  // says so.
  QTest::newRow("hang-up at a write to page 0")
      << int(sim::Bootloader::Fault::kHangUp) << 0x2080
      << QStringList{QStringLiteral("link lost: ")} << QStringLiteral("link lost: ") << false;
  QTest::newRow("hang-up at a paged write")
      << int(sim::Bootloader::Fault::kHangUp) << 0x28000
      << QStringList{QStringLiteral("link lost: ")} << QStringLiteral("link lost: ") << false;
}

void TestBootloader::liveProgrammingFailureStillQuits() {
  QFETCH(int, fault);
  QFETCH(int, at);
  QFETCH(QStringList, messages);
  QFETCH(QString, result);
  QFETCH(bool, quit_arrives);
  Rig rig(true);
  QVERIFY(rig.opened);
  rig.boot.Enter(Processor::kCom);
  // Entered on a fresh rig, the steps so far are the commands since the start letter; a
  // fault set while a step is reported applies to that step's answer.
  connect(&rig.boot, &sim::Bootloader::StepDone, this, [&](const sim::Bootloader::Step& step) {
    const bool hit = at < 0 || (step.kind == sim::Bootloader::Step::Kind::kWrite &&
                                (step.page << 16 | step.address) == at);
    if (hit) rig.boot.SetFault(sim::Bootloader::Fault(fault), int(rig.boot.Steps().size()) - 1);
  });
  rig.prompter.Expect(ScriptedPrompter::Kind::kOpenFile, QStringLiteral("Open File"),
                      kym::Answer::kYes, kData + QStringLiteral("/kym_small.s19"));
  for (const QString& message : messages) rig.prompter.ExpectMessage(message);

  const auto ok = RunTask(rig.exchange->ProgramLive(false));
  QCOMPARE(ok, std::optional<bool>(false));
  QVERIFY(rig.prompter.AllSeen());
  QVERIFY2(rig.exchange->result().startsWith(result), qPrintable(rig.exchange->result()));
  QVERIFY(rig.LeftClean());
  // After a hang-up the quit goes nowhere: whether the link has seen the port go by then
  // depends on the machine's load, so either log line will do.
  const QString log = rig.firmware_log.Text();
  QVERIFY2(log.endsWith(QStringLiteral("\r\nSent Quit command.")) ||
               (!quit_arrives &&
                log.endsWith(QStringLiteral("\r\nQuit command not sent: the COM port is closed."))),
           qPrintable(log.right(80)));
  QTRY_COMPARE(rig.boot.Quits(), quit_arrives ? 1 : 0);
  // The main log says where the unit stands after the failure, and what to do next.
  const QString main_log = rig.link->terminal().Text();
  QVERIFY2(main_log.endsWith(QStringLiteral(
               "The upgrade failed in the bootloader and the quit command was sent: the "
               "monitor's firmware may be incomplete; program it again.\r\n")) ||
               (!quit_arrives &&
                main_log.endsWith(QStringLiteral("The monitor is still in its bootloader: program "
                                                 "it again, without the bootloader entry.\r\n"))),
           qPrintable(main_log.right(160)));
  if (quit_arrives) {
    QCOMPARE(rig.boot.Programmed(Processor::kCom),
             ExpectedFlash(ReadFile(kData + QStringLiteral("/kym_small.s19"))));
    QVERIFY(rig.firmware_log.Text().contains(QStringLiteral("\r\nDONE\r\n")));
    QVERIFY(rig.link->terminal().Text().contains(QStringLiteral("      No Write ACK")));
  } else {
    QTRY_VERIFY(!rig.link->IsSerialOpen());
    QVERIFY(!rig.firmware_log.Text().contains(QStringLiteral("DONE")));
  }
}

void TestBootloader::abortDuringLiveProgrammingSendsQuit_data() {
  QTest::addColumn<bool>("between_header_and_data");
  // The first erase is never answered; "Abort" is pressed while the tool waits for it.
  QTest::newRow("waiting for an erase") << false;
  // "Abort" as the first write's header arrives, in the pause before its data: the data
  // must still follow, or the bootloader takes the quit command for a data byte.
  QTest::newRow("between a write's header and its data") << true;
}

void TestBootloader::abortDuringLiveProgrammingSendsQuit() {
  QFETCH(bool, between_header_and_data);
  Rig rig;
  QVERIFY(rig.opened);
  rig.boot.Enter(Processor::kCom);
  if (between_header_and_data) {
    // Erases are four bytes and data records 32: the only five-byte piece is a header.
    connect(&rig.monitor, &sim::Monitor::BytesReceived, this, [&](const QByteArray& bytes) {
      if (bytes.size() == 5 && !rig.exchange->aborted()) rig.exchange->Abort();
    });
  } else {
    rig.boot.SetFault(sim::Bootloader::Fault::kSilent, 2);
    connect(&rig.boot, &sim::Bootloader::StepDone, this, [&](const sim::Bootloader::Step& step) {
      if (step.kind == sim::Bootloader::Step::Kind::kErase) rig.exchange->Abort();
    });
  }
  rig.prompter.Expect(ScriptedPrompter::Kind::kOpenFile, QStringLiteral("Open File"),
                      kym::Answer::kYes, kData + QStringLiteral("/kym_small.s19"));

  QElapsedTimer timer;
  timer.start();
  const auto ok = RunTask(rig.exchange->ProgramLive(false));
  QCOMPARE(ok, std::optional<bool>(false));
  QVERIFY2(timer.elapsed() < 10000, "the wait did not end at the abort");
  QCOMPARE(rig.exchange->result(), QStringLiteral("Aborted"));
  QVERIFY(rig.LeftClean());
  QTRY_COMPARE(rig.boot.Quits(), 1);
  QCOMPARE(rig.boot.Steps().last().kind, sim::Bootloader::Step::Kind::kQuit);
  QVERIFY(rig.firmware_log.Text().endsWith(QStringLiteral("Sent Quit command.")));
}

void TestBootloader::uploadOverTcpAsksFirst_data() {
  QTest::addColumn<int>("wire");
  QTest::addColumn<bool>("go_on");
  QTest::addColumn<QString>("connection_line");
  QTest::newRow("tool as client, stopped") << int(Wire::kToolAsClient) << false << QString();
  QTest::newRow("tool as client") << int(Wire::kToolAsClient) << true
                                  << QStringLiteral("TCP Client connection OK\r\n\r\n");
  QTest::newRow("tool as server") << int(Wire::kToolAsServer) << true
                                  << QStringLiteral("TCP Server connection OK\r\n\r\n");
}

void TestBootloader::uploadOverTcpAsksFirst() {
  QFETCH(int, wire);
  QFETCH(bool, go_on);
  QFETCH(QString, connection_line);
  Rig rig(false, Wire(wire));
  QVERIFY(rig.opened);
  rig.boot.Enter(Processor::kCom);
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo,
                      QStringLiteral("Firmware Upgrades must be donne using RS-232 port only!"),
                      go_on ? kym::Answer::kYes : kym::Answer::kNo);
  if (go_on) {
    rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo, QStringLiteral("19,200 baud"));
    rig.prompter.Expect(ScriptedPrompter::Kind::kOpenFile, QStringLiteral("Open File"),
                        kym::Answer::kYes, kData + QStringLiteral("/kym_small_com.fmw"));
  }

  const auto ok = RunTask(rig.exchange->Upload(kym::FirmwareTarget::kCom, false));
  QCOMPARE(ok, std::optional<bool>(go_on));
  QVERIFY(rig.prompter.AllSeen());
  QVERIFY(rig.LeftClean());
  if (!go_on) {
    // A marker sent afterwards is the first thing the unit gets.
    rig.link->SendByte("Z");
    QTRY_VERIFY(!rig.monitor.ReceivedBytes().isEmpty());
    QCOMPARE(rig.monitor.ReceivedBytes(), QByteArray("Z"));
    QVERIFY(rig.boot.Steps().isEmpty());
    return;
  }
  QVERIFY(rig.link->terminal().Text().contains(connection_line));
  QVERIFY(rig.link->terminal().Text().endsWith(QStringLiteral("          Completed successfully")));
  QCOMPARE(rig.boot.Programmed(Processor::kCom),
           ExpectedFlash(ReadFile(kData + QStringLiteral("/kym_small.s19"))));
  QTRY_COMPARE(rig.boot.Quits(), 1);
}

void TestBootloader::engineEntryWaitsForB87_data() {
  QTest::addColumn<bool>("silent");
  QTest::newRow("entry answered") << false;
  QTest::newRow("unit stays silent") << true;
}

void TestBootloader::engineEntryWaitsForB87() {
  QFETCH(bool, silent);
  Rig rig(true);
  QVERIFY(rig.opened);
  rig.prompter.Expect(ScriptedPrompter::Kind::kOpenFile, QStringLiteral("Open File"),
                      kym::Answer::kYes, kData + QStringLiteral("/kym_small_eng.fmw"));
  const QString no_entry = QStringLiteral(
      "No response from bootload command. Make sure there is a communication connection and "
      "try again.");
  QList<QDateTime> moves;
  if (silent) {
    rig.prompter.ExpectMessage(no_entry);
    // The probes are answered; from the file choice on the unit says nothing, and the
    // clock jumps from one deadline to the next.
    connect(rig.exchange.get(), &kym::BootloaderExchange::FileNameChanged, this, [&] {
      rig.monitor.SetSilent(true);
      rig.ticker.stop();
      rig.fake->SetAutoAdvance(true);
      connect(rig.fake, &kym::Clock::Moved, this, [&] { moves.append(rig.fake->Now()); });
    });
  }

  const auto ok = RunTask(rig.exchange->Upload(kym::FirmwareTarget::kEng, true));
  QCOMPARE(ok, std::optional<bool>(!silent));
  QVERIFY(rig.prompter.AllSeen());
  QVERIFY(rig.LeftClean());
  QTRY_COMPARE(rig.boot.Entries(), QList<QByteArray>{"B87"});
  QVERIFY(rig.monitor.ReceivedBytes().contains("RQSBD1"));
  if (!silent) {
    QCOMPARE(rig.boot.Programmed(Processor::kEng),
             ExpectedFlash(ReadFile(kData + QStringLiteral("/kym_small.s19"))));
    QCOMPARE(rig.exchange->result(), QStringLiteral("Completed successfully"));
    return;
  }
  QCOMPARE(rig.exchange->result(), no_entry);
  // Nothing follows the entry code: no start letter, no block.
  QVERIFY(rig.monitor.ReceivedBytes().endsWith("B87"));
  QVERIFY(rig.boot.Steps().isEmpty());
  // The last pause (800 ms after "BTL") ends as "B87" goes out; the wait for its echo ends
  // at the start of the sixth whole second after that.
  QVERIFY(moves.size() >= 2);
  const QDateTime sent = moves[moves.size() - 2];
  QCOMPARE(moves.last(), sent.addMSecs(-sent.time().msec()).addSecs(6));
}

void TestBootloader::baudChangeReconnects() {
  Rig rig;
  QVERIFY(rig.opened);
  rig.boot.SetBaudChange(true);
  rig.prompter.Expect(ScriptedPrompter::Kind::kOpenFile, QStringLiteral("Open File"),
                      kym::Answer::kYes, kData + QStringLiteral("/kym_small_com.fmw"));
  rig.prompter.ExpectMessage(QStringLiteral("Wait for baud change to complete."));

  const auto ok = RunTask(rig.exchange->Upload(kym::FirmwareTarget::kCom, true), 40000);
  QCOMPARE(ok, std::optional<bool>(true));
  QVERIFY(rig.prompter.AllSeen());
  QCOMPARE(rig.boot.Entries(), QList<QByteArray>{"B89"});
  QCOMPARE(rig.boot.Programmed(Processor::kCom),
           ExpectedFlash(ReadFile(kData + QStringLiteral("/kym_small.s19"))));
  const QString log = rig.link->terminal().Text();
  QVERIFY(log.contains(QStringLiteral("Serial communication port is OPEN\r\n\r\n")));
  QVERIFY(log.contains(QStringLiteral("Detected \"Real-Time\" status: OFF")));
  QVERIFY(log.contains(QStringLiteral("Version 2 bootloader detected")));
  QVERIFY(log.contains(QStringLiteral("Baud rate OK 19200")));
}

void TestBootloader::baud115200IsRefused() {
  Rig rig;
  QVERIFY(rig.opened);
  rig.boot.SetGeneration(sim::Bootloader::Generation::kBaud115200);
  rig.prompter.Expect(ScriptedPrompter::Kind::kOpenFile, QStringLiteral("Open File"),
                      kym::Answer::kYes, kData + QStringLiteral("/kym_small_com.fmw"));
  rig.prompter.ExpectMessage(QStringLiteral(
      "Baud is currently set for 115200. Change to 19200 and try again once the baud change has "
      "completed."));

  const auto ok = RunTask(rig.exchange->Upload(kym::FirmwareTarget::kCom, true));
  QCOMPARE(ok, std::optional<bool>(false));
  QVERIFY(rig.prompter.AllSeen());
  QVERIFY(rig.monitor.ReceivedBytes().contains("RQSBD1"));
  QVERIFY(!rig.monitor.ReceivedBytes().contains("BTL"));
  QVERIFY(!rig.link->isKeepAlive());
}

void TestBootloader::readFirmware() {
  Rig rig;
  QVERIFY(rig.opened);
  rig.boot.Enter(Processor::kCom);
  const auto ok = RunTask(rig.exchange->ReadFirmware(QStringLiteral("2080"), QStringLiteral("4")));
  QCOMPARE(ok, std::optional<bool>(true));
  QCOMPARE(rig.monitor.ReceivedBytes(), QByteArray("R\x00\x20\x80\x04", 5));
  // Flash never erased still holds the old firmware's bytes.
  QCOMPARE(rig.exchange->readOut().Text(), QStringLiteral(" 5A 5A 5A 5A"));
}

void TestBootloader::readFirmwareRefusesShortAddress() {
  Rig rig;
  QVERIFY(rig.opened);
  rig.prompter.ExpectMessage(QStringLiteral("Address Byte must be 4 characters"));
  const auto ok = RunTask(rig.exchange->ReadFirmware(QStringLiteral("208"), QStringLiteral("4")));
  QCOMPARE(ok, std::optional<bool>(false));
  QVERIFY(rig.prompter.AllSeen());
  QTest::qWait(50);
  QVERIFY(rig.monitor.ReceivedBytes().isEmpty());
}

void TestBootloader::deadlineCrossesTheMinute() {
  kym::FakeClock clock(QDateTime(QDate(2026, 3, 1), QTime(12, 0, 58, 300)));
  kym::WaitHub hub(clock);
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  kym::DeviceLink link(settings, prompter, hub);
  kym::TextModel log;
  kym::BootloaderExchange exchange(link, prompter, settings, log);
  // A wait for an answer needs a link that is up: a peer on the server, which says nothing.
  link.SetServerAddress(QStringLiteral("127.0.0.1"));
  link.SelectTransport(kym::Transport::kTcpServer, false);
  link.SetServerPort(QStringLiteral("0"));
  link.Listen();
  QTcpSocket peer;
  peer.connectToHost(QHostAddress::LocalHost, link.serverListeningPort());
  QTRY_VERIFY(link.IsPortConnected());

  bool done = false;
  bool replied = true;
  auto wait = exchange.WaitForReply(4).then([&](bool r) {
    done = true;
    replied = r;
  });
  clock.Set(QDateTime(QDate(2026, 3, 1), QTime(12, 1, 1, 999)));
  QTest::qWait(20);
  QVERIFY(!done);
  clock.Set(QDateTime(QDate(2026, 3, 1), QTime(12, 1, 2, 0)));
  QTRY_VERIFY(done);
  QVERIFY(!replied);

  // "Abort" ends a wait at once, long before its deadline.
  done = false;
  replied = true;
  auto second = exchange.WaitForReply(15).then([&](bool r) {
    done = true;
    replied = r;
  });
  QTest::qWait(20);
  QVERIFY(!done);
  exchange.Abort();
  QTRY_VERIFY(done);
  QVERIFY(!replied);
  link.ShutDown();
}

QTEST_GUILESS_MAIN(TestBootloader)
#include "test_bootloader.moc"
