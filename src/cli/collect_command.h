#pragma once

#include <QCoreApplication>
#include <QStringList>

#include "cli/connection_options.h"

namespace kym::cli {

// kymctl collect [--tcp-server PORT [--listen ADDR]] [--serial PORT]... [--baud N]
//                [--start caret|cmdbyte|none] [--csv-dir DIR] [--mqtt URL]
//                [--mqtt-prefix PREFIX] [--mqtt-qos 0|1] [--mqtt-ca FILE] [--mqtt-queue N]
//                [--ha-discovery] [--seconds S] [--give-up S]
// Many monitors into one process: every TCP peer and every serial port is a monitor of its
// own, named by the serial number its packets carry; each accepted packet becomes a line of
// the monitor's CSV file of the day and a state message on the broker. Ends on SIGINT,
// SIGTERM, after S seconds, or after --give-up seconds with no monitor linked.
int RunCollect(QCoreApplication& app, const ConnectionOptions& connection, QStringList args);

}  // namespace kym::cli
