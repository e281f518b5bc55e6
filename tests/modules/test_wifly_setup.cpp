// The guided WiFly set-up end to end against the simulated monitor and module.
#include "module_rig.h"

using kym::WiFlySetup;
using kym::test::ModuleRig;
using kym::test::RunTask;
using Outcome = WiFlySetup::Outcome;

class TestWiFlySetup : public QObject {
  Q_OBJECT
 private slots:
  void WholeSetup();
};

void TestWiFlySetup::WholeSetup() {
  ModuleRig rig;
  QVERIFY(rig.opened);
  rig.prompter.ExpectMessage(QStringLiteral("Completed ! "));
  const auto outcome = RunTask(rig.setup->Run(false), 120000);
  for (const QByteArray& e : rig.modules.Conversation()) qDebug() << e;
  QCOMPARE(outcome, std::optional<Outcome>(Outcome::kCompleted));
}

QTEST_GUILESS_MAIN(TestWiFlySetup)
#include "test_wifly_setup.moc"
