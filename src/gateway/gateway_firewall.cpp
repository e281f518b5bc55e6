/*
 * Turns "Open Port To Firewall" into commands and runs them. OpenPortToFirewall first asks the
 * question from FirewallQuestion, then checks the port text and lets PlanFirewall choose commands
 * from the tools InstalledFirewallTools found. It runs those commands one at a time through the
 * given runner, which is RunProgram unless a test passes another. The first non-zero status stops
 * the run. When neither tool is installed, the plan holds only a message, and that message is
 * shown instead.
 */
#include "gateway/gateway_firewall.h"

#include <qcoro/qcoroprocess.h>

#include <QProcess>
#include <QStandardPaths>

#include "core/prompter.h"

namespace kym::gateway {

// ufw is chosen whenever it is present, even if firewalld is installed too. For example, port 1470
// becomes "1470/tcp" and gives the single command "pkexec ufw allow 1470/tcp comment" followed by
// the rule name.
FirewallPlan PlanFirewall(quint16 port, bool has_ufw, bool has_firewalld) {
  FirewallPlan plan;
  const QString tcp_port = QString::number(port) + QStringLiteral("/tcp");
  if (has_ufw) {
    plan.commands.push_back({QStringLiteral("pkexec"),
                             {QStringLiteral("ufw"), QStringLiteral("allow"), tcp_port,
                              QStringLiteral("comment"), QLatin1String(kFirewallRuleName)}});
  } else if (has_firewalld) {
    // firewalld names services, not single ports; the port is opened permanently and now.
    plan.commands.push_back({QStringLiteral("pkexec"),
                             {QStringLiteral("firewall-cmd"), QStringLiteral("--permanent"),
                              QStringLiteral("--add-port=") + tcp_port}});
    // The reload has to come after the permanent add, because it is the reload that loads the
    // saved rule into the running firewall.
    plan.commands.push_back(
        {QStringLiteral("pkexec"), {QStringLiteral("firewall-cmd"), QStringLiteral("--reload")}});
  } else {
    // An empty command list is the sign OpenPortToFirewall checks to show this text instead of
    // running anything.
    plan.manual_message =
        QStringLiteral(
            "No firewall tool (ufw or firewalld) was found. Open TCP port %1 in this "
            "computer's firewall so that the gateway can connect.")
            .arg(port);
  }
  return plan;
}

QCoro::Task<int> RunProgram(QString program, QStringList arguments) {
  QProcess process;
  // The child's output goes straight to this process's own stdout and stderr rather than being
  // buffered here.
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  auto coro = qCoro(process);
  const bool started = co_await coro.start(program, arguments);
  // A program that could not start and one that crashed both give -1. The caller then shows "Error
  // -1" for either case.
  if (!started) co_return -1;
  // The wait has no time limit, so a pkexec prompt can stay open as long as the person needs.
  co_await coro.waitForFinished(-1);
  if (process.exitStatus() != QProcess::NormalExit) co_return -1;
  co_return process.exitCode();
}

// A tool counts as installed when its executable is found on the PATH.
FirewallTools InstalledFirewallTools() {
  return {!QStandardPaths::findExecutable(QStringLiteral("ufw")).isEmpty(),
          !QStandardPaths::findExecutable(QStringLiteral("firewall-cmd")).isEmpty()};
}

// Uses the same ufw-first order as PlanFirewall, so the question names the firewall that will
// actually be changed.
QString FirewallQuestion(const QString& port_text, FirewallTools tools) {
  // The firewall PlanFirewall changes.
  QString firewall = QStringLiteral("firewall (neither ufw nor firewalld is installed)");
  if (tools.ufw) {
    firewall = QStringLiteral("ufw firewall");
  } else if (tools.firewalld) {
    firewall = QStringLiteral("firewalld firewall");
  }
  return QStringLiteral("Are you sure you wish to add Port ") + port_text +
         QStringLiteral(" to your ") + firewall + QStringLiteral("?");
}

QCoro::Task<bool> OpenPortToFirewall(Prompter& prompter, QString port_text, ProgramRunner runner,
                                     FirewallTools tools) {
  const bool yes = co_await prompter.AskYesNo(FirewallQuestion(port_text, tools));
  if (!yes) co_return false;
  bool ok = false;
  // The port is checked only after a Yes. Surrounding spaces are trimmed, so " 8080 " becomes
  // 8080, while "0" or "70000" gets the invalid-value message.
  const int port = port_text.trimmed().toInt(&ok);
  if (!ok || port < 1 || port > 65535) {
    co_await prompter.Message(QStringLiteral("Invalid parameter value."));
    // Every path after the Yes returns true, including errors, so the result only tells whether
    // the person said No.
    co_return true;
  }
  const FirewallPlan plan = PlanFirewall(quint16(port), tools.ufw, tools.firewalld);
  if (plan.commands.empty()) {
    co_await prompter.Message(plan.manual_message);
    co_return true;
  }
  // If the firewalld add fails, the reload after it never runs.
  for (const FirewallCommand& command : plan.commands) {
    const int status = co_await runner(command.program, command.arguments);
    if (status != 0) {
      co_await prompter.Message(QStringLiteral("Error ") + QString::number(status));
      co_return true;
    }
  }
  co_return true;
}

}  // namespace kym::gateway
