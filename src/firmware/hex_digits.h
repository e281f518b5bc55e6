#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace kym::hex {

// -1 for a character that is not a hex digit.
inline int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two hex digits at `pos`; -1 when either is missing or not a digit.
inline int PairValue(QByteArrayView text, qsizetype pos) {
  if (pos < 0 || pos + 1 >= text.size()) return -1;
  const int high = DigitValue(text[pos]);
  const int low = DigitValue(text[pos + 1]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

inline void AppendByte(QByteArray& out, quint8 value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out.append(kDigits[value >> 4]);
  out.append(kDigits[value & 0x0F]);
}

}  // namespace kym::hex
