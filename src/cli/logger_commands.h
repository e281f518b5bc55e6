#pragma once

#include "cli/session.h"

namespace kym::cli {

// kymctl <conn> logger download --out FILE [--records N] [--offset M] [--blocks-per-ack K]
//                               [--overwrite|--append] [--cmd-byte HEX]
// Downloads an LMD-7720's data logger into FILE. N, M and K default to the stored
// settings. An existing FILE needs --overwrite or --append. Exit 0 when every record
// arrived or the reset boundary ended the download, 1 otherwise.
QCoro::Task<int> RunLoggerDownload(Session& session, ConnectionOptions options, QStringList args);

// kymctl logger flags DUMPFILE: the flags viewer's text for a memory dump.
int RunLoggerFlags(const QStringList& args);

}  // namespace kym::cli
