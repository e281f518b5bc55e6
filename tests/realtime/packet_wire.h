#pragma once

#include <QByteArray>

namespace kym::test {

// A packet written byte by byte at 1-based positions, as the monitor's documentation
// numbers them.
class Wire {
 public:
  Wire(int length, quint8 family) : bytes_(length, '\0') {
    Set(1, 0xFE);
    Set(2, 0xFF);
    Set(3, family);
  }
  Wire& Set(int at, quint32 value) {
    bytes_[at - 1] = static_cast<char>(value & 0xFF);
    return *this;
  }
  Wire& Little(int at, quint64 value, int width) {
    for (int i = 0; i < width; ++i) Set(at + i, static_cast<quint32>(value >> (8 * i)));
    return *this;
  }
  Wire& Big(int at, quint64 value, int width) {
    for (int i = 0; i < width; ++i) {
      Set(at + i, static_cast<quint32>(value >> (8 * (width - 1 - i))));
    }
    return *this;
  }
  // Byte 625: low 8 bits of the sum of bytes 1..624.
  Wire& Checksum() {
    quint32 sum = 0;
    for (int i = 0; i < 624; ++i) sum += static_cast<quint8>(bytes_[i]);
    return Set(625, sum);
  }
  const QByteArray& bytes() const { return bytes_; }

 private:
  QByteArray bytes_;
};

// A 48-channel 625-byte packet: voltage in tenths, seconds counter, serial 16/12345.
inline Wire Packet48(quint32 seconds, int volt_tenths = 1200) {
  Wire w(625, 0x05);
  w.Big(4, volt_tenths, 2).Little(586, seconds, 3).Big(486, 12345, 2).Set(489, 16);
  return w;
}

}  // namespace kym::test
