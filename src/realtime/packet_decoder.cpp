/*
 * Turns raw packets into the shared RealtimeValues and emits its change signals. DisplayKYMData
 * decodes single-record 32- and 48-channel packets through a per-family table of byte offsets,
 * acknowledges the packet, and checks the 48-channel checksum. Each channel's watts come from the
 * growth of its watt-second counter divided by the growth of the seconds counter since the
 * previous packet. DisplayDataZAZ does the same for packets of 65-byte records with seven slots
 * each, keeping a previous reading per slot. Because the previous counters are kept between calls,
 * every result depends on the packet before; both paths end in FillRow and FillTwoChannelSum,
 * which build the display texts.
 */
#include "realtime/packet_decoder.h"

#include <cstdlib>

#include "realtime/number_format.h"

namespace kym {
namespace {

using Packet = StreamParser::Packet;

// Where each field of the two channel families starts (1-based byte numbers).
struct Layout {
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
// The two tables differ by the channel count: absolute and polarized blocks take 5 bytes a channel
// (240 or 160), currents 2 (96 or 64). Seconds take 3 bytes and the four pulse counters 12 more
// before the temperatures.
constexpr Layout k48{48, 6, 246, 486, 489, 490, 586, 589, 601};
constexpr Layout k32{32, 6, 166, 326, 329, 330, 394, 397, 409};

constexpr int kRecordSize = 65;
constexpr int kSlotsPerRecord = 7;

// The byte at `at` is the least significant: 0x10, 0x27, 0x00 with width 3 give 0x002710, which is
// 10000.
quint64 LittleEndian(const Packet& p, int at, int width) {
  quint64 value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | p[at + i];
  return value;
}

// Growth of a wrapping counter of `bits` bits. A counter that went back by more than half
// its range has wrapped; one that went back by less was reset, and the plain difference
// is kept (watts over a reset then come out as the load, or beyond the watt limit).
qint64 Growth(quint64 now, quint64 before, int bits) {
  // With 24 bits, now 5 and before 16777210 give -16777205, which is below -8388608, so 16777216
  // is added and the result is 11. Now 100 and before 200 stay at -100.
  const qint64 range = qint64{1} << bits;
  qint64 growth = qint64(now) - qint64(before);
  if (growth < -(range / 2)) growth += range;
  return growth;
}

QString TemperatureText48(quint8 low, quint8 high) {
  bool negative = false;
  // A high byte of exactly 0x80 marks a negative value and is then cleared. Otherwise only the low
  // byte counts, in half degrees: low 45 gives 225 tenths, shown as "22.5 C".
  if (high == 0x80) {
    negative = true;
    high = 0;
  }
  if (low == 0x7F || high == 0x40) return QStringLiteral("*");
  return (negative ? QStringLiteral("-") : QString()) + FormatScaled(low * 5, u"###.0") +
         QStringLiteral(" C");
}

QString TemperatureText32(quint8 low, quint8 high) {
  bool negative = false;
  // The high byte's top bit is the sign, and the remaining 15 bits count half degrees: high 1 and
  // low 4 give 260 × 5 = 1300 tenths, shown as "130.0 C".
  if (high > 127) {
    negative = true;
    high -= 128;
  }
  return (negative ? QStringLiteral("-") : QString()) +
         FormatScaled((high * 256 + low) * 5, u"###.0") + QStringLiteral(" C");
}

}  // namespace

void PacketDecoder::Reject() {
  ++values_.rejected_;
  emit values_.RejectedChanged(values_.rejected_);
}

PacketDecoder::Outcome PacketDecoder::DisplayKYMData(const Packet& p, int length) {
  RealtimeValues& v = values_;
  v.packet_size_ = length;
  emit v.PacketSizeChanged(length);
  const Layout& at = length == StreamParser::kLength32 ? k32 : k48;

  const auto serial = static_cast<qint64>(p[at.serial] * 256 + p[at.serial + 1]);
  // The serial is big-endian and shown as the device id in 3 digits followed by the serial in 5
  // digits.
  v.serial_text_ = FormatScaled(p[at.device_id], u"000") + FormatScaled(serial, u"00000");
  v.serial_low_ = p[at.serial + 1];
  const auto seconds = static_cast<quint32>(LittleEndian(p, at.seconds, 3));

  // The acknowledge goes out before the checksum test below, so every packet that reached this
  // point is acknowledged.
  hooks_.SendAcknowledge();

  if (length == StreamParser::kLength48) {
    // The sum starts from a fixed seed and adds bytes 4 to 624; its low byte must equal byte 625.
    unsigned sum = 0xFE + 0xFF + 0x05;
    for (int i = 4; i <= 624; ++i) sum += p[i];
    if ((sum & 0xFF) != p[625]) {
      Reject();
      for (int beep = 0; beep < 3; ++beep) hooks_.Beep();
      return Outcome::kBadChecksum;
    }
  }

  // An unchanged seconds counter gives no interval to divide by: the packet is counted
  // as rejected and the channels keep the watts they had.
  const qint64 interval = Growth(seconds, previous_seconds_, 24);
  if (interval == 0) Reject();
  v.interval_ = interval;
  v.seconds_ = seconds;

  // The voltage is big-endian tenths: bytes 0x09, 0x02 give 2306, shown as "230.6 V".
  const int volt_tenths = p[4] * 256 + p[5];
  v.volts_ = static_cast<float>(volt_tenths * 0.1);
  v.volt_text_ = FormatScaled(volt_tenths, u"####.0") + QStringLiteral(" V");

  // The short variant carries no polarized counters, temperatures or pulse counters.
  const bool full = length != StreamParser::kLength48Short;
  if (full) {
    for (int k = 0; k < RealtimeValues::kTemperatures; ++k) {
      const quint8 low = p[at.temperatures + 2 * k];
      const quint8 high = p[at.temperatures + 2 * k + 1];
      v.temperatures_[k] =
          at.channels == 32 ? TemperatureText32(low, high) : TemperatureText48(low, high);
    }
    for (int k = 0; k < RealtimeValues::kPulseCounters; ++k) {
      v.pulses_[k] = static_cast<quint32>(LittleEndian(p, at.pulses + 3 * k, 3));
    }
  }

  bool in_range = true;
  for (int n = 0; n < at.channels; ++n) {
    const quint64 absolute = LittleEndian(p, at.absolute + 5 * n, 5);
    // Without polarized counters the previous reading is reused, so its growth is 0 and the
    // channel shows no minus sign.
    const quint64 polarized =
        full ? LittleEndian(p, at.polarized + 5 * n, 5) : previous_polarized_[n];
    if (interval != 0) {
      // Integer division truncates toward zero: 3600 Ws grown over 2 s gives 1800 W.
      v.watts_[n] = Growth(absolute, previous_absolute_[n], 40) / interval;
      v.polarity_[n] = Growth(polarized, previous_polarized_[n], 40) / interval != 0;
    }
    previous_absolute_[n] = absolute;
    previous_polarized_[n] = polarized;
    v.absolute_ws_[n] = absolute;
    v.polarized_ws_[n] = polarized;
    v.current_[n] = (p[at.currents + 2 * n] + 256 * p[at.currents + 2 * n + 1]) * 2;
    // One channel over kWattLimit stops the whole packet from being shown. Its counters are
    // already stored as previous, though, so the next packet is measured from this one.
    if (std::llabs(v.watts_[n]) > kWattLimit) in_range = false;
  }
  previous_seconds_ = seconds;
  if (!in_range) return Outcome::kOutOfRange;

  for (int channel = 1; channel <= RealtimeValues::kRows; ++channel) FillRow(channel, true);
  FillTwoChannelSum();
  emit v.PacketShown();
  return Outcome::kAccepted;
}

void PacketDecoder::FillRow(int channel, bool with_power_columns) {
  RealtimeValues& v = values_;
  const int n = channel - 1;
  RealtimeValues::Row& row = v.rows_[n];
  const qint64 watts = v.watts_[n];
  // The row shows a leading '-' when the polarized counter grew, and a blank otherwise.
  row.watts = (v.polarity_[n] ? QStringLiteral("-") : QStringLiteral(" ")) +
              QString::number(watts) + QStringLiteral(" W");
  row.watt_seconds = QString::number(v.absolute_ws_[n]);
  // Thousandths of a kWh, rounded half up, from the whole watt-seconds.
  row.kwh =
      FormatScaled(static_cast<qint64>((v.absolute_ws_[n] + 1800) / 3600), u"############.000");
  if (!with_power_columns) return;
  row.amps = FormatScaled(v.current_[n], u"####.00");
  // current_ holds hundredths of an ampere: 523 at 230.0 V gives 1202.9 VA, shown as "1203".
  const double va = v.current_[n] / 100.0 * static_cast<double>(v.volts_);
  row.va = FormatNumber(va, u"####0");
  // The power factor is left empty when either value is zero, and capped at "1.00" when the watts
  // exceed the VA.
  if (watts == 0 || va == 0) {
    row.pf.clear();
  } else if (va < static_cast<double>(watts)) {
    row.pf = QStringLiteral("1.00");
  } else {
    row.pf = FormatNumber(static_cast<double>(watts) / va, u"0.00");
  }
}

void PacketDecoder::FillTwoChannelSum() {
  // Reads the signed watts back from the row texts: "-150 W" and " 200 W" give -150 and 200, so
  // the sum is 50.
  const double sum = LeadingValue(values_.rows_[0].watts) + LeadingValue(values_.rows_[1].watts);
  values_.two_channel_sum_ = QString::number(sum, 'g', 15);
}

PacketDecoder::Outcome PacketDecoder::DisplayDataZAZ(const Packet& p, int length) {
  RealtimeValues& v = values_;
  v.packet_size_ = length;
  emit v.PacketSizeChanged(length);
  // Here the serial is little-endian in bytes 30 and 31, and the id in byte 33 is printed without
  // padding.
  const auto serial = static_cast<qint64>(LittleEndian(p, 30, 2));
  v.serial_text_ = QString::number(p[33]) + FormatScaled(serial, u"00000");
  v.serial_low_ = p[30];

  std::array<qint64, kSlots> intervals{};
  for (int s = 0; s < kSlots; ++s) {
    // Each slot reads the seconds of its own record: slot 9 lies in record 1, so base is 65. Any
    // unchanged counter rejects the packet before any value is shown.
    const int base = (s / kSlotsPerRecord) * kRecordSize;
    const auto seconds = static_cast<quint32>(LittleEndian(p, base + 38, 3));
    if (seconds == slot_seconds_[s]) {
      Reject();
      return Outcome::kRepeated;
    }
    intervals[s] = Growth(seconds, slot_seconds_[s], 24);
    slot_seconds_[s] = seconds;
  }

  const int volt_tenths = p[4] * 256 + p[5];
  v.volts_ = static_cast<float>(volt_tenths * 0.1);
  v.volt_text_ = FormatScaled(volt_tenths, u"####.0") + QStringLiteral(" V");
  v.seconds_ = static_cast<quint32>(LittleEndian(p, 38, 3));
  v.interval_ = intervals[0];

  for (int s = 0; s < kSlots; ++s) {
    const int base = (s / kSlotsPerRecord) * kRecordSize;
    const int j = s % kSlotsPerRecord;
    quint64 absolute = 0;
    quint64 polarized = 0;
    int bits = 40;
    // The first two slots of a record have 5-byte absolute and polarized counters. The other slots
    // have 4-byte absolute counters that wrap at 32 bits, and their polarized value stays 0, so
    // they never show a minus sign.
    if (j < 2) {
      absolute = LittleEndian(p, base + 6 + 5 * j, 5);
      polarized = LittleEndian(p, base + 16 + 5 * j, 5);
    } else {
      absolute = LittleEndian(p, base + 41 + 4 * (j - 2), 4);
      bits = 32;
    }
    v.watts_[s] = Growth(absolute, slot_absolute_[s], bits) / intervals[s];
    v.polarity_[s] = Growth(polarized, slot_polarized_[s], 40) / intervals[s] != 0;
    slot_absolute_[s] = absolute;
    slot_polarized_[s] = polarized;
    v.absolute_ws_[s] = absolute;
    v.polarized_ws_[s] = polarized;
    FillRow(s + 1, false);
  }
  // The auxiliary watts are slots 3 onward of the decoded list.
  for (int k = 0; k < RealtimeValues::kAuxChannels; ++k) v.aux_watts_[k] = v.watts_[2 + k];
  // For these packets pulse counters are set to 0 and temperatures to the text "0".
  v.pulses_.fill(0);
  v.temperatures_.fill(QStringLiteral("0"));
  FillTwoChannelSum();
  emit v.PacketShown();
  return Outcome::kMultiRecordShown;
}

}  // namespace kym
