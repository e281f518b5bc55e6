// The calibration tab and the Command Center's jig panel: menus, the data port state, the
// gain button's caption, and a whole run started and aborted from the window.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "link/device_link.h"
#include "realtime/realtime_stream.h"
#include "scripted_prompter.h"
#include "ui/calibration_panel.h"
#include "ui/command_center_window.h"
#include "unit_on_jig.h"

namespace {

using kym::test::ScriptedPrompter;

// The tool's clock against real time.
constexpr int kSpeed = 10;

// Returns the first child of type T whose text() equals text exactly, in findChildren order, or
// nullptr if there is none.
template <typename T>
T* Find(QWidget* root, const QString& text) {
  for (T* widget : root->findChildren<T*>()) {
    if (widget->text() == text) return widget;
  }
  return nullptr;
}

// Looks only at items inside the menu bar's submenus. Top-level actions without a menu are
// skipped, and nullptr means no item has that caption.
QAction* MenuItem(kym::CommandCenterWindow* center, const QString& caption) {
  for (QAction* menu : center->Menus()->actions()) {
    if (!menu->menu()) continue;
    for (QAction* item : menu->menu()->actions()) {
      if (item->text() == caption) return item;
    }
  }
  return nullptr;
}

// The texts of all rows, top to bottom, for comparing with a QStringList.
QStringList Items(const QListWidget* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
  return items;
}

// The desktop tool's Command Center with its jig panel, the simulated LMD-7720 on one pty
// and its relay jig on another, the tool's clock running kSpeed times real time.
struct Desk : kym::test::UnitOnJig {
  // The order is fixed by what each piece needs. The hub needs the base's clock, the link needs
  // the hub, and the stream needs the link. The Command Center is installed before the calibration
  // tab because InstallCalibration takes it. The serial port name points at the unit's pty last.
  Desk() : UnitOnJig(kSpeed) {
    hub = std::make_unique<kym::WaitHub>(*clock);
    link = std::make_unique<kym::DeviceLink>(settings, prompter, *hub);
    stream = std::make_unique<kym::RealtimeStream>(*link, prompter, settings);
    stream->SetLogging(false);
    tabs = new QTabWidget(&main_window);
    center = kym::InstallCommandCenter(&main_window, &bar, *link, settings, prompter);
    kym::InstallCalibration(&main_window, tabs, center, *link, *stream, settings, prompter);
    link->SelectTransport(kym::Transport::kSerial, false);
    link->SetPortName(unit_path);
  }
  // Runs before any member is destroyed, so the link shuts down while the windows and stream still
  // exist.
  ~Desk() { link->ShutDown(); }

  // Opens both ports the way a worker does: the jig's port typed into the set-up frame and
  // "OpenRelay", then "OpenData".
  bool OpenPorts() {
    // Shown first, because the set-up group is then checked with isVisible, which needs a shown
    // window.
    center->show();
    MenuItem(center, QStringLiteral("SetupControl"))->trigger();
    QGroupBox* setup = nullptr;
    for (QGroupBox* box : center->findChildren<QGroupBox*>()) {
      // The last box whose title starts with "Relay jig" is kept.
      if (box->title().startsWith(QStringLiteral("Relay jig"))) setup = box;
    }
    if (!setup || !setup->isVisible()) return false;
    // The jig's pty path goes into the group's first line edit before "OpenRelay" reads it.
    setup->findChild<QLineEdit*>()->setText(jig_path);
    MenuItem(center, QStringLiteral("OpenRelay"))->trigger();
    MenuItem(center, QStringLiteral("OpenData"))->trigger();
    // Both ports must be open. The data link gets up to 5 s, and the control port is checked once
    // after that.
    return QTest::qWaitFor([this] { return link->IsSerialOpen(); }, 5000) &&
           center->tools().control_port.port().isOpen();
  }

  std::unique_ptr<kym::WaitHub> hub;
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  std::unique_ptr<kym::DeviceLink> link;
  std::unique_ptr<kym::RealtimeStream> stream;
  QWidget main_window;
  QTabWidget* tabs = nullptr;
  QMenuBar bar;
  kym::CommandCenterWindow* center = nullptr;
};

}  // namespace

class CalibrationPanelTest : public QObject {
  Q_OBJECT
 private slots:
  void MenusAndDataPort();
  void RunFromCommandCenter();
  void AbortBoxStopsTheRun();
};

// Runs on the system clock with no simulator. Only the widgets are checked, and no port is opened.
void CalibrationPanelTest::MenusAndDataPort() {
  kym::SystemClock clock;
  kym::WaitHub hub(clock);
  kym::SettingsStore settings;
  kym::test::ScriptedPrompter prompter;
  kym::DeviceLink link(settings, prompter, hub);
  kym::RealtimeStream stream(link, prompter, settings);
  QWidget main_window;
  QTabWidget tabs(&main_window);
  QMenuBar bar;
  kym::CommandCenterWindow* center =
      kym::InstallCommandCenter(&main_window, &bar, link, settings, prompter);
  kym::InstallCalibration(&main_window, &tabs, center, link, stream, settings, prompter);

  // The calibration tab is expected to be added last.
  QCOMPARE(tabs.tabText(tabs.count() - 1), QStringLiteral("Calibration"));
  QStringList captions;
  for (QAction* menu : center->Menus()->actions()) {
    for (QAction* item : menu->menu()->actions()) captions << item->text();
  }
  // Drops entries with empty text, such as separators, so only real captions are compared.
  captions.removeAll(QString());
  QCOMPARE(captions,
           (QStringList{"OpenRelay", "CloseRelay", "OpenData", "CloseData", "SetupControl"}));

  // The data port is closed: "CLOSED" in white on red.
  QLabel* closed = nullptr;
  // Keeps the last label that reads exactly "CLOSED".
  for (QLabel* label : center->findChildren<QLabel*>()) {
    if (label->text() == QStringLiteral("CLOSED")) closed = label;
  }
  QVERIFY(closed);
  QVERIFY(closed->styleSheet().contains(QStringLiteral("color: white; background: red")));

  // The abort box and the run's flag are one.
  auto* abort = center->findChild<QCheckBox*>();
  QVERIFY(abort);
  abort->setChecked(true);
  QPushButton* gain = nullptr;
  for (QPushButton* button : tabs.widget(tabs.count() - 1)->findChildren<QPushButton*>()) {
    if (button->text() == QStringLiteral("Start Calibration")) gain = button;
  }
  QVERIFY(gain);

  center->show();
  QVERIFY(center->width() <= 1366 && center->height() <= 768);
  // When KYM_SCREENSHOT is set, its value is used as a file-name prefix for saved grabs.
  const QString shot = qEnvironmentVariable("KYM_SCREENSHOT");
  if (!shot.isEmpty()) {
    center->grab().save(shot + QStringLiteral("-center.png"));
    tabs.resize(900, 500);
    tabs.setCurrentIndex(tabs.count() - 1);
    tabs.grab().save(shot + QStringLiteral("-tab.png"));
  }
  // There is no Desk here, so the link is shut down by hand.
  link.ShutDown();
}

void CalibrationPanelTest::RunFromCommandCenter() {
  Desk desk;
  QVERIFY(desk.OpenPorts());
  // Opening the relay port stores the jig's path under "ControlComPort".
  QCOMPARE(desk.settings.Get(u"ControlComPort"), desk.jig_path);
  QVERIFY(Find<QLabel>(desk.center, QStringLiteral("Set to COM ") + desk.jig_path));
  QVERIFY(Find<QLabel>(desk.center, QStringLiteral("OPEN")));
  desk.unit.SetErrors(0.02, -0.015, 9, 6, 0.01);
  // The scripted prompter answers the ZigBee question No. AllSeen later proves it was asked.
  desk.prompter.Expect(ScriptedPrompter::Kind::kYesNo,
                       QStringLiteral("Does the board have a zigbee module?"),
                       kym::Answer::kNo);

  QPushButton* run = Find<QPushButton>(desk.center, QStringLiteral("Calibrate LMD-7720"));
  QVERIFY(run);
  QTest::mouseClick(run, Qt::LeftButton);
  // The button stays disabled while the run is going.
  QTRY_VERIFY(!run->isEnabled());
  QListWidget* progress = desk.center->progressList();
  const QString done = QStringLiteral("DONE .... Make SURE that the green LED is flashing on the dongle");
  // Waits up to 40 s of real time for the closing line, while the tool's clock runs kSpeed times
  // faster.
  QTRY_VERIFY_WITH_TIMEOUT(progress->count() > 0 && progress->item(progress->count() - 1)->text() == done,
                           40000);
  QTRY_VERIFY(run->isEnabled());
  QVERIFY(desk.prompter.AllSeen());

  // The window's list is the run's list, line for line.
  const QStringList lines = desk.center->tools().center.Progress();
  // The list widget must mirror the run's progress lines exactly.
  QCOMPARE(Items(progress), lines);
  QCOMPARE(lines.first(), QStringLiteral("Step 1   .Turn power on then verify comport open"));
  QVERIFY(lines.contains(QStringLiteral("Calibration complete")));
  // Ten accuracy lines, the AUX constant found, the control log fed by the jig's echoes.
  QListWidget* accuracies = nullptr;
  for (QListWidget* list : desk.center->findChildren<QListWidget*>()) {
    // The accuracy list is told apart by its first row.
    if (list->count() > 0 && list->item(0)->text().startsWith(QStringLiteral("CH1 accuracy")))
      accuracies = list;
  }
  QVERIFY(accuracies);
  QCOMPARE(accuracies->count(), 10);
  QCOMPARE(accuracies->item(0)->text(), QStringLiteral("CH1 accuracy @ 24,000W = 0.0 %"));
  // The new constant is both written to the unit and shown in a line edit.
  QCOMPARE(desk.unit.auxConstant(), quint8(173));
  QVERIFY(Find<QLineEdit>(desk.center, QStringLiteral("173")));
  // After a completed run the abort box is unchecked.
  QVERIFY(!desk.center->findChild<QCheckBox*>()->isChecked());
  const QString shot = qEnvironmentVariable("KYM_SCREENSHOT");
  if (!shot.isEmpty()) desk.center->grab().save(shot + QStringLiteral("-run.png"));
}

void CalibrationPanelTest::AbortBoxStopsTheRun() {
  Desk desk;
  QVERIFY(desk.OpenPorts());
  desk.prompter.Expect(ScriptedPrompter::Kind::kYesNo,
                       QStringLiteral("Does the board have a zigbee module?"),
                       kym::Answer::kNo);
  desk.prompter.ExpectMessage(QStringLiteral("Aborted"));
  // The worker ticks the box two seconds (tool's clock) into the pause that follows the
  // 2400 W load.
  QDateTime ticked_at;
  auto* abort = desk.center->findChild<QCheckBox*>();
  // On the first change to pattern 37, this sets a target two seconds ahead on the tool's clock
  // and polls every 1 ms until it is reached. ticked_at stops a later 37 from arming a second
  // timer.
  QObject::connect(&desk.relays, &sim::RelayJig::PatternChanged, &desk.relays,
                   [&](quint8 pattern) {
                     if (pattern != 37 || ticked_at.isValid()) return;
                     const QDateTime at = desk.clock->Now().addSecs(2);
                     // The timer is parented to the relays, so it is deleted with them.
                     auto* poll = new QTimer(&desk.relays);
                     QObject::connect(poll, &QTimer::timeout, [&, poll, at] {
                       if (desk.clock->Now() < at) return;
                       poll->stop();
                       ticked_at = desk.clock->Now();
                       // Received bytes are cleared at the tick, so the later empty check covers
                       // only what was sent after it.
                       desk.unit_line.ClearReceived();
                       // Clicks near the left edge, halfway down, to tick the box the way a person
                       // would.
                       QTest::mouseClick(abort, Qt::LeftButton,
                                         {}, QPoint(4, abort->height() / 2));
                     });
                     poll->start(1);
                   });
  QPushButton* run = Find<QPushButton>(desk.center, QStringLiteral("Calibrate LMD-7720"));
  QTest::mouseClick(run, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(desk.prompter.AllSeen(), 30000);
  QVERIFY(ticked_at.isValid());
  QVERIFY(abort->isChecked());
  // Stopped within a second of the tick; nothing more went to the unit or the jig.
  QVERIFY(ticked_at.msecsTo(desk.clock->Now()) < 1000 + 50 * kSpeed);
  QTRY_VERIFY(run->isEnabled());
  // Gives any late write 50 real ms to reach the simulator before the wires are checked.
  QTest::qWait(50);
  // The jig still holds the pattern it had at the tick, so no relay command followed.
  QCOMPARE(desk.relays.pattern(), quint8(37));
  QCOMPARE(desk.unit_line.ReceivedBytes(), QByteArray());
  // The run stopped inside the pause, before the 2400 W line could be listed.
  QVERIFY(!Items(desk.center->progressList()).contains(QStringLiteral("Input signl set to 2400 W")));
}

QTEST_MAIN(CalibrationPanelTest)
#include "test_calibration_panel.moc"
