// The older monitor's windows in the desktop tool, against simulated LMD-7720 units.
// With KYM_SCREENSHOTS=DIR each window is also saved there as a PNG.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "protocol/memory_cells.h"
#include "protocol/offset_adjust.h"
#include "scripted_prompter.h"
#include "sim/lmd_unit.h"
#include "sim/monitor.h"
#include "ui/lmd_windows.h"
#include "ui/main_window.h"
#include "ui/old_monitor_tools.h"
#include "ui/settings_page.h"

using kym::test::ScriptedPrompter;

namespace {

// Saves a PNG of the widget only when KYM_SCREENSHOTS names a directory, so an unset or empty
// variable returns at once with no wait. qWait processes events for 200 ms so that pending layout
// and painting have run before grab() takes the picture.
void Screenshot(QWidget* w, const QString& name) {
  const QString dir = qEnvironmentVariable("KYM_SCREENSHOTS");
  if (dir.isEmpty()) return;
  QTest::qWait(200);
  w->grab().save(dir + u'/' + name + QStringLiteral(".png"));
}

// Bundles a main window with a simulated monitor line holding one LmdUnit per address in units,
// which defaults to the single address 0xFC. The constructor clears the user-scope KYMdisplay INI
// store, adds the units, builds the window, and hands it the monitor's pseudo-terminal. It then
// sets opened from QTest::qWaitFor, so a test must check opened before it relies on the serial
// link.
struct Desk {
  explicit Desk(QList<int> units = {0xFC}) : line(monitor) {
    QSettings(QSettings::IniFormat, QSettings::UserScope, "KYMdisplay", "KYMdisplay").clear();
    for (int b : units) line.AddUnit(quint8(b));
    window = std::make_unique<kym::MainWindow>(settings, hub, &prompter);
    window->UseSerialPort(monitor.ServePty(), true);
    opened = QTest::qWaitFor([&] { return window->link().IsSerialOpen(); });
  }
  // Dereferences oldMonitor() with no null check.
  kym::OldMonitorTools& tools() { return *window->oldMonitor(); }

  kym::SystemClock clock;
  kym::WaitHub hub{clock};
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  sim::Monitor monitor;
  // Constructed from monitor in the initializer list, so monitor must stay declared above it;
  // members are built in declaration order.
  sim::LmdLine line;
  // Held by pointer so the window is built only after the units exist. Being declared last, it is
  // also destroyed before line and monitor.
  std::unique_ptr<kym::MainWindow> window;
  bool opened = false;
};

}  // namespace

class LmdWindowsTest : public QObject {
  Q_OBJECT
 private slots:
  void MemoryPanelOnTheSettingsPage();
  void ZigbeeMenu();
  void SetCommandByteDiscoversAndSavesSpecial();
  void CtReference();
  void CtGridEditsSavesAndOpens();
  void OffsetWindowWithoutLiveData();
  void ZeroCh1AndSaveFindsTheLowestCurrent();
};

void LmdWindowsTest::MemoryPanelOnTheSettingsPage() {
  Desk d;
  QVERIFY(d.opened);
  kym::MemoryPanel* panel = d.tools().memoryPanel();
  QCOMPARE(panel->parentWidget() != nullptr, true);
  QVERIFY(d.window->settingsPage()->isAncestorOf(panel));
  // 240 cells is 255 − 16 + 1, the inclusive range checked by the first and last items below.
  QCOMPARE(panel->cellList()->count(), 240);
  QCOMPARE(panel->cellList()->itemText(0), QStringLiteral("16"));
  QCOMPARE(panel->cellList()->itemText(239), QStringLiteral("255"));

  // The expected message is queued before the click, and QTRY_VERIFY then processes events until
  // the prompter has seen every queued prompt.
  d.prompter.ExpectMessage("Invalid eeprom address");
  panel->addressBox()->setText("256");
  panel->readButton()->click();
  QTRY_VERIFY(d.prompter.AllSeen());

  panel->addressBox()->setText("40");
  panel->dataBox()->setText("123");
  panel->writeButton()->click();
  QTRY_COMPARE(d.line.unit(0).Cell(40), quint8(123));
  // click() on a disabled button does nothing, so the read waits until the write has finished and
  // the button is enabled again.
  QTRY_VERIFY(panel->readButton()->isEnabled());
  // Clearing the box first means the later compare can only pass if 123 came back from the unit,
  // not from the text typed earlier.
  panel->dataBox()->clear();
  panel->readButton()->click();
  QTRY_COMPARE(panel->dataBox()->text(), QStringLiteral("123"));

  panel->slowLinkCheck()->setChecked(true);
  // The setting is stored the moment the box is checked, with no save step in between.
  QCOMPARE(d.settings.Get(u"SlowLink"), QStringLiteral("1"));
  d.window->tabs()->setCurrentWidget(d.window->settingsPage());
  d.window->resize(1366, 740);
  d.window->show();
  Screenshot(d.window.get(), "settings-page");
  Screenshot(panel, "memory-panel");
}

void LmdWindowsTest::ZigbeeMenu() {
  Desk d;
  QVERIFY(d.opened);
  // The status below reports this value 7 as "(enabled)"; disabling later writes 1 into the same
  // cell 24.
  d.line.unit(0).SetCell(24, 7);
  // The cell's three items come first; the radio's items follow in the same menu.
  QList<QAction*> actions = d.tools().zigbeeMenu()->actions();
  QVERIFY(actions.size() >= 3);
  QCOMPARE(actions[0]->text(), QStringLiteral("Enable ZigBee"));
  QCOMPARE(actions[1]->text(), QStringLiteral("Disable ZigBee"));
  QCOMPARE(actions[2]->text(), QStringLiteral("ZigBee Status"));
  actions[2]->trigger();
  kym::MemoryPanel* panel = d.tools().memoryPanel();
  QTRY_COMPARE(panel->statusList()->count(), 3);
  QCOMPARE(panel->statusList()->item(0)->text(), QStringLiteral("Zigbee byte = (enabled)."));

  // The yes/no question is queued before the trigger so it is matched when the disable action asks
  // it.
  d.prompter.Expect(ScriptedPrompter::Kind::kYesNo, "disable serial port 2 and zigbee");
  actions[1]->trigger();
  QTRY_COMPARE(d.line.unit(0).Cell(24), quint8(1));
  QTRY_VERIFY(d.window->windowTitle().endsWith("  Zigbee Has Been Disabled !!!!"));
}

void LmdWindowsTest::SetCommandByteDiscoversAndSavesSpecial() {
  // The unit answers on 0xFD rather than the default 0xFC, so discovery has to find a non-default
  // byte.
  Desk d({0xFD});
  QVERIFY(d.opened);
  kym::SetCommandByteWindow* w = d.tools().OpenSetCommandByte();
  QCOMPARE(w->windowTitle(), QStringLiteral("Set Command Byte"));
  QCOMPARE(w->option(0)->text(), QStringLiteral("CMD Byte = \"FC\" (default)"));
  QCOMPARE(w->option(3)->text(), QStringLiteral("CMD Byte = \"FF\""));
  QVERIFY(w->findChild<QLabel*>() != nullptr);
  bool warning = false;
  // Every label is scanned because the test does not depend on which label carries the warning.
  for (QLabel* l : w->findChildren<QLabel*>()) {
    warning = warning || l->text().endsWith("leave the command byte set to \"FC\"  !");
  }
  QVERIFY(warning);
  Screenshot(w, "set-command-byte");

  w->discoverButton()->click();
  // Discovery may take up to 8 s here, longer than the default QTRY timeout.
  QTRY_COMPARE_WITH_TIMEOUT(w->resultBox()->text(), QStringLiteral("FD"), 8000);
  QVERIFY(w->option(1)->isChecked());
  QCOMPARE(w->currentByte(), quint8(0xFD));

  w->option(2)->click();
  // Dropping the discovery traffic leaves ReceivedBytes holding only what the save sends.
  d.monitor.ClearReceived();
  d.prompter.Expect(ScriptedPrompter::Kind::kYesNo, "requires firmware version 1.030");
  w->saveSpecialButton()->click();
  QTRY_COMPARE(d.line.unit(0).command_byte(), quint8(0xFE));
  QVERIFY(d.line.unit(0).special_byte());
  // The save goes out on the current byte 0xFD, then SETKCB, then 0xFE, the byte chosen with
  // option(2).
  QCOMPARE(d.monitor.ReceivedBytes(), QByteArray("\xFD"
                                                 "SETKCB\xFE"));
  w->doneButton()->click();
  QTRY_VERIFY(!w->isVisible());
}

void LmdWindowsTest::CtReference() {
  Desk d;
  kym::CtReferenceWindow* w = d.tools().OpenCtReference();
  const QStringList lines = w->textBox()->toPlainText().split(u'\n');
  // Nine lines: a heading, a blank line, and seven tab-separated rows. mid(1) drops each row's
  // first field so only the terminal and type columns are compared.
  QCOMPARE(lines.size(), 9);
  QCOMPARE(lines[0], QStringLiteral("Split-Core CT setting for CH1 and CH2 only!"));
  QCOMPARE(lines[1], QString());
  QCOMPARE(lines[2].split(u'\t').mid(1),
           QStringList({"Terminals: COM & SINGLE", "Type:100  Range:5"}));
  QCOMPARE(lines[8].split(u'\t').mid(1),
           QStringList({"Terminals: COM & DUAL", "Type:167  Range:2", "Connected in series"}));
  QVERIFY(w->textBox()->isReadOnly());
  Screenshot(w, "ct-reference");
}

void LmdWindowsTest::CtGridEditsSavesAndOpens() {
  Desk d;
  QTemporaryDir dir;
  const QString path = dir.filePath("plan.csv");
  bool found = false;
  // Triggers every top-level menu action captioned "KYM Settings". found proves at least one such
  // action exists.
  for (QAction* a : d.window->menuBar()->actions()) {
    if (a->text() == "KYM Settings") {
      a->trigger();
      found = true;
    }
  }
  QVERIFY(found);
  kym::CtGridWindow* w = d.tools().OpenCtGrid();
  QTableWidget* grid = w->grid();
  QCOMPARE(grid->rowCount(), 48);
  QCOMPARE(grid->columnCount(), 6);
  QCOMPARE(grid->horizontalHeaderItem(4)->text(), QStringLiteral("CT Adjust"));
  // Column 0 numbers the rows from 1, so row index 47 shows "48".
  QCOMPARE(grid->item(47, 0)->text(), QStringLiteral("48"));

  // Clicking a cell picks its column; the edit box writes into it.
  grid->setCurrentCell(4, 2);
  // setCurrentCell does not emit cellClicked, which follows mouse clicks, so the signal is emitted
  // by hand.
  emit grid->cellClicked(4, 2);
  QCOMPARE(w->columnList()->currentText(), QStringLiteral("CT Range"));
  QTest::keyClicks(w->editBox(), "4, \"x\"");
  QCOMPARE(grid->item(4, 2)->text(), QStringLiteral("4, \"x\""));
  // Grid row 4 is plan row 5, so the plan counts rows from 1 while the grid counts from 0.
  QCOMPARE(w->plan().Cell(5, 2), QStringLiteral("4, \"x\""));
  Screenshot(w, "ct-grid");

  d.prompter.Expect(ScriptedPrompter::Kind::kSaveFile, "Save CT Settings", kym::Answer::kYes, path);
  w->saveButton()->click();
  QTRY_VERIFY(QFile::exists(path));

  // A damaged file changes nothing and says why.
  const QString bad = dir.filePath("bad.csv");
  QFile f(bad);
  QVERIFY(f.open(QIODevice::WriteOnly));
  // Only two headings and one data row; the open is expected to be refused with a message
  // mentioning headings.
  f.write("CH,CT Type\n1,2\n");
  f.close();
  // 200 is set before the failed open so that any change to the grid would show.
  grid->item(0, 1)->setText("200");
  d.prompter.Expect(ScriptedPrompter::Kind::kOpenFile, "Open CT Settings", kym::Answer::kYes, bad);
  d.prompter.ExpectMessage("headings");
  w->openButton()->click();
  QTRY_VERIFY(d.prompter.AllSeen());
  QCOMPARE(grid->item(0, 1)->text(), QStringLiteral("200"));

  d.prompter.Expect(ScriptedPrompter::Kind::kOpenFile, "Open CT Settings", kym::Answer::kYes, path);
  w->openButton()->click();
  // The saved file was written before 200 was set, so loading it empties cell (0,1) again and
  // keeps the edit at (4,2).
  QTRY_COMPARE(grid->item(0, 1)->text(), QString());
  QCOMPARE(grid->item(4, 2)->text(), QStringLiteral("4, \"x\""));
}

void LmdWindowsTest::OffsetWindowWithoutLiveData() {
  Desk d;
  QVERIFY(d.opened);
  kym::OffsetAdjustWindow* w = d.tools().OpenOffsetAdjust();
  // With no model chosen, the Zero button and the group holding the channel options both start
  // disabled.
  QVERIFY(!w->button("Zero CH1 and Save")->isEnabled());
  QVERIFY(!w->channelOption(1)->parentWidget()->isEnabled());
  w->modelOption(0)->click();
  QVERIFY(w->button("Zero CH1 and Save")->isEnabled());
  QVERIFY(!w->button("Stop")->isEnabled());
  d.prompter.ExpectMessage("Turn on Realtime.");
  // With realtime not running, this click only reports "Turn on Realtime.", though it still
  // selects channel 2.
  w->button("Zero CH2 and Save")->click();
  QTRY_VERIFY(d.prompter.AllSeen());
  QVERIFY(w->channelOption(2)->isChecked());
  Screenshot(w, "offset-adjust");
}

void LmdWindowsTest::ZeroCh1AndSaveFindsTheLowestCurrent() {
  Desk d;
  QVERIFY(d.opened);
  sim::LmdUnit& unit = d.line.unit(0);
  // CH1 starts at offset 126 while the simulated unit draws its lowest current at 128, so the
  // search has to move the offset up by 2.
  unit.SetOffset(1, 126);
  unit.SetBestOffset(1, 128);
  d.line.SetIntervalMs(250);
  kym::OffsetAdjustWindow* w = d.tools().OpenOffsetAdjust();
  d.line.StartRealtime();
  QTRY_VERIFY(!w->currentBox(1)->text().isEmpty());
  const double before = w->currentBox(1)->text().toDouble();
  w->modelOption(0)->click();
  w->button("Zero CH1 and Save")->click();
  // Waiting for Stop to be enabled proves the search has started. Without it, the not-running wait
  // below could pass before the run begins.
  QTRY_VERIFY(w->button("Stop")->isEnabled());
  QTRY_VERIFY_WITH_TIMEOUT(!d.tools().offsetAdjuster().running(), 60000);
  QCOMPARE(unit.Offset(1), 128);
  QCOMPARE(unit.SavedOffset(1), 128);
  // 0.20 is the CH1 current the simulated unit reports once its offset sits at 128.
  QTRY_COMPARE(w->currentBox(1)->text(), QStringLiteral("0.20"));
  QVERIFY(before > 0.20);
  QCOMPARE(w->statusLabel()->text(), QStringLiteral("CH1 zeroed and saved."));
}

QTEST_MAIN(LmdWindowsTest)
#include "test_lmd_windows.moc"
