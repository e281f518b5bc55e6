#pragma once

#include <qcoro/qcorotask.h>

#include <QStringList>

#include "cli/session.h"

namespace kym::cli {

// kymctl <conn> calibrate run --jig PORT [--zigbee yes|no] [--aux-reference W] [--yes]
// kymctl <conn> calibrate offset [--yes]
// kymctl <conn> calibrate gain
// kymctl <conn> calibrate constant VALUE
QCoro::Task<int> RunCalibrate(Session& session, ConnectionOptions options, QStringList args);

}  // namespace kym::cli
