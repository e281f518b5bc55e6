#pragma once

#include "cli/session.h"

namespace kym::cli {

// kymctl <conn> send [--wait S] [--hex] TEXT...
QCoro::Task<int> RunSend(Session& session, ConnectionOptions options, QStringList args);

}  // namespace kym::cli
