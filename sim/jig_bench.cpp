/*
 * Registers kym-sim's unit-on-jig options and, with --on-jig, builds the bench. Start checks every
 * option first and returns an error text before opening anything. It then serves the jig's pty on
 * its own Monitor and creates a RelayJig there and an LmdOnJig on the unit's line. Finally it
 * connects the jig's PatternChanged to the unit's SetPattern so every relay change reaches the
 * unit. AddOptions must run before parsing, and Start after it, on a line that is already serving.
 */
#include "sim/jig_bench.h"

namespace sim {
namespace {

// Shared by AddOptions and Start, so values are read under the names that were registered.
const QString kOnJig = QStringLiteral("on-jig");
const QString kJigLink = QStringLiteral("jig-link");
const QString kJigFault = QStringLiteral("jig-fault");
const QString kCalFault = QStringLiteral("cal-fault");
const QString kLineVolts = QStringLiteral("line-volts");
const QString kGainError = QStringLiteral("gain-error");

}  // namespace

void JigBench::AddOptions(QCommandLineParser& parser) {
  parser.addOption({kOnJig, QStringLiteral("An LMD-7720 on a relay jig: the unit on --pty, the "
                                           "jig (9600 8N1) on a second pty printed next.")});
  parser.addOption({kJigLink, QStringLiteral("Keep a symlink to the jig's pty at PATH."),
                    QStringLiteral("PATH")});
  parser.addOption({kJigFault, QStringLiteral("no-echo: the jig switches but never answers."),
                    QStringLiteral("KIND")});
  parser.addOption({kCalFault, QStringLiteral("zero-never-ends, step-unreported or gain-stuck."),
                    QStringLiteral("KIND")});
  parser.addOption({kLineVolts, QStringLiteral("True line voltage on the jig (default 120)."),
                    QStringLiteral("V"), QStringLiteral("120")});
  parser.addOption({kGainError,
                    QStringLiteral("Channel 1 gain error before calibration, percent (default 2)."),
                    QStringLiteral("PCT"), QStringLiteral("2")});
}

bool JigBench::Wanted(const QCommandLineParser& parser) { return parser.isSet(kOnJig); }

QString JigBench::Start(const QCommandLineParser& parser, Monitor& unit_line) {
  bool ok = false;
  const double volts = parser.value(kLineVolts).toDouble(&ok);
  // Accepted ranges: 50 to 300 V inclusive, and a gain error strictly between -50 and 50 percent.
  if (!ok || volts < 50 || volts > 300) return QStringLiteral("bad --line-volts");
  const double gain_error = parser.value(kGainError).toDouble(&ok);
  if (!ok || gain_error <= -50 || gain_error >= 50) return QStringLiteral("bad --gain-error");
  LmdOnJig::Fault fault = LmdOnJig::Fault::kNone;
  const QString cal_fault = parser.value(kCalFault);
  if (cal_fault == QLatin1String("zero-never-ends")) {
    fault = LmdOnJig::Fault::kZeroNeverEnds;
  } else if (cal_fault == QLatin1String("step-unreported")) {
    fault = LmdOnJig::Fault::kStepUnreported;
  } else if (cal_fault == QLatin1String("gain-stuck")) {
    fault = LmdOnJig::Fault::kGainStuck;
  } else if (!cal_fault.isEmpty()) {
    return QStringLiteral("bad --cal-fault");
  }
  const QString jig_fault = parser.value(kJigFault);
  if (!jig_fault.isEmpty() && jig_fault != QLatin1String("no-echo")) {
    return QStringLiteral("bad --jig-fault");
  }

  // Without --jig-link the path is empty and no symlink is requested. An empty result from
  // ServePty means failure, in which case jig_ and unit_ stay null.
  jig_path_ = jig_line_.ServePty(parser.value(kJigLink));
  if (jig_path_.isEmpty()) return jig_line_.LastError();
  jig_ = std::make_unique<RelayJig>(jig_line_);
  // Echo is turned off only by --jig-fault no-echo.
  jig_->SetEcho(jig_fault.isEmpty());
  unit_ = std::make_unique<LmdOnJig>(unit_line);
  unit_->SetFault(fault);
  unit_->SetLineVolts(volts);
  // The percent becomes a fraction: the default 2 becomes 0.02. The other four arguments are
  // fixed.
  unit_->SetErrors(gain_error / 100.0, -0.015, 9, 6, 0.01);
  // Both objects are owned here through unique_ptr, so the link lasts as long as the bench.
  QObject::connect(jig_.get(), &RelayJig::PatternChanged, unit_.get(), &LmdOnJig::SetPattern);
  return {};
}

}  // namespace sim
