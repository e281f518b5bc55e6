// The settings page grouped by what the settings are, and the questions it adds.
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "link/device_link.h"
#include "protocol/settings_buttons.h"
#include "protocol/settings_page_controller.h"
#include "run_task.h"
#include "scripted_prompter.h"
#include "sim/monitor.h"
#include "ui/settings_page.h"

using kym::protocol::Box;
using Kind = kym::test::ScriptedPrompter::Kind;

namespace {

// Each test owns a Rig, which opens the link over the simulated monitor's pty. All members exist
// before the constructor body runs, so the port name can come from the monitor there.
struct Rig {
  Rig() {
    clock.SetAutoAdvance(true);
    link.SelectTransport(kym::Transport::kSerial, false);
    link.SetPortName(monitor.ServePty());
    // An empty task result counts as not opened. Tests that need the port check `opened` first.
    opened = kym::test::RunTask(link.OpenCOM()).value_or(false);
  }
  // The link is shut down before any member is destroyed, so the monitor declared after it is
  // still alive when the link closes.
  ~Rig() { link.ShutDown(); }

  kym::FakeClock clock{QDateTime(QDate(2026, 12, 13), QTime(9, 0, 0))};
  kym::WaitHub hub{clock};
  kym::SettingsStore settings;
  kym::test::ScriptedPrompter prompter;
  kym::DeviceLink link{settings, prompter, hub};
  sim::Monitor monitor;
  kym::protocol::SettingsPageController controller{link, prompter, settings};
  kym::SettingsPage page{link, prompter, settings, controller};
  bool opened = false;
};

// Walks up the parents and returns the nearest QGroupBox, or nullptr if the widget sits in none.
QGroupBox* GroupOf(QWidget* w) {
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
    if (auto* group = qobject_cast<QGroupBox*>(p)) return group;
  }
  return nullptr;
}

}  // namespace

class SettingsPageLayoutTest : public QObject {
  Q_OBJECT
 private slots:
  void EveryButtonSitsBesideWhatItSends();
  void BootloaderButtonsAskFirst_data();
  void BootloaderButtonsAskFirst();
};

void SettingsPageLayoutTest::EveryButtonSitsBesideWhatItSends() {
  Rig rig;
  rig.page.resize(1300, 3000);
  rig.page.show();
  QVERIFY(QTest::qWaitForWindowExposed(&rig.page));
  const QStringList groups = {"Channel: CT, PT and phase",
                              "Network and web service",
                              "Time",
                              "Real-time",
                              "Maintenance",
                              "Bootloader",
                              "LMD-7720"};
  QSet<QPushButton*> seen;
  // Each button row must map to a distinct visible button with the same caption, placed inside one
  // of the seven named groups.
  for (const kym::protocol::ButtonRow& row : kym::protocol::SettingsButtons()) {
    const QByteArray caption(row.caption.data(), row.caption.size());
    QPushButton* button = rig.page.button(row);
    QVERIFY2(button && button->isVisible(), caption);
    QVERIFY2(!seen.contains(button), caption);
    seen.insert(button);
    QCOMPARE(button->text(), QString::fromLatin1(caption));
    QGroupBox* group = GroupOf(button);
    QVERIFY2(group && groups.contains(group->title()), caption);
    if (row.box == Box::kNone) continue;
    // The box it sends is in the same group, on its line or the next.
    QLineEdit* box = rig.page.boxEdit(row.box);
    QVERIFY2(box && GroupOf(box) == group, caption);
    // Both centres are mapped into page coordinates. With a 30 px button the gap may be up to 60
    // px, which means the same line or the next.
    const int gap = qAbs(button->mapTo(&rig.page, button->rect().center()).y() -
                         box->mapTo(&rig.page, box->rect().center()).y());
    QVERIFY2(gap <= 2 * button->height(), caption);
  }
  const QString dir = qEnvironmentVariable("KYM_SCREENSHOTS");
  if (!dir.isEmpty()) rig.page.grab().save(dir + QStringLiteral("/settings-page-whole.png"));
  // Every box has a line with a label, in a group.
  for (int b = 0; b < kym::protocol::kBoxCount; ++b) {
    QVERIFY(rig.page.boxEdit(Box(b)) && GroupOf(rig.page.boxEdit(Box(b))));
  }
}

void SettingsPageLayoutTest::BootloaderButtonsAskFirst_data() {
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QString>("asked");
  QTest::addColumn<bool>("yes");
  QTest::addColumn<QByteArray>("written");
  QTest::newRow("BTL COM, yes") << QStringLiteral("BTL COM")
                                << QStringLiteral("communication processor's bootloader") << true
                                << QByteArray("^^^SYSBTLB89");
  QTest::newRow("BTL ENG, yes") << QStringLiteral("BTL ENG")
                                << QStringLiteral("metering engine's bootloader") << true
                                << QByteArray("^^^SYSBTLB87");
  // When the answer is no, nothing at all may be written.
  QTest::newRow("BTL ENG, no") << QStringLiteral("BTL ENG")
                               << QStringLiteral("metering engine's bootloader") << false
                               << QByteArray();
}

void SettingsPageLayoutTest::BootloaderButtonsAskFirst() {
  QFETCH(QString, caption);
  QFETCH(QString, asked);
  QFETCH(bool, yes);
  QFETCH(QByteArray, written);
  Rig rig;
  QVERIFY(rig.opened);
  // One yes/no question is expected, answered per row. AllSeen then confirms it was actually
  // asked.
  rig.prompter.Expect(Kind::kYesNo, asked, yes ? kym::Answer::kYes : kym::Answer::kNo);
  rig.page.button(caption)->click();
  QVERIFY(rig.prompter.AllSeen());
  QTRY_VERIFY(!rig.link.exchangeBusy());
  // A marker after the press shows where its bytes end.
  rig.link.SendByte("#");
  QTRY_VERIFY(rig.monitor.ReceivedBytes().endsWith('#'));
  QCOMPARE(rig.monitor.ReceivedBytes().chopped(1), written);
}

QTEST_MAIN(SettingsPageLayoutTest)
#include "test_settings_page_layout.moc"
