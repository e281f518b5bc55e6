// What the WiFly and HF panel keys send, byte for byte, and the HF and WIZnet scripts
// against the simulated modules.
#include "module_rig.h"

using kym::HfPanel;
using kym::KeyPress;
using kym::WiFlyPanel;
using kym::test::ModuleRig;
using kym::test::RunTask;

namespace {

// Flattens a key press into text|wait; for each piece, so three "$" pieces waiting 10, 10 and 0 ms
// read "$|10;$|10;$|0;".
QByteArray Joined(const KeyPress& press) {
  QByteArray all;
  for (const auto& piece : press.pieces)
    all += piece.text + '|' + QByteArray::number(piece.wait_after_ms) + ';';
  return all;
}

}  // namespace

class TestModuleKeys : public QObject {
  Q_OBJECT
 private slots:
  void SetKeys();
  void FtpKeysNeedTheirHosts();
  void UploadWaitEnds_data();
  void UploadWaitEnds();
  void PanelValues();
  void HfKeysAndLines();
  void HfPreset();
  void HfPresetFailingLine();
  void WiznetAcknowledged();
  void WiznetSilent();
};

void TestModuleKeys::SetKeys() {
  ModuleRig rig;
  // The three host settings are stored before the panel is built, and keys 24, 25 and 31 are
  // expected to carry them.
  rig.settings.Set(u"WiFlyDnsName", QStringLiteral("localhost"));
  rig.settings.Set(u"WiFlyFtpHost", QStringLiteral("127.0.0.1"));
  rig.settings.Set(u"LocalFtpHost", QStringLiteral("127.0.0.2"));
  WiFlyPanel panel(*rig.link, rig.settings, rig.prompter);
  // These protocol flags make ProtocolValue return "9", as PanelValues shows, which set key 7
  // sends as "set ip protocol 9".
  panel.protocol = {true, false, false, true, false};
  // One entry per set key index. Some keys send several pieces: index 26 sends the user, then the
  // password 1800 ms later, and index 30 sends four pieces.
  const QList<QByteArray> expected = {
      "set ip address 192.168.2.188\r|0;",
      "set ip local 80\r|0;",
      "set ip gateway 192.168.2.1\r|0;",
      "set ip netmask 255.255.255.0\r|0;",
      "set ip host 192.168.2.5\r|0;",
      "set ip backup 192.168.2.100\r|0;",
      "set ip remote 80\r|0;",
      "set ip protocol 9\r|0;",
      "set sys autoconn 0\r|0;",
      "set wlan ssid NORVALIS\r|2200;",
      "set wlan phrase 803615803615\r|2200;",
      "set wlan auth 0\r|0;",
      "set wlan join 1\r|0;",
      "set ip dhcp 1\r|0;",
      "set u flow 1 \r|0;",
      "set u mode 2 \r|0;",
      "set sys w 0 \r|0;",
      "set sys s 0 \r|0;",
      "set b i 7 \r|0;",
      "set w r 12 \r|0;",
      "set wlan c 0 \r|0;",
      "set wlan linkmon 5 \r|0;",
      "set ip flag 0x06\r|0;",
      "set comm idle 60\r|0;",
      "set dns name localhost\r|0;",
      "set ftp a 127.0.0.1\r|0;",
      "set ftp user roving\r|1800;set ftp p Kelt482\r|0;",
      "factory R\r|0;",
      "set uart baud 19200\r|0;",
      "save user2\r|0;",
      "set comm open 0\r|600;set comm close 0\r|600;set comm remote 0\r|600;"
      "set sys printlvl 0\r|0;",
      "set ftp a 127.0.0.2\r|0;",
  };
  // The count must equal kSetKeys, so every set key index is compared.
  QCOMPARE(expected.size(), WiFlyPanel::kSetKeys);
  for (int i = 0; i < WiFlyPanel::kSetKeys; ++i) {
    // The failure message names the key index whose bytes differ.
    QVERIFY2(Joined(panel.SetKey(i)) == expected[i], qPrintable(QString::number(i)));
  }
  QCOMPARE(Joined(panel.GetKey(0)), QByteArray("get ip address \r|0;"));
  QCOMPARE(Joined(panel.GetKey(13)), QByteArray("get ip dhcp \r|0;"));
  QCOMPARE(Joined(panel.CommandModeKey(0)), QByteArray("$|10;$|10;$|0;"));
  QCOMPARE(Joined(panel.CommandModeKey(4)), QByteArray("get e\r|0;"));
}

void TestModuleKeys::FtpKeysNeedTheirHosts() {
  ModuleRig rig;
  for (auto key : {u"WiFlyDnsName", u"WiFlyFtpHost", u"LocalFtpHost"})
    rig.settings.Set(key, QString());
  WiFlyPanel panel(*rig.link, rig.settings, rig.prompter);
  QCOMPARE(panel.SetKey(25).refusal, QStringLiteral("Set the WiFly FTP server address first."));
  QVERIFY(panel.SetKey(25).pieces.isEmpty());
  QVERIFY(panel.SetKey(24).pieces.isEmpty());
  QVERIFY(panel.SetKey(31).pieces.isEmpty());
  rig.prompter.ExpectMessage(QStringLiteral("Set the WiFly FTP server address first."));
  // With no FTP host the update still finishes with a value after prompting, and the 50 ms pause
  // shows nothing reached the monitor.
  QVERIFY(RunTask(panel.AutoUpdateFirmware()).has_value());
  QTest::qWait(50);
  QVERIFY(rig.monitor.ReceivedBytes().isEmpty());
}

void TestModuleKeys::UploadWaitEnds_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<QString>("message");
  // Each row says how the upload wait ends and what lastError should read; Abort leaves it empty,
  // so no prompt is expected.
  QTest::newRow("no \"FTP OK\" in 600 s") << "time" << "No \"FTP OK\" within 600 s";
  QTest::newRow("Abort") << "abort" << QString();
  QTest::newRow("the monitor hangs up")
      << "hang-up" << "link lost during \"ftp upload wifly7-441.img\"";
}

// "Auto update firmware" waits for the upload's "FTP OK" at most 600 s, and Abort or a lost
// link end that wait at once.
void TestModuleKeys::UploadWaitEnds() {
  QFETCH(QString, how);
  QFETCH(QString, message);
  ModuleRig rig;
  QVERIFY(rig.opened);
  rig.settings.Set(u"WiFlyFtpHost", QStringLiteral("127.0.0.1"));
  rig.modules.SetCheckSpeed(false);
  rig.modules.SetDelays(20, 30, 3600 * 1000);  // the upload never ends
  rig.link->SendByte("^^^SYSBR1");
  // The module must report bridge mode before the panel's script starts.
  QTRY_VERIFY(rig.modules.InBridge());
  WiFlyPanel panel(*rig.link, rig.settings, rig.prompter);
  if (!message.isEmpty()) rig.prompter.ExpectMessage(message);
  std::optional<bool> result;
  // result stays empty until the continuation runs, which lets the test tell a running wait from
  // an ended one.
  auto update = panel.AutoUpdateFirmware().then([&](bool ok) { result = ok; });
  // The Done button becoming enabled marks that the script has reached the upload wait.
  QTRY_VERIFY_WITH_TIMEOUT(panel.doneUploadEnabled(), 30000);
  if (how == QLatin1String("time")) {
    // With the ticker stopped only explicit advances count: after 599000 ms the wait is still
    // open, and 1000 ms more reaches 600000 ms, which is 600 s, and ends it.
    rig.ticker.stop();
    rig.fake->AdvanceMs(599 * 1000);
    QVERIFY(!QTest::qWaitFor([&] { return result.has_value(); }, 50));
    rig.fake->AdvanceMs(1000);
  } else if (how == QLatin1String("abort")) {
    panel.Abort();
  } else {
    rig.monitor.HangUp();
  }
  QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 1000);
  // Every way of ending gives false, disables Done again and sends none of the later steps.
  QCOMPARE(*result, false);
  QCOMPARE(panel.lastError(), message);
  QVERIFY(rig.prompter.AllSeen());
  QVERIFY(!panel.doneUploadEnabled());
  // Nothing of the steps after the upload went out.
  QVERIFY(!rig.monitor.ReceivedBytes().contains("factory R"));
}

void TestModuleKeys::PanelValues() {
  // Per these cases, a numeric reply keeps its last three digits, a shorter number is kept whole,
  // and a non-numeric reply gives "0".
  QCOMPARE(kym::NetworkSuffix("00012345\r\n"), QStringLiteral("345"));
  QCOMPARE(kym::NetworkSuffix("7\r\n"), QStringLiteral("7"));
  QCOMPARE(kym::NetworkSuffix("ERR\r\n"), QStringLiteral("0"));
  // The image name's digits become a dotted version, so wifly7-441 reads 4.41.
  QCOMPARE(kym::WiFiVersionFromFtpCommand(QStringLiteral("ftp u wifly7-441.img")),
           QStringLiteral("4.41"));
  QCOMPARE(kym::WiFiVersionFromFtpCommand(QStringLiteral("ftp u wifly7-235.img")),
           QStringLiteral("2.35"));
  // Per these cases, "Storing in config" counts as stored even when "Bad Config" follows; "Bad
  // Config" alone is a bad config, and neither means the reply timed out.
  QCOMPARE(kym::JudgeSaveReply("Storing in config\r\nBad Config\r\n"), kym::SaveVerdict::kStored);
  QCOMPARE(kym::JudgeSaveReply("save\r\nBad Config\r\n"), kym::SaveVerdict::kBadConfig);
  QCOMPARE(kym::JudgeSaveReply("save\r"), kym::SaveVerdict::kTimedOut);
  ModuleRig rig;
  WiFlyPanel panel(*rig.link, rig.settings, rig.prompter);
  // With every protocol flag clear the value is "0".
  QCOMPARE(panel.ProtocolValue(), QStringLiteral("0"));
  panel.protocol = {true, false, false, true, false};
  QCOMPARE(panel.ProtocolValue(), QStringLiteral("9"));
}

void TestModuleKeys::HfKeysAndLines() {
  ModuleRig rig;
  HfPanel hf(*rig.link, rig.settings, rig.prompter);
  QCOMPARE(Joined(hf.Key(1)), QByteArray("AT+FEPHY\r|0;"));
  // parameter is appended to Key(1)'s command, so "=on" turns AT+FEPHY into AT+FEPHY=on.
  hf.parameter = QStringLiteral("=on");
  QCOMPARE(Joined(hf.Key(1)), QByteArray("AT+FEPHY=on\r|0;"));
  // Key 5 sends three "+" pieces 200 ms apart, while key 6 sends nothing.
  QCOMPARE(Joined(hf.Key(5)), QByteArray("+|200;+|200;+|0;"));
  QVERIFY(hf.Key(6).pieces.isEmpty());
  QCOMPARE(Joined(hf.Key(8)), QByteArray("at+lann=1.2.3.4,255.255.255.0\r|0;"));
  QCOMPARE(Joined(HfPanel::SecondRowKey(1)), QByteArray("AT+TCPB=on\r|0;"));
  QList<QByteArray> lines;
  // Each preset line is paired with its wait in seconds: the first four wait 5 s and the rest 7 s.
  for (const auto& l : hf.PresetLines()) lines << l.text + ' ' + QByteArray::number(l.seconds);
  QCOMPARE(lines, (QList<QByteArray>{
                      "AT+NETP=TCP,SERVER,8000,1.2.3.14 5", "AT+UART=19200,8,1,NONE,NFC 5",
                      "AT+UARTF=disable 5", "AT+TMODE=Agreement 5", "AT+WMODE=AP 7",
                      "AT+WEBU=admin,vanta 7", "AT+WAP=11BGN,Kestrova,AUTO 7",
                      "AT+WAKEY=OPEN,NONE 7", "AT+LANN=1.2.3.4,255.255.255.0 7", "AT+FEPHY=on 7"}));
}

void TestModuleKeys::HfPreset() {
  ModuleRig rig;
  rig.modules.SetKind(sim::Modules::Kind::kHf);
  HfPanel hf(*rig.link, rig.settings, rig.prompter);
  QCOMPARE(RunTask(hf.HfCommands()), std::optional<bool>(true));
  QList<QByteArray> expected = {"hf +++", "hf a"};
  for (const auto& l : hf.PresetLines()) expected << "hf " + l.text;
  expected << "hf AT+Z";
  // The module hears "+++", then "a", then every preset line in order, then AT+Z; reply capture is
  // off again afterwards.
  QTRY_COMPARE(rig.modules.Conversation(), expected);
  QVERIFY(!rig.link->replyCapture());
}

void TestModuleKeys::HfPresetFailingLine() {
  ModuleRig rig;
  rig.modules.SetKind(sim::Modules::Kind::kHf);
  rig.modules.FailLinesContaining("AT+WMODE");
  HfPanel hf(*rig.link, rig.settings, rig.prompter);
  rig.prompter.ExpectMessage(QStringLiteral("HFerror"));
  QCOMPARE(RunTask(hf.HfCommands()), std::optional<bool>(false));
  // The preset stops at the refused line, so the conversation ends with AT+WMODE=AP and no later
  // line is sent.
  QCOMPARE(rig.modules.Conversation().last(), QByteArray("hf AT+WMODE=AP"));
  QVERIFY(!rig.link->replyCapture());
}

void TestModuleKeys::WiznetAcknowledged() {
  ModuleRig rig;
  rig.modules.SetKind(sim::Modules::Kind::kWiznet);
  HfPanel hf(*rig.link, rig.settings, rig.prompter);
  QCOMPARE(RunTask(hf.WiznetAcknowledged()), std::optional<bool>(true));
  QCOMPARE(rig.modules.Conversation(),
           (QList<QByteArray>{"wiznet @@@", "wiznet <WB4800>", "wiznet <WR>"}));
  // "@@@" goes out with no carriage return, while each bracketed command is followed by one.
  QCOMPARE(rig.monitor.ReceivedBytes(), QByteArray("@@@<WB4800>\r<WR>\r"));
}

void TestModuleKeys::WiznetSilent() {
  ModuleRig rig;
  rig.modules.SetKind(sim::Modules::Kind::kWiznet);
  rig.modules.SetSilent(true);
  HfPanel hf(*rig.link, rig.settings, rig.prompter);
  rig.prompter.ExpectMessage(QStringLiteral("Wizerror"));
  QCOMPARE(RunTask(hf.WiznetAcknowledged()), std::optional<bool>(false));
  // A silent module stops the exchange after "@@@", so nothing more is sent, and reply capture
  // ends.
  QCOMPARE(rig.monitor.ReceivedBytes(), QByteArray("@@@"));
  QVERIFY(!rig.link->replyCapture());
}

QTEST_GUILESS_MAIN(TestModuleKeys)
#include "test_module_keys.moc"
