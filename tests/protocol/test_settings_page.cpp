// The settings page's buttons on the wire, through the real link and the simulated monitor.
#include <unistd.h>

#include <QSignalSpy>
#include <QTemporaryFile>
#include <QtTest>
#include <cstdio>
#include <memory>

#include "cli/settings_commands.h"
#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "link/device_link.h"
#include "protocol/settings_page_controller.h"
#include "run_task.h"
#include "scripted_prompter.h"
#include "sim/kym_device.h"
#include "sim/monitor.h"

using kym::protocol::Box;
using kym::protocol::ButtonByCaption;
using kym::protocol::SettingsPageController;
using kym::test::RunTask;
using kym::test::ScriptedPrompter;

namespace {

// The fake clock starts here. The Set Time row expects "24,03,09,09,05,07" built from it, in the
// order shown by the page's "yy,mm,dd,hh,MM,ss" box.
const QDateTime kStart(QDate(2024, 3, 9), QTime(9, 5, 7));

// The tool's side (link and page) and the simulated monitor on a pseudo-terminal.
struct Rig {
  // kReal uses the system clock. kFake uses an auto-advancing fake clock, so pauses cost no real
  // time and can be compared exactly. kManual does the same while opening, then stops the clock so
  // the caller advances it by hand.
  enum class Time { kReal, kFake, kManual };
  enum class Road { kPty, kTcpClient };
  explicit Rig(Time time = Time::kFake, Road road = Road::kPty) {
    if (time == Time::kReal) {
      clock = std::make_unique<kym::SystemClock>();
    } else {
      // The unique_ptr owns the fake clock; fake is only a typed view of it for the calls below.
      fake = new kym::FakeClock(kStart);
      clock.reset(fake);
      fake->SetAutoAdvance(true);
    }
    // Built in dependency order: the wait hub needs the clock, the link needs the hub, and the
    // page needs the link.
    hub = std::make_unique<kym::WaitHub>(*clock);
    link = std::make_unique<kym::DeviceLink>(settings, prompter, *hub);
    page = std::make_unique<SettingsPageController>(*link, prompter, settings);
    if (road == Road::kTcpClient) {
      link->SelectTransport(kym::Transport::kTcpClient, false);
      // Port 0 lets the system choose; the link is then pointed at whatever port the monitor got.
      // opened also waits until the monitor sees the connection.
      opened = monitor.ListenTcp(0);
      link->SetClientAddress(QStringLiteral("127.0.0.1"), QString::number(monitor.TcpPort()));
      RunTask(link->ConnectClient());
      opened = opened && QTest::qWaitFor([&] { return monitor.IsConnected(); });
    } else {
      link->SelectTransport(kym::Transport::kSerial, false);
      // The monitor serves a pseudo-terminal, and its device name becomes the serial port to open.
      link->SetPortName(monitor.ServePty());
      opened = RunTask(link->OpenCOM()).value_or(false);
    }
    // Switched off only after opening, so the open itself never waits on a stopped clock.
    if (fake && time == Time::kManual) fake->SetAutoAdvance(false);
    elapsed_from = clock->Now();
  }
  // The link is shut down while the monitor and the other members still exist.
  ~Rig() { link->ShutDown(); }

  // Sets the page as kymctl's press would, then presses.
  bool Press(const QString& caption, const QStringList& values = {},
             std::optional<int> channel = {}, bool read = false) {
    const auto* row = ButtonByCaption(caption);
    // Press returns false for an unknown caption, for non-empty usage text from PreparePress, or
    // when the press task yields false or no value at all.
    if (!row) return false;
    const QString usage = kym::cli::PreparePress(*page, *row, values, channel, read);
    if (!usage.isEmpty()) return false;
    // The clock is sampled again so that ElapsedMs counts only the press itself.
    elapsed_from = clock->Now();
    return RunTask(page->Press(row)).value_or(false);
  }
  qint64 ElapsedMs() const { return elapsed_from.msecsTo(clock->Now()); }
  // Everything written so far has arrived: a marker written last has.
  bool Settled() {
    // Relies on bytes arriving in order: once the marker shows up, all earlier bytes have too. The
    // marker is then chopped so that wire holds only the bytes the code under test sent.
    link->SendByte("#");
    const bool arrived = QTest::qWaitFor([&] { return monitor.ReceivedBytes().endsWith('#'); });
    QByteArray bytes = monitor.ReceivedBytes();
    bytes.chop(1);
    wire = bytes;
    return arrived;
  }

  std::unique_ptr<kym::Clock> clock;
  kym::FakeClock* fake = nullptr;
  std::unique_ptr<kym::WaitHub> hub;
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  std::unique_ptr<kym::DeviceLink> link;
  sim::Monitor monitor;
  // Declared after monitor, so the monitor it is built on already exists.
  sim::KymDevice device{monitor};
  std::unique_ptr<SettingsPageController> page;
  bool opened = false;
  QDateTime elapsed_from;
  QByteArray wire;
};

QByteArray Bytes(std::initializer_list<int> values) {
  // Lets rows spell raw byte values; a 0 byte, for instance, would end a string literal early.
  QByteArray out;
  for (int v : values) out.append(char(v));
  return out;
}

}  // namespace

class SettingsPageTest : public QObject {
  Q_OBJECT
 private slots:
  // Runs before every test function and clears the stored web service host. Tests that need a host
  // set it themselves.
  void init() { kym::SettingsStore().Set(u"WebServiceHost", QString()); }
  void PiecesAndPauses_data();
  void PiecesAndPauses();
  void ButtonsWrite_data();
  void ButtonsWrite();
  void ChecksRefuse_data();
  void ChecksRefuse();
  void LeavingTheBoxes();
  void WriteThenReadBack();
  void ReadSettingsTimesOutOnFirstLineOnly();
  void ReadChunkSize();
  void DiscoversTheCommandByte_data();
  void DiscoversTheCommandByte();
  void MuteTimeAcknowledged();
  void MuteTimeUnanswered();
  void AcknowledgementsOverTcp();
  void ReceiveShowsCodesOrTimeout();
  void PostingModeRaisesTheInterval();
  void WebServicePreset();
  void PolarityAsksFirst();
  void OneExchangeAtATime();
  void CliSettingsRead();
};

// pieces are the expected wire chunks in order. gaps[i] is the expected number of milliseconds
// between the first bytes of piece i and piece i+1, so there is one gap fewer than pieces.
void SettingsPageTest::PiecesAndPauses_data() {
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QStringList>("values");
  QTest::addColumn<QList<QByteArray>>("pieces");
  QTest::addColumn<QList<int>>("gaps");
  QTest::newRow("CT type") << "CT type (TYP)" << QStringList{"100"}
                           << QList<QByteArray>{"^^^", "C02", "TYP", "100"}
                           << QList<int>{40, 40, 100};
  QTest::newRow("PT type") << "PT Typ" << QStringList{"5"}
                           << QList<QByteArray>{"^^^", "SYS", "TPT", "005"}
                           << QList<int>{100, 100, 100};
  QTest::newRow("URL write") << "URL" << QStringList{"a.b"}
                             << QList<QByteArray>{"^^^", "SYS", "URL", "a.b", "\r"}
                             << QList<int>{100, 100, 100, 100};
  QTest::newRow("LMD CT type and range")
      << "SET CT1" << QStringList{"50", "3"}
      << QList<QByteArray>{"\xFC", "SET", "CT1", "TYP", "\x32", "RNG", "\x03", "^^^", "SYS", "RSTA"}
      << QList<int>{210, 20, 20, 20, 40, 40, 1000, 100, 100};
}

void SettingsPageTest::PiecesAndPauses() {
  QFETCH(QString, caption);
  QFETCH(QStringList, values);
  QFETCH(QList<QByteArray>, pieces);
  QFETCH(QList<int>, gaps);
  // Real time, because the gaps are read from the monitor's arrival stamps.
  Rig rig(Rig::Time::kReal);
  QVERIFY(rig.opened);
  QVERIFY(rig.Press(caption, values));
  QVERIFY(rig.Settled());
  QCOMPARE(rig.wire, pieces.join());

  // When did the first byte of each piece arrive?
  QList<qint64> starts;
  // offset is the stream position of the current chunk's first byte; next_piece_at is where the
  // next piece begins. A piece whose start falls inside the chunk takes that chunk's time, and
  // several pieces can share one chunk. With "^^^" then "C02", the second piece starts at position
  // 3.
  qsizetype offset = 0;
  qsizetype next_piece_at = 0;
  for (const sim::ReceivedChunk& chunk : rig.monitor.Received()) {
    while (starts.size() < pieces.size() && next_piece_at < offset + chunk.bytes.size()) {
      starts << chunk.elapsed_ms;
      next_piece_at += pieces.at(starts.size() - 1).size();
    }
    offset += chunk.bytes.size();
  }
  QCOMPARE(starts.size(), pieces.size());
  for (int i = 0; i < gaps.size(); ++i) {
    const qint64 gap = starts[i + 1] - starts[i];
    // Arrival times jitter by a few milliseconds on a loaded machine: a piece delivered
    // late shortens the gap after it.
    QVERIFY2(gap >= gaps[i] - 15 && gap <= gaps[i] + 150,
             qPrintable(QStringLiteral("gap %1: %2 ms, expected %3").arg(i).arg(gap).arg(gaps[i])));
  }
}

void SettingsPageTest::ButtonsWrite_data() {
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QStringList>("values");
  QTest::addColumn<int>("channel");
  QTest::addColumn<bool>("read");
  QTest::addColumn<QByteArray>("wire");
  QTest::addColumn<int>("pauses_ms");
  // channel 0 stands for no channel. pauses_ms is the virtual time the press must take under the
  // auto-advancing fake clock.
  auto row = [](const char* name, QString caption, QStringList values, QByteArray wire, int ms,
                int channel = 0, bool read = false) {
    QTest::newRow(name) << caption << values << channel << read << wire << ms;
  };
  row("Reset Pulses", "Reset Pulses", {}, "^^^SYSRSTP", 200);
  row("Reboot COM: no pauses", "Reboot COM", {}, "^^^SYSRBC", 0);
  row("Chan", "Chan", {}, "C07", 0, 7);
  row("PHB", "PHB", {}, "^^^C32PHB", 80, 32);
  row("TYP as typed", "CT type (TYP)", {"7"}, "^^^C02TYP7", 180);
  row("RNG", "CT range (RNG)", {"3"}, "^^^C05RNG3", 43, 5);
  row("PT range 00", "PT Rng", {"4"}, "^^^SYSVRG04", 300);
  row("PKT 09", "Packet Format", {"9"}, "^^^SYSPKT09", 300);
  row("IVL 005", "Packet Interval", {"5"}, "^^^SYSIVL005", 300);
  row("URL Ext read", "URL Ext", {}, "^^^RQSURE", 100, 0, true);
  row("Token2 write", "Token2 (long)", {"tok"}, "^^^SYSURZtok\r", 400);
  row("Read 1-wire", "Read 1-wire #", {"3"}, "^^^TMPROW3", 20);
  row("RSP", "Reset Pulse Counter #:", {"2"}, "^^^SYSRSP2", 200);
  row("RSTC03", "Reset Watt-Sec for CH#:", {"3"}, "^^^SYSRSTC03", 200);
  row("WAR as typed", "WAR", {"12"}, "^^^SYSWAR12\r\n", 200);
  row("ZRR", "ZRR", {"0"}, "^^^SYSZRR0\r\n", 200);
  row("50Hz", "SET#32", {"50Hz"}, "^^^SYSHZ1", 200);
  row("60Hz", "SET#32", {"60Hz"}, "^^^SYSHZ0", 200);
  row("hardware options", "SET#33", {"Wifly+XBee"}, "^^^SYSHDW11", 200);
  row("Default CT/PT", "Default CT/PT Settings", {}, "^^^SYSDFT", 200);
  row("Key write", "Key#:", {"3", "secret"}, "^^^SYSURK3secret\r\n", 210);
  row("Key read", "Key#:", {"8"}, "^^^RQSURK8\r\n", 100, 0, true);
  row("Set Time", "Set Time", {}, "^^^SYSDTM24,03,09,09,05,07\r\r", 0);
  row("Read Time", "Read Time", {}, "^^^RQSDTM", 0);
  row("chunk size", "SET CHUNK TO PACKET SIZE", {"600"}, "^^^SYSPKS600\r\n", 0);
  row("free line", "Send", {"^^^RQSVR1"}, "^^^RQSVR1", 20);
  row("End Test", "End Test", {}, "^^^SYSEND^^^SYSZA8", 160);
  row("alive", "alive", {}, "^^^SYSKAS alive \r", 20);
  row("PKS 2025 writes 2045", "PKS 2025", {}, "^^^SYSPKS2045\r\n", 20);
  row("BTL COM", "BTL COM", {}, "^^^SYSBTLB89", 1000);
  row("Send One Packet", "Send One Packet", {}, "^^^APISPK", 0);
  row("FC", "FC", {}, "\xFC", 0);
  // 300 goes out low byte first: 300 = 1*256 + 44.
  row("IV3 300 is 44 1", "SET IV3", {"300"}, "\xFCSETIV3" + Bytes({44, 1}), 16);
  row("TR6", "SET TR6", {"200"}, "\xFCSETTR6" + Bytes({200}), 120);
  row("OPT", "SET OPT", {}, "\xFCSETOPT" + Bytes({0}), 1400);
  row("PTT", "SET PTT", {}, "\xFCSETPTTPTR^^^SYSRSTA", 2400);
  row("TOG PLR", "TOG PLR", {}, "\xFCTOGPLR", 180);
  row("SPK", "SPK", {}, "\xFCSPK", 20);
}

void SettingsPageTest::ButtonsWrite() {
  QFETCH(QString, caption);
  QFETCH(QStringList, values);
  QFETCH(int, channel);
  QFETCH(bool, read);
  QFETCH(QByteArray, wire);
  QFETCH(int, pauses_ms);
  // The default rig uses fake time, which is why the elapsed time below can be compared for
  // equality.
  Rig rig;
  QVERIFY(rig.opened);
  QVERIFY(
      rig.Press(caption, values, channel > 0 ? std::optional<int>(channel) : std::nullopt, read));
  QCOMPARE(rig.ElapsedMs(), qint64(pauses_ms));
  QVERIFY(rig.Settled());
  QCOMPARE(rig.wire, wire);
  // After a write the link must be left neither capturing replies nor holding a command-byte
  // exchange open.
  QVERIFY(!rig.link->replyCapture());
  QVERIFY(!rig.link->commandByteExchange());
}

void SettingsPageTest::ChecksRefuse_data() {
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QStringList>("values");
  QTest::addColumn<QString>("message");
  QTest::newRow("WAR 256") << "WAR" << QStringList{"256"}
                           << "Improper interval. Must be between 0 and 255";
  QTest::newRow("ZAR -1") << "ZAR" << QStringList{"-1"}
                          << "Improper interval. Must be between 0 and 255";
  QTest::newRow("IVL 300") << "Packet Interval" << QStringList{"300"}
                           << "Improper interval. Must be between 0 and 255";
  QTest::newRow("Key# 9") << "Key#:" << QStringList{"9", "x"}
                          << "Improper Key number. Must be from 2 to 8";
  QTest::newRow("key of 32") << "Key#:" << QStringList{"2", QString(32, u'k')}
                             << "Key value too long. Must not exceed 31 characters";
  QTest::newRow("CT type 0") << "CT type (TYP)" << QStringList{"0"}
                             << "Error... Value must be between 1 and 255";
  QTest::newRow("CT range 10") << "CT range (RNG)" << QStringList{"10"}
                               << "Error... Value must be between 1 and 9";
  QTest::newRow("LMD CT type") << "SET CT1" << QStringList{"256", "3"} << "Invalid CT type value.";
  QTest::newRow("LMD CT range") << "SET CT1" << QStringList{"5", "9"} << "Invalid CT Range value.";
  QTest::newRow("IV3 text") << "SET IV3" << QStringList{"abc"} << "Value is not numeric";
  QTest::newRow("IV3 too big") << "SET IV3" << QStringList{"65536"}
                               << "Value must be from 0 to 65535";
  QTest::newRow("TR6 too big") << "SET TR6" << QStringList{"256"} << "Value must be from 0 to 255";
  QTest::newRow("mute text") << "SET MTE" << QStringList{"x", "12345"}
                             << "Must be numeric mute time value";
  QTest::newRow("mute 300") << "SET MTE" << QStringList{"300", "12345"}
                            << "The value 300 is too high.)";
  QTest::newRow("serial too big") << "SET MTE" << QStringList{"5", "99999"}
                                  << "Serial number must be from 0 to 65535";
  // No number is no 0: empty, text, or a number with something after it.
  const QString not_numeric = QStringLiteral("Must be a numeric value");
  QTest::newRow("IVL empty") << "Packet Interval" << QStringList{} << not_numeric;
  QTest::newRow("IVL abc") << "Packet Interval" << QStringList{"abc"} << not_numeric;
  QTest::newRow("IVL 3x") << "Packet Interval" << QStringList{"3x"} << not_numeric;
  QTest::newRow("WAR text") << "WAR" << QStringList{"abc"} << not_numeric;
  QTest::newRow("CT type text") << "CT type (TYP)" << QStringList{"1a"} << not_numeric;
  QTest::newRow("Key# text") << "Key#:" << QStringList{"two", "x"} << not_numeric;
  QTest::newRow("LMD CT text") << "SET CT1" << QStringList{"5", ""} << not_numeric;
  QTest::newRow("TR6 text") << "SET TR6" << QStringList{"7y"} << not_numeric;
}

void SettingsPageTest::ChecksRefuse() {
  QFETCH(QString, caption);
  QFETCH(QStringList, values);
  QFETCH(QString, message);
  Rig rig;
  // The prompter is told the refusal message it must see, so a different or missing message fails
  // AllSeen.
  rig.prompter.ExpectMessage(message);
  QVERIFY(!rig.Press(caption, values, {}, false));
  QVERIFY(rig.prompter.AllSeen());
  QVERIFY(rig.Settled());
  // Nothing reaches the wire: the value is refused before any byte is sent.
  QCOMPARE(rig.wire, QByteArray());
  QVERIFY(!rig.link->replyCapture());
}

void SettingsPageTest::LeavingTheBoxes() {
  Rig rig;
  // Types into a box, leaves it, and returns the text the page keeps afterwards.
  auto leave = [&](Box box, const QString& typed) {
    rig.page->SetBox(box, typed);
    RunTask(rig.page->LeaveBox(box));
    return rig.page->box(box);
  };
  // CT type is padded to three digits, "7" becoming "007". An out-of-range value is replaced by
  // "001" after the message.
  QCOMPARE(leave(Box::kCtType, "7"), QStringLiteral("007"));
  QCOMPARE(leave(Box::kPtType, "255"), QStringLiteral("255"));
  QCOMPARE(leave(Box::kCtRange, "3"), QStringLiteral("3"));
  rig.prompter.ExpectMessage("Error... Value must be between 1 and 255");
  QCOMPARE(leave(Box::kCtType, "256"), QStringLiteral("001"));
  rig.prompter.ExpectMessage("Error... Value must be between 1 and 9");
  // A PT range of 0 is refused and the box falls back to "4".
  QCOMPARE(leave(Box::kPtRange, "0"), QStringLiteral("4"));
  QVERIFY(rig.prompter.AllSeen());
  // Values a freshly built page starts with.
  QCOMPARE(rig.page->box(Box::kUrlText), QStringLiteral("/index.php/lmdEngine/kestrova"));
  QCOMPARE(rig.page->box(Box::kDateTime), QStringLiteral("yy,mm,dd,hh,MM,ss"));
  QCOMPARE(rig.page->packetFormat(), 1);
  QCOMPARE(rig.page->channel(), 2);
}

void SettingsPageTest::WriteThenReadBack() {
  Rig rig(Rig::Time::kReal);
  // Channel 5 is chosen explicitly for the type and range writes.
  QVERIFY(rig.Press("CT type (TYP)", {"7"}, 5));
  QVERIFY(rig.Press("CT range (RNG)", {"3"}, 5));
  QVERIFY(rig.Press("SET#33", {"No Com1 Modules"}));
  QVERIFY(rig.Press("SET CHUNK TO PACKET SIZE", {"512"}));
  QVERIFY(rig.Press("Read Settings"));
  const QStringList lines = rig.page->settingsWindow().Text().split("\r\n");
  QCOMPARE(lines.at(2), QStringLiteral("CH 5 CT Type = 7 / 3\tCH 6 CT Type = 100 / 4"));
  QVERIFY(lines.contains("\tSet for NO Modules !"));
  QVERIFY(lines.contains("Process Block Size = 512"));
  // Channel 1's type sits at field 49, so channel 5's sits at field 53, holding the "07" written
  // above.
  QCOMPARE(rig.page->readBack()->FieldText(53), QByteArray("07"));
  QVERIFY(!rig.link->replyCapture());
}

void SettingsPageTest::ReadSettingsTimesOutOnFirstLineOnly() {
  // The device stops answering and the monitor is silenced, so the test feeds the first reply line
  // itself. The clock is manual, so the timeout runs only as fast as the ticker below pushes it.
  Rig rig(Rig::Time::kManual);
  rig.device.SetCommandByte(0);
  rig.monitor.SetSilent(true);  // the simulated unit says nothing; the test speaks for it
  rig.page->settingsWindow().Set("earlier read-back");
  bool done = false;
  auto task = rig.page->PressIndex(36).then([&](bool) { done = true; });
  QTRY_VERIFY(rig.monitor.ReceivedBytes().endsWith("ALL\r\n"));
  rig.monitor.Send("SETTINGS\r\n");
  rig.prompter.ExpectMessage("Time out error!");
  // Virtual seconds pass while the first line is taken and the second never comes.
  QTimer ticker;
  // Every 50 ms of real time, one virtual second passes, until the press gives up.
  QObject::connect(&ticker, &QTimer::timeout, [&] { rig.fake->AdvanceMs(1000); });
  ticker.start(50);
  QTRY_VERIFY(done);
  QVERIFY(rig.prompter.AllSeen());
  // A failed read leaves the earlier window text in place.
  QCOMPARE(rig.page->settingsWindow().Text(), QStringLiteral("earlier read-back"));
  QVERIFY(!rig.link->replyCapture());
}

void SettingsPageTest::ReadChunkSize() {
  Rig rig(Rig::Time::kReal);
  QVERIFY(rig.Press("SET CHUNK TO PACKET SIZE", {"600"}));
  QVERIFY(rig.Press("Read Chunk Sz"));
  QCOMPARE(rig.page->box(Box::kChunkSize), QStringLiteral("600"));

  // Silence: given up without a word (the scripted prompter fails on any message).
  Rig quiet;
  // With no reply the press fails, and the box keeps the value typed before.
  quiet.monitor.SetSilent(true);
  quiet.page->SetBox(Box::kChunkSize, "77");
  QVERIFY(!quiet.Press("Read Chunk Sz"));
  QCOMPARE(quiet.page->box(Box::kChunkSize), QStringLiteral("77"));
}

void SettingsPageTest::DiscoversTheCommandByte_data() {
  // unit_byte 0 means the device answers none of the bytes. tried is the exact sequence expected
  // on the wire.
  QTest::addColumn<int>("unit_byte");
  QTest::addColumn<int>("found");
  QTest::addColumn<QByteArray>("tried");
  QTest::newRow("no unit") << 0 << 0 << Bytes({0xFC, 0xFD, 0xFE, 0xFF});
  QTest::newRow("FD unit") << 0xFD << 0xFD << Bytes({0xFC, 0xFD});
}

void SettingsPageTest::DiscoversTheCommandByte() {
  QFETCH(int, unit_byte);
  QFETCH(int, found);
  QFETCH(QByteArray, tried);
  Rig rig(Rig::Time::kManual);
  rig.device.SetCommandByte(quint8(unit_byte));
  kym::TextModel progress;
  QStringList shown;
  // Each try gets a moment of real time for its answer, then its two seconds pass.
  QObject::connect(&progress, &kym::TextModel::Reset, [&](const QString& text) {
    if (text.isEmpty()) return;
    shown << text;
    QTimer::singleShot(150, rig.fake, [&] { rig.fake->AdvanceMs(2000); });
  });
  const auto result = RunTask(rig.page->sender().DetectCommandByte(progress));
  // value_or(1) makes a missing result fail against either row's expected value.
  QCOMPARE(int(result.value_or(1)), found);
  QCOMPARE(shown.first(), QStringLiteral("Testing for command byte FC"));
  // One progress text per byte tried: the FD row stops after its second try.
  QCOMPARE(shown.size(), tried.size());
  QVERIFY(progress.Text().isEmpty());
  QVERIFY(rig.Settled());
  QCOMPARE(rig.wire, tried);
  QVERIFY(!rig.link->replyCapture());
}

void SettingsPageTest::MuteTimeAcknowledged() {
  Rig rig(Rig::Time::kReal);
  // The device takes serial 0x1234; the typed "0004660" is the same number with leading zeros.
  rig.device.SetSerialNumber(16, 0x1234);
  QSignalSpy hourglass(rig.page.get(), &SettingsPageController::HourglassChanged);
  QVERIFY(rig.Press("SET MTE", {"30", "0004660"}));  // 4660 = 0x1234
  QVERIFY(rig.Settled());
  // After the command byte and "SETMTE" come the minutes, then the serial's low byte 0x34 and high
  // byte 0x12.
  QCOMPARE(rig.wire, "\xFCSETMTE" + Bytes({30, 0x34, 0x12}));
  QTRY_COMPARE(rig.device.Lmd().mute_minutes, 30);
  // HourglassChanged is emitted twice during the press.
  QCOMPARE(hourglass.count(), 2);
  QVERIFY(!rig.link->replyCapture());
  QVERIFY(!rig.link->commandByteExchange());

  // The low identity byte is the one the last real-time packet carried, when there was one.
  rig.page->SetPacketSerialLow(quint8(0x99));
  // Cleared so that the next comparison covers only the second press.
  rig.monitor.ClearReceived();
  QVERIFY(rig.Press("SET MTE", {"5", "4660"}));
  QVERIFY(rig.Settled());
  QCOMPARE(rig.wire, "\xFCSETMTE" + Bytes({5, 0x99, 0x12}));
}

void SettingsPageTest::AcknowledgementsOverTcp() {
  // A lone 0xFC must reach an exchange waiting for it on a TCP link too.
  Rig rig(Rig::Time::kReal, Rig::Road::kTcpClient);
  QVERIFY(rig.opened);
  rig.device.SetSerialNumber(16, 0x1234);
  QVERIFY(rig.Press("SET MTE", {"30", "4660"}));
  QTRY_COMPARE(rig.device.Lmd().mute_minutes, 30);
  QVERIFY(!rig.link->commandByteExchange());
  // Three acknowledgements, each shown as the decimal 252 (0xFC).
  rig.prompter.ExpectMessage("252  252  252  ");
  QVERIFY(rig.Press("Mute LMD-7720"));
  QVERIFY(rig.prompter.AllSeen());
  // No acknowledgement may still be awaited once the press has returned.
  QVERIFY(!rig.link->awaitingAck());
}

void SettingsPageTest::MuteTimeUnanswered() {
  Rig rig;
  // With command byte 0 the device never acknowledges.
  rig.device.SetCommandByte(0);
  rig.prompter.ExpectMessage("Time Out Error");
  QVERIFY(!rig.Press("SET MTE", {"5", "1"}));
  QVERIFY(rig.prompter.AllSeen());
  QVERIFY(rig.Settled());
  // Only the command bytes leave; "SETMTE" and its values are never sent after the unanswered
  // byte.
  QCOMPARE(rig.wire, Bytes({0xFC, 0xFC}));  // the command byte, once more, then no further
  QVERIFY(!rig.link->replyCapture());
  QVERIFY(!rig.link->commandByteExchange());
}

void SettingsPageTest::ReceiveShowsCodesOrTimeout() {
  Rig rig(Rig::Time::kReal);
  rig.prompter.ExpectMessage("252  252  252  ");  // the unit takes each piece with FC
  QVERIFY(rig.Press("Mute LMD-7720"));
  QVERIFY(rig.prompter.AllSeen());

  Rig quiet;
  quiet.device.SetCommandByte(0);
  quiet.prompter.ExpectMessage("timeout");
  QVERIFY(!quiet.Press("Mute LMD-7720"));
  QVERIFY(quiet.Settled());
  // The command byte and "SETRCV" go out, then the press fails with a timeout message.
  QCOMPARE(quiet.wire, QByteArray("\xFCSETRCV"));
  QVERIFY(!quiet.link->commandByteExchange());
}

void SettingsPageTest::PostingModeRaisesTheInterval() {
  // Set before the rig is built, because init cleared it.
  kym::SettingsStore().Set(u"WebServiceHost", QStringLiteral("127.0.0.1"));
  Rig rig;
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo,
                      "Your packet send interval must be no less than 10 seconds or greater when "
                      "using this mode.\r\nWould you like to increase it now?",
                      kym::Answer::kYes);
  rig.prompter.ExpectMessage("Select hardware options and click the \"Set\" button.");
  // An interval of 5 is below the 10 seconds this mode asks for, so the question comes first; the
  // answer yes raises it to 010.
  QVERIFY(rig.Press("SET HTP", {"1", "5"}));
  QVERIFY(rig.prompter.AllSeen());
  QVERIFY(rig.Settled());
  // The preset keeps the ten seconds agreed to, and the mode goes out last.
  QVERIFY(rig.wire.contains("^^^SYSIVL010"));
  QVERIFY(rig.wire.endsWith("\xFCSETHTP\x01"));

  // Without a host the preset cannot run; the interval agreed to is written all the same.
  kym::SettingsStore().Set(u"WebServiceHost", QString());
  Rig hostless;
  hostless.prompter.Expect(ScriptedPrompter::Kind::kYesNo, "no less than 10 seconds",
                           kym::Answer::kYes);
  hostless.prompter.ExpectMessage("WebServiceHost");
  // With no host, a message naming WebServiceHost appears instead of the preset. Only the interval
  // and the mode byte go out.
  QVERIFY(hostless.Press("SET HTP", {"1", "5"}));
  QVERIFY(hostless.prompter.AllSeen());
  QVERIFY(hostless.Settled());
  QCOMPARE(hostless.wire, QByteArray("^^^SYSIVL010\xFCSETHTP\x01"));

  Rig declined;
  declined.prompter.Expect(ScriptedPrompter::Kind::kYesNo,
                           "no less than 2 seconds using this mode.", kym::Answer::kNo);
  // Here the question names 2 seconds. The answer no leaves the interval alone, so only the mode
  // byte is written.
  QVERIFY(declined.Press("SET HTP", {"2", "1"}));
  QVERIFY(declined.Settled());
  QCOMPARE(declined.wire, QByteArray("\xFCSETHTP\x02"));
}

void SettingsPageTest::WebServicePreset() {
  {
    // In its own scope, so this rig is shut down before the stored host is set.
    Rig rig;
    rig.prompter.ExpectMessage("WebServiceHost");
    QVERIFY(!rig.Press("PRESET"));
    QVERIFY(rig.Settled());
    QCOMPARE(rig.wire, QByteArray());
  }
  kym::SettingsStore().Set(u"WebServiceHost", QStringLiteral("127.0.0.1"));
  Rig rig;
  // These box values come out in the WAR60 and WRR5 lines of the preset.
  rig.page->SetBox(Box::kWifiResetTimer, "60");
  rig.page->SetBox(Box::kWifiMissingCount, "5");
  rig.prompter.ExpectMessage("Select hardware options and click the \"Set\" button.");
  QVERIFY(rig.Press("PRESET"));
  QVERIFY(rig.Settled());
  const QByteArray expected =
      "^^^SYSDFT"
      "^^^SYSWAR60\r\n^^^SYSWRR5\r\n^^^SYSZAR\r\n^^^SYSZRR\r\n"
      "^^^SYSRSTA"
      "^^^SYSURE/index.php/lmdEngine/kestrova\r"
      "^^^SYSURL127.0.0.1\r"
      "^^^SYSURNNODE\r"
      "^^^SYSURTKEYorTOKEN\r"
      "^^^SYSPKT00"
      "^^^SYSIVL005"
      "^^^SYSDTM24,03,09,09,05,"
      "^^^SYSBFF2045\r^^^SYSPKI200\r^^^SYSPKS600^^^SYS_ON";
  // Set Time reads the clock when its turn comes; the seconds have moved on by then.
  const qsizetype dtm = rig.wire.indexOf("^^^SYSDTM");
  QCOMPARE(rig.wire.left(dtm + 24), expected.left(dtm + 24));
  QCOMPARE(rig.wire.mid(dtm + 26), "\r\r" + expected.mid(dtm + 24));
  // The preset leaves read-back selected, packet format 0 to match PKT00, and the device
  // streaming.
  QVERIFY(rig.page->readSelected());
  QCOMPARE(rig.page->packetFormat(), 0);
  QTRY_VERIFY(rig.device.IsStreaming());
}

void SettingsPageTest::PolarityAsksFirst() {
  Rig rig;
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo,
                      "Are you sure you want to change the polarity for CH 5?", kym::Answer::kNo);
  // Refusing the question returns false and sends nothing, so the wire below holds only the
  // accepted toggle.
  QVERIFY(!RunTask(rig.page->TogglePolarity(5)).value());
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo, "polarity for CH 5?", kym::Answer::kYes);
  QVERIFY(RunTask(rig.page->TogglePolarity(5)).value());
  QVERIFY(rig.Settled());
  // The channel goes out padded to two digits.
  QCOMPARE(rig.wire, QByteArray("^^^CHT05\r\n"));
}

void SettingsPageTest::OneExchangeAtATime() {
  // Manual time holds the first press inside its one-second pause, so the link stays busy.
  Rig rig(Rig::Time::kManual);
  QSignalSpy busy(rig.link.get(), &kym::DeviceLink::ExchangeBusyChanged);
  bool first_done = false;
  auto first = rig.page->PressIndex(21).then([&](bool) { first_done = true; });  // 1 s of pauses
  QVERIFY(rig.link->exchangeBusy());
  // A second press while busy returns false at once and sends nothing.
  QCOMPARE(RunTask(rig.page->PressIndex(0)), std::optional<bool>(false));
  // Auto-advance is switched back on and the clock nudged, so the first press's pause can run out.
  rig.fake->SetAutoAdvance(true);
  rig.fake->AdvanceMs(1);
  QTRY_VERIFY(first_done);
  QVERIFY(!rig.link->exchangeBusy());
  // ExchangeBusyChanged fires once on entering the exchange and once on leaving it.
  QCOMPARE(busy.count(), 2);
  QVERIFY(rig.Settled());
  QCOMPARE(rig.wire, QByteArray("^^^SYSBTLB89"));
}

void SettingsPageTest::CliSettingsRead() {
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  kym::cli::ConnectionOptions options;
  options.transport = kym::Transport::kSerial;
  options.port = monitor.ServePty();

  // kymctl prints to stdout; catch it in a file.
  QTemporaryFile printed_file;
  QVERIFY(printed_file.open());
  // stdout is flushed before fd 1 is swapped, so earlier buffered output stays out of the file. It
  // is flushed again before restoring, so everything printed lands in the file.
  std::fflush(stdout);
  const int saved_stdout = dup(1);
  dup2(printed_file.handle(), 1);
  int read_code = -1;
  int refused_code = -1;
  int ambiguous_code = -1;
  int press_code = -1;
  {
    // The session lives only in this scope, so it is gone before stdout is restored.
    kym::cli::Session session;
    read_code = RunTask(kym::cli::RunSettings(session, options, {"read"})).value_or(-1);
    refused_code = RunTask(kym::cli::RunPress(session, options, {"WAR", "256"})).value_or(-1);
    ambiguous_code = RunTask(kym::cli::RunPress(session, options, {"SET", "50Hz"})).value_or(-1);
    press_code =
        RunTask(kym::cli::RunPress(session, options, {"SET#33", "New Wiz+XBee"})).value_or(-1);
  }
  std::fflush(stdout);
  dup2(saved_stdout, 1);
  close(saved_stdout);
  printed_file.seek(0);
  const QByteArray printed = printed_file.readAll();

  QCOMPARE(read_code, 0);
  // Printed lines end in a bare LF. Channels 1 and 2 show the device's defaults.
  QVERIFY(printed.startsWith("CH 1 CT Type = 100 / 4\tCH 2 CT Type = 100 / 4\n"));
  QVERIFY(printed.contains("\nPT type/range = 1 / 4\n"));
  QVERIFY(printed.contains("\nBufferFullAddress = 2045\n"));
  QCOMPARE(refused_code, 1);
  // Exit codes: 1 for a refused value (WAR 256) and 2 for the ambiguous caption "SET".
  QCOMPARE(ambiguous_code, 2);
  QCOMPARE(press_code, 0);
  // The hardware-options write reaches the device, which stores 0xB0 at field 248.
  QTRY_COMPARE(device.Field(248), quint8(0xB0));
}

QTEST_GUILESS_MAIN(SettingsPageTest)
#include "test_settings_page.moc"
