#pragma once

#include <QHash>

#include "cli/session.h"
#include "core/forwarding_prompter.h"

namespace kym::cli {

// The set-up's questions answered as kymctl answers them, except that a question asked
// again is answered Yes at most kMaxYes times (with --yes), then No: a module that answers
// "Bad Config" after every update fails the step instead of taking the firmware for ever.
class LimitedYesPrompter final : public ForwardingPrompter {
 public:
  static constexpr int kMaxYes = 2;

  using ForwardingPrompter::ForwardingPrompter;

  QCoro::Task<bool> AskYesNo(QString text) override;
  QCoro::Task<Answer> AskYesNoCancel(QString text) override;
  QCoro::Task<bool> AskOkCancel(QString text) override { return AskYesNo(std::move(text)); }

 private:
  QHash<QString, int> yes_given_;
};

// kymctl <conn> wifly setup [--from-bridge] [--ftp-host HOST] [--remote-host HOST]
//                          [--remote-port PORT] [--ftp-command TEXT] [--yes]
// kymctl <conn> wifly script com-idle-0|com-idle-44|ap-web-app|factory-reset|auto-update
// kymctl <conn> wifly key CAPTION [VALUE]
// The Command Center's guided set-up (progress lines on stdout, Ctrl-C is "Quit", a second
// Ctrl-C ends at once), the WiFly panel's scripts and single keys. Exit 1 with the
// script's own message on failure.
QCoro::Task<int> RunWiFly(Session& session, ConnectionOptions options, QStringList args);
// kymctl <conn> hf preset
QCoro::Task<int> RunHf(Session& session, ConnectionOptions options, QStringList args);
// kymctl <conn> wiznet-serial blind|ack
QCoro::Task<int> RunWiznetSerial(Session& session, ConnectionOptions options, QStringList args);

}  // namespace kym::cli
