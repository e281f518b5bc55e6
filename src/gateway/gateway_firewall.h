#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace kym {
class Prompter;
}

namespace kym::gateway {

// "Open Port To Firewall" on this platform: the firewall tool that is installed, run
// through pkexec for the administrator's consent.
struct FirewallCommand {
  QString program;
  QStringList arguments;
};

struct FirewallPlan {
  std::vector<FirewallCommand> commands;  // empty: no tool found
  QString manual_message;                 // said when there is nothing to run
};

inline constexpr char kFirewallRuleName[] = "LMD Connection";

// `has_ufw` / `has_firewalld`: whether "ufw" / "firewall-cmd" are installed.
FirewallPlan PlanFirewall(quint16 port, bool has_ufw, bool has_firewalld);

// Runs a program and returns its exit status (a negative value when it could not start).
using ProgramRunner = std::function<QCoro::Task<int>(QString program, QStringList arguments)>;
QCoro::Task<int> RunProgram(QString program, QStringList arguments);

// Which firewall tools are installed here.
struct FirewallTools {
  bool ufw = false;
  bool firewalld = false;
};
FirewallTools InstalledFirewallTools();

// The question before anything is changed; it names the firewall that will be changed.
QString FirewallQuestion(const QString& port_text, FirewallTools tools);

// The whole action: the question, then the plan. Returns false when the person said No.
QCoro::Task<bool> OpenPortToFirewall(Prompter& prompter, QString port_text,
                                     ProgramRunner runner = RunProgram,
                                     FirewallTools tools = InstalledFirewallTools());

}  // namespace kym::gateway
