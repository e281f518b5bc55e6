// The main window's WiFly and HF tabs: every key reaches the wire through its panel, the
// boxes and lists feed what the keys send, and the scripts run from their buttons.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "module_rig.h"
#include "ui/hf_panel_widget.h"
#include "ui/main_window.h"
#include "ui/wifly_panel_widget.h"

using kym::HfPanel;
using kym::HfPanelWidget;
using kym::KeyPress;
using kym::WiFlyPanel;
using kym::WiFlyPanelWidget;
using kym::test::ModuleRig;
using kym::test::RunTask;

namespace {

// Joins the text of every piece of a key press in order, giving the whole byte string that one
// press puts on the wire; anything else a piece carries is ignored.
QByteArray Bytes(const KeyPress& press) {
  QByteArray all;
  for (const auto& piece : press.pieces) all += piece.text;
  return all;
}

// Clicks `button` and waits until the monitor has received exactly `expected`.
bool ClickSends(ModuleRig& rig, QPushButton* button, const QByteArray& expected) {
  // A missing or disabled button counts as a failed send, so a caption the widget lacks fails the
  // caller's QVERIFY2, which reports that caption.
  if (!button || !button->isEnabled()) return false;
  rig.monitor.ClearReceived();
  button->click();
  // The first wait allows up to 5 s for an exact match; the second must then see nothing change
  // for 30 ms, so extra bytes arriving after the expected ones also fail.
  return QTest::qWaitFor([&] { return rig.monitor.ReceivedBytes() == expected; }, 5000) &&
         !QTest::qWaitFor([&] { return rig.monitor.ReceivedBytes() != expected; }, 30);
}

// Bridge mode to a module whose UART speed is not in question.
bool IntoBridge(ModuleRig& rig) {
  // Speed checking is switched off on the simulated modules first, then the monitor's bridge
  // command is sent and up to 5 s allowed for the modules to report bridge mode.
  rig.modules.SetCheckSpeed(false);
  rig.link->SendByte("^^^SYSBR1");
  return QTest::qWaitFor([&] { return rig.modules.InBridge(); }, 5000);
}

}  // namespace

// QtTest runs these private slots in declaration order, and each _data slot supplies the rows for
// the test of the same name.
class TestModulePanels : public QObject {
  Q_OBJECT
 private slots:
  void EveryWiFlyKeySendsItsOwnText();
  void BoxesListsAndProtocolFeedTheKeys_data();
  void BoxesListsAndProtocolFeedTheKeys();
  void WiFlyScriptFromItsButton();
  void AbortEndsAutoUpdate();
  void EveryHfKeySendsItsOwnText();
  void HfAndWiznetSequencesFromTheirButtons();
  void MainWindowTabsAndSpeedOptions();
};

void TestModulePanels::EveryWiFlyKeySendsItsOwnText() {
  ModuleRig rig;
  QVERIFY(rig.opened);
  rig.settings.Set(u"WiFlyDnsName", QStringLiteral("localhost"));
  rig.settings.Set(u"WiFlyFtpHost", QStringLiteral("127.0.0.1"));
  rig.settings.Set(u"LocalFtpHost", QStringLiteral("127.0.0.2"));
  WiFlyPanel panel(*rig.link, rig.settings, rig.prompter);
  WiFlyPanelWidget widget(panel);
  // The expected bytes come from the panel's own SetKey and GetKey, so this checks that each
  // caption's button reaches the matching key, not the key texts themselves.
  for (int i = 0; i < WiFlyPanel::kSetKeys; ++i) {
    const QString caption = WiFlyPanel::SetKeyCaption(i);
    QVERIFY2(ClickSends(rig, widget.button(caption), Bytes(panel.SetKey(i))), qPrintable(caption));
    // Only the first kGetKeys set keys have a companion button, captioned "Get " followed by the
    // set key's caption.
    if (i < WiFlyPanel::kGetKeys) {
      QVERIFY2(
          ClickSends(rig, widget.button(QStringLiteral("Get ") + caption), Bytes(panel.GetKey(i))),
          qPrintable(caption));
    }
  }
  const QStringList& commands = WiFlyPanel::CommandModeCaptions();
  for (int i = 0; i < commands.size(); ++i) {
    QVERIFY2(ClickSends(rig, widget.button(commands[i]), Bytes(panel.CommandModeKey(i))),
             qPrintable(commands[i]));
  }
  // These four buttons are checked against literal bytes rather than against a panel method.
  const QList<std::pair<QString, QByteArray>> fixed = {
      {"Baud 19200", "set u b 19200\r\n"},
      {"Baud 115200", "set u b 115200\r\n"},
      {"Firmware 4.00", "ftp u wifly7-400.img \r\n"},
      {"Firmware 4.41", "ftp u wifly7-441.img\r\n"},
  };
  for (const auto& [caption, bytes] : fixed) {
    QVERIFY2(ClickSends(rig, widget.button(caption), bytes), qPrintable(caption));
  }
}

void TestModulePanels::BoxesListsAndProtocolFeedTheKeys_data() {
  QTest::addColumn<QString>("caption");
  QTest::addColumn<int>("input");  // -1: none
  QTest::addColumn<QString>("value");
  QTest::addColumn<int>("list");  // 0 authentication, 1 join, 2 DHCP; -1: none
  QTest::addColumn<int>("row");
  QTest::addColumn<QList<int>>("ticked");
  QTest::addColumn<QByteArray>("sent");
  // Each row fills one input box, picks one list row or ticks protocol boxes, then names the
  // button to click and the exact line it must send.
  QTest::newRow("Local IP box") << "Local IP" << 0 << "127.0.0.9" << -1 << 0 << QList<int>{}
                                << QByteArray("set ip address 127.0.0.9\r");
  QTest::newRow("SSID box") << "SSID" << 8 << "Shop Floor" << -1 << 0 << QList<int>{}
                            << QByteArray("set wlan ssid Shop Floor\r");
  QTest::newRow("Comm Idle box (input 10)")
      << "Comm Idle" << 10 << "44" << -1 << 0 << QList<int>{} << QByteArray("set comm idle 44\r");
  QTest::newRow("IP Flags box (input 11)")
      << "IP Flags" << 11 << "0x07" << -1 << 0 << QList<int>{} << QByteArray("set ip flag 0x07\r");
  QTest::newRow("authentication list")
      << "WLAN Auth" << -1 << "" << 0 << 4 << QList<int>{} << QByteArray("set wlan auth 4\r");
  QTest::newRow("join list, last row")
      << "WLAN Join" << -1 << "" << 1 << 7 << QList<int>{} << QByteArray("set wlan join 7\r");
  QTest::newRow("DHCP list, first row")
      << "DHCP" << -1 << "" << 2 << 0 << QList<int>{} << QByteArray("set ip dhcp 0\r");
  // Ticking boxes 0 and 3 gives 1 + 8 = 9, and ticking all five gives 31, so box i adds 2 to the
  // power i to the protocol value.
  QTest::newRow("UDP and TCP Client only")
      << "Protocol" << -1 << "" << -1 << 0 << QList<int>{0, 3} << QByteArray("set ip protocol 9\r");
  QTest::newRow("no protocol box")
      << "Protocol" << -1 << "" << -1 << 0 << QList<int>{} << QByteArray("set ip protocol 0\r");
  QTest::newRow("every protocol box")
      << "Protocol" << -1 << "" << -1 << 0 << QList<int>{0, 1, 2, 3, 4}
      << QByteArray("set ip protocol 31\r");
}

void TestModulePanels::BoxesListsAndProtocolFeedTheKeys() {
  QFETCH(QString, caption);
  QFETCH(int, input);
  QFETCH(QString, value);
  QFETCH(int, list);
  QFETCH(int, row);
  QFETCH(QList<int>, ticked);
  QFETCH(QByteArray, sent);
  ModuleRig rig;
  QVERIFY(rig.opened);
  WiFlyPanel panel(*rig.link, rig.settings, rig.prompter);
  WiFlyPanelWidget widget(panel);
  if (input >= 0) {
    // The box is cleared before typing so any text it starts with cannot end up in the sent line.
    widget.inputBox(input)->clear();
    QTest::keyClicks(widget.inputBox(input), value);
  }
  QComboBox* lists[] = {widget.authenticationList(), widget.joinList(), widget.dhcpList()};
  if (list >= 0) lists[list]->setCurrentIndex(row);
  // Each click toggles a box; the "no protocol box" row, which sends 0, shows that all boxes start
  // unticked.
  for (int box : ticked) widget.protocolBox(box)->click();
  if (caption == QLatin1String("Protocol")) {
    // "set ip protocol " is 16 characters long, so for "set ip protocol 9\r", mid(16) gives "9\r"
    // and chopped(1) leaves "9". That is the value the label must already show before the click.
    QCOMPARE(widget.protocolValueLabel()->text().toLatin1(), sent.mid(16).chopped(1));
  }
  QVERIFY(ClickSends(rig, widget.button(caption), sent));
}

void TestModulePanels::WiFlyScriptFromItsButton() {
  ModuleRig rig;
  QVERIFY(rig.opened);
  // Bridge mode is entered before the panel exists, and the conversation is cleared afterwards, so
  // only the script's own lines are checked below.
  QVERIFY(IntoBridge(rig));
  WiFlyPanel panel(*rig.link, rig.settings, rig.prompter);
  WiFlyPanelWidget widget(panel);
  rig.modules.ClearConversation();
  QPushButton* com_idle_44 = widget.scriptButton(1);
  QCOMPARE(com_idle_44->text(), QStringLiteral("Com Idle 44"));
  com_idle_44->click();
  // One script at a time; the single keys stay live.
  QVERIFY(!widget.scriptButton(0)->isEnabled());
  QVERIFY(widget.button(QStringLiteral("Save"))->isEnabled());
  // The script's button comes back enabled only when the script has ended; up to 20 s is allowed.
  QTRY_VERIFY_WITH_TIMEOUT(com_idle_44->isEnabled(), 20000);
  QVERIFY(rig.link->terminal().Text().contains(QStringLiteral("\r\nDone\r\n")));
  const QList<QByteArray> conversation = rig.modules.Conversation();
  QVERIFY2(conversation.contains("wifly set c i 44"), conversation.join('|').constData());
  QVERIFY2(conversation.contains("wifly save"), conversation.join('|').constData());
  // A script's failure is the script's own message.
  rig.modules.SetSilent(true);
  // With the modules silent, script 3 must fail, and the prompter must be shown exactly "error1".
  rig.prompter.ExpectMessage(QStringLiteral("error1"));
  widget.scriptButton(3)->click();
  QTRY_VERIFY_WITH_TIMEOUT(rig.prompter.AllSeen(), 20000);
  // A failed script still re-enables its button.
  QTRY_VERIFY(widget.scriptButton(3)->isEnabled());
}

void TestModulePanels::AbortEndsAutoUpdate() {
  ModuleRig rig;
  QVERIFY(rig.opened);
  rig.settings.Set(u"WiFlyFtpHost", QStringLiteral("127.0.0.1"));
  WiFlyPanel panel(*rig.link, rig.settings, rig.prompter);
  WiFlyPanelWidget widget(panel);
  // The done-upload button starts disabled and must still be disabled after the abort.
  QVERIFY(!widget.doneUploadButton()->isEnabled());
  QPushButton* update = widget.scriptButton(4);
  QCOMPARE(update->text(), QStringLiteral("Auto update firmware"));
  update->click();
  // Once the first baud line has reached the monitor, the update is under way, and Abort is
  // pressed at that point.
  QTRY_VERIFY(rig.monitor.ReceivedBytes().contains("set u baud 19200\r\n"));
  widget.abortButton()->click();
  QTRY_VERIFY_WITH_TIMEOUT(update->isEnabled(), 20000);
  // The pass stopped at the step it was on: it never reached the network lines.
  QVERIFY(!rig.monitor.ReceivedBytes().contains("set wlan join 1"));
  QVERIFY(!widget.doneUploadButton()->isEnabled());
}

void TestModulePanels::EveryHfKeySendsItsOwnText() {
  ModuleRig rig;
  QVERIFY(rig.opened);
  // The modules are switched to the HF kind before the panel is built.
  rig.modules.SetKind(sim::Modules::Kind::kHf);
  HfPanel panel(*rig.link, rig.settings, rig.prompter);
  HfPanelWidget widget(panel);
  // The parameter box starts as "=", and a bare "=" adds nothing to the line: "AT+FEPHY" goes out
  // as "AT+FEPHY\r", while typing "on" after the "=" gives "AT+FEPHY=on\r".
  QCOMPARE(widget.parameterBox()->text(), QStringLiteral("="));
  QTest::keyClicks(widget.freeCommandBox(), QStringLiteral("AT+WSKEY"));
  // The free command box goes out exactly as typed, with no "\r" added.
  QVERIFY(ClickSends(rig, widget.button(QStringLiteral("Send")), "AT+WSKEY"));
  QVERIFY(ClickSends(rig, widget.button(QStringLiteral("AT+FEPHY")), "AT+FEPHY\r"));
  QTest::keyClicks(widget.parameterBox(), QStringLiteral("on"));
  QVERIFY(ClickSends(rig, widget.button(QStringLiteral("AT+FEPHY")), "AT+FEPHY=on\r"));
  // As with the WiFly keys, the expected bytes come from HfPanel itself, so a caption that maps to
  // the wrong key is caught.
  for (int index : HfPanel::KeyIndices()) {
    const QString caption = HfPanel::KeyCaption(index);
    QVERIFY2(ClickSends(rig, widget.button(caption), Bytes(panel.Key(index))), qPrintable(caption));
  }
  const QStringList& second = HfPanel::SecondRowCaptions();
  for (int i = 0; i < second.size(); ++i) {
    QVERIFY2(ClickSends(rig, widget.button(second[i]), Bytes(HfPanel::SecondRowKey(i))),
             qPrintable(second[i]));
  }
  QVERIFY(ClickSends(rig, widget.button(QStringLiteral("Command9")), "@@@<WB4800><WR>"));
}

void TestModulePanels::HfAndWiznetSequencesFromTheirButtons() {
  {
    ModuleRig rig;
    QVERIFY(rig.opened);
    rig.modules.SetKind(sim::Modules::Kind::kHf);
    HfPanel panel(*rig.link, rig.settings, rig.prompter);
    HfPanelWidget widget(panel);
    // The preset button is disabled as soon as it is clicked and must come back within 30 s; the
    // last line the module hears from the sequence is "hf AT+Z".
    QPushButton* preset = widget.button(QStringLiteral("HF commands"));
    preset->click();
    QVERIFY(!preset->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(preset->isEnabled(), 30000);
    QCOMPARE(rig.modules.Conversation().last(), QByteArray("hf AT+Z"));
  }
  // Each Wiznet key gets a fresh rig, so one key's conversation cannot satisfy another key's
  // check; none of the keys may show a prompt.
  for (const char* caption : {"Start", "Stop", "CMD"}) {
    ModuleRig rig;
    QVERIFY(rig.opened);
    rig.modules.SetKind(sim::Modules::Kind::kWiznet);
    HfPanel panel(*rig.link, rig.settings, rig.prompter);
    HfPanelWidget widget(panel);
    QPushButton* key = widget.button(QString::fromLatin1(caption));
    key->click();
    QTRY_VERIFY_WITH_TIMEOUT(key->isEnabled(), 20000);
    QVERIFY2(rig.modules.Conversation().contains("wiznet <WR>"), caption);
    QVERIFY(rig.prompter.Shown().isEmpty());
  }
}

void TestModulePanels::MainWindowTabsAndSpeedOptions() {
  ModuleRig rig;
  rig.link->ClosePort();  // the window's own link takes the port
  // The window builds its own link over the rig's hub and settings.
  kym::MainWindow window(rig.settings, *rig.hub, &rig.prompter);
  QStringList tabs;
  for (int i = 0; i < window.tabs()->count(); ++i) tabs << window.tabs()->tabText(i);
  QVERIFY2(tabs.contains(QStringLiteral("WiFly")) && tabs.contains(QStringLiteral("HF")),
           qPrintable(tabs.join(u',')));
  // The module operations reopen the port at other speeds; the options show the speed.
  window.UseSerialPort(rig.monitor.LinkPath(), true);
  QTRY_VERIFY(window.link().IsSerialOpen());
  // Right after opening, option 1 is checked; the loop below maps 9600 to option 0, 115200 to
  // option 2 and 19200 to option 1.
  QVERIFY(window.speedOption(1)->isChecked());
  // 19200 comes last, so the options end in the same state they had right after the port opened.
  for (const auto& [speed, option] :
       std::initializer_list<std::pair<int, int>>{{9600, 0}, {115200, 2}, {19200, 1}}) {
    window.link().SetSpeed(speed);
    // Each reopen at the new speed must report success before the matching option is checked.
    QVERIFY(*RunTask(window.link().OpenCOM()));
    QVERIFY2(window.speedOption(option)->isChecked(), qPrintable(QString::number(speed)));
  }
  // The window is shown at 1366 by 768, and each tab is grabbed as a PNG in the home directory;
  // nothing checks these images.
  window.resize(1366, 768);
  window.tabs()->setCurrentIndex(int(tabs.indexOf(QStringLiteral("WiFly"))));
  window.show();
  window.grab().save(QDir::home().filePath(QStringLiteral("wifly_tab.png")));
  window.tabs()->setCurrentIndex(int(tabs.indexOf(QStringLiteral("HF"))));
  window.grab().save(QDir::home().filePath(QStringLiteral("hf_tab.png")));
}

// QTEST_MAIN, unlike the GUILESS mains of the other two suites, gives the widgets a full
// application.
QTEST_MAIN(TestModulePanels)
#include "test_module_panels.moc"
