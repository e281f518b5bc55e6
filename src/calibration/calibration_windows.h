#pragma once

#include <QString>
#include <array>
#include <limits>
#include <optional>

namespace kym::calibration {

// What a calibration run checks its measurements against. Bounds are inclusive and, like
// the measured values, single precision.
enum class Check {
  kOffsetPower,   // P1 and P2 after the offset calibration
  kLineVoltage,   // V at the offset and 2400 W stages
  kStage2400,     // P1 and P2 with the 2400 W reference applied
  kVerify24000,   // P1 and P2 with the 24000 W reference after the gain calibration
  kVerifyVolts,   // V at the 24000 W verification
  kAuxReference,  // the AUX 2 power after a new AUX constant, against the AUX reference
};

struct Window {
  Check check;
  float low;
  float high;
  // The reference the accuracy figure is taken against (0: none); for kAuxReference the
  // bounds are fractions of the reference.
  float nominal;
};

inline constexpr std::array<Window, 6> kWindows{{
    {Check::kOffsetPower, std::numeric_limits<float>::lowest(), 1.0f, 0.0f},
    {Check::kLineVoltage, 102.0f, 130.0f, 120.0f},
    {Check::kStage2400, 2100.0f, 2600.0f, 2400.0f},
    {Check::kVerify24000, 23760.0f, 24240.0f, 24000.0f},
    {Check::kVerifyVolts, 118.8f, 121.2f, 120.0f},
    {Check::kAuxReference, 0.99f, 1.01f, 0.0f},
}};

constexpr const Window& WindowFor(Check check) {
  for (const Window& w : kWindows) {
    if (w.check == check) return w;
  }
  return kWindows[0];
}

// Inside the window of `check` (for kAuxReference: relative to `reference`).
bool Inside(Check check, float measured, float reference = 0.0f);

// (1 - measured / nominal) x 100 as "##0.0": 24120 against 24000 is "-0.5".
QString AccuracyText(float measured, float nominal);

// A measured value as the run's lines show it: "2400", "119.9", "0.5".
QString ValueText(float value);

// The AUX constant that makes `measured` read `reference`: reference / measured x
// constant, rounded to the nearest whole number with halves to even. Nothing when the
// result is 0 or above 255 (the constant is one byte and 0 reads nothing).
std::optional<int> NewAuxConstant(double reference, double measured, int constant);

}  // namespace kym::calibration
