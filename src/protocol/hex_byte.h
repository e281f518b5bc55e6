#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace kym::protocol {

// Up to two hex digits (either case) to 0..255; one digit is read as if a "0" led it.
// A text with a non-hex digit reads as 0, so that a corrupt field can never pass for a
// plausible value. `too_long` is set for a text of three or more characters (also 0): the
// caller shows "error" where a person typed it.
int HexByteValue(QByteArrayView text, bool* too_long = nullptr);

// 0..255 to two upper-case hex digits.
QByteArray ByteToHex(int value);

}  // namespace kym::protocol
