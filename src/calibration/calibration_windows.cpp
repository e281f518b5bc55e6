/*
 * Turns measurements into the run's verdicts and texts: window tests from the kWindows table, the
 * accuracy percentage, a seven-digit value text, and a new AUX constant.
 */
#include "calibration/calibration_windows.h"

#include <cmath>

#include "realtime/number_format.h"

namespace kym::calibration {

bool Inside(Check check, float measured, float reference) {
  const Window& w = WindowFor(check);
  if (check == Check::kAuxReference) {
    // AUX bounds scale with the reference: against 1440 W the reading passes from 1425.6 to
    // 1454.4.
    return measured >= w.low * reference && measured <= w.high * reference;
  }
  return measured >= w.low && measured <= w.high;
}

QString AccuracyText(float measured, float nominal) {
  const float figure = (1.0f - measured / nominal) * 100.0f;
  return FormatNumber(figure, u"##0.0");
}

QString ValueText(float value) { return QString::number(value, 'g', 7); }

std::optional<int> NewAuxConstant(double reference, double measured, int constant) {
  // Written as !(measured > 0) so NaN is refused too; for example 1440 against 1430 with 144 gives
  // 145.007, which rounds to 145.
  if (!(measured > 0)) return std::nullopt;
  // nearbyint rounds halves to even in the default rounding mode.
  const double exact = reference / measured * constant;
  if (!std::isfinite(exact)) return std::nullopt;
  const double rounded = std::nearbyint(exact);
  if (rounded <= 0 || rounded > 255) return std::nullopt;
  return static_cast<int>(rounded);
}

}  // namespace kym::calibration
