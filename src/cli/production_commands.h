#pragma once

#include <qcoro/qcorotask.h>

#include <QStringList>

#include "cli/session.h"

namespace kym::cli {

// kymctl <conn> serial program [--cmd-byte FC|FD|FE|FF] | serial counter [show|back|advance]
QCoro::Task<int> RunSerial(Session& session, ConnectionOptions options, QStringList args);
// kymctl <conn> label print (--printer QUEUE | --pdf FILE) [--wifi 0|1] [--xbee 0|1]
//        [--ethernet N]
QCoro::Task<int> RunLabel(Session& session, ConnectionOptions options, QStringList args);
// kymctl <conn> report print --ch1 0..5 --ch2 0..5 --zigbee yes|no
//        (--printer QUEUE | --pdf FILE) [--cmd-byte FC|FD|FE|FF]
QCoro::Task<int> RunReport(Session& session, ConnectionOptions options, QStringList args);

}  // namespace kym::cli
