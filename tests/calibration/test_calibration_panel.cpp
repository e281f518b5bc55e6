// The calibration tab and the Command Center's jig panel: menus, the data port state, the
// gain button's caption.
#include <QCheckBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "link/device_link.h"
#include "realtime/realtime_stream.h"
#include "scripted_prompter.h"
#include "ui/calibration_panel.h"
#include "ui/command_center_window.h"

class CalibrationPanelTest : public QObject {
  Q_OBJECT
 private slots:
  void MenusAndDataPort();
};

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

  QCOMPARE(tabs.tabText(tabs.count() - 1), QStringLiteral("Calibration"));
  QStringList captions;
  for (QAction* menu : center->Menus()->actions()) {
    for (QAction* item : menu->menu()->actions()) captions << item->text();
  }
  captions.removeAll(QString());
  QCOMPARE(captions,
           (QStringList{"OpenRelay", "CloseRelay", "OpenData", "CloseData", "SetupControl"}));

  // The data port is closed: "CLOSED" in white on red.
  QLabel* closed = nullptr;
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
  const QString shot = qEnvironmentVariable("KYM_SCREENSHOT");
  if (!shot.isEmpty()) {
    center->grab().save(shot + QStringLiteral("-center.png"));
    tabs.resize(900, 500);
    tabs.setCurrentIndex(tabs.count() - 1);
    tabs.grab().save(shot + QStringLiteral("-tab.png"));
  }
  link.ShutDown();
}

QTEST_MAIN(CalibrationPanelTest)
#include "test_calibration_panel.moc"
