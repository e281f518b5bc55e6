#pragma once

#include "cli/session.h"

namespace kym::cli {

// kymctl <conn> log --csv FILE [--packets N] [--seconds S] [--start caret|cmdbyte|none]
// Logs the monitor's real-time packets to FILE as the desktop tool does, one line per
// accepted packet, until N packets, S seconds, or SIGINT/SIGTERM.
QCoro::Task<int> RunLog(Session& session, ConnectionOptions options, QStringList args);

}  // namespace kym::cli
