// The bootloader exchange against the simulated monitor over a pseudo-terminal.
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/text_model.h"
#include "core/waits.h"
#include "firmware/bootloader_exchange.h"
#include "link/device_link.h"
#include "run_task.h"
#include "scripted_prompter.h"
#include "sim/bootloader.h"
#include "sim/kym_device.h"
#include "sim/monitor.h"

using kym::test::RunTask;
using kym::test::ScriptedPrompter;
using Processor = sim::Bootloader::Processor;

namespace {

const QString kData = QStringLiteral(KYM_FW_DATA);

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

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

// Tool and simulated monitor on one event loop, linked by a pseudo-terminal.
struct Rig {
  explicit Rig(bool fast_clock = false) {
    if (fast_clock) {
      auto* fake = new kym::FakeClock(QDateTime::currentDateTime());
      clock.reset(fake);
      // Twenty times real speed: 15-s deadlines pass in under a second, answers still win.
      ticker.setInterval(1);
      QObject::connect(&ticker, &QTimer::timeout, [fake] { fake->AdvanceMs(20); });
      ticker.start();
    } else {
      clock = std::make_unique<kym::SystemClock>();
    }
    hub = std::make_unique<kym::WaitHub>(*clock);
    link = std::make_unique<kym::DeviceLink>(settings, prompter, *hub);
    exchange = std::make_unique<kym::BootloaderExchange>(*link, prompter, settings, firmware_log);
    const QString path = monitor.ServePty(dir.filePath(QStringLiteral("kym")));
    link->SetPortName(monitor.LinkPath());
    opened = !path.isEmpty() && RunTask(link->OpenCOM()).value_or(false);
  }
  ~Rig() {
    ticker.stop();
    link->ShutDown();
  }

  QTemporaryDir dir;
  QTimer ticker;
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
  void silentBlockTimesOut();
  void abortDuringLiveProgrammingSendsQuit();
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

  const auto ok = RunTask(rig.exchange->Upload(
      engine ? kym::FirmwareTarget::kEng : kym::FirmwareTarget::kCom, false));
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

void TestBootloader::silentBlockTimesOut() {
  Rig rig(true);
  QVERIFY(rig.opened);
  rig.boot.Enter(Processor::kCom);
  rig.boot.SetFault(sim::Bootloader::Fault::kSilent, 3);
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo, QStringLiteral("19,200 baud"));
  rig.prompter.Expect(ScriptedPrompter::Kind::kOpenFile, QStringLiteral("Open File"),
                      kym::Answer::kYes, kData + QStringLiteral("/kym_small_com.fmw"));

  const auto ok = RunTask(rig.exchange->Upload(kym::FirmwareTarget::kCom, false));
  QCOMPARE(ok, std::optional<bool>(false));
  QCOMPARE(rig.exchange->status().Text(), QStringLiteral("Timeout Error!"));
  QVERIFY(rig.link->terminal().Text().endsWith(QStringLiteral("ERROR")));
  QVERIFY(!rig.link->replyCapture());
  // Nothing after the unanswered block.
  QCOMPARE(rig.boot.Steps().size(), 4);
}

void TestBootloader::abortDuringLiveProgrammingSendsQuit() {
  Rig rig;
  QVERIFY(rig.opened);
  rig.boot.Enter(Processor::kCom);
  // The first erase is never answered; "Abort" is pressed while the tool waits for it.
  rig.boot.SetFault(sim::Bootloader::Fault::kSilent, 2);
  connect(&rig.boot, &sim::Bootloader::StepDone, this, [&](const sim::Bootloader::Step& step) {
    if (step.kind == sim::Bootloader::Step::Kind::kErase) rig.exchange->Abort();
  });
  rig.prompter.Expect(ScriptedPrompter::Kind::kOpenFile, QStringLiteral("Open File"),
                      kym::Answer::kYes, kData + QStringLiteral("/kym_small.s19"));

  QElapsedTimer timer;
  timer.start();
  const auto ok = RunTask(rig.exchange->ProgramLive(false));
  QCOMPARE(ok, std::optional<bool>(false));
  QVERIFY2(timer.elapsed() < 10000, "the wait did not end at the abort");
  QCOMPARE(rig.exchange->result(), QStringLiteral("Aborted"));
  QTRY_COMPARE(rig.boot.Quits(), 1);
  QCOMPARE(rig.boot.Steps().last().kind, sim::Bootloader::Step::Kind::kQuit);
  QVERIFY(rig.firmware_log.Text().endsWith(QStringLiteral("Sent Quit command.")));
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
