#pragma once

#include <QCommandLineParser>
#include <QString>
#include <memory>

#include "sim/lmd_on_jig.h"
#include "sim/monitor.h"
#include "sim/relay_jig.h"

namespace sim {

// kym-sim's unit-on-jig mode: an LMD-7720 on the main line and its relay jig on a second
// pseudo-terminal, linked so that the jig's pattern powers and loads the unit.
class JigBench {
 public:
  static void AddOptions(QCommandLineParser& parser);
  static bool Wanted(const QCommandLineParser& parser);

  // Builds the bench on `unit_line` (already serving); the error text on failure. The jig's
  // pty path is then jigPath().
  QString Start(const QCommandLineParser& parser, Monitor& unit_line);
  QString jigPath() const { return jig_path_; }

 private:
  Monitor jig_line_;
  std::unique_ptr<RelayJig> jig_;
  std::unique_ptr<LmdOnJig> unit_;
  QString jig_path_;
};

}  // namespace sim
