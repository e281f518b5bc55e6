// The guided WiFly set-up end to end against the simulated monitor and module.
#include "cli/module_commands.h"
#include "module_rig.h"

using kym::WiFlySetup;
using kym::test::ModuleRig;
using kym::test::RunTask;
using kym::test::ScriptedPrompter;
using Outcome = WiFlySetup::Outcome;

namespace {

// The final message of every abort path in these tests.
const QString kAborted =
    QStringLiteral("Aborted! after last operation. Exited from bridge mode. Start from beginning.");

// Turns each line into the form the simulated module records, with "wifly " in front.
QList<QByteArray> Prefixed(const QList<QByteArray>& lines) {
  QList<QByteArray> out;
  for (const QByteArray& l : lines) out.append("wifly " + l);
  return out;
}

const QList<QByteArray> kRouter = {
    "set uart baud 19200",
    "set comm open 0",
    "set comm close 0",
    "set comm remote 0",
    "set comm idle 60",
    "set comm time 7",
    "set ip address 192.168.2.111",
    "set ip local 8080",
    "set ip gateway 192.168.2.1",
    "set ip netmask 255.255.255.0",
    "set ip dhcp 1",
    "set ip backup 127.0.0.1",
    "set ip remote 8000",
    "set ip protocol 2",
    "set ip host 127.0.0.1",
    "set opt jointmr 1000",
    "set opt deviceid Kestrova$Client",
    "set sys autocon 2",
    "set sys printlvl 0",
    "set sys sleep 0",
    "set sys trigger 0",
    "set uart flow 1",
    "set uart mode 0",
    "set wlan auth 3",
    "set wlan channel 0",
    "set wlan join 1",
    "set wlan rate 2",
    "set wlan ssid NORVALIS",
    "set wlan phrase 803615803615",
    "set comm size 800",
    "set wlan tx 0",
    "set ip flags 0x6",
    "set ftp user roving",
    "set ftp p Kelt482",
};

// 33 lines, with the DNS line as the 29th; the suffix completes the ad-hoc SSID, so "345" gives
// "Kestrova345".
QList<QByteArray> AdHoc(const QByteArray& suffix) {
  return {
      "set ip t 0",
      "set comm open 0",
      "set comm close 0",
      "set comm remote 0",
      "set comm idle 60",
      "set comm time 6",
      "set ip address 192.168.2.1",
      "set ip local 8080",
      "set ip gateway 192.168.2.1",
      "set ip netmask 255.255.255.0",
      "set ip dhcp 0",
      "set ip backup 192.168.2.98",
      "set ip remote 8000",
      "set ip protocol 0x02",
      "set ip host 192.168.2.5",
      "set opt jointmr 1000",
      "set opt deviceid Kestrova$Client",
      "set sys autocon 2",
      "set sys printlvl 0",
      "set sys sleep 0",
      "set sys trigger 0",
      "set uart flow 1",
      "set uart mode 0",
      "set wlan auth 6",
      "set wlan channel 1",
      "set wlan join 4",
      "set wlan rate 2",
      "set wlan ssid Kestrova" + suffix,
      "set dns address 0.0.0.0",
      "set wlan linkmon 5",
      "set comm size 800",
      "set wlan tx 0",
      "set ip flags 0x6",
  };
}

// What the module hears from a factory-fresh start (UART at 9600) after bridge mode.
QList<QByteArray> ModuleConversation(const QByteArray& suffix) {
  // From a factory-fresh start the run sets up FTP access and comm idle, saves and reboots before
  // it sends the router list.
  QList<QByteArray> c = {"wifly lost 3 bytes at 19200",  // first "$$$" at the wrong speed
                         "wifly $$$",
                         "wifly set sys printlvl 0",
                         "wifly set comm i 120",
                         "wifly set ftp a 127.0.0.1",
                         "wifly set ftp u roving",
                         "wifly set ftp p Kelt482",
                         "wifly save",
                         "wifly reboot",
                         "wifly $$$"};
  // After the router list come "save", "save user2" and "reboot".
  c += Prefixed(kRouter);
  // The firmware upload, the factory reset and the baud change all come between the two profile
  // lists.
  c += {"wifly save",
        "wifly save user2",
        "wifly reboot",
        "wifly lost 3 bytes at 9600",  // now at 19200: the tool switches over
        "wifly $$$",
        "wifly join",
        "wifly ftp u wifly7-235.img",
        "wifly factory R",
        "wifly reboot",
        "wifly lost 3 bytes at 19200",
        "wifly $$$",
        "wifly set u b 19200",
        "wifly save",
        "wifly save",
        "wifly reboot",
        "wifly $$$"};
  // The ad-hoc list follows the switch to 19200.
  c += Prefixed(AdHoc(suffix));
  // The ad-hoc profile is saved as user1, and the run ends by leaving bridge mode through the
  // monitor.
  c += {"wifly save", "wifly save user1", "wifly reboot", "monitor exit bridge"};
  return c;
}

// Empty strings hold the places of entries with no text; WholeSetup compares the whole list, so
// every count here must match exactly.
QStringList StepList() {
  QStringList steps = {"Ensure communication with KYM.",
                       "",
                       "",
                       "",
                       "Send Wifi reset via KYM.",
                       "Enter Bridge Mode.",
                       "",
                       "Change Wifi to 9600 if not already set that way."};
  for (int i = 0; i < 7; ++i) steps << "";
  steps << "Set parameters to connect to router.....";
  // The 34 here and the 33 below equal the lengths of kRouter and AdHoc, each with three entries
  // added, so changing either list means changing these counts.
  for (int i = 0; i < 34 + 3; ++i) steps << "";
  steps << "Waiting up to 60 s for \"Associated!\" after \"join\"."
        << ""
        << "Waiting up to 600 s for \"UPDATE OK\" after \"ftp u wifly7-235.img\"."
        << ""
        << "Waiting up to 60 s for \"Defaults\" after \"factory R \"."
        << ""
        << ""
        << "Enter Cmd mode using 9600 baud and change Wifi baud to 19200."
        << ""
        << ""
        << ""
        << "Enter settings to connect to internet and save as user2."
        << "Preset default AdHoc settings.";
  for (int i = 0; i < 33 + 3; ++i) steps << "";
  return steps;
}

}  // namespace

class TestWiFlySetup : public QObject {
  Q_OBJECT
 private slots:
  void WholeSetup();
  void StartFromBridgeModeSkipsTheMonitor();
  void FailingSetLineRunsTheAbortPath();
  void PresetListThatStopsIsAFailedStep_data();
  void PresetListThatStopsIsAFailedStep();
  void QuitMidList();
  void LongWaitEndsAtOnce_data();
  void LongWaitEndsAtOnce();
  void BadConfigAnsweredYesThenNo();
  void BadConfigForEverWithYes();
  void NoFtpHostSendsNothing();
};

void TestWiFlySetup::WholeSetup() {
  ModuleRig rig;
  QVERIFY(rig.opened);
  rig.prompter.ExpectMessage(QStringLiteral("Completed ! "));
  // Run(false) starts from the monitor rather than from bridge mode; up to 120 s is allowed.
  QCOMPARE(RunTask(rig.setup->Run(false), 120000), std::optional<Outcome>(Outcome::kCompleted));
  QVERIFY(rig.prompter.AllSeen());

  // The monitor's five commands come before any module line and end with the bridge command.
  QList<QByteArray> expected = {"monitor ^^^SYSOFF", "monitor ^^^SYSGSN", "monitor ^^^SYSRBC",
                                "monitor ^^^RQSSRN", "monitor ^^^SYSBR1"};
  expected += ModuleConversation("345");
  QCOMPARE(rig.modules.Conversation(), expected);
  QCOMPARE(rig.center->Progress(), StepList());

  // The router profile as user2, the ad-hoc one as user1 and current, at 19200 baud.
  QCOMPARE(rig.modules.Profile("user2").value("wlan ssid"), QByteArray("NORVALIS"));
  QCOMPARE(rig.modules.Profile("user2").value("ip host"), QByteArray("127.0.0.1"));
  QCOMPARE(rig.modules.Profile("user1").value("wlan ssid"), QByteArray("Kestrova345"));
  QCOMPARE(rig.modules.Current(), rig.modules.Profile("user1"));
  QCOMPARE(rig.modules.UartBaud(), 19200);
  QCOMPARE(rig.modules.Firmware(), QByteArray("wifly7-235.img"));
  QVERIFY(!rig.modules.InBridge());
  // WiFiVersion follows the uploaded image: wifly7-235.img gives "2.35" here, and wifly7-441.img
  // gives "4.41" in the next test.
  QCOMPARE(kym::WiFiVersion(), QStringLiteral("2.35"));
  // With no SetSuffix call the suffix is "345", the same value passed to ModuleConversation above.
  QCOMPARE(rig.setup->suffix(), QStringLiteral("345"));
}

void TestWiFlySetup::StartFromBridgeModeSkipsTheMonitor() {
  ModuleRig rig;
  // Bridge mode is entered by hand and the conversation cleared, so Run(true) must add no monitor
  // lines of its own.
  rig.link->SendByte("^^^SYSBR1");
  QTRY_VERIFY(rig.modules.InBridge());
  rig.modules.ClearConversation();
  rig.setup->SetSuffix(QStringLiteral("7"));
  rig.setup->ftp_command = QStringLiteral("ftp u wifly7-441.img");
  rig.prompter.ExpectMessage(QStringLiteral("Completed ! "));
  QCOMPARE(RunTask(rig.setup->Run(true), 120000), std::optional<Outcome>(Outcome::kCompleted));
  QList<QByteArray> expected = ModuleConversation("7");
  // Only the upload line differs from the default conversation.
  expected.replace(expected.indexOf("wifly ftp u wifly7-235.img"), "wifly ftp u wifly7-441.img");
  QCOMPARE(rig.modules.Conversation(), expected);
  QCOMPARE(kym::WiFiVersion(), QStringLiteral("4.41"));
}

void TestWiFlySetup::FailingSetLineRunsTheAbortPath() {
  ModuleRig rig;
  // The module refuses the FTP user line, so the run fails before either profile list is sent.
  rig.modules.FailLinesContaining("set ftp u roving");
  rig.prompter.ExpectMessage(QStringLiteral("Error sending set ftp u roving\r. Try from start."));
  rig.prompter.ExpectMessage(kAborted);
  QCOMPARE(RunTask(rig.setup->Run(false), 60000), std::optional<Outcome>(Outcome::kAborted));
  QVERIFY(rig.prompter.AllSeen());
  const QList<QByteArray> c = rig.modules.Conversation();
  // After the refused line the abort path sends only a reboot and then leaves bridge mode, and the
  // serial port ends closed.
  QCOMPARE(c.mid(c.size() - 3),
           (QList<QByteArray>{"wifly set ftp u roving", "wifly reboot", "monitor exit bridge"}));
  QVERIFY(!rig.link->IsSerialOpen());
  QVERIFY(!rig.modules.InBridge());
}

void TestWiFlySetup::PresetListThatStopsIsAFailedStep_data() {
  QTest::addColumn<QByteArray>("refused");
  QTest::addColumn<QString>("where");
  QTest::addColumn<QByteArray>("profile");  // the profile that must not have been saved
  // "28 of 34" and "29 of 33" are the refused lines' positions in kRouter and AdHoc.
  QTest::newRow("router list") << QByteArray("set wlan ssid NORVALIS")
                               << QStringLiteral("Router settings stopped at line 28 of 34")
                               << QByteArray("user2");
  QTest::newRow("ad-hoc list") << QByteArray("set dns address 0.0.0.0")
                               << QStringLiteral("AdHoc settings stopped at line 29 of 33")
                               << QByteArray("user1");
}

void TestWiFlySetup::PresetListThatStopsIsAFailedStep() {
  QFETCH(QByteArray, refused);
  QFETCH(QString, where);
  QFETCH(QByteArray, profile);
  ModuleRig rig;
  rig.modules.FailLinesContaining(refused);
  rig.prompter.ExpectMessage(QStringLiteral("Error sending ") + QString::fromLatin1(refused) +
                             QStringLiteral("\r. Try from start."));
  rig.prompter.ExpectMessage(kAborted);
  QCOMPARE(RunTask(rig.setup->Run(false), 120000), std::optional<Outcome>(Outcome::kAborted));
  QVERIFY(rig.prompter.AllSeen());
  // Straight from the refused line to the abort path: half a profile is not saved.
  const QList<QByteArray> c = rig.modules.Conversation();
  // Everything from the refused line on is compared, so no save can follow it.
  QCOMPARE(c.mid(c.indexOf("wifly " + refused)),
           (QList<QByteArray>{"wifly " + refused, "wifly reboot", "monitor exit bridge"}));
  QVERIFY(rig.modules.Profile(profile).isEmpty());
  const QString line = where + QStringLiteral(": ") + QString::fromLatin1(refused);
  QVERIFY2(rig.center->Progress().contains(line), qPrintable(rig.center->Progress().join('|')));
  QVERIFY(!rig.center->Progress().contains(QStringLiteral("Completed ! ")));
  QVERIFY(!rig.link->IsSerialOpen());
}

void TestWiFlySetup::QuitMidList() {
  ModuleRig rig;
  // Quit is pressed from the module's own receive signal as soon as it hears the DHCP line, the
  // 11th of kRouter, so it lands in the middle of the list.
  QObject::connect(&rig.modules, &sim::Modules::LineReceived, [&](const QByteArray& entry) {
    if (entry == "wifly set ip dhcp 1") rig.center->PressControl(kym::CommandCenter::kQuit);
  });
  rig.prompter.ExpectMessage(kAborted);
  QCOMPARE(RunTask(rig.setup->Run(false), 60000), std::optional<Outcome>(Outcome::kAborted));
  QVERIFY(rig.prompter.AllSeen());
  const QList<QByteArray> c = rig.modules.Conversation();
  // The line under way fails and the list stops there; the abort path resets the module.
  QCOMPARE(c.mid(c.indexOf("wifly set ip dhcp 1")),
           (QList<QByteArray>{"wifly set ip dhcp 1", "wifly reboot", "monitor exit bridge"}));
  // user2 stays empty because the list never reached its save.
  QVERIFY(rig.modules.Profile("user2").isEmpty());
  QVERIFY(!rig.link->IsSerialOpen());
}

void TestWiFlySetup::LongWaitEndsAtOnce_data() {
  QTest::addColumn<bool>("hang_up");
  QTest::newRow("the monitor hangs up") << true;
  QTest::newRow("Quit") << false;
}

// The firmware update may take up to 600 s; neither a lost link nor Quit waits for that.
void TestWiFlySetup::LongWaitEndsAtOnce() {
  QFETCH(bool, hang_up);
  ModuleRig rig;
  // 3600 * 1000 ms is an hour, far beyond the 600 s wait.
  rig.modules.SetDelays(20, 30, 3600 * 1000);  // "UPDATE OK" never comes in time
  if (hang_up) {
    rig.prompter.ExpectMessage(QStringLiteral("link lost during \"ftp u wifly7-235.img\""));
  } else {
    rig.prompter.ExpectMessage(kAborted);
  }
  std::optional<Outcome> outcome;
  // The run is chained rather than run to completion, so the test can act while the 600 s wait is
  // in progress.
  auto run = rig.setup->Run(false).then([&](Outcome o) { outcome = o; });
  const QString waiting =
      QStringLiteral("Waiting up to 600 s for \"UPDATE OK\" after \"ftp u wifly7-235.img\".");
  // Up to 90 s is allowed for the run to reach the upload line; by then the progress must already
  // show the 600 s wait.
  QTRY_VERIFY_WITH_TIMEOUT(rig.modules.Conversation().contains("wifly ftp u wifly7-235.img"),
                           90000);
  QVERIFY(rig.center->Progress().contains(waiting));
  if (hang_up) {
    rig.monitor.HangUp();
    // A hang-up ends the run as kLinkLost within 2 s instead of after 600 s.
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 2000);
    QCOMPARE(*outcome, Outcome::kLinkLost);
  } else {
    rig.center->PressControl(kym::CommandCenter::kQuit);
    // The wait ended: the abort path's reboot is on its way.
    QTRY_VERIFY_WITH_TIMEOUT(rig.modules.Conversation().last() == "wifly reboot", 1000);
    // The abort path then finishes within 10 s and ends by leaving bridge mode.
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 10000);
    QCOMPARE(*outcome, Outcome::kAborted);
    QCOMPARE(rig.modules.Conversation().last(), QByteArray("monitor exit bridge"));
  }
  QVERIFY(rig.prompter.AllSeen());
  QVERIFY(!rig.link->IsSerialOpen());
}

void TestWiFlySetup::BadConfigAnsweredYesThenNo() {
  ModuleRig rig;
  // The first two updates get "Bad Config". Yes to the first question uploads again and No to the
  // second aborts, so the image is sent twice and user1 is never saved.
  rig.modules.SetBadConfigUpdates(2);
  const QString question =
      QStringLiteral("Got a \"Bad Config\" response.Would you like to upload firmware again?");
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo, question, kym::Answer::kYes);
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo, question, kym::Answer::kNo);
  rig.prompter.ExpectMessage(kAborted);
  QCOMPARE(RunTask(rig.setup->Run(false), 120000), std::optional<Outcome>(Outcome::kAborted));
  QVERIFY(rig.prompter.AllSeen());
  QCOMPARE(rig.modules.Conversation().count("wifly ftp u wifly7-235.img"), 2);
  QVERIFY(rig.modules.Profile("user1").isEmpty());
}

// kymctl's --yes: a module that answers "Bad Config" after every update is given the
// firmware three times in all, then the step fails.
void TestWiFlySetup::BadConfigForEverWithYes() {
  ModuleRig rig;
  rig.modules.SetBadConfigUpdates(1000);
  // A command-line prompter that always answers yes is wrapped in LimitedYesPrompter; the setup is
  // built here over the rig's link, so its FTP and remote hosts must be set by hand.
  kym::CliPrompter yes(true);
  kym::cli::LimitedYesPrompter limited(yes);
  kym::CommandCenter center(*rig.link, limited);
  WiFlySetup setup(center);
  setup.ftp_host = QStringLiteral("127.0.0.1");
  setup.remote_host = QStringLiteral("127.0.0.1");
  QCOMPARE(RunTask(setup.Run(false), 180000), std::optional<Outcome>(Outcome::kAborted));
  QCOMPARE(rig.modules.Conversation().count("wifly ftp u wifly7-235.img"), 3);
  // With no scripted prompter, lastMessage is the way to read the abort message.
  QCOMPARE(setup.lastMessage(), kAborted);
  QCOMPARE(rig.modules.Conversation().last(), QByteArray("monitor exit bridge"));
}

void TestWiFlySetup::NoFtpHostSendsNothing() {
  ModuleRig rig;
  // An empty FTP host makes Run refuse before anything is sent.
  rig.setup->ftp_host.clear();
  rig.prompter.ExpectMessage(QStringLiteral("Set the WiFly FTP server address first."));
  QCOMPARE(RunTask(rig.setup->Run(false)), std::optional<Outcome>(Outcome::kRefused));
  // Waiting 50 ms gives any stray bytes time to arrive before the monitor is checked.
  QTest::qWait(50);
  QVERIFY(rig.monitor.ReceivedBytes().isEmpty());
}

QTEST_GUILESS_MAIN(TestWiFlySetup)
#include "test_wifly_setup.moc"
