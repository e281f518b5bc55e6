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
#include "run_task.h"
#include "scripted_prompter.h"
#include "sim/kym_device.h"
#include "sim/monitor.h"
#include "sim/xbee_radio.h"
#include "ui/main_window.h"
#include "ui/xbee_panel.h"
#include "ui/zigbee_window.h"
#include "zigbee/xbee_radio.h"

using kym::test::RunTask;
using kym::test::ScriptedPrompter;

namespace {

// Three records whose SH is "0013A200", so node k's Address is "0013A200:40C0000k", matching
// kFirst and kSecond. The extra "\r" closes the reply.
QByteArray ThreeNodes() {
  QByteArray reply;
  for (int k = 1; k <= 3; ++k) {
    const QByteArray n = QByteArray::number(k);
    reply += "000" + n + "\r0013A200\r40C0000" + n + "\rMON" + n + "\rFFFE\r01\r00\rC105\r101E\r\r";
  }
  return reply + "\r";
}

struct Rig {
  // Members start in declared order: the link uses settings, prompter and hub, the sender uses the
  // link, and the radio uses both. The link is never opened here.
  Rig() : link(settings, prompter, hub), sender(link, settings), radio(link, sender, prompter) {}
  ~Rig() { link.ShutDown(); }
  // Picks row `row` of monitor `index`'s box as a person would.
  static void Choose(kym::ZigBeeWindow& window, int index, int row) {
    QComboBox* box = window.monitorBox(index);
    box->setCurrentIndex(row);
    // setCurrentIndex alone does not emit activated, which is the signal for a user's choice, so
    // the signal is emitted by hand.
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

// Holds every Yes/No question open until the test answers it.
class HeldPrompter final : public kym::Prompter {
 public:
  explicit HeldPrompter(kym::WaitHub& hub) : hub_(hub) {}
  // Stores the answer, then Notify wakes the hub so that the waiting AskYesNo checks released
  // again and returns.
  void Answer(bool yes) {
    answer_ = yes;
    released_ = true;
    hub_.Notify();
  }
  bool asked() const { return asked_; }
  bool answered() const { return answered_; }

  QCoro::Task<> Message(QString) override { co_return; }
  // Marks the question asked, then waits on the hub until Answer releases it. The one-day deadline
  // is never reached in a run. Every other kind of question returns at once.
  QCoro::Task<bool> AskYesNo(QString) override {
    asked_ = true;
    co_await hub_.Until([this] { return released_; }, hub_.clock().Now().addDays(1));
    answered_ = true;
    co_return answer_;
  }
  QCoro::Task<kym::Answer> AskYesNoCancel(QString) override { co_return kym::Answer::kCancel; }
  QCoro::Task<bool> AskOkCancel(QString) override { co_return false; }
  QCoro::Task<QString> ChooseOpenFile(QString, QString, QString) override { co_return {}; }
  QCoro::Task<QString> ChooseSaveFile(QString, QString, QString) override { co_return {}; }
  void Beep() override {}

 private:
  kym::WaitHub& hub_;
  bool asked_ = false;
  bool released_ = false;
  bool answered_ = false;
  bool answer_ = false;
};

// The tool's radio over a pseudo-terminal to the simulated monitor with its radio and two
// nodes, whose monitors answer the command bytes FC and FD.
struct SimRig {
  // Two sample nodes and short guard and discovery times. The link is set to serial on the pty the
  // monitor serves, but the test opens it.
  SimRig() {
    radio.AddSampleNodes(2);
    radio.SetStartSpeedCode(4);
    radio.SetGuardMs(100);
    radio.SetDiscoveryMs(300);
    link.SelectTransport(kym::Transport::kSerial, false);
    link.SetPortName(monitor.ServePty());
  }
  ~SimRig() { link.ShutDown(); }

  // Declared in the order of use: the radio needs monitor and device, the link needs settings,
  // prompter and hub, and the tool's radio needs link and sender.
  sim::Monitor monitor;
  sim::KymDevice device{monitor};
  sim::XBeeRadio radio{monitor, device};
  kym::SystemClock clock;
  kym::WaitHub hub{clock};
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  kym::DeviceLink link{settings, prompter, hub};
  kym::protocol::CommandSender sender{link, settings};
  kym::zigbee::XBeeRadio xbee{link, sender, prompter};
};

// Finds the tab labelled "XBee" and unwraps its page with PageOf; returns nullptr when there is no
// such tab.
kym::XBeePanel* XBeeTab(kym::MainWindow& window) {
  for (int i = 0; i < window.tabs()->count(); ++i) {
    if (window.tabs()->tabText(i) == QStringLiteral("XBee")) {
      return qobject_cast<kym::XBeePanel*>(kym::MainWindow::PageOf(window.tabs()->widget(i)));
    }
  }
  return nullptr;
}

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
  void ClosedWhileReassignQuestionOpen();
  void SearchTestSaveAndRestart();
};

void ZigBeeWindowTest::BindsReassignsSavesAndShowsAgain() {
  Rig rig;
  rig.radio.TakeDiscoveryReply(ThreeNodes());
  kym::ZigBeeWindow window(rig.radio, rig.settings, rig.prompter);
  window.show();
  // The extra item is the empty choice. Box 8 exists, so the window has at least nine monitor
  // boxes.
  QCOMPARE(window.monitorBox(8)->count(), 4);  // none + three addresses
  QCOMPARE(window.monitorBox(0)->itemText(1), kFirst);
  QVERIFY(window.listingBox()->toPlainText().contains("Node ID = MON3"));

  // Monitor 0 takes the first address and monitor 1 the second. Then monitor 1 asks for the first
  // address, which "Device 1" already holds.
  Rig::Choose(window, 0, 1);
  Rig::Choose(window, 1, 2);
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo,
                      "A ZigBee address has already been assigned to \"Device 1\".",
                      kym::Answer::kNo);
  Rig::Choose(window, 1, 1);
  QTRY_VERIFY(rig.prompter.AllSeen());
  // After No, monitor 1 goes back to its own address and monitor 0 keeps the first.
  QTRY_COMPARE(window.monitorBox(1)->currentText(), kSecond);
  QCOMPARE(window.monitorBox(0)->currentText(), kFirst);

  // Fits a 1366x768 screen; the picture is kept for a look.
  QVERIFY(window.frameGeometry().width() <= 1366 && window.frameGeometry().height() <= 768);
  // The picture is written to the user's home folder.
  window.grab().save(QDir::home().filePath(QStringLiteral("zigbee_window.png")));

  // Saving clears the dirty mark, so closing asks nothing.
  window.saveButton()->click();
  QVERIFY(!window.bindings().Dirty());
  window.close();
  QVERIFY(!window.isVisible());

  // Another run, before any search: the stored bindings are shown.
  Rig again;
  // There is no discovery reply here; the boxes are filled from the bindings in settings, and
  // monitor 2 was never bound.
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
  // The stored value is kept to show that neither answer writes to settings.
  const QString stored = rig.settings.Get(QStringLiteral("ZigBeeBindings"));
  // Monitor 3 takes the third address, which leaves the bindings unsaved.
  Rig::Choose(window, 3, 3);
  QTRY_VERIFY(window.bindings().Dirty());
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo,
                      "You have not saved the ZigBee binding information. Would you like to do "
                      "so now?",
                      yes ? kym::Answer::kYes : kym::Answer::kNo);
  window.close();
  QTRY_VERIFY(rig.prompter.AllSeen());
  // Yes keeps the window open for the Save, and No lets it close; both leave settings as they
  // were.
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
  auto* panel = qobject_cast<kym::XBeePanel*>(kym::MainWindow::PageOf(tabs->widget(xbee)));
  QVERIFY(panel);
  // Each of these keys must have its own button in the panel.
  for (const char* key : {"+++", "ATID", "ATDNE3", "ATND", "ATNI", "ATNR0", "ATWR", "ATCN"}) {
    QVERIFY2(panel->keyButton(QString::fromLatin1(key)), key);
  }
  int sends = 0;
  for (QPushButton* button : panel->findChildren<QPushButton*>()) {
    if (button->text() == QStringLiteral("Send")) ++sends;
  }
  // Exactly five buttons are labelled Send.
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
  // The height may reach the tallest other tab or 400, whichever is more; the width stays within
  // 1300.
  QVERIFY(panel->minimumSizeHint().height() <= qMax(tallest_other, 400));
  QVERIFY(panel->minimumSizeHint().width() <= 1300);
  window.grab().save(QDir::home().filePath(QStringLiteral("xbee_tab.png")));
}

// The window may be closed and deleted while its re-assign question waits for an answer;
// the answer then touches nothing of it.
void ZigBeeWindowTest::ClosedWhileReassignQuestionOpen() {
  Rig rig;
  rig.radio.TakeDiscoveryReply(ThreeNodes());
  HeldPrompter held(rig.hub);
  const QString stored = rig.settings.Get(QStringLiteral("ZigBeeBindings"));
  // The window is made on the heap so it can be deleted while its question is still open.
  auto* window = new kym::ZigBeeWindow(rig.radio, rig.settings, held);
  window->show();
  Rig::Choose(*window, 0, 1);
  // Choosing a free address asks nothing.
  QVERIFY(!held.asked());
  Rig::Choose(*window, 1, 1);
  // The same address for monitor 1 opens the question, which HeldPrompter keeps waiting.
  QVERIFY(held.asked());
  delete window;
  // Releasing the answer resumes the question's coroutine after the window is gone.
  held.Answer(true);
  QTRY_VERIFY(held.answered());
  // Extra time for anything the answer might still do; settings must then be as they were.
  QTest::qWait(50);
  QCOMPARE(rig.settings.Get(QStringLiteral("ZigBeeBindings")), stored);
}

// Search and device test from the window against the simulated radio, a binding saved,
// and the next run of the desktop tool showing it.
void ZigBeeWindowTest::SearchTestSaveAndRestart() {
  QString saved_address;
  {
    SimRig rig;
    QVERIFY(*RunTask(rig.link.OpenCOM()));
    // The radio is reached through the monitor's pass-through, as after a preset.
    QVERIFY(*RunTask(rig.xbee.ThruMode()));
    QTRY_VERIFY(rig.radio.InPassThrough());
    // Empties the stored bindings so that only this run's binding is saved.
    rig.settings.Set(QStringLiteral("ZigBeeBindings"), QString());
    kym::ZigBeeWindow window(rig.xbee, rig.settings, rig.prompter);
    window.show();
    window.searchButton()->click();
    // Both buttons stay disabled while the search runs and are enabled again when it ends, within
    // 40 s.
    QVERIFY(!window.searchButton()->isEnabled());
    QVERIFY(!window.testButton()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(window.searchButton()->isEnabled(), 40000);
    // The empty choice plus the two nodes found.
    QCOMPARE(window.monitorBox(4)->count(), 3);  // none + two radios
    QVERIFY(window.listingBox()->toPlainText().contains(QStringLiteral("Node ID = KYM-2")));
    saved_address = rig.xbee.nodes().at(1).Address();
    QCOMPARE(window.monitorBox(4)->itemText(2), saved_address);
    // Row 2 is the second node, whose address is the one saved.
    Rig::Choose(window, 4, 2);
    QTRY_COMPARE(window.bindings().Address(4), saved_address);

    window.testButton()->click();
    // The device test enables its button again when it is done, within 60 s.
    QTRY_VERIFY_WITH_TIMEOUT(window.testButton()->isEnabled(), 60000);
    QCOMPARE(rig.xbee.testList().Text(),
             QStringLiteral("Testing DeviceA\nGot response from Device\n  cmd byte FC\n"
                            "Testing DeviceB\nGot response from Device\n  cmd byte FD\n"));
    window.saveButton()->click();
    QVERIFY(!window.bindings().Dirty());
    window.close();
    // No expected question was left unasked.
    QVERIFY(rig.prompter.AllSeen());
  }
  // A new run: a new settings store over the same per-user file, a new main window.
  kym::SystemClock clock;
  kym::WaitHub hub(clock);
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  kym::MainWindow window(settings, hub, &prompter);
  kym::XBeePanel* panel = XBeeTab(window);
  QVERIFY(panel);
  kym::ZigBeeWindow* bindings = panel->ShowZigBeeWindow();
  QCOMPARE(bindings->monitorBox(4)->currentText(), saved_address);
  // Monitor 4 shows the saved address, and monitor 0 stays empty because the stored bindings were
  // cleared before the search.
  QCOMPARE(bindings->monitorBox(0)->currentText(), QString());
}

QTEST_MAIN(ZigBeeWindowTest)
#include "test_zigbee_window.moc"
