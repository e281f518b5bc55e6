#pragma once

#include <QCoreApplication>
#include <QStringList>

namespace kym::cli {

// kymctl gateway search|set|upload: Corvex gateways over UDP and TCP, without the monitor
// link. `args` follow the word "gateway".
int RunGateway(QCoreApplication& app, QStringList args);

}  // namespace kym::cli
