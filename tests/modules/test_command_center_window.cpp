// The Command Center window runs the guided set-up and shows its progress.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "module_rig.h"
#include "ui/command_center_window.h"

using kym::test::ModuleRig;

class TestCommandCenterWindow : public QObject {
  Q_OBJECT
 private slots:
  void StartRunsTheSetUp();
};

void TestCommandCenterWindow::StartRunsTheSetUp() {
  ModuleRig rig;
  QVERIFY(rig.opened);
  // The FTP host setting is stored before the window is built; the ftpHostBox check below expects
  // the window to show it.
  rig.settings.Set(u"WiFlyFtpHost", QStringLiteral("127.0.0.1"));
  // A second center and set-up on the rig's link, settings and prompter, so the window drives its
  // own engine rather than rig.center.
  auto* tools = new kym::CommandCenterTools(*rig.link, rig.settings, rig.prompter);
  // The rig's own engine steps aside: one Command Center per link.
  rig.link->SetCommandCenterSink(
      [tools](const QByteArray& chunk) { tools->center.Receive(chunk); });
  tools->setup.remote_host = QStringLiteral("127.0.0.1");
  kym::CommandCenterWindow window(*tools, rig.settings);
  QCOMPARE(window.windowTitle(), QStringLiteral("Command Center"));
  QCOMPARE(window.ftpHostBox()->text(), QStringLiteral("127.0.0.1"));
  window.show();
  QVERIFY(window.width() <= 1366 && window.height() <= 768);
  // The completion message is expected before the click, and AllSeen then waits up to 120 s for
  // the whole guided set-up to show it.
  rig.prompter.ExpectMessage(QStringLiteral("Completed ! "));
  window.startButton(0)->click();
  QTRY_VERIFY_WITH_TIMEOUT(rig.prompter.AllSeen(), 120000);
  // One list row for each entry in the center's Progress, with the first step's caption at the
  // top.
  QCOMPARE(window.progressList()->count(), tools->center.Progress().size());
  QCOMPARE(window.progressList()->item(0)->text(),
           QStringLiteral("Ensure communication with KYM."));
  // The simulated module's "user1" profile proves the set-up really wrote the SSID, and the start
  // button is enabled again once it ends.
  QCOMPARE(rig.modules.Profile("user1").value("wlan ssid"), QByteArray("Kestrova345"));
  QVERIFY(window.startButton(0)->isEnabled());
  const QString shot = qEnvironmentVariable("KYM_SCREENSHOT");
  // A screenshot is saved only when KYM_SCREENSHOT names a file.
  if (!shot.isEmpty()) window.grab().save(shot);
}

QTEST_MAIN(TestCommandCenterWindow)
#include "test_command_center_window.moc"
