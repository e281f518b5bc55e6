/*
 * Checks the "Open Port To Firewall" action: which commands are planned for each installed
 * firewall tool, which question is asked, and when nothing runs. Plan compares PlanFirewall's
 * commands, joined into one line each, with the expected text, and checks the manual message
 * appears only when no command is planned. QuestionAndChecks drives OpenPortToFirewall with a
 * ScriptedPrompter and a runner that counts its calls.
 */
#include <QTest>

#include "gateway/gateway_firewall.h"
#include "run_task.h"
#include "scripted_prompter.h"

using kym::test::ScriptedPrompter;

// "Open Port To Firewall": which command runs where, and what the person is told.
class GatewayFirewallTest : public QObject {
  Q_OBJECT
 private slots:
  void Plan_data();
  void Plan();
  void QuestionAndChecks();
};

void GatewayFirewallTest::Plan_data() {
  QTest::addColumn<bool>("ufw");
  QTest::addColumn<bool>("firewalld");
  QTest::addColumn<QStringList>("commands");
  // With both tools present, ufw alone is used.
  QTest::newRow("ufw") << true << true
                       << QStringList{"pkexec ufw allow 8083/tcp comment LMD Connection"};
  QTest::newRow("firewalld") << false << true
                             << QStringList{"pkexec firewall-cmd --permanent --add-port=8083/tcp",
                                            "pkexec firewall-cmd --reload"};
  QTest::newRow("neither") << false << false << QStringList{};
}

void GatewayFirewallTest::Plan() {
  QFETCH(bool, ufw);
  QFETCH(bool, firewalld);
  QFETCH(QStringList, commands);
  const auto plan = kym::gateway::PlanFirewall(8083, ufw, firewalld);
  QStringList got;
  for (const auto& command : plan.commands) {
    got << (QStringList{command.program} + command.arguments).join(QLatin1Char(' '));
  }
  QCOMPARE(got, commands);
  // The manual instruction naming the port is expected exactly when no tool is there to run a
  // command.
  QCOMPARE(plan.manual_message.contains(QLatin1String("TCP port 8083")), commands.isEmpty());
}

void GatewayFirewallTest::QuestionAndChecks() {
  int runs = 0;
  // The runner only counts calls and returns 3, so any run at all shows in runs.
  auto runner = [&runs](QString, QStringList) -> QCoro::Task<int> {
    ++runs;
    co_return 3;
  };
  ScriptedPrompter prompter;
  const kym::gateway::FirewallTools ufw{true, false};
  const QString question =
      QStringLiteral("Are you sure you wish to add Port 8083 to your ufw firewall?");
  prompter.Expect(ScriptedPrompter::Kind::kYesNo, question, kym::Answer::kNo);
  // Answering No ends the action with false before any command runs.
  QCOMPARE(kym::test::RunTask(kym::gateway::OpenPortToFirewall(prompter, "8083", runner, ufw)),
           false);
  QCOMPARE(runs, 0);
  // The question names the firewall that would be changed.
  QCOMPARE(kym::gateway::FirewallQuestion("8083", {false, true}),
           QStringLiteral("Are you sure you wish to add Port 8083 to your firewalld firewall?"));
  QCOMPARE(kym::gateway::FirewallQuestion("8083", {}),
           QStringLiteral("Are you sure you wish to add Port 8083 to your firewall (neither ufw "
                          "nor firewalld is installed)?"));

  // A port box that holds no port is refused before anything runs.
  prompter.Expect(ScriptedPrompter::Kind::kYesNo, QStringLiteral("add Port 99999 "));
  prompter.ExpectMessage(QStringLiteral("Invalid parameter value."));
  // An out-of-range port ends the action with true, but only after the message, and still without
  // running anything.
  QCOMPARE(kym::test::RunTask(kym::gateway::OpenPortToFirewall(prompter, "99999", runner, ufw)),
           true);
  QCOMPARE(runs, 0);
  // Every expected prompt must have been shown.
  QVERIFY(prompter.AllSeen());
}

QTEST_GUILESS_MAIN(GatewayFirewallTest)
#include "test_gateway_firewall.moc"
