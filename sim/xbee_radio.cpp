/*
 * Simulates the XBee radio by listening to the bytes the tool sends the monitor. Until the trigger
 * (command byte, "BT1", 0x05) appears, the radio ignores everything. After it, every byte at the
 * right line speed goes through Hear. Hear detects the guarded "+++" escape, answers a matching
 * remote monitor in transparent mode, and collects AT command lines for Execute. Execute edits
 * settings_, and ATWR copies those settings into written_. guard_timer_ enters command mode after
 * the trailing silence. command_timeout_, or ATCN, leaves command mode and makes the stored speed
 * code the active one. Every reply goes out through Monitor::Answer, optionally delayed.
 */
#include "sim/xbee_radio.h"

namespace sim {

namespace {

QByteArray Hex(quint32 value, int width) {
  // Pads on the left to the given width without cutting wider values. Example: 0x1A2B + 0x111 =
  // 0x1B3C gives "1B3C".
  return QByteArray::number(value, 16).toUpper().rightJustified(width, '0');
}

}  // namespace

XBeeRadio::XBeeRadio(Monitor& monitor, KymDevice& device, QObject* parent)
    : QObject(parent), monitor_(monitor), device_(device) {
  connect(&monitor_, &Monitor::BytesReceived, this, &XBeeRadio::OnBytes);
  guard_timer_.setSingleShot(true);
  connect(&guard_timer_, &QTimer::timeout, this, [this] {
    // Three pluses followed by a full guard time of silence lead here. A fourth '+' makes the
    // count 4, so "++++" never enters command mode.
    if (pluses_ != 3) return;
    pluses_ = 0;
    line_.clear();
    command_mode_ = true;
    command_timeout_.start();
    Reply("OK\r");
  });
  // The radio leaves command mode by itself after 10 s without a command (its CT).
  command_timeout_.setSingleShot(true);
  command_timeout_.setInterval(10000);
  connect(&command_timeout_, &QTimer::timeout, this, [this] {
    command_mode_ = false;
    // The new speed takes effect on timeout just as it does on ATCN.
    active_bd_ = settings_.bd;
  });
}

XBeeRadio::~XBeeRadio() = default;

void XBeeRadio::AddSampleNodes(int count) {
  for (int k = 1; k <= count; ++k) {
    Node node;
    // Worked example for k=1: MY "1B3C", SL "40A0B001", device type "01", command byte FC. k=2
    // gets FD, and k=3 gets no monitor.
    node.my = Hex(0x1A2B + 0x111 * k, 4);
    node.sh = "13A200";
    node.sl = Hex(0x40A0B000 + k, 8);
    node.ni = "KYM-" + QByteArray::number(k);
    node.parent = "FFFE";
    node.device_type = k % 2 == 1 ? "01" : "02";
    node.status = "00";
    node.profile_id = "C105";
    node.manufacturer_id = "101E";
    if (k % 3 == 1) node.monitor_command_byte = 0xFC;
    if (k % 3 == 2) node.monitor_command_byte = 0xFD;
    nodes_.append(node);
  }
}

void XBeeRadio::OnBytes(const QByteArray& bytes) {
  QByteArray rest = bytes;
  if (!pass_through_) {
    trigger_buffer_ += rest;
    const QByteArray trigger = QByteArray(1, char(monitor_command_byte_)) + "BT1" + char(5);
    const qsizetype at = trigger_buffer_.indexOf(trigger);
    if (at < 0) {
      // The last trigger-length-minus-one bytes are kept, so a trigger split across two reads
      // still matches.
      trigger_buffer_ = trigger_buffer_.right(trigger.size() - 1);
      return;
    }
    // Bytes after the trigger in the same read already belong to the radio.
    rest = trigger_buffer_.mid(at + trigger.size());
    trigger_buffer_.clear();
    pass_through_ = true;
    device_.SetLinkHeld(true);
  }
  // Bytes at another speed than the radio's are noise to it.
  const int tool_speed = ToolSpeed();
  // When the speed cannot be seen (0, over TCP), the check is skipped. A mismatch drops the whole
  // read and spoils any "+++" in progress.
  if (tool_speed > 0 && tool_speed != ListeningSpeed()) {
    pluses_ = 0;
    guard_timer_.stop();
    return;
  }
  for (char c : rest) Hear(c);
}

void XBeeRadio::Hear(char c) {
  const qint64 now = monitor_.ElapsedMs();
  // The very first byte ever heard counts as preceded by silence.
  const bool quiet_before = last_heard_ms_ < 0 || now - last_heard_ms_ >= guard_ms_;
  last_heard_ms_ = now;
  // The guard time of silence, "+++", and the guard time again: command mode. Any other
  // byte in between spoils it.
  if (c == '+' && pluses_ == 0 && !command_mode_ && !quiet_before) return;
  // In command mode, '+' counts toward the escape only at the start of a line or after another
  // '+', and it is also kept in the line. A '+' inside a command such as "ATNI A+B" falls through
  // as ordinary text.
  if (c == '+' && (command_mode_ ? line_.isEmpty() || line_.endsWith('+') : true)) {
    ++pluses_;
    if (pluses_ == 3) guard_timer_.start(guard_ms_);
    if (command_mode_) line_ += c;
    return;
  }
  pluses_ = 0;
  guard_timer_.stop();
  if (!command_mode_) {
    // Transparent: to the radio at DH:DL and the monitor behind it.
    for (const Node& node : nodes_) {
      // DH and DL are compared as strings with SH and SL, so "13A200" matches only when set in
      // that exact form. Each matching node answers 0xFC after 30 ms, whatever command byte it was
      // configured with.
      if (node.sh == settings_.dh && node.sl == settings_.dl && node.monitor_command_byte &&
          quint8(c) == *node.monitor_command_byte) {
        Reply(QByteArray(1, char(0xFC)), 30);
      }
    }
    return;
  }
  if (c == '\r') {
    const QByteArray line = line_;
    line_.clear();
    Execute(line);
    return;
  }
  // CR ends a command, and LF is dropped.
  if (c != '\n') line_ += c;
}

void XBeeRadio::Execute(const QByteArray& line) {
  // Every line restarts the timeout and is logged, including silent and unknown ones.
  command_timeout_.start();
  commands_.append(line);
  const QByteArray upper = line.toUpper();
  if (!silent_command_.isEmpty() && upper.startsWith(silent_command_)) return;
  if (!upper.startsWith("AT")) {
    Reply("ERROR\r");
    return;
  }
  // The name comes from the upper-cased line, and the parameter keeps the original case. Example:
  // "atni Kym-1" gives name "NI" and parameter "Kym-1".
  const QByteArray name = upper.mid(2, 2);
  const QByteArray param = line.mid(4).trimmed();
  if (upper == "AT") {
    Reply("OK\r");
  } else if (name == "VR") {
    Reply(version_ + '\r');
  } else if (name == "NI") {
    if (param.isEmpty()) {
      Reply(settings_.ni + '\r');
    } else {
      settings_.ni = param;
      Reply("OK\r");
    }
  } else if (name == "ID") {
    if (param.isEmpty()) {
      Reply(settings_.id + '\r');
    } else {
      settings_.id = param;
      Reply("OK\r");
    }
  } else if (name == "BD") {
    bool ok = false;
    const int code = param.toInt(&ok);
    // Codes 0–7 are stored, but ListeningSpeed treats only 4 as 19200 and every other code as
    // 9600.
    if (!ok || code < 0 || code > 7) {
      Reply("ERROR\r");
      return;
    }
    settings_.bd = code;
    Reply("OK\r");
  } else if (name == "DH" || name == "DL") {
    (name == "DH" ? settings_.dh : settings_.dl) = param.toUpper();
    Reply("OK\r");
  } else if (name == "WR") {
    written_ = settings_;
    Reply("OK\r");
    emit SettingsWritten(written_);
  } else if (name == "CN") {
    Reply("OK\r");
    command_mode_ = false;
    command_timeout_.stop();
    // A new interface speed takes effect when command mode ends.
    active_bd_ = settings_.bd;
  } else if (name == "ND") {
    // The whole discovery answer arrives as one reply after discovery_ms_.
    Reply(DiscoveryAnswer(), discovery_ms_);
  } else if (name == "NR" || name == "DN") {
    Reply("OK\r");
  } else {
    Reply("ERROR\r");
  }
}

QByteArray XBeeRadio::DiscoveryAnswer() const {
  QByteArray answer;
  for (qsizetype i = 0; i < nodes_.size(); ++i) {
    const Node& node = nodes_[i];
    const QList<QByteArray> fields{node.my,     node.sh,         node.sl,
                                   node.ni,     node.parent,     node.device_type,
                                   node.status, node.profile_id, node.manufacturer_id};
    // Each record is nine CR-terminated fields followed by a blank CR, and the whole answer ends
    // with one more CR. A cut last record stops after MY, SH, SL and NI, with no closing CRs at
    // all. With no nodes, the answer is a single CR.
    const bool cut = cut_last_record_ && i == nodes_.size() - 1;
    for (qsizetype f = 0; f < (cut ? 4 : fields.size()); ++f) answer += fields[f] + '\r';
    if (cut) return answer;
    answer += '\r';
  }
  // The discovery ends with one more CR.
  return answer + '\r';
}

}  // namespace sim
