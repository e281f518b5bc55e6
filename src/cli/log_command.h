#pragma once

#include "cli/session.h"

namespace kym::cli {

// kymctl <conn> log --csv FILE [--packets N] [--seconds S] [--start caret|cmdbyte|none]
//                  [--overwrite|--append] [--give-up S]
// Logs the monitor's real-time packets to FILE as the desktop tool does, one line per
// accepted packet, until N packets, S seconds, or SIGINT/SIGTERM. An existing FILE is
// refused unless replaced (--overwrite) or added to (--append); only a regular file is
// ever written. A lost link is reported; after --give-up seconds without one (default 60,
// 0 = never) the run ends. Exit 1 when the link or the file cut the run short.
QCoro::Task<int> RunLog(Session& session, ConnectionOptions options, QStringList args);

}  // namespace kym::cli
