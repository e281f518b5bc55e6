// The ZigBee binding window and the main window's XBee tab.
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "link/device_link.h"
#include "protocol/command_sender.h"
#include "scripted_prompter.h"
#include "ui/main_window.h"
#include "ui/xbee_panel.h"
#include "ui/zigbee_window.h"
#include "zigbee/xbee_radio.h"

using kym::test::ScriptedPrompter;

namespace {

QByteArray ThreeNodes() {
  QByteArray reply;
  for (int k = 1; k <= 3; ++k) {
    const QByteArray n = QByteArray::number(k);
    reply += "000" + n + "\r0013A200\r40C0000" + n + "\rMON" + n + "\rFFFE\r01\r00\rC105\r101E\r\r";
  }
  return reply + "\r";
}

struct Rig {
  Rig() : link(settings, prompter, hub), sender(link, settings), radio(link, sender, prompter) {}
  ~Rig() { link.ShutDown(); }
  // Picks row `row` of monitor `index`'s box as a person would.
  static void Choose(kym::ZigBeeWindow& window, int index, int row) {
    QComboBox* box = window.monitorBox(index);
    box->setCurrentIndex(row);
    emit box->activated(row);
  }

  kym::SystemClock clock;
  kym::WaitHub hub{clock};
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  kym::DeviceLink link;
  kym::protocol::CommandSender sender;
  kym::zigbee::XBeeRadio radio;
};

const QString kFirst = QStringLiteral("0013A200:40C00001");
const QString kSecond = QStringLiteral("0013A200:40C00002");

}  // namespace

class ZigBeeWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void BindsReassignsSavesAndShowsAgain();
  void UnsavedBindingsQuestionOnClose_data();
  void UnsavedBindingsQuestionOnClose();
  void MainWindowHasTheXBeeTabAndMenu();
};

void ZigBeeWindowTest::BindsReassignsSavesAndShowsAgain() {
  Rig rig;
  rig.radio.TakeDiscoveryReply(ThreeNodes());
  kym::ZigBeeWindow window(rig.radio, rig.settings, rig.prompter);
  window.show();
  QCOMPARE(window.monitorBox(8)->count(), 4);  // none + three addresses
  QCOMPARE(window.monitorBox(0)->itemText(1), kFirst);
  QVERIFY(window.listingBox()->toPlainText().contains("Node ID = MON3"));

  Rig::Choose(window, 0, 1);
  Rig::Choose(window, 1, 2);
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo,
                      "A ZigBee address has already been assigned to \"Device 1\".",
                      kym::Answer::kNo);
  Rig::Choose(window, 1, 1);
  QTRY_VERIFY(rig.prompter.AllSeen());
  QTRY_COMPARE(window.monitorBox(1)->currentText(), kSecond);
  QCOMPARE(window.monitorBox(0)->currentText(), kFirst);

  // Fits a 1366x768 screen; the picture is kept for a look.
  QVERIFY(window.frameGeometry().width() <= 1366 && window.frameGeometry().height() <= 768);
  window.grab().save(QDir::home().filePath(QStringLiteral("zigbee_window.png")));

  window.saveButton()->click();
  QVERIFY(!window.bindings().Dirty());
  window.close();
  QVERIFY(!window.isVisible());

  // Another run, before any search: the stored bindings are shown.
  Rig again;
  kym::ZigBeeWindow reopened(again.radio, again.settings, again.prompter);
  QCOMPARE(reopened.monitorBox(0)->currentText(), kFirst);
  QCOMPARE(reopened.monitorBox(1)->currentText(), kSecond);
  QCOMPARE(reopened.monitorBox(2)->currentText(), QString());
}

void ZigBeeWindowTest::UnsavedBindingsQuestionOnClose_data() {
  QTest::addColumn<bool>("yes");
  QTest::newRow("Yes: back to Save") << true;
  QTest::newRow("No: closes") << false;
}

void ZigBeeWindowTest::UnsavedBindingsQuestionOnClose() {
  QFETCH(bool, yes);
  Rig rig;
  rig.radio.TakeDiscoveryReply(ThreeNodes());
  kym::ZigBeeWindow window(rig.radio, rig.settings, rig.prompter);
  window.show();
  const QString stored = rig.settings.Get(QStringLiteral("ZigBeeBindings"));
  Rig::Choose(window, 3, 3);
  QTRY_VERIFY(window.bindings().Dirty());
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo,
                      "You have not saved the ZigBee binding information. Would you like to do "
                      "so now?",
                      yes ? kym::Answer::kYes : kym::Answer::kNo);
  window.close();
  QTRY_VERIFY(rig.prompter.AllSeen());
  QTRY_COMPARE(window.isVisible(), yes);
  QCOMPARE(rig.settings.Get(QStringLiteral("ZigBeeBindings")), stored);
}

void ZigBeeWindowTest::MainWindowHasTheXBeeTabAndMenu() {
  kym::SystemClock clock;
  kym::WaitHub hub(clock);
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  kym::MainWindow window(settings, hub, &prompter);
  QTabWidget* tabs = window.tabs();
  int xbee = -1;
  for (int i = 0; i < tabs->count(); ++i) {
    if (tabs->tabText(i) == QStringLiteral("XBee")) xbee = i;
  }
  QVERIFY(xbee >= 0);
  auto* panel = qobject_cast<kym::XBeePanel*>(tabs->widget(xbee));
  QVERIFY(panel);
  for (const char* key : {"+++", "ATID", "ATDNE3", "ATND", "ATNI", "ATNR0", "ATWR", "ATCN"}) {
    QVERIFY2(panel->keyButton(QString::fromLatin1(key)), key);
  }
  int sends = 0;
  for (QPushButton* button : panel->findChildren<QPushButton*>()) {
    if (button->text() == QStringLiteral("Send")) ++sends;
  }
  QCOMPARE(sends, 5);
  // One "ZigBee" menu, holding the radio's items beside the older monitor's cell items.
  QList<QMenu*> menus;
  for (QAction* action : window.menuBar()->actions()) {
    if (action->text() == QStringLiteral("ZigBee") && action->menu()) menus << action->menu();
  }
  QCOMPARE(menus.size(), 1);
  QStringList items;
  for (QAction* action : menus.first()->actions()) items << action->text();
  QVERIFY2(items.contains(QStringLiteral("ZigBee Window")), qPrintable(items.join(u',')));
  QVERIFY2(items.contains(QStringLiteral("Enable ZigBee")), qPrintable(items.join(u',')));
  tabs->setCurrentIndex(xbee);
  window.show();
  // The tab asks for no more room than the other tabs of a window that fits 1366x768.
  int tallest_other = 0;
  for (int i = 0; i < tabs->count(); ++i) {
    if (i != xbee) tallest_other = qMax(tallest_other, tabs->widget(i)->minimumSizeHint().height());
  }
  QVERIFY(panel->minimumSizeHint().height() <= qMax(tallest_other, 400));
  QVERIFY(panel->minimumSizeHint().width() <= 1300);
  window.grab().save(QDir::home().filePath(QStringLiteral("xbee_tab.png")));
}

QTEST_MAIN(ZigBeeWindowTest)
#include "test_zigbee_window.moc"
