#pragma once

#include <qcoro/qcorotask.h>

#include <QStringList>

#include "cli/session.h"

namespace kym::cli {

// kymctl mem read ADDR | mem write ADDR VALUE      [--cmd-byte FC|FD|FE|FF|F9]
QCoro::Task<int> RunMem(Session& session, ConnectionOptions options, QStringList args);
// kymctl cmdbyte discover | cmdbyte set FC|FD|FE|FF [--special] [--cmd-byte ...]
QCoro::Task<int> RunCmdByte(Session& session, ConnectionOptions options, QStringList args);
// kymctl zigbee status|enable|disable [--cmd-byte ...]
QCoro::Task<int> RunZigbee(Session& session, ConnectionOptions options, QStringList args);

}  // namespace kym::cli
