/*
 * Converts between values of one byte and text of one or two hex digits, in both directions.
 */
#include "protocol/hex_byte.h"

namespace kym::protocol {
namespace {

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// "A" gives a high digit of 0 and a low digit of 10, so 10; "1f" gives 1 × 16 + 15 = 31; "G1" and
// "" give 0. too_long is set before the empty check, so "" leaves it false.
int HexByteValue(QByteArrayView text, bool* too_long) {
  if (too_long) *too_long = text.size() > 2;
  if (text.size() > 2 || text.isEmpty()) return 0;
  const int high = text.size() == 2 ? Digit(text[0]) : 0;
  const int low = Digit(text[text.size() - 1]);
  if (high < 0 || low < 0) return 0;
  return high * 16 + low;
}

QByteArray ByteToHex(int value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Only the low 8 bits are kept: 300 & 0xFF = 44 gives "2C", and -1 gives 255, "FF".
  const int v = value & 0xFF;
  const char pair[2] = {kDigits[v >> 4], kDigits[v & 0x0F]};
  return QByteArray(pair, 2);
}

}  // namespace kym::protocol
