#pragma once

#include <QByteArray>
#include <array>
#include <optional>

namespace sim {

enum class PacketKind {
  k48Checked,    // FE FF 05, 625 bytes, checksum in the last byte
  k48Flagged,    // FE FF 05, 621 bytes, FF FE at bytes 617-618
  k48Short,      // FE FF 05, 619 bytes, FF FE at bytes 617-618, sent as one chunk
  k32,           // FE FF 07, 429 bytes
  kMultiRecord,  // FE FF 13, 325 bytes: five 65-byte device records
};

int PacketLength(PacketKind kind);
int ChannelCount(PacketKind kind);  // channels carried (multi-record: 35 slots)

// What one packet carries, as raw wire values. Channels are 0-based here.
struct PacketValues {
  quint16 voltage_tenths = 0;
  std::array<quint64, 48> absolute_ws{};
  std::array<quint64, 48> polarized_ws{};
  quint16 serial_number = 0;
  quint8 device_id = 0;
  std::array<quint16, 48> current_fiftieths{};  // unit 0.02 A
  quint32 seconds = 0;
  std::array<quint32, 4> pulses{};
  std::array<std::optional<double>, 8> temperatures;  // degrees C; nullopt = no reading
};

// Lays the values out on the wire for `kind`; byte 625 of the checked kind holds the low
// 8 bits of the sum of bytes 1..624.
QByteArray BuildPacket(PacketKind kind, const PacketValues& values);

// The temperature byte pair (low, high) as each family carries it.
std::array<quint8, 2> Temperature48(std::optional<double> celsius);
std::array<quint8, 2> Temperature32(std::optional<double> celsius);

}  // namespace sim
