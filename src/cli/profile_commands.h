#pragma once

#include "cli/session.h"

namespace kym::cli {

// "settings save|diff|apply ..." (the profile subcommands of settings).
bool IsProfileCommand(const QStringList& args);
// kymctl settings diff A.json B.json: two files, no monitor.
bool IsFileDiff(const ConnectionOptions& options, const QStringList& args);
int RunFileDiff(const QStringList& args);
// kymctl <conn> settings save FILE.json [--overwrite]
// kymctl <conn> settings diff FILE.json
// kymctl <conn> settings apply FILE.json [--dry-run] [--yes] [--only KEY,KEY...]
QCoro::Task<int> RunProfile(Session& session, ConnectionOptions options, QStringList args);

}  // namespace kym::cli
