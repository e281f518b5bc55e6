#pragma once

#include "cli/session.h"

namespace kym::cli {

// kymctl's firmware commands that talk to a monitor; `args` start after "fw":
//   upload FILE.fmw [--com|--eng] [--send-bootload] [--yes]
//   program FILE.s19 [--engine] [--use-entry] [--yes]
// An upload's file is read and checked whole before the link is opened; a damaged one is
// refused with nothing sent. The desktop tool's exchange and messages; its questions are
// answered Yes only with --yes.
// Progress goes to stderr, the outcome line to stdout; exit 0 only when every block was
// acknowledged.
QCoro::Task<int> RunFwDevice(Session& session, ConnectionOptions options, QStringList args);

}  // namespace kym::cli
