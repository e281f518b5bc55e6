/*
 * Lays PacketValues out as wire bytes. PacketWriter places values at 1-based positions in a
 * zero-filled buffer, little- or big-endian at a given width. The channel families share one
 * writer function and differ only by ChannelLayout, trailer flags and checksum. The multi-record
 * family repeats one 65-byte record five times, using seven value slots per record. The
 * temperature helpers encode sign and half-degree magnitude as each family carries them.
 */
#include "sim/packets.h"

#include <cmath>

namespace sim {
namespace {

// Byte positions are 1-based, as the monitor's documentation counts them.
class PacketWriter {
 public:
  explicit PacketWriter(int length) : bytes_(length, '\0') {}
  // Only the low 8 bits of value are kept.
  void Byte(int at, quint32 value) { bytes_[at - 1] = char(value & 0xFF); }
  void LittleEndian(int at, quint64 value, int width) {
    for (int i = 0; i < width; ++i) Byte(at + i, quint32(value >> (8 * i)));
  }
  void BigEndian(int at, quint64 value, int width) {
    for (int i = 0; i < width; ++i) Byte(at + i, quint32(value >> (8 * (width - 1 - i))));
  }
  void Header(int at, quint8 family) {
    Byte(at, 0xFE);
    Byte(at + 1, 0xFF);
    Byte(at + 2, family);
  }
  // The sum covers bytes 1 to last, truncated to 8 bits.
  quint8 SumUpTo(int last) const {
    quint32 sum = 0;
    for (int i = 0; i < last; ++i) sum += uchar(bytes_[i]);
    return quint8(sum);
  }
  QByteArray bytes() const { return bytes_; }

 private:
  QByteArray bytes_;
};

// Where each field of the 48- and 32-channel families starts.
struct ChannelLayout {
  int channels;
  int absolute;
  int polarized;
  int serial;
  int device_id;
  int currents;
  int seconds;
  int pulses;
  int temperatures;
};
// Each field starts where the one before it ends: 6 + 48 × 5 = 246 and 246 + 240 = 486. In the
// 32-channel layout, 6 + 32 × 5 = 166.
constexpr ChannelLayout k48Layout{48, 6, 246, 486, 489, 490, 586, 589, 601};
constexpr ChannelLayout k32Layout{32, 6, 166, 326, 329, 330, 394, 397, 409};

// Offsets inside one 65-byte record of the multi-record family.
constexpr int kRecordSize = 65;
constexpr int kRecords = 5;
constexpr int kSlotsPerRecord = 7;

QByteArray BuildChannelPacket(PacketKind kind, const PacketValues& v) {
  const bool is32 = kind == PacketKind::k32;
  const ChannelLayout& at = is32 ? k32Layout : k48Layout;
  PacketWriter w(PacketLength(kind));
  w.Header(1, is32 ? 0x07 : 0x05);
  w.BigEndian(4, v.voltage_tenths, 2);
  for (int n = 0; n < at.channels; ++n) {
    w.LittleEndian(at.absolute + 5 * n, v.absolute_ws[n], 5);
    w.LittleEndian(at.polarized + 5 * n, v.polarized_ws[n], 5);
    w.LittleEndian(at.currents + 2 * n, v.current_fiftieths[n], 2);
  }
  w.BigEndian(at.serial, v.serial_number, 2);
  w.Byte(at.device_id, v.device_id);
  w.LittleEndian(at.seconds, v.seconds, 3);
  for (int k = 0; k < 4; ++k) w.LittleEndian(at.pulses + 3 * k, v.pulses[k], 3);
  for (int k = 0; k < 8; ++k) {
    const auto pair = is32 ? Temperature32(v.temperatures[k]) : Temperature48(v.temperatures[k]);
    w.Byte(at.temperatures + 2 * k, pair[0]);
    w.Byte(at.temperatures + 2 * k + 1, pair[1]);
  }
  // In the checked kind, bytes 617 to 624 stay zero and are still summed into byte 625.
  if (kind == PacketKind::k48Flagged || kind == PacketKind::k48Short) {
    w.Byte(617, 0xFF);
    w.Byte(618, 0xFE);
  }
  if (kind == PacketKind::k48Checked) w.Byte(625, w.SumUpTo(624));
  return w.bytes();
}

QByteArray BuildMultiRecordPacket(const PacketValues& v) {
  PacketWriter w(PacketLength(PacketKind::kMultiRecord));
  for (int r = 0; r < kRecords; ++r) {
    const int base = r * kRecordSize;  // record byte k sits at base + k
    const int slot = r * kSlotsPerRecord;
    w.Header(base + 1, 0x13);
    w.BigEndian(base + 4, v.voltage_tenths, 2);
    w.LittleEndian(base + 6, v.absolute_ws[slot], 5);
    w.LittleEndian(base + 11, v.absolute_ws[slot + 1], 5);
    w.LittleEndian(base + 16, v.polarized_ws[slot], 5);
    w.LittleEndian(base + 21, v.polarized_ws[slot + 1], 5);
    // The serial is little-endian here, unlike the big-endian serial of the channel families.
    w.LittleEndian(base + 30, v.serial_number, 2);
    w.Byte(base + 33, quint32(v.device_id + r));
    w.LittleEndian(base + 38, v.seconds, 3);
    // These four-byte fields keep only the low 32 bits of the 40-bit counters. Slots run to 4 × 7
    // + 6 = 34, which gives ChannelCount's 35.
    for (int k = 0; k < 5; ++k) w.LittleEndian(base + 41 + 4 * k, v.absolute_ws[slot + 2 + k], 4);
  }
  return w.bytes();
}

}  // namespace

int PacketLength(PacketKind kind) {
  switch (kind) {
    case PacketKind::k48Checked:
      return 625;
    case PacketKind::k48Flagged:
      return 621;
    case PacketKind::k48Short:
      return 619;
    case PacketKind::k32:
      return 429;
    case PacketKind::kMultiRecord:
      return 325;
  }
  // Reached only for a value outside the enum.
  return 0;
}

int ChannelCount(PacketKind kind) {
  switch (kind) {
    case PacketKind::k32:
      return 32;
    case PacketKind::kMultiRecord:
      return kRecords * kSlotsPerRecord;
    default:
      return 48;
  }
}

std::array<quint8, 2> Temperature48(std::optional<double> celsius) {
  if (!celsius) return {0x7F, 0x00};
  // For −3.5 °C, the magnitude 7 and the sign byte 0x80 give {0x07, 0x80}. Anything that rounds to
  // zero half-degrees carries no sign.
  int half_degrees = int(std::lround(std::fabs(*celsius) * 2));
  half_degrees = qBound(0, half_degrees, 0xFF);
  if (half_degrees == 0x7F) half_degrees = 0x7E;  // 63.5 C would read as "no reading"
  return {quint8(half_degrees), quint8(*celsius < 0 && half_degrees != 0 ? 0x80 : 0x00)};
}

std::array<quint8, 2> Temperature32(std::optional<double> celsius) {
  // A missing reading encodes the same as 0 °C in this family.
  if (!celsius) return {0x00, 0x00};
  // The 15-bit magnitude spans both bytes, with the sign in the top bit of the high byte. For
  // example, 18.0 °C gives 36 = {0x24, 0x00}.
  const int half_degrees = qBound(0, int(std::lround(std::fabs(*celsius) * 2)), 0x7FFF);
  const quint8 sign = *celsius < 0 && half_degrees != 0 ? 0x80 : 0x00;
  return {quint8(half_degrees & 0xFF), quint8((half_degrees >> 8) | sign)};
}

QByteArray BuildPacket(PacketKind kind, const PacketValues& values) {
  return kind == PacketKind::kMultiRecord ? BuildMultiRecordPacket(values)
                                          : BuildChannelPacket(kind, values);
}

}  // namespace sim
