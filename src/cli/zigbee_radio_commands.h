#pragma once

#include "cli/session.h"

namespace kym::cli {

// kymctl <conn> xbee preset [--yes] | discover | test | send TEXT
QCoro::Task<int> RunXBee(Session& session, ConnectionOptions options, QStringList args);

}  // namespace kym::cli
