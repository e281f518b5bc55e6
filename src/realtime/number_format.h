#pragma once

#include <QString>
#include <QStringView>

namespace kym {

// Number texts as the monitor's users know them from the grid and the CSV files:
// patterns such as "####.00", "####0", "0.00", "###.0". A "#" writes no leading zero, so
// 0.0034 in "############.000" is ".003"; a "0" always writes its digit. Halves round away
// from zero; a negative value gets a leading "-".
QString FormatNumber(double value, QStringView pattern);

// The same for a value already held as a whole number of units of 10^-decimals (watt-
// seconds in thousandths of a kWh, currents in hundredths of an ampere), so no binary
// fraction can round it the wrong way. `pattern` must have as many decimals as `decimals`.
QString FormatScaled(qint64 units, QStringView pattern);

// The numeric value at the start of a text: leading blanks, an optional sign, then digits
// (and a fraction); anything else ends it, and no number gives 0. " 1234 W" is 1234.
double LeadingValue(QStringView text);

}  // namespace kym
