/*
 * Converts between a board's binary settings record and the texts, indexes and flags that the
 * gateway window and kymctl work with. ShowRecord turns a record into fields. PackFields checks
 * fields in the window's order and packs them back over the working record. RecordToJson builds
 * kymctl's JSON from ShowRecord's output, and ApplyKeyValue edits fields by key so that the same
 * PackFields checks apply afterwards. The helpers in the anonymous namespace parse numbers, dotted
 * addresses, ASCII texts, option names and yes/no words, each returning nothing for a bad value.
 */
#include "gateway/board_fields.h"

#include <QStringList>
#include <optional>

namespace kym::gateway {

namespace {

constexpr char kInvalidParameter[] = "Invalid parameter value.";

// A failed check: the message of the field, or the general one for a value that is not a
// number at all.
struct Failure {
  QString message;
};

// Trims spaces, then rejects empty text, a leading '+', negatives and values above max; with base
// 16 the digits are hex. For example, " 80 " with max 65535 gives 80, "FF" with max 255 and base
// 16 gives 255, and "100" in base 16 is 256 and fails.
std::optional<int> Number(const QString& text, int max, int base = 10) {
  const QString trimmed = text.trimmed();
  bool ok = false;
  const int value = trimmed.toInt(&ok, base);
  if (!ok || trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('+')) || value < 0 ||
      value > max) {
    return std::nullopt;
  }
  return value;
}

// Four numbers 0..255 split at ".": too few or too many parts, an empty part or a number
// above 255 is the address's own message; a part that is no number at all is the general one.
std::optional<BoardRecord::Address> ParseAddress(const QString& text, const char* message,
                                                 QString& error) {
  const QStringList parts = text.split(QLatin1Char('.'));
  if (parts.size() != 4) {
    error = QString::fromLatin1(message);
    return std::nullopt;
  }
  BoardRecord::Address address{};
  for (int i = 0; i < 4; ++i) {
    // Each part is trimmed, so "10. 0 .0.1" is accepted.
    const QString part = parts[i].trimmed();
    if (part.isEmpty()) {
      error = QString::fromLatin1(message);
      return std::nullopt;
    }
    bool ok = false;
    const int value = part.toInt(&ok);
    if (!ok) {
      error = QString::fromLatin1(kInvalidParameter);
      return std::nullopt;
    }
    // A minus sign still lets toInt succeed, so "-1" lands here and gets the address's own
    // message, not the general one.
    if (value < 0 || value > 255) {
      error = QString::fromLatin1(message);
      return std::nullopt;
    }
    address[i] = quint8(value);
  }
  return address;
}

// ASCII text of at most `size` bytes.
std::optional<QByteArray> Text(const QString& text, int size) {
  // Every character must be printable ASCII, so toLatin1 yields one byte per character and the
  // size test counts characters; an empty text passes as an empty array.
  for (QChar c : text) {
    if (c.unicode() < 0x20 || c.unicode() > 0x7E) return std::nullopt;
  }
  const QByteArray bytes = text.toLatin1();
  if (bytes.size() > size) return std::nullopt;
  return bytes;
}

// Returns the position of the first name equal to the text ignoring case, or -1; "server" in
// kModeNames gives 2.
int IndexOf(const auto& names, const QString& text) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (text.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0) return int(i);
  }
  return -1;
}

std::optional<bool> Flag(const QString& value) {
  // Matching is case-insensitive through toLower; any other word, including an empty one, gives
  // nothing.
  const QString v = value.toLower();
  if (v == QLatin1String("true") || v == QLatin1String("1") || v == QLatin1String("on") ||
      v == QLatin1String("yes")) {
    return true;
  }
  if (v == QLatin1String("false") || v == QLatin1String("0") || v == QLatin1String("off") ||
      v == QLatin1String("no")) {
    return false;
  }
  return std::nullopt;
}

}  // namespace

bool IsAddressText(const QString& text) {
  QString error;
  // The message is empty and discarded; only whether parsing succeeded matters.
  return ParseAddress(text, "", error).has_value();
}

BoardFields ShowRecord(const BoardRecord& r) {
  BoardFields f;
  f.mac = r.MacText();
  // Mode, parity, flow and IP method bytes above 2 show as 0, which keeps them valid indexes into
  // the three-entry name arrays that RecordToJson reads.
  f.mode = r.mode < 3 ? r.mode : 0;
  f.local_ip = AddressText(r.local_ip);
  f.subnet = AddressText(r.subnet);
  f.gateway = AddressText(r.gateway);
  f.port = QString::number(r.port);
  f.server_ip = AddressText(r.server_ip);
  f.server_port = QString::number(r.server_port);
  // The list entry comes from the code's baud rate, e.g. 0xFA shows "19200".
  f.speed = QString::number(SpeedForCode(r.speed_code));
  f.data_bits = QString::number(r.data_bits);
  f.stop_bits = QString::number(r.stop_bits);
  f.parity = r.parity < 3 ? r.parity : 0;
  f.flow = r.flow < 3 ? r.flow : 0;
  f.delimiter_char = HexByteText(r.delimiter_char);
  f.delimiter_size = QString::number(r.delimiter_size);
  f.delimiter_time = QString::number(r.delimiter_time);
  f.inactivity_time = QString::number(r.inactivity_time);
  // The byte is inverted: the box is ticked only for 0, while the flag bytes below count as ticked
  // only when exactly 1.
  f.serial_debug = r.serial_debug == 0;
  f.version = r.VersionText();
  f.ip_method = r.ip_method < 3 ? r.ip_method : 0;
  f.udp_mode = r.udp_mode == 1;
  f.connection = r.connected == 1 ? QStringLiteral("Connected") : QStringLiteral("Not Connected");
  f.use_dns = r.use_dns == 1;
  f.dns_ip = AddressText(r.dns_ip);
  f.domain = QString::fromLatin1(r.domain);
  f.serial_config = r.serial_config == 1;
  for (int i = 0; i < 3; ++i) f.serial_code[i] = HexByteText(r.serial_code[i]);
  f.pppoe_id = QString::fromLatin1(r.pppoe_id);
  f.pppoe_password = QString::fromLatin1(r.pppoe_password);
  f.tcp_password_enabled = r.tcp_password_enabled == 1;
  f.tcp_password = QString::fromLatin1(r.tcp_password);
  return f;
}

PackResult PackFields(const BoardFields& f, const BoardRecord& working) {
  // Starting from a copy of working keeps the MAC and version bytes, which no field sets. On a
  // failure the returned record is partly packed; StartSet reads the record only when error is
  // empty.
  PackResult result{working, {}};
  BoardRecord& r = result.record;
  auto fail = [&result](const QString& message) {
    result.error = message;
    return result;
  };
  const QString invalid = QString::fromLatin1(kInvalidParameter);

  // The flag and option values go in before any check, and connected is always cleared in the
  // outgoing record.
  r.serial_debug = f.serial_debug ? 0 : 1;
  r.ip_method = quint8(f.ip_method);
  r.udp_mode = f.udp_mode ? 1 : 0;
  r.connected = 0;

  QString error;
  // Checks run in the window's order and stop at the first failure, so with both a bad IP and a
  // bad port only "Invalid IP Address." is reported.
  const auto local_ip = ParseAddress(f.local_ip, "Invalid IP Address.", error);
  if (!local_ip) return fail(error);
  r.local_ip = *local_ip;
  const auto subnet = ParseAddress(f.subnet, "Invalid Subnet Mask.", error);
  if (!subnet) return fail(error);
  r.subnet = *subnet;
  const auto gateway = ParseAddress(f.gateway, "Invalid Gateway Address.", error);
  if (!gateway) return fail(error);
  r.gateway = *gateway;
  const auto port = Number(f.port, 65535);
  if (!port) return fail(invalid);
  r.port = quint16(*port);
  r.mode = quint8(f.mode);
  const auto server_ip = ParseAddress(f.server_ip, "Invalid Server IP Address.", error);
  if (!server_ip) return fail(error);
  r.server_ip = *server_ip;

  r.use_dns = f.use_dns ? 1 : 0;
  const auto dns_ip = ParseAddress(f.dns_ip, "Invalid DNS Server IP Address.", error);
  if (!dns_ip) return fail(error);
  r.dns_ip = *dns_ip;
  const auto domain = Text(f.domain, 32);
  if (!domain) return fail(invalid);
  r.domain = *domain;

  const auto server_port = Number(f.server_port, 65535);
  const auto inactivity = Number(f.inactivity_time, 65535);
  const auto delimiter_time = Number(f.delimiter_time, 65535);
  const auto delimiter_size = Number(f.delimiter_size, 255);
  // The delimiter character is entered as hex, e.g. "0D" gives 13. All five values are parsed
  // before the single test, and any failure gives the general message.
  const auto delimiter_char = Number(f.delimiter_char, 255, 16);
  if (!server_port || !inactivity || !delimiter_time || !delimiter_size || !delimiter_char) {
    return fail(invalid);
  }
  r.server_port = quint16(*server_port);
  r.inactivity_time = quint16(*inactivity);
  r.delimiter_time = quint16(*delimiter_time);
  r.delimiter_size = quint16(*delimiter_size);
  r.delimiter_char = quint8(*delimiter_char);

  const auto baud = Number(f.speed, 1000000);
  // The baud rate must equal a kSpeeds entry exactly: "19200" gives code 0xFA, while "19201" gives
  // nothing and fails.
  const auto speed_code = baud ? CodeForSpeed(*baud) : std::nullopt;
  const auto data_bits = Number(f.data_bits, 255);
  const auto stop_bits = Number(f.stop_bits, 255);
  if (!speed_code || !data_bits || !stop_bits || f.parity < 0 || f.parity > 2 || f.flow < 0 ||
      f.flow > 2) {
    return fail(invalid);
  }
  r.speed_code = *speed_code;
  r.data_bits = quint8(*data_bits);
  r.parity = quint8(f.parity);
  r.stop_bits = quint8(*stop_bits);
  r.flow = quint8(f.flow);

  r.serial_config = f.serial_config ? 1 : 0;
  for (int i = 0; i < 3; ++i) {
    // Each serial code part is one hex byte, e.g. "1A" gives 26.
    const auto code = Number(f.serial_code[i], 255, 16);
    if (!code) return fail(invalid);
    r.serial_code[i] = quint8(*code);
  }

  // The limits 32 and 8 match the widths Encode writes for these texts.
  const auto pppoe_id = Text(f.pppoe_id, 32);
  const auto pppoe_password = Text(f.pppoe_password, 32);
  const auto tcp_password = Text(f.tcp_password, 8);
  if (!pppoe_id || !pppoe_password || !tcp_password) return fail(invalid);
  r.pppoe_id = *pppoe_id;
  r.pppoe_password = *pppoe_password;
  r.tcp_password_enabled = f.tcp_password_enabled ? 1 : 0;
  r.tcp_password = *tcp_password;
  return result;
}

QJsonObject RecordToJson(const BoardRecord& r) {
  // Going through ShowRecord gives the same clamped indexes and texts as the window; numbers are
  // then taken from the record as JSON numbers rather than strings.
  const BoardFields f = ShowRecord(r);
  QJsonObject o;
  o[QStringLiteral("mac")] = f.mac;
  o[QStringLiteral("mode")] = QLatin1String(kModeNames[f.mode]);
  o[QStringLiteral("local_ip")] = f.local_ip;
  o[QStringLiteral("subnet")] = f.subnet;
  o[QStringLiteral("gateway")] = f.gateway;
  o[QStringLiteral("port")] = r.port;
  o[QStringLiteral("server_ip")] = f.server_ip;
  o[QStringLiteral("server_port")] = r.server_port;
  o[QStringLiteral("speed")] = SpeedForCode(r.speed_code);
  o[QStringLiteral("data_bits")] = r.data_bits;
  o[QStringLiteral("parity")] = QLatin1String(kParityNames[f.parity]);
  o[QStringLiteral("stop_bits")] = r.stop_bits;
  o[QStringLiteral("flow")] = QLatin1String(kFlowNames[f.flow]);
  o[QStringLiteral("delimiter_char")] = f.delimiter_char;
  o[QStringLiteral("delimiter_size")] = r.delimiter_size;
  o[QStringLiteral("delimiter_time")] = r.delimiter_time;
  o[QStringLiteral("inactivity_time")] = r.inactivity_time;
  // This value is in the ticked sense: true when the board's byte is 0.
  o[QStringLiteral("serial_debug")] = f.serial_debug;
  o[QStringLiteral("version")] = f.version;
  o[QStringLiteral("ip_method")] = QLatin1String(kIpMethodNames[f.ip_method]);
  o[QStringLiteral("udp_mode")] = f.udp_mode;
  o[QStringLiteral("connected")] = r.connected == 1;
  o[QStringLiteral("use_dns")] = f.use_dns;
  o[QStringLiteral("dns_ip")] = f.dns_ip;
  o[QStringLiteral("domain")] = f.domain;
  o[QStringLiteral("serial_config")] = f.serial_config;
  // The three codes are joined into six hex digits, e.g. "01AB00", which is the form
  // ApplyKeyValue's serial_code key splits back.
  o[QStringLiteral("serial_code")] = f.serial_code[0] + f.serial_code[1] + f.serial_code[2];
  o[QStringLiteral("pppoe_id")] = f.pppoe_id;
  o[QStringLiteral("pppoe_password")] = f.pppoe_password;
  o[QStringLiteral("tcp_password_enabled")] = f.tcp_password_enabled;
  o[QStringLiteral("tcp_password")] = f.tcp_password;
  return o;
}

QString ApplyKeyValue(BoardFields& f, const QString& key, const QString& value) {
  // Every failure for a known key uses this "key: Invalid parameter value." text; an empty return
  // means the value was stored.
  const QString bad = QStringLiteral("%1: %2").arg(key, QLatin1String(kInvalidParameter));
  auto set_flag = [&](bool& target) {
    const auto flag = Flag(value);
    if (!flag) return bad;
    target = *flag;
    return QString();
  };
  auto set_index = [&](int& target, const auto& names) {
    const int index = IndexOf(names, value);
    if (index < 0) return bad;
    target = index;
    return QString();
  };
  struct TextKey {
    const char* name;
    QString BoardFields::*field;
  };
  // These keys store the value text unchecked; PackFields later does the number, address and text
  // checks.
  static const TextKey kTexts[] = {
      {"local_ip", &BoardFields::local_ip},
      {"subnet", &BoardFields::subnet},
      {"gateway", &BoardFields::gateway},
      {"port", &BoardFields::port},
      {"server_ip", &BoardFields::server_ip},
      {"server_port", &BoardFields::server_port},
      {"speed", &BoardFields::speed},
      {"data_bits", &BoardFields::data_bits},
      {"stop_bits", &BoardFields::stop_bits},
      {"delimiter_char", &BoardFields::delimiter_char},
      {"delimiter_size", &BoardFields::delimiter_size},
      {"delimiter_time", &BoardFields::delimiter_time},
      {"inactivity_time", &BoardFields::inactivity_time},
      {"dns_ip", &BoardFields::dns_ip},
      {"domain", &BoardFields::domain},
      {"pppoe_id", &BoardFields::pppoe_id},
      {"pppoe_password", &BoardFields::pppoe_password},
      {"tcp_password", &BoardFields::tcp_password},
  };
  for (const TextKey& text : kTexts) {
    // Key names match case-sensitively, while option names and flag words in the value do not.
    if (key == QLatin1String(text.name)) {
      f.*text.field = value;
      return {};
    }
  }
  if (key == QLatin1String("mode")) return set_index(f.mode, kModeNames);
  if (key == QLatin1String("parity")) return set_index(f.parity, kParityNames);
  if (key == QLatin1String("flow")) return set_index(f.flow, kFlowNames);
  if (key == QLatin1String("ip_method")) return set_index(f.ip_method, kIpMethodNames);
  if (key == QLatin1String("serial_debug")) return set_flag(f.serial_debug);
  if (key == QLatin1String("udp_mode")) return set_flag(f.udp_mode);
  if (key == QLatin1String("use_dns")) return set_flag(f.use_dns);
  if (key == QLatin1String("serial_config")) return set_flag(f.serial_config);
  if (key == QLatin1String("tcp_password_enabled")) return set_flag(f.tcp_password_enabled);
  if (key == QLatin1String("serial_code")) {
    // Only the length is checked here: "01AB00" becomes "01", "AB" and "00", and the hex check
    // happens in PackFields.
    if (value.size() != 6) return bad;
    for (int i = 0; i < 3; ++i) f.serial_code[i] = value.mid(2 * i, 2);
    return {};
  }
  if (key == QLatin1String("mac") || key == QLatin1String("version") ||
      key == QLatin1String("connected")) {
    return QStringLiteral("%1 is read from the board and cannot be set").arg(key);
  }
  return QStringLiteral("unknown key %1").arg(key);
}

}  // namespace kym::gateway
