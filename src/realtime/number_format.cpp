/*
 * Formats numbers by patterns whose characters are only counted. Parse reads the number of
 * decimals after the '.' and how many '0's stand before it. Compose writes the whole part padded
 * with zeros to that many digits, left out when it is zero and no '0' asks for it, then the
 * fraction padded to the decimals. FormatNumber first rounds a double to whole units, while
 * FormatScaled takes the units as given. LeadingValue reads a number back from the start of a
 * text.
 */
#include "realtime/number_format.h"

#include <cmath>
#include <cstdlib>

namespace kym {
namespace {

struct Pattern {
  int decimals = 0;
  int integer_zeros = 0;
};

// "###.0" gives 1 decimal and no integer zeros; "0.00" gives 2 decimals and 1 integer zero.
Pattern Parse(QStringView pattern) {
  Pattern p;
  const qsizetype dot = pattern.indexOf(QLatin1Char('.'));
  const QStringView integer = dot < 0 ? pattern : pattern.left(dot);
  p.decimals = dot < 0 ? 0 : static_cast<int>(pattern.size() - dot - 1);
  p.integer_zeros = static_cast<int>(integer.count(QLatin1Char('0')));
  return p;
}

constexpr qint64 kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000};

QString Compose(bool negative, quint64 units, const Pattern& p) {
  const auto scale = static_cast<quint64>(kPowersOfTen[p.decimals]);
  const quint64 whole = units / scale;
  const quint64 fraction = units % scale;
  QString text;
  text.reserve(24);
  // The sign is written only for non-zero units, so -0.001 in "0.00" rounds to 0 units and prints
  // "0.00", not "-0.00".
  if (negative && units != 0) text += QLatin1Char('-');
  // 0.0034 in "#.000" gives 3 units, whole 0 and no integer zeros, so the integer part is left
  // out, giving ".003".
  if (whole != 0 || p.integer_zeros > 0) {
    text += QString::number(whole).rightJustified(p.integer_zeros, QLatin1Char('0'));
  }
  if (p.decimals > 0) {
    text += QLatin1Char('.');
    text += QString::number(fraction).rightJustified(p.decimals, QLatin1Char('0'));
  }
  return text;
}

}  // namespace

QString FormatNumber(double value, QStringView pattern) {
  const Pattern p = Parse(pattern);
  if (!std::isfinite(value)) return QString();
  // Rounds the magnitude, so halves go away from zero: 0.125 in "0.00" is 12.5, which becomes 13
  // and prints "0.13".
  const double scaled =
      std::round(std::fabs(value) * static_cast<double>(kPowersOfTen[p.decimals]));
  // NaN, infinities and magnitudes too large for the quint64 conversion all give an empty text.
  if (scaled >= 9.0e18) return QString();
  return Compose(value < 0, static_cast<quint64>(scaled), p);
}

QString FormatScaled(qint64 units, QStringView pattern) {
  const Pattern p = Parse(pattern);
  // Takes the magnitude as -(units+1)+1, so the smallest qint64 is never negated directly.
  const quint64 magnitude =
      units < 0 ? static_cast<quint64>(-(units + 1)) + 1 : static_cast<quint64>(units);
  return Compose(units < 0, magnitude, p);
}

double LeadingValue(QStringView text) {
  qsizetype i = 0;
  while (i < text.size() && text[i] == QLatin1Char(' ')) ++i;
  double sign = 1;
  if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
    if (text[i] == QLatin1Char('-')) sign = -1;
    ++i;
  }
  double value = 0;
  while (i < text.size() && text[i].isDigit()) value = value * 10 + text[i++].digitValue();
  if (i < text.size() && text[i] == QLatin1Char('.')) {
    double weight = 0.1;
    for (++i; i < text.size() && text[i].isDigit(); ++i, weight /= 10) {
      value += weight * text[i].digitValue();
    }
  }
  return sign * value;
}

}  // namespace kym
