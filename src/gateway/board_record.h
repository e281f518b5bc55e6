#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <optional>

namespace kym::gateway {

// The settings record of a WIZnet WIZ100SR/105SR/110SR module, 159 bytes on the wire.
// Numbers of two bytes are big-endian; addresses are four bytes in dotted order; the texts
// are ASCII, zero-filled. Flag bytes keep the value the board sent.
struct BoardRecord {
  static constexpr int kSize = 159;
  using Address = std::array<quint8, 4>;

  std::array<quint8, 6> mac{};
  quint8 mode = 0;  // 0 Client, 1 Mixed, 2 Server
  Address local_ip{};
  Address subnet{};
  Address gateway{};
  quint16 port = 0;
  Address server_ip{};
  quint16 server_port = 0;
  quint8 speed_code = 0;
  quint8 data_bits = 8;
  quint8 parity = 0;  // 0 None, 1 Odd, 2 Even
  quint8 stop_bits = 1;
  quint8 flow = 0;  // 0 None, 1 Xon/Xoff, 2 CTS/RTS
  quint8 delimiter_char = 0;
  quint16 delimiter_size = 0;
  quint16 delimiter_time = 0;
  quint16 inactivity_time = 0;
  quint8 serial_debug = 1;  // 0 on, 1 off
  quint8 version_major = 0;
  quint8 version_minor = 0;
  quint8 ip_method = 0;  // 0 Static, 1 DHCP, 2 PPPoE
  quint8 udp_mode = 0;
  quint8 connected = 0;
  quint8 use_dns = 0;
  Address dns_ip{};
  QByteArray domain;  // up to 32 bytes
  quint8 serial_config = 0;
  std::array<quint8, 3> serial_code{};
  QByteArray pppoe_id;        // up to 32 bytes
  QByteArray pppoe_password;  // up to 32 bytes
  quint8 tcp_password_enabled = 0;
  QByteArray tcp_password;  // up to 8 bytes

  // The first 159 bytes of `bytes`; nothing when there are fewer.
  static std::optional<BoardRecord> Decode(QByteArrayView bytes);
  QByteArray Encode() const;

  // "00:08:DC:01:02:03": the key of the board list.
  QString MacText() const;
  QString VersionText() const;
  // The "Serial Configuration" and "Password (TCP Server)" frames exist only on later firmware.
  bool HasSerialConfig() const { return version_minor >= 2 || version_major > 1; }
  bool HasTcpPassword() const { return version_minor != 0 || version_major > 2; }

  bool operator==(const BoardRecord&) const = default;
};

// The entries of the "Speed" list and their codes, in list order.
struct SpeedEntry {
  int baud;
  quint8 code;
};
inline constexpr std::array<SpeedEntry, 9> kSpeeds{{{1200, 0xA0},
                                                    {2400, 0xD0},
                                                    {4800, 0xE8},
                                                    {9600, 0xF4},
                                                    {19200, 0xFA},
                                                    {38400, 0xFD},
                                                    {57600, 0xFE},
                                                    {115200, 0xFF},
                                                    {230400, 0xBB}}};
// A code not in the list shows as 1200.
int SpeedForCode(quint8 code);
std::optional<quint8> CodeForSpeed(int baud);

inline constexpr std::array<const char*, 3> kModeNames{"Client", "Mixed", "Server"};
inline constexpr std::array<const char*, 3> kParityNames{"None", "Odd", "Even"};
inline constexpr std::array<const char*, 3> kFlowNames{"None", "Xon/Xoff", "CTS/RTS"};
inline constexpr std::array<const char*, 3> kIpMethodNames{"Static", "DHCP", "PPPoE"};

QString AddressText(const BoardRecord::Address& address);
// Two upper-case hex digits.
QString HexByteText(quint8 value);

}  // namespace kym::gateway
