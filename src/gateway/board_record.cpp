/*
 * Reads and writes the 159-byte board settings record, and formats its MAC, version, addresses and
 * byte values as text. Decode walks the bytes once with Reader, and Encode builds them with
 * Writer, field by field in the same order, so a change to one must be matched in the other. The
 * speed helpers map between baud rates and codes through kSpeeds.
 */
#include "gateway/board_record.h"

#include <QStringList>

namespace kym::gateway {

namespace {

class Reader {
 public:
  explicit Reader(QByteArrayView bytes) : bytes_(bytes) {}
  // Reader does no bounds checks; Decode tests the length first, and the field widths it reads add
  // up to exactly 159.
  quint8 Byte() { return quint8(bytes_[at_++]); }
  quint16 Word() {
    const quint16 high = Byte();
    // Big-endian: bytes 0x1F 0x90 give 8080.
    return quint16(high * 256 + Byte());
  }
  template <size_t N>
  std::array<quint8, N> Bytes() {
    std::array<quint8, N> out{};
    for (auto& b : out) b = Byte();
    return out;
  }
  // A zero-filled text: everything before the first zero byte.
  QByteArray Text(int size) {
    QByteArray text = bytes_.sliced(at_, size).toByteArray();
    at_ += size;
    // Without a zero byte, the whole field is kept.
    const qsizetype end = text.indexOf('\0');
    if (end >= 0) text.truncate(end);
    return text;
  }

 private:
  QByteArrayView bytes_;
  qsizetype at_ = 0;
};

class Writer {
 public:
  void Byte(quint8 b) { out_.append(char(b)); }
  void Word(quint16 v) {
    Byte(quint8(v / 256));
    Byte(quint8(v % 256));
  }
  template <size_t N>
  void Bytes(const std::array<quint8, N>& bytes) {
    for (quint8 b : bytes) Byte(b);
  }
  void Text(const QByteArray& text, int size) {
    // Longer texts are cut to size and shorter ones are zero-filled: "abc" in an 8-byte field is
    // abc followed by five zeros.
    const QByteArray piece = text.left(size);
    out_.append(piece);
    out_.append(QByteArray(size - piece.size(), '\0'));
  }
  QByteArray Take() { return std::move(out_); }

 private:
  QByteArray out_;
};

}  // namespace

std::optional<BoardRecord> BoardRecord::Decode(QByteArrayView bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  Reader in(bytes);
  BoardRecord r;
  r.mac = in.Bytes<6>();
  r.mode = in.Byte();
  r.local_ip = in.Bytes<4>();
  r.subnet = in.Bytes<4>();
  r.gateway = in.Bytes<4>();
  r.port = in.Word();
  r.server_ip = in.Bytes<4>();
  r.server_port = in.Word();
  r.speed_code = in.Byte();
  r.data_bits = in.Byte();
  r.parity = in.Byte();
  r.stop_bits = in.Byte();
  r.flow = in.Byte();
  r.delimiter_char = in.Byte();
  r.delimiter_size = in.Word();
  r.delimiter_time = in.Word();
  r.inactivity_time = in.Word();
  r.serial_debug = in.Byte();
  r.version_major = in.Byte();
  r.version_minor = in.Byte();
  r.ip_method = in.Byte();
  r.udp_mode = in.Byte();
  r.connected = in.Byte();
  r.use_dns = in.Byte();
  r.dns_ip = in.Bytes<4>();
  r.domain = in.Text(32);
  r.serial_config = in.Byte();
  r.serial_code = in.Bytes<3>();
  r.pppoe_id = in.Text(32);
  r.pppoe_password = in.Text(32);
  r.tcp_password_enabled = in.Byte();
  r.tcp_password = in.Text(8);
  return r;
}

// Writes the same fields in Decode's order, so Decode of the result returns an equal record
// whenever the texts fit their widths and contain no zero byte.
QByteArray BoardRecord::Encode() const {
  Writer out;
  out.Bytes(mac);
  out.Byte(mode);
  out.Bytes(local_ip);
  out.Bytes(subnet);
  out.Bytes(gateway);
  out.Word(port);
  out.Bytes(server_ip);
  out.Word(server_port);
  out.Byte(speed_code);
  out.Byte(data_bits);
  out.Byte(parity);
  out.Byte(stop_bits);
  out.Byte(flow);
  out.Byte(delimiter_char);
  out.Word(delimiter_size);
  out.Word(delimiter_time);
  out.Word(inactivity_time);
  out.Byte(serial_debug);
  out.Byte(version_major);
  out.Byte(version_minor);
  out.Byte(ip_method);
  out.Byte(udp_mode);
  out.Byte(connected);
  out.Byte(use_dns);
  out.Bytes(dns_ip);
  out.Text(domain, 32);
  out.Byte(serial_config);
  out.Bytes(serial_code);
  out.Text(pppoe_id, 32);
  out.Text(pppoe_password, 32);
  out.Byte(tcp_password_enabled);
  out.Text(tcp_password, 8);
  return out.Take();
}

QString BoardRecord::MacText() const {
  QStringList parts;
  // Each byte becomes two upper-case hex digits, joined with colons; BoardList::Find compares
  // these texts ignoring case.
  for (quint8 b : mac) parts << HexByteText(b);
  return parts.join(QLatin1Char(':'));
}

QString BoardRecord::VersionText() const {
  return QString::number(version_major) + QLatin1Char('.') + QString::number(version_minor);
}

int SpeedForCode(quint8 code) {
  for (const SpeedEntry& entry : kSpeeds) {
    if (entry.code == code) return entry.baud;
  }
  return 1200;
}

std::optional<quint8> CodeForSpeed(int baud) {
  for (const SpeedEntry& entry : kSpeeds) {
    // Only an exact baud match gives a code; 1200 maps to 0xA0, while any unlisted rate gives
    // nothing.
    if (entry.baud == baud) return entry.code;
  }
  return std::nullopt;
}

QString AddressText(const BoardRecord::Address& address) {
  return QStringLiteral("%1.%2.%3.%4")
      .arg(address[0])
      .arg(address[1])
      .arg(address[2])
      .arg(address[3]);
}

QString HexByteText(quint8 value) {
  // 10 gives "0A": padded to two digits and upper-cased.
  return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

}  // namespace kym::gateway
