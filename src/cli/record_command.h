#pragma once

#include "cli/session.h"

namespace kym::cli {

// kymctl <conn> record FILE [--seconds S] [--packets N] [--start caret|cmdbyte|none]
//                     [--overwrite]
// Records what the monitor sends (rx) and what the tool sends (tx) to FILE until S seconds,
// N packets or SIGINT/SIGTERM; a line per read, written through.
QCoro::Task<int> RunRecord(Session& session, ConnectionOptions options, QStringList args);

// kymctl replay FILE log --csv OUT [--overwrite|--append] [--packets N]
// Decodes a recording's rx side as the log does on a live link, with the recording's
// times, without a monitor or a simulator.
int RunReplay(const QStringList& args);

}  // namespace kym::cli
