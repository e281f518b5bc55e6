#pragma once

#include "cli/session.h"

namespace kym::cli {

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
