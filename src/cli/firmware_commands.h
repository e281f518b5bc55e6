#pragma once

#include <QStringList>
#include <QTextStream>

namespace kym {

// kymctl's firmware file commands; `args` start at "fw" or "fmw":
//   fw gen FILE.s19 [--engine] [--out DIR]   write the .fmw, print its path
//   fw info FILE.s19                        version, slots, records, erase blocks, ranges
//   fmw decode FILE.fmw [--out DIR]         older-monitor decode, print the .bin path
// Results go to stdout, refusals to stderr with exit code 1; a usage error exits with 2.
int RunFirmwareCommand(const QStringList& args);
int RunFirmwareCommand(const QStringList& args, QTextStream& out, QTextStream& err);

}  // namespace kym
