#pragma once

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QStringList>
#include <memory>

#include "cli/session.h"

namespace kym::cli {

// The application object kymctl runs in: printing (labels, device reports) needs fonts
// and paint devices, so those commands get a GUI application, on the offscreen platform
// when no display is set; every other command a core one.
std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv);

// kymctl <conn> serial program [--cmd-byte FC|FD|FE|FF] | serial counter [show|back|advance]
QCoro::Task<int> RunSerial(Session& session, ConnectionOptions options, QStringList args);
// kymctl <conn> label print (--printer QUEUE | --pdf FILE) [--wifi 0|1] [--xbee 0|1]
//        [--ethernet N]
QCoro::Task<int> RunLabel(Session& session, ConnectionOptions options, QStringList args);
// kymctl <conn> report print --ch1 0..5 --ch2 0..5 --zigbee yes|no
//        (--printer QUEUE | --pdf FILE) [--cmd-byte FC|FD|FE|FF]
QCoro::Task<int> RunReport(Session& session, ConnectionOptions options, QStringList args);

}  // namespace kym::cli
