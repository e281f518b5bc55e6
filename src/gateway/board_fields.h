#pragma once

#include <QJsonObject>
#include <QString>
#include <array>

#include "gateway/board_record.h"

namespace kym::gateway {

// A board's settings as the gateway window shows and edits them: texts for the boxes,
// indexes for the option arrays and lists, flags for the check boxes.
struct BoardFields {
  QString mac;
  int mode = 0;
  QString local_ip, subnet, gateway, port;
  QString server_ip, server_port;
  QString speed;  // the "Speed" list entry, e.g. "19200"
  QString data_bits, stop_bits;
  int parity = 0;
  int flow = 0;
  QString delimiter_char, delimiter_size, delimiter_time, inactivity_time;
  bool serial_debug = false;  // "Enable Serial Debug Mode" ticked
  QString version;
  int ip_method = 0;
  bool udp_mode = false;
  QString connection;  // "Connected" / "Not Connected"
  bool use_dns = false;
  QString dns_ip, domain;
  bool serial_config = false;
  std::array<QString, 3> serial_code;
  QString pppoe_id, pppoe_password;
  bool tcp_password_enabled = false;
  QString tcp_password;
};

BoardFields ShowRecord(const BoardRecord& record);

// Four numbers 0..255 joined by ".".
bool IsAddressText(const QString& text);

// Packs `fields` into a copy of `working` (which keeps the MAC and the version) in the
// window's order. Returns the record, or the message of the first failed check.
struct PackResult {
  BoardRecord record;
  QString error;  // empty when every field was good
};
PackResult PackFields(const BoardFields& fields, const BoardRecord& working);

// The message boxes' title for field errors.
inline constexpr char kFieldErrorTitle[] = "WIZnet SEG Information";

// kymctl's view: one JSON object per board, and KEY=VALUE edits with the same keys.
QJsonObject RecordToJson(const BoardRecord& record);
// Applies one KEY=VALUE to `fields`; returns an error text for an unknown key or a value
// that is not one of the key's forms (the packing checks the rest).
QString ApplyKeyValue(BoardFields& fields, const QString& key, const QString& value);

}  // namespace kym::gateway
