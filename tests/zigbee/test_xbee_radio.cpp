// The XBee preset, node discovery and device test through the real link, over a
// pseudo-terminal, against the simulated monitor and radio.
#include <QtTest>
#include <memory>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "link/device_link.h"
#include "protocol/command_sender.h"
#include "run_task.h"
#include "scripted_prompter.h"
#include "sim/kym_device.h"
#include "sim/monitor.h"
#include "sim/xbee_radio.h"
#include "zigbee/xbee_radio.h"

using kym::test::RunTask;
using kym::test::ScriptedPrompter;

namespace {

// The tool's side and the simulated monitor with its radio.
struct Rig {
  // The monitor serves the pty first so its path is known, and the simulated radio gets a 100 ms
  // guard and a 300 ms discovery time to keep runs short. Link, sender and the tool's radio are
  // built in the order each needs the one before. The link is set to serial on that path but is
  // not opened here.
  Rig() {
    path = monitor.ServePty();
    radio = std::make_unique<sim::XBeeRadio>(monitor, device);
    radio->SetGuardMs(100);
    radio->SetDiscoveryMs(300);
    link = std::make_unique<kym::DeviceLink>(settings, prompter, hub);
    sender = std::make_unique<kym::protocol::CommandSender>(*link, settings);
    xbee = std::make_unique<kym::zigbee::XBeeRadio>(*link, *sender, prompter);
    link->SelectTransport(kym::Transport::kSerial, false);
    link->SetPortName(path);
  }
  // Runs before any member is destroyed, so the link shuts down while the sender and radio built
  // on it still exist.
  ~Rig() { link->ShutDown(); }
  // True when neither the link's reply capture nor the radio's OK wait is left set; each operation
  // must undo both on every way out.
  bool FlagsClear() const { return !link->replyCapture() && !xbee->okWait(); }
  // The status text ends every line with CR LF, so the split leaves an empty last item. For
  // "a\r\nb\r\n" that gives "a", "b", "", and the empty one is dropped.
  QStringList StatusLines() const {
    QStringList lines = xbee->status().Text().split(QStringLiteral("\r\n"));
    if (lines.last().isEmpty()) lines.removeLast();
    return lines;
  }

  // Members start in this order, so clock comes before hub and monitor before device. path is
  // filled in the constructor body before the pointers are made.
  kym::SystemClock clock;
  kym::WaitHub hub{clock};
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  sim::Monitor monitor;
  sim::KymDevice device{monitor};
  QString path;
  std::unique_ptr<sim::XBeeRadio> radio;
  std::unique_ptr<kym::DeviceLink> link;
  std::unique_ptr<kym::protocol::CommandSender> sender;
  std::unique_ptr<kym::zigbee::XBeeRadio> xbee;
};

// The status lines of a preset that succeeds; item 8 holds the firmware version and is replaced
// per row.
const QStringList kSuccessLines{
    "Sending Thru Cmd",
    "Closing COM Port",
    "Changing to 9600 baud",
    "Opening COM port",
    "COM port now opened",
    "Sending +++",
    "Waiting for OK response",
    " Sending ATvr",
    "XBee Firmware Version = 2264",
    " Sending ATNIE3",
    " Sending ATID345",
    " Sending ATbd4",
    " Sending ATwr",
    " Sending ATcn",
    " Closing Port",
    " Changing to 19200 baud",
    " Opening COM Port",
    "                                          Success",
};

}  // namespace

class XBeeRadioTest : public QObject {
  Q_OBJECT
 private slots:
  void PresetByFirmwareVersion_data();
  void PresetByFirmwareVersion();
  void NoOkAt9600_data();
  void NoOkAt9600();
  void ConfigurationCommandWithoutOk();
  void DiscoveryAndDeviceTest();
  void WaitsEndAtOnce_data();
  void WaitsEndAtOnce();
};

// The rows show 2264 and 2270 accepted and 2263 refused with an error message.
void XBeeRadioTest::PresetByFirmwareVersion_data() {
  QTest::addColumn<QByteArray>("version");
  QTest::addColumn<bool>("accepted");
  QTest::newRow("2264") << QByteArray("2264") << true;
  QTest::newRow("2270") << QByteArray("2270") << true;
  QTest::newRow("2263") << QByteArray("2263") << false;
}

void XBeeRadioTest::PresetByFirmwareVersion() {
  QFETCH(QByteArray, version);
  QFETCH(bool, accepted);
  Rig rig;
  rig.radio->SetVersion(version);
  if (!accepted) {
    rig.prompter.ExpectMessage(
        "ERROR:  XBee firmware version 2263 is improper. Version 2264 Router AT is expected. "
        "Pls program the proper firmware now !");
  }
  // The task must finish within 30 s with the row's result. Accepted or not, the radio is left in
  // pass-through.
  QCOMPARE(RunTask(rig.xbee->PresetZigbee(), 30000), std::optional<bool>(accepted));
  QVERIFY(rig.prompter.AllSeen());
  QVERIFY(rig.FlagsClear());
  QVERIFY(rig.radio->InPassThrough());
  if (accepted) {
    QStringList expected = kSuccessLines;
    // Item 8 is the version line, filled with the row's version.
    expected[8] = "XBee Firmware Version = " + QString::fromLatin1(version);
    QCOMPARE(rig.StatusLines(), expected);
    QCOMPARE(rig.radio->Written().ni, QByteArray("E3"));
    QCOMPARE(rig.radio->Written().id, QByteArray("345"));
    QCOMPARE(rig.radio->Written().bd, 4);
    // A preset that succeeds leaves the port open at 19200 and has sent the six commands in this
    // order.
    QCOMPARE(rig.link->speed(), 19200);
    QVERIFY(rig.link->IsSerialOpen());
    QCOMPARE(rig.radio->Commands(),
             (QList<QByteArray>{"ATvr", "ATNIE3", "ATID345", "ATbd4", "ATwr", "ATcn"}));
  } else {
    // Nothing but the version question reached the radio.
    QCOMPARE(rig.radio->Commands(), QList<QByteArray>{"ATvr"});
    QCOMPARE(rig.StatusLines().last(), QStringLiteral("XBee Firmware Version = 2263"));
  }
}

void XBeeRadioTest::NoOkAt9600_data() {
  QTest::addColumn<bool>("try_19200");
  QTest::newRow("No, then 19200: configured") << true;
  QTest::newRow("No, then No: stopped") << false;
}

void XBeeRadioTest::NoOkAt9600() {
  QFETCH(bool, try_19200);
  Rig rig;
  rig.radio->SetStartSpeedCode(4);  // still at 19200: deaf at 9600
  // The questions are expected in this order: Yes to the first retry, No to the second, then the
  // 19200 question decides the result.
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo,
                      "No response to +++ command while set to 9600 baud Try again?",
                      kym::Answer::kYes);
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo,
                      "No response to +++ command while set to 9600 baud Try again?",
                      kym::Answer::kNo);
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo, "Try entering AT mode using 19200?",
                      try_19200 ? kym::Answer::kYes : kym::Answer::kNo);
  QCOMPARE(RunTask(rig.xbee->PresetZigbee(), 40000), std::optional<bool>(try_19200));
  QVERIFY(rig.prompter.AllSeen());
  QVERIFY(rig.FlagsClear());
  QCOMPARE(rig.link->speed(), 19200);
  // Two rounds at 9600 gave no OK, so the status holds that line twice, and the link ends at 19200
  // whichever answer was given.
  QCOMPARE(rig.StatusLines().count(QStringLiteral("No OK response")), 2);
  // With No at 19200, nothing is written to the radio.
  QCOMPARE(rig.radio->Written().ni, try_19200 ? QByteArray("E3") : QByteArray());
}

void XBeeRadioTest::ConfigurationCommandWithoutOk() {
  Rig rig;
  // The radio gives no OK to ATID, so the preset fails at that command.
  rig.radio->SetSilentCommand("ATID");
  QCOMPARE(RunTask(rig.xbee->PresetZigbee(), 30000), std::optional<bool>(false));
  QVERIFY(rig.FlagsClear());
  // Items 0 to 9 match a successful preset; from item 10 on come only the ATID line and its error,
  // so nothing after ATID was sent.
  QCOMPARE(rig.StatusLines().mid(10),
           (QStringList{" Sending ATID345", "Error sending ATID345 command"}));
  QCOMPARE(rig.link->speed(), 19200);
  QVERIFY(rig.link->IsSerialOpen());
  // What came before the silent command stays in the radio; nothing was written to memory.
  QCOMPARE(rig.radio->Current().ni, QByteArray("E3"));
  QCOMPARE(rig.radio->Written().ni, QByteArray());
}

void XBeeRadioTest::DiscoveryAndDeviceTest() {
  Rig rig;
  // The radio's usual guard time: "+++" counts only after a second of silence, also when
  // the node before was tested with command bytes sent twice.
  rig.radio->SetGuardMs(1000);
  rig.radio->AddSampleNodes(2);  // monitors answering FC and FD
  rig.radio->SetStartSpeedCode(4);
  // The port is opened and pass-through is set up directly, without a preset.
  QVERIFY(*RunTask(rig.link->OpenCOM()));
  // Into pass-through as the preset does, at the speed the radio already has.
  QVERIFY(*RunTask(rig.xbee->ThruMode()));
  QVERIFY(QTest::qWaitFor([&] { return rig.radio->InPassThrough(); }));
  // One discovery must give exactly one NodesChanged.
  QSignalSpy nodes_changed(rig.xbee.get(), &kym::zigbee::XBeeRadio::NodesChanged);
  QCOMPARE(RunTask(rig.xbee->ReadNodes(), 30000), std::optional<bool>(true));
  QVERIFY(rig.FlagsClear());
  QCOMPARE(nodes_changed.size(), 1);
  QCOMPARE(rig.xbee->nodes().size(), 2);
  QCOMPARE(rig.radio->Commands().last(), QByteArray("ATND"));
  const QString listing = rig.xbee->listing().Text();
  QVERIFY(listing.startsWith("Searching ZigBee Devices\nOK response = OK\n"));
  QVERIFY(listing.contains("\nZigBee Search Found   2      XBee Device(s).\n"));
  QVERIFY(listing.contains("\nSL = 40A0B002\nNode ID = KYM-2\n"));
  // The progress line as it stands once the discovery has ended.
  QCOMPARE(rig.xbee->progress().Text(), QStringLiteral("Wait .................>"));
  // One entry per node found, then Broadcast last.
  QCOMPARE(rig.xbee->selection(), (QStringList{"ZigBee Device 1", "ZigBee Device 2", "Broadcast"}));

  QCOMPARE(RunTask(rig.xbee->TestDevices(), 60000), std::optional<bool>(true));
  QVERIFY(rig.FlagsClear());
  QCOMPARE(rig.xbee->testList().Text(),
           QStringLiteral("Testing DeviceA\nGot response from Device\n  cmd byte FC\n"
                          "Testing DeviceB\nGot response from Device\n  cmd byte FD\n"));
  // The radio's destination is left at the last node tested, which is the second node's SL.
  QCOMPARE(rig.radio->Current().dl, QByteArray("40A0B002"));
}

void XBeeRadioTest::WaitsEndAtOnce_data() {
  QTest::addColumn<QString>("operation");
  QTest::addColumn<bool>("hang_up");  // else Abort (Ctrl-C)
  QTest::addColumn<QString>("step");  // the step a hang-up interrupts
  // Each operation gets a hang-up row and an abort row. step is the command in flight when the
  // hang-up comes and is used only by hang-up rows.
  for (bool hang_up : {true, false}) {
    const char* how = hang_up ? "hang-up" : "abort";
    QTest::newRow(qPrintable(QStringLiteral("preset, %1").arg(how)))
        << QStringLiteral("preset") << hang_up << QStringLiteral("ATID345");
    QTest::newRow(qPrintable(QStringLiteral("discovery, %1").arg(how)))
        << QStringLiteral("discovery") << hang_up << QStringLiteral("ATND");
    QTest::newRow(qPrintable(QStringLiteral("device test, %1").arg(how)))
        << QStringLiteral("test") << hang_up << QStringLiteral("FC");
  }
}

// Every wait of the preset, the discovery and the device test ends at once when the monitor
// hangs up (within 2 s, the step named) or Abort is pressed (within 1 s).
void XBeeRadioTest::WaitsEndAtOnce() {
  QFETCH(QString, operation);
  QFETCH(bool, hang_up);
  QFETCH(QString, step);
  Rig rig;
  // The message is expected both from the prompter and in the operation's text box, for example
  // link lost during "ATND" for the discovery.
  const QString lost = QStringLiteral("link lost during \"") + step + QLatin1Char('"');
  if (hang_up) rig.prompter.ExpectMessage(lost);
  std::optional<bool> result;
  // Each operation is caught in a wait of several seconds.
  std::function<bool()> waiting;
  // The text model this operation writes to, checked for its closing message.
  kym::TextModel* box = nullptr;
  QCoro::Task<> task;
  if (operation == QLatin1String("preset")) {
    rig.radio->SetSilentCommand("ATID");  // 4 s for an "OK" that never comes
    box = &rig.xbee->status();
    waiting = [&] { return rig.radio->Commands().contains("ATID345"); };
    // result stays empty until the continuation runs, so has_value tells whether the operation has
    // ended.
    task = rig.xbee->PresetZigbee().then([&](bool r) { result = r; });
  } else {
    rig.radio->AddSampleNodes(2);
    rig.radio->SetStartSpeedCode(4);
    QVERIFY(*RunTask(rig.link->OpenCOM()));
    QVERIFY(*RunTask(rig.xbee->ThruMode()));
    QVERIFY(QTest::qWaitFor([&] { return rig.radio->InPassThrough(); }));
    if (operation == QLatin1String("discovery")) {
      // The 4.4 s of the radio's discovery time.
      box = &rig.xbee->listing();
      waiting = [&] { return rig.xbee->progress().Text() == QLatin1String("Wait ..<"); };
      task = rig.xbee->ReadNodes().then([&](bool r) { result = r; });
    } else {
      // Two seconds for the first node's monitor after its command byte.
      rig.xbee->TakeDiscoveryReply(
          "1B3C\r13A200\r40A0B001\rKYM-1\rFFFE\r01\r00\rC105\r101E\r\r"
          "1C4D\r13A200\r40A0B002\rKYM-2\rFFFE\r02\r00\rC105\r101E\r\r\r");
      // A reply with two records is handed over directly, which gives two nodes without running a
      // discovery.
      QCOMPARE(rig.xbee->nodes().size(), 2);
      box = &rig.xbee->testList();
      waiting = [&] { return rig.xbee->testList().Text().contains("Testing DeviceA"); };
      task = rig.xbee->TestDevices().then([&](bool r) { result = r; });
    }
  }
  // The operation gets up to 20 s to reach its long wait before it is interrupted.
  QTRY_VERIFY_WITH_TIMEOUT(waiting(), 20000);
  // It must still be running; otherwise the interruption would prove nothing.
  QVERIFY(!result.has_value());
  if (hang_up) {
    rig.monitor.HangUp();
    // A hang-up must end the operation within 2 s.
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 2000);
    QVERIFY(box->Text().contains(lost));
  } else {
    rig.xbee->Abort();
    // Abort must end it within 1 s and leave "Aborted" in the box.
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 1000);
    QVERIFY(box->Text().contains(QStringLiteral("Aborted")));
  }
  QCOMPARE(*result, false);
  QVERIFY(rig.prompter.AllSeen());
  QVERIFY(rig.FlagsClear());
  // Whichever way it ended, the radio is no longer busy and both flags are cleared.
  QVERIFY(!rig.xbee->busy());
}

QTEST_GUILESS_MAIN(XBeeRadioTest)
#include "test_xbee_radio.moc"
