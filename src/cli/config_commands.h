#pragma once

#include <QStringList>

namespace kym::cli {

// kymctl config list | get KEY | set KEY VALUE
// The tool's per-user settings, as Preferences shows them and with the same checks:
// list prints "KEY=VALUE" for every key (secrets masked), get prints one value, set
// stores a value after checking it. No connection is needed.
int RunConfig(const QStringList& args);

}  // namespace kym::cli
