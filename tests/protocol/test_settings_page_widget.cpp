// The settings page widget: built from the button table, bound to the page's operations.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "link/device_link.h"
#include "protocol/settings_page_controller.h"
#include "run_task.h"
#include "scripted_prompter.h"
#include "sim/kym_device.h"
#include "sim/monitor.h"
#include "ui/settings_page.h"

using kym::protocol::Box;

namespace {

// Builds a settings page wired to a serial link, which runs over a pty served by the simulated
// monitor with a device attached. Members are built in declaration order, so the clock precedes
// the hub, and the settings, prompter and hub precede the link, controller and page that take
// them.
struct Rig {
  Rig() {
    // Auto-advance lets timed pauses inside an exchange finish at once; the exchange-blocking test
    // turns it off to hold one open.
    clock.SetAutoAdvance(true);
    link.SelectTransport(kym::Transport::kSerial, false);
    link.SetPortName(monitor.ServePty());
    // A task that yields no value counts as a failed open; only tests that read the wire check
    // this flag.
    opened = kym::test::RunTask(link.OpenCOM()).value_or(false);
  }
  // The destructor body runs before any member is destroyed, so the link shuts down while the
  // page, controller and monitor still exist.
  ~Rig() { link.ShutDown(); }
  // Sends a '#' marker behind whatever the page has already sent and waits until the monitor has
  // it, so every earlier byte has arrived; returns the received bytes without the marker, or "?"
  // when it never comes, which fails any comparison.
  QByteArray Wire() {
    link.SendByte("#");
    if (!QTest::qWaitFor([&] { return monitor.ReceivedBytes().endsWith('#'); })) return "?";
    return monitor.ReceivedBytes().chopped(1);
  }

  // A fixed start time, so any date or time the page takes from the clock is the same on every
  // run.
  kym::FakeClock clock{QDateTime(QDate(2024, 3, 9), QTime(9, 5, 7))};
  kym::WaitHub hub{clock};
  kym::SettingsStore settings;
  kym::test::ScriptedPrompter prompter;
  kym::DeviceLink link{settings, prompter, hub};
  sim::Monitor monitor;
  sim::KymDevice device{monitor};
  kym::protocol::SettingsPageController controller{link, prompter, settings};
  kym::SettingsPage page{link, prompter, settings, controller};
  bool opened = false;
};

}  // namespace

class SettingsPageWidgetTest : public QObject {
  Q_OBJECT
 private slots:
  void StartsWithTheInitialTextsAndLists();
  void ButtonsWriteWhatTheBoxesAndListsHold();
  void LeavingTheCtTypeBox();
  void OtherButtonsWaitWhileAnExchangeRuns();
};

void SettingsPageWidgetTest::StartsWithTheInitialTextsAndLists() {
  Rig rig;
  // Forty buttons, Command47_0 to Command47_39, must exist; the failing index is the message.
  for (int index = 0; index < 40; ++index) {
    QVERIFY2(rig.page.findChild<QPushButton*>(QStringLiteral("Command47_%1").arg(index)),
             qPrintable(QString::number(index)));
  }
  // Buttons are looked up by a key that differs from both caption and object name: "SET#32" shows
  // "SET", and "Read Settings" is Command47_36.
  QCOMPARE(rig.page.button(u"SET#32")->text(), QStringLiteral("SET"));
  QCOMPARE(rig.page.button(u"Read Settings")->objectName(), QStringLiteral("Command47_36"));
  QCOMPARE(rig.page.boxEdit(Box::kCtType)->text(), QStringLiteral("100"));
  QCOMPARE(rig.page.boxEdit(Box::kUrlText)->text(),
           QStringLiteral("/index.php/lmdEngine/kestrova"));
  QCOMPARE(rig.page.boxEdit(Box::kDateTime)->text(), QStringLiteral("yy,mm,dd,hh,MM,ss"));
  // The PT type box starts empty, unlike the CT type box.
  QCOMPARE(rig.page.boxEdit(Box::kPtType)->text(), QString());
  QCOMPARE(rig.page.channelList()->count(), 32);
  QCOMPARE(rig.page.channelList()->currentText(), QStringLiteral("02"));
  QCOMPARE(rig.page.packetFormatList()->count(), 15);
  QCOMPARE(rig.page.packetFormatList()->currentText(), QStringLiteral("Binary Multi-Devices (01)"));
  QCOMPARE(rig.page.packetFormatList()->itemText(14), QStringLiteral("New SEG(14)"));
  QCOMPARE(rig.page.commandByteMenu()->currentText(), QStringLiteral("0xFC"));
  QCOMPARE(rig.page.moduleOption(4)->text(), QStringLiteral("HF"));
  QCOMPARE(rig.page.xbeeCheck()->text(), QStringLiteral("XBee Module"));
}

void SettingsPageWidgetTest::ButtonsWriteWhatTheBoxesAndListsHold() {
  Rig rig;
  QVERIFY(rig.opened);
  // setCurrentIndex does not emit activated, which only user interaction raises, so the signal is
  // emitted by hand as a real choice would.
  rig.page.packetFormatList()->setCurrentIndex(9);
  emit rig.page.packetFormatList()->activated(9);
  rig.page.button(u"Packet Format")->click();
  // Each button starts an exchange; waiting until the link is no longer busy makes sure the whole
  // command is out before Wire() appends its marker.
  QTRY_VERIFY(!rig.link.exchangeBusy());
  // List index 9 goes out as two digits.
  QCOMPARE(rig.Wire(), QByteArray("^^^SYSPKT09"));

  // Cleared so the next Wire() holds only the next command.
  rig.monitor.ClearReceived();
  rig.page.moduleOption(1)->click();
  rig.page.xbeeCheck()->click();
  rig.page.button(u"SET#33")->click();
  QTRY_VERIFY(!rig.link.exchangeBusy());
  // With module option 1 and the XBee box checked, the command carries 11, and the status box
  // echoes the same value.
  QCOMPARE(rig.Wire(), QByteArray("^^^SYSHDW11"));
  QCOMPARE(rig.page.statusBox()->text(), QStringLiteral("HDW = 11"));

  rig.monitor.ClearReceived();
  // Typed text is appended to the box's initial URL, the command ends in a carriage return, and
  // afterwards the page returns to the read option.
  rig.page.writeOption()->click();
  QTest::keyClicks(rig.page.boxEdit(Box::kUrlText), QStringLiteral("/x"));
  rig.page.button(u"URL")->click();
  QTRY_VERIFY(!rig.link.exchangeBusy());
  QCOMPARE(rig.Wire(), QByteArray("^^^SYSURL/index.php/lmdEngine/kestrova/x\r"));
  QVERIFY(rig.page.readOption()->isChecked());
}

void SettingsPageWidgetTest::LeavingTheCtTypeBox() {
  Rig rig;
  QLineEdit* box = rig.page.boxEdit(Box::kCtType);
  box->clear();
  QTest::keyClicks(box, QStringLiteral("7"));
  // keyClicks does not finish editing, so the signal is emitted directly; the single digit is then
  // padded to three, and QTRY allows the rewrite to happen on a later event.
  emit box->editingFinished();
  QTRY_COMPARE(box->text(), QStringLiteral("007"));
}

void SettingsPageWidgetTest::OtherButtonsWaitWhileAnExchangeRuns() {
  Rig rig;
  // Freezing the clock keeps the exchange's pauses pending, so the test can look at the page while
  // it runs.
  rig.clock.SetAutoAdvance(false);
  rig.prompter.Expect(kym::test::ScriptedPrompter::Kind::kYesNo, QStringLiteral("bootloader"));
  rig.page.button(u"BTL COM")->click();  // a second of pauses, held by the frozen clock
  // While the exchange runs, other buttons and the polarity labels are disabled.
  QVERIFY(!rig.page.button(u"Reset All")->isEnabled());
  QVERIFY(!rig.page.polarityLabel(5)->isEnabled());
  rig.clock.SetAutoAdvance(true);
  // Unfreezing and nudging the clock by 1 ms wakes the pending waits, so the exchange can finish
  // and the controls come back.
  rig.clock.AdvanceMs(1);
  QTRY_VERIFY(rig.page.button(u"Reset All")->isEnabled());
  QCOMPARE(rig.Wire(), QByteArray("^^^SYSBTLB89"));
}

QTEST_MAIN(SettingsPageWidgetTest)
#include "test_settings_page_widget.moc"
