/*
 * Simulates a KYM meter on a Monitor line. OnBytes takes leading 0xFC packet acknowledgements off
 * the incoming bytes and feeds the rest to a FrameReader. Handle logs each resulting command, and
 * Dispatch runs the first kRoutes entry that matches it. Handlers change the fields_ settings
 * bytes (sent back as hex by "RQS ALL"), along with phases, texts, clock offset, counters and LMD
 * settings. A timer drives SendOnePacket, which advances the counters, builds the packet, and
 * applies the faults queued for it. It records an ExpectedPacket describing what a receiver should
 * decode. seen_* keep what the last intact packet carried, and expected watts are differences from
 * it.
 */
#include "sim/kym_device.h"

#include <cmath>

namespace sim {
namespace {

// Field numbers of the settings record.
constexpr int kHeader = 0;
// Indexes into fields_, and the gaps between them give the blocks' sizes. For example, the 24
// range bytes from 97 hold two channels each, one per nibble.
constexpr int kBlockA = 1;
constexpr int kCtTypes = 49;
constexpr int kCtRanges = 97;
constexpr int kPtType = 121;
constexpr int kPtRange = 122;
constexpr int kPacketFormat = 123;
constexpr int kPacketInterval = 124;
constexpr int kWifiResetTimer = 125;
constexpr int kWifiMissingCount = 126;
constexpr int kCom2ResetTimer = 128;
constexpr int kCom2MissingCount = 129;
constexpr int kBlockB = 132;
constexpr int kRomCodes = 182;
constexpr int kFlags = 246;
constexpr int kHardwareOptions = 248;
constexpr int kMaxChannels = 249;
constexpr int kBlockC = 250;
constexpr int kBlockD = 298;
constexpr int kPostChannels = 306;
constexpr int kPostCounters = 312;
constexpr int kPostDegrees = 313;
constexpr int kBlockE = 314;
// Each word setting takes two fields, high byte first: 317-318, 321-322 and 323-324.
constexpr int kProcessBlockSize = 317;
constexpr int kPulseEnable = 319;
constexpr int kInterChunkTime = 321;
constexpr int kBufferFullAddress = 323;

// A default range of 4 goes into both nibbles of a range byte: 4 * 0x11 = 0x44.
constexpr int kDefaultCtType = 100;
constexpr int kDefaultCtRange = 4;
constexpr int kDefaultPtType = 1;
constexpr int kDefaultPtRange = 4;

// Caret settings that hold one byte: code and field.
struct ByteSetting {
  const char* code;
  int field;
};
// Must agree with kRoutes. The routes send these codes to OnByteSetting, which finds the field
// here, so a code present in only one of the two tables changes nothing.
constexpr ByteSetting kByteSettings[] = {
    {"TPT", kPtType},           {"VRG", kPtRange},          {"PKT", kPacketFormat},
    {"WAR", kWifiResetTimer},   {"WRR", kWifiMissingCount}, {"ZAR", kCom2ResetTimer},
    {"ZRR", kCom2MissingCount},
};

// Settings that hold a 16-bit value, high byte first.
struct WordSetting {
  const char* code;
  int high_field;
};
constexpr WordSetting kWordSettings[] = {
    {"PKS", kProcessBlockSize}, {"PKI", kInterChunkTime}, {"BFF", kBufferFullAddress}};

// Caps on the packet and command histories; once a cap is reached, the oldest entry is dropped.
constexpr int kKeptPackets = 256;
constexpr int kKeptCommands = 4096;
// Sixteen stray bytes, control characters and a NUL among them. Spelled out with their
// length so that nothing is read past the literal.
constexpr char kGarbageBytes[] = "\x11garbage\x00\x13\x05\x07~~\x00#";
// The explicit length keeps the embedded NULs, which a QByteArray built from the bare literal
// would stop at.
const QByteArray kGarbage(kGarbageBytes, sizeof(kGarbageBytes) - 1);
static_assert(sizeof(kGarbageBytes) - 1 == 16);

}  // namespace

using F = Command::Frame;
// A route matches on frame kind, group and code exactly, and Dispatch runs the first match. Caret
// channel groups such as "C05" are matched as group "C". Command-byte codes that follow the byte
// directly have an empty group.
const KymDevice::Route KymDevice::kRoutes[] = {
    {F::kCaret, "SYS", "RSTP", &KymDevice::OnResetPulses},
    {F::kCaret, "SYS", "RSP", &KymDevice::OnResetPulse},
    {F::kCaret, "SYS", "RSTA", &KymDevice::OnResetAll},
    {F::kCaret, "SYS", "RSTS", &KymDevice::OnResetSeconds},
    {F::kCaret, "SYS", "RSTC", &KymDevice::OnResetChannel},
    {F::kCaret, "SYS", "TPT", &KymDevice::OnByteSetting},
    {F::kCaret, "SYS", "VRG", &KymDevice::OnByteSetting},
    {F::kCaret, "SYS", "PKT", &KymDevice::OnByteSetting},
    {F::kCaret, "SYS", "WAR", &KymDevice::OnByteSetting},
    {F::kCaret, "SYS", "WRR", &KymDevice::OnByteSetting},
    {F::kCaret, "SYS", "ZAR", &KymDevice::OnByteSetting},
    {F::kCaret, "SYS", "ZRR", &KymDevice::OnByteSetting},
    {F::kCaret, "SYS", "IVL", &KymDevice::OnInterval},
    {F::kCaret, "SYS", "_ON", &KymDevice::OnStart},
    {F::kCaret, "SYS", "OFF", &KymDevice::OnStop},
    {F::kCaret, "SYS", "DFT", &KymDevice::OnDefaults},
    {F::kCaret, "SYS", "HZ1", &KymDevice::OnFrequency},
    {F::kCaret, "SYS", "HZ0", &KymDevice::OnFrequency},
    {F::kCaret, "SYS", "HDW", &KymDevice::OnHardware},
    {F::kCaret, "SYS", "URL", &KymDevice::OnText},
    {F::kCaret, "SYS", "URE", &KymDevice::OnText},
    {F::kCaret, "SYS", "URT", &KymDevice::OnText},
    {F::kCaret, "SYS", "URN", &KymDevice::OnText},
    {F::kCaret, "SYS", "URZ", &KymDevice::OnText},
    {F::kCaret, "SYS", "URK", &KymDevice::OnKey},
    {F::kCaret, "SYS", "DTM", &KymDevice::OnSetTime},
    {F::kCaret, "SYS", "PKS", &KymDevice::OnWordSetting},
    {F::kCaret, "SYS", "PKI", &KymDevice::OnWordSetting},
    {F::kCaret, "SYS", "BFF", &KymDevice::OnWordSetting},
    {F::kCaret, "SYS", "BD10", &KymDevice::OnBaud},
    {F::kCaret, "SYS", "BD11", &KymDevice::OnBaud},
    {F::kCaret, "RQS", "ALL", &KymDevice::OnReadAll},
    {F::kCaret, "RQS", "URL", &KymDevice::OnReadText},
    {F::kCaret, "RQS", "URE", &KymDevice::OnReadText},
    {F::kCaret, "RQS", "URT", &KymDevice::OnReadText},
    {F::kCaret, "RQS", "URN", &KymDevice::OnReadText},
    {F::kCaret, "RQS", "URZ", &KymDevice::OnReadText},
    {F::kCaret, "RQS", "URK", &KymDevice::OnReadKey},
    {F::kCaret, "RQS", "DTM", &KymDevice::OnReadTime},
    {F::kCaret, "RQS", "SRN", &KymDevice::OnReadInfo},
    {F::kCaret, "RQS", "VR1", &KymDevice::OnReadInfo},
    {F::kCaret, "RQS", "VR2", &KymDevice::OnReadInfo},
    {F::kCaret, "RQS", "RTL", &KymDevice::OnReadInfo},
    {F::kCaret, "RQS", "CMP", &KymDevice::OnReadInfo},
    {F::kCaret, "RQS", "BLV", &KymDevice::OnReadInfo},
    {F::kCaret, "RQS", "BD1", &KymDevice::OnReadInfo},
    {F::kCaret, "RQS", "PKS", &KymDevice::OnReadChunk},
    {F::kCaret, "C", "PHA", &KymDevice::OnPhase},
    {F::kCaret, "C", "PHB", &KymDevice::OnPhase},
    {F::kCaret, "C", "PHC", &KymDevice::OnPhase},
    {F::kCaret, "C", "TYP", &KymDevice::OnCtType},
    {F::kCaret, "C", "RNG", &KymDevice::OnCtRange},
    {F::kCaret, "CHT", "", &KymDevice::OnPolarity},
    {F::kCaret, "TMP", "ROW", &KymDevice::OnReadSensor},
    {F::kCaret, "API", "SPK", &KymDevice::OnSendPacket},
    {F::kCommandByte, "TOG", "XTD", &KymDevice::OnStart},
    {F::kCommandByte, "TOG", "OFF", &KymDevice::OnStop},
    {F::kCommandByte, "", "SPK", &KymDevice::OnSendPacket},
    {F::kCommandByte, "SET", "CT1", &KymDevice::OnLmdCt},
    {F::kCommandByte, "SET", "PTT", &KymDevice::OnLmdPt},
    {F::kCommandByte, "SET", "OPT", &KymDevice::OnLmdOption},
    {F::kCommandByte, "SET", "IV3", &KymDevice::OnLmdInterval},
    {F::kCommandByte, "SET", "TR6", &KymDevice::OnLmdThreshold},
    {F::kCommandByte, "SET", "HTP", &KymDevice::OnLmdPosting},
    {F::kCommandByte, "SET", "MTE", &KymDevice::OnLmdMute},
    {F::kCommandByte, "TOG", "PLR", &KymDevice::OnLmdToggle},
};

// ResetDefaults runs first so fields_ is complete before any command arrives. The single-shot
// expiry timer is re-armed after each feed and each expiry, so the reader's quiet timeouts fire
// even when no more bytes come. The stream timer is only configured here; StartRealtime starts it.
KymDevice::KymDevice(Monitor& monitor, QObject* parent) : QObject(parent), monitor_(monitor) {
  ResetDefaults();
  connect(&monitor_, &Monitor::BytesReceived, this, &KymDevice::OnBytes);
  expiry_timer_.setSingleShot(true);
  connect(&expiry_timer_, &QTimer::timeout, this, [this] {
    Handle(reader_.Expire(monitor_.ElapsedMs()));
    ArmExpiry();
  });
  stream_timer_.setInterval(interval_ms_);
  connect(&stream_timer_, &QTimer::timeout, this, &KymDevice::OnStreamTick);
}

// With packet_rate_ 0, each tick sends exactly one packet at interval_ms_.
void KymDevice::OnStreamTick() {
  if (packet_rate_ == 0) {
    SendOnePacket();
    return;
  }
  // Fast streaming: every tick sends what the rate has called for since the last one,
  // as long as the link keeps up; what it cannot take is never made (a backlog would
  // only grow), so memory stays flat at any rate.
  constexpr qsizetype kMaxBacklog = 64 * 1024;
  // rate_due_ counts packets already accounted for. At 1000 per second, 2.5 ms after start, due is
  // 2. A tick that fires late catches up in one loop, and packets skipped for backlog still count,
  // so they are dropped rather than delayed.
  const qint64 due = rate_clock_.elapsed() * packet_rate_ / 1000;
  while (rate_due_ < due) {
    ++rate_due_;
    if (monitor_.PendingBytes() > kMaxBacklog) continue;
    SendOnePacket();
  }
}

// Fills every field with per-channel patterns (n, 0x80 + n, 0x40 + n) and eight 8-byte ROM codes
// numbered 1 to 8. Words are set high byte first: 600 becomes 0x02,0x58. Phases become 'A' and
// texts are cleared. Counters, loads, serial and versions are left as they were.
void KymDevice::ResetDefaults() {
  fields_.fill(0);
  fields_[kHeader] = 0xA5;
  for (int n = 1; n <= kChannels; ++n) {
    fields_[kBlockA + n - 1] = quint8(n);
    fields_[kCtTypes + n - 1] = kDefaultCtType;
    fields_[kBlockB + n - 1] = quint8(0x80 + n);
    fields_[kBlockC + n - 1] = quint8(0x40 + n);
  }
  for (int j = 0; j < 24; ++j) fields_[kCtRanges + j] = kDefaultCtRange * 0x11;
  fields_[kPtType] = kDefaultPtType;
  fields_[kPtRange] = kDefaultPtRange;
  fields_[kPacketFormat] = 5;
  fields_[kPacketInterval] = 1;
  fields_[kWifiResetTimer] = 60;
  fields_[kWifiMissingCount] = 5;
  fields_[kCom2ResetTimer] = 60;
  fields_[kCom2MissingCount] = 5;
  for (int n = 0; n < 8; ++n) {
    fields_[kRomCodes + 8 * n] = 0x28;  // a 1-wire temperature sensor's family code
    fields_[kRomCodes + 8 * n + 1] = quint8(n + 1);
  }
  fields_[kFlags] = 0xA5;
  fields_[kHardwareOptions] = 0xA0;
  fields_[kMaxChannels] = kChannels;
  for (int i = 0; i < 8; ++i) fields_[kBlockD + i] = quint8(0xD0 + i);
  for (int i = 0; i < 6; ++i) fields_[kPostChannels + i] = quint8(i + 1);
  fields_[kPostCounters] = 1;
  fields_[kPostDegrees] = 1;
  fields_[kBlockE] = 0xE1;
  fields_[kBlockE + 1] = 0xE2;
  SetWord(kProcessBlockSize, 600);
  fields_[kPulseEnable] = 0x0F;
  SetWord(kInterChunkTime, 200);
  SetWord(kBufferFullAddress, 2045);
  phases_.fill('A');
  texts_.clear();
}

// High byte at high_field, low byte after it: 2045 becomes 0x07,0xFD.
void KymDevice::SetWord(int high_field, int value) {
  fields_.at(high_field) = quint8(value >> 8);
  fields_.at(high_field + 1) = quint8(value);
}

void KymDevice::SetSerialNumber(quint8 device_id, quint16 serial) {
  device_id_ = device_id;
  serial_ = serial;
}

// device_id 7 and serial 42 give "00700042". rightJustified does not cut longer numbers.
QByteArray KymDevice::SerialText() const {
  return QByteArray::number(device_id_).rightJustified(3, '0') +
         QByteArray::number(serial_).rightJustified(5, '0');
}

void KymDevice::SetVersions(const QByteArray& com, const QByteArray& eng) {
  com_version_ = com;
  eng_version_ = eng;
}

// Odd channels use the low nibble and even channels the high nibble. Channels 3 and 4 share field
// 98, so 0x52 there gives channel 3 range 2 and channel 4 range 5.
int KymDevice::CtRange(int channel) const {
  const quint8 pair = fields_.at(kCtRanges + (channel - 1) / 2);
  return channel % 2 == 1 ? pair & 0x0F : pair >> 4;
}

// Each field becomes two uppercase hex digits followed by separator_, including after the last
// field; 0xA5 becomes "A5".
QByteArray KymDevice::SettingsRecord() const {
  QByteArray record;
  record.reserve(kFieldCount * 3);
  for (quint8 field : fields_) {
    record += QByteArray::number(field, 16).toUpper().rightJustified(2, '0');
    record += separator_;
  }
  return record;
}

QDateTime KymDevice::Now() const { return QDateTime::currentDateTime().addSecs(clock_offset_s_); }

// --- receiving -------------------------------------------------------------------------

void KymDevice::OnBytes(const QByteArray& bytes) {
  // While link_held_ is set, input is dropped unread. A tap_ that returns true consumes the bytes
  // before any parsing.
  if (link_held_) return;
  if (tap_ && tap_(bytes)) return;
  QByteArray rest = bytes;
  // The tool acknowledges every channel packet with FC; that is not a command frame.
  if (monitor_.ElapsedMs() - last_packet_ms_ > kAckWindowMs) awaiting_acks_ = 0;
  while (awaiting_acks_ > 0 && !rest.isEmpty() && uchar(rest[0]) == 0xFC) {
    --awaiting_acks_;
    ++packet_acks_;
    rest.remove(0, 1);
  }
  Handle(reader_.Feed(rest, monitor_.ElapsedMs()));
  ArmExpiry();
}

// At least 1 ms, so a deadline already past fires on the next turn of the event loop. With nothing
// pending, the timer is stopped.
void KymDevice::ArmExpiry() {
  const auto deadline = reader_.NextDeadline();
  if (!deadline) {
    expiry_timer_.stop();
    return;
  }
  expiry_timer_.start(int(qMax<qint64>(1, *deadline - monitor_.ElapsedMs())));
}

// Acknowledge events are answered with one FC. Commands are logged, dispatched, and then
// signalled, so listeners see state after the handler has run. Unknown commands are logged and
// signalled but Dispatch ignores them.
void KymDevice::Handle(const QList<FrameReader::Event>& events) {
  for (const FrameReader::Event& event : events) {
    if (event.kind == FrameReader::Event::Kind::kAcknowledge) {
      Reply(QByteArray(1, char(0xFC)));
      continue;
    }
    if (commands_.size() >= kKeptCommands) commands_.removeFirst();
    commands_.append(event.command);
    Dispatch(event.command);
    emit CommandReceived(event.command);
  }
}

void KymDevice::Dispatch(const Command& command) {
  if (!command.known) return;
  // "C05" counts as a channel group and is matched as "C". "CHT" does not, because its second
  // character is not a digit.
  const bool channel_group = command.frame == F::kCaret && command.group.size() == 3 &&
                             command.group[0] == 'C' && std::isdigit(uchar(command.group[1]));
  const QByteArray group = channel_group ? QByteArray("C") : command.group;
  for (const Route& route : kRoutes) {
    if (route.frame == command.frame && group == route.group && command.code == route.code) {
      (this->*route.handler)(command);
      return;
    }
  }
}

// "C05" gives 5. A non-numeric rest gives 0, which the handlers reject.
int KymDevice::ChannelOf(const Command& command) { return command.group.mid(1).toInt(); }

// Reads only the leading digits after trimming, so " 42abc" gives 42, while "-3" or "" give
// nullopt. The nine-digit cap keeps toInt below 2^31.
std::optional<int> KymDevice::LeadingNumber(const QByteArray& text) {
  const QByteArray trimmed = text.trimmed();
  qsizetype digits = 0;
  while (digits < trimmed.size() && std::isdigit(uchar(trimmed[digits]))) ++digits;
  if (digits == 0 || digits > 9) return std::nullopt;
  return trimmed.left(digits).toInt();
}

// --- settings --------------------------------------------------------------------------

void KymDevice::OnByteSetting(const Command& command) {
  const auto value = LeadingNumber(command.argument);
  if (!value || *value > 255) return;  // a byte field keeps its value rather than wrap
  for (const ByteSetting& setting : kByteSettings) {
    if (command.code == setting.code) fields_[setting.field] = quint8(*value);
  }
}

void KymDevice::OnWordSetting(const Command& command) {
  const auto value = LeadingNumber(command.argument);
  if (!value || *value > 0xFFFF) return;
  for (const WordSetting& setting : kWordSettings) {
    if (command.code == setting.code) SetWord(setting.high_field, *value);
  }
}

// 0 is stored in the field but leaves the timer interval unchanged; "5" gives 5000 ms.
void KymDevice::OnInterval(const Command& command) {
  const auto value = LeadingNumber(command.argument);
  if (!value || *value > 255) return;
  fields_[kPacketInterval] = quint8(*value);
  if (*value > 0) {
    interval_ms_ = *value * 1000;
    stream_timer_.setInterval(interval_ms_);
  }
}

// The field holds whole seconds, rounded and clamped to 1 to 255: 1500 ms stores 2 and 200 ms
// stores 1.
void KymDevice::SetIntervalMs(int ms) {
  interval_ms_ = qMax(1, ms);
  stream_timer_.setInterval(interval_ms_);
  fields_[kPacketInterval] = quint8(qBound(1, (interval_ms_ + 500) / 1000, 255));
}

// Unlike ResetDefaults, this touches only CT types, CT ranges and the PT settings.
void KymDevice::OnDefaults(const Command&) {
  for (int n = 0; n < kChannels; ++n) fields_[kCtTypes + n] = kDefaultCtType;
  for (int j = 0; j < 24; ++j) fields_[kCtRanges + j] = kDefaultCtRange * 0x11;
  fields_[kPtType] = kDefaultPtType;
  fields_[kPtRange] = kDefaultPtRange;
}

void KymDevice::OnFrequency(const Command& command) { line_hz_ = command.code == "HZ1" ? 50 : 60; }

void KymDevice::OnHardware(const Command& command) {
  // Module digit (0 none, 1 WiFly, 2 old WIZnet, 3 new WIZnet, 4 HF) and XBee digit.
  if (command.argument.size() != 2) return;
  const int module = command.argument[0] - '0';
  const int xbee = command.argument[1] - '0';
  if (module < 0 || module > 4 || xbee < 0 || xbee > 1) return;
  // "31" gives 0x80 | 0x20 | 0x10 = 0xB0. Modules 1 to 4 set the same bit.
  fields_[kHardwareOptions] = quint8(0x80 | (module != 0 ? 0x20 : 0) | (xbee ? 0x10 : 0));
}

void KymDevice::OnText(const Command& command) { texts_[command.code] = command.argument; }

// The first character is the key number, 2 to 8, and the rest is stored under "URK" plus that
// digit. The 32-byte cap includes the digit.
void KymDevice::OnKey(const Command& command) {
  const auto number = LeadingNumber(command.argument.left(1));
  if (!number || *number < 2 || *number > 8 || command.argument.size() > 32) return;
  texts_["URK" + command.argument.left(1)] = command.argument.mid(1);
}

// Six comma-separated numbers in the order yy,MM,dd,HH,mm,ss, with the year counted from 2000.
// Only the offset from the host clock is kept, so the device clock keeps running; an invalid date
// changes nothing.
void KymDevice::OnSetTime(const Command& command) {
  const QList<QByteArray> parts = command.argument.split(',');
  if (parts.size() != 6) return;
  const QDateTime set(QDate(2000 + parts[0].toInt(), parts[1].toInt(), parts[2].toInt()),
                      QTime(parts[3].toInt(), parts[4].toInt(), parts[5].toInt()));
  if (!set.isValid()) return;
  clock_offset_s_ = QDateTime::currentDateTime().secsTo(set);
}

void KymDevice::OnBaud(const Command& command) { baud_ = command.code == "BD11" ? 115200 : 19200; }

void KymDevice::OnPhase(const Command& command) {
  const int channel = ChannelOf(command);
  // The phase letter is the code's third character: "PHB" gives 'B'.
  if (channel >= 1 && channel <= kChannels) phases_[channel - 1] = command.code[2];
}

void KymDevice::OnCtType(const Command& command) {
  const int channel = ChannelOf(command);
  const auto value = LeadingNumber(command.argument);
  if (channel < 1 || channel > kChannels || !value || *value < 1 || *value > 255) return;
  fields_[kCtTypes + channel - 1] = quint8(*value);
}

void KymDevice::OnCtRange(const Command& command) {
  const int channel = ChannelOf(command);
  const auto value = LeadingNumber(command.argument);
  if (channel < 1 || channel > kChannels || !value || *value > 15) return;
  quint8& pair = fields_[kCtRanges + (channel - 1) / 2];
  // Setting channel 4 to 7 in a byte holding 0x44 gives 0x74.
  pair = channel % 2 == 1 ? quint8((pair & 0xF0) | *value) : quint8((pair & 0x0F) | (*value << 4));
}

void KymDevice::OnPolarity(const Command& command) {
  const auto channel = LeadingNumber(command.argument);
  if (!channel || *channel < 1 || *channel > kChannels) return;
  // Each CHT flips the channel's polarity, so sending it twice restores it. The channel comes from
  // the argument, not the group.
  loads_[*channel - 1].reversed = !loads_[*channel - 1].reversed;
}

// --- LMD-7720 ----------------------------------------------------------------------------

void KymDevice::OnLmdCt(const Command& command) {
  // "TYP" b(type) "RNG" b(range)
  const QByteArray& a = command.argument;
  // Eight raw bytes: "TYP", a type byte, "RNG", a range byte.
  if (a.size() != 8 || a.left(3) != "TYP" || a.mid(4, 3) != "RNG") return;
  lmd_.ct_type = uchar(a[3]);
  lmd_.ct_range = uchar(a[7]);
}

void KymDevice::OnLmdInterval(const Command& command) {
  if (command.argument.size() != 2) return;
  // Low byte first: 0x2C,0x01 gives 300.
  lmd_.interval = uchar(command.argument[0]) + 256 * uchar(command.argument[1]);
}

void KymDevice::OnLmdMute(const Command& command) {
  // Minutes, then the unit's identity: low and high byte of its serial number.
  const QByteArray& a = command.argument;
  // Serial 0x1234 must arrive as 0x34, 0x12; any other unit's identity is ignored.
  if (a.size() != 3 || uchar(a[1]) != (serial_ & 0xFF) || uchar(a[2]) != (serial_ >> 8)) return;
  lmd_.mute_minutes = uchar(a[0]);
}

// --- requests --------------------------------------------------------------------------

void KymDevice::OnReadAll(const Command&) { Reply("SETTINGS\r\n" + SettingsRecord() + "\r\n"); }

// An unset code answers with an empty line.
void KymDevice::OnReadText(const Command& command) { Reply(texts_.value(command.code) + "\r\n"); }

void KymDevice::OnReadKey(const Command& command) {
  Reply(texts_.value("URK" + command.argument.left(1)) + "\r\n");
}

void KymDevice::OnReadTime(const Command&) {
  Reply(Now().toString(QStringLiteral("yy,MM,dd,HH,mm,ss")).toLatin1() + "\r\n");
}

void KymDevice::OnReadInfo(const Command& command) {
  QByteArray text;
  if (command.code == "SRN") text = SerialText();
  if (command.code == "VR1") text = com_version_;
  if (command.code == "VR2") text = eng_version_;
  if (command.code == "RTL") text = IsStreaming() ? "ON" : "OFF";
  if (command.code == "CMP") text = "1";
  if (command.code == "BLV") text = "2";
  if (command.code == "BD1") text = baud_ == 115200 ? "9" : "55";
  // An entry in info_answers_ replaces the built-in answer for that code.
  text = info_answers_.value(command.code, text);
  Reply(text + "\r\n");
}

// With the defaults this answers "600,200,2045".
void KymDevice::OnReadChunk(const Command&) {
  auto word = [this](int high) {
    return QByteArray::number(fields_[high] * 256 + fields_[high + 1]);
  };
  Reply(word(kProcessBlockSize) + ',' + word(kInterChunkTime) + ',' + word(kBufferFullAddress) +
        "\r\n");
}

// Sensor 1 with the defaults answers "28,01,00,00,00,00,00,00".
void KymDevice::OnReadSensor(const Command& command) {
  const auto sensor = LeadingNumber(command.argument);
  if (!sensor || *sensor < 1 || *sensor > 8) return;
  QByteArrayList bytes;
  for (int i = 0; i < 8; ++i) {
    bytes.append(QByteArray::number(fields_[kRomCodes + 8 * (*sensor - 1) + i], 16)
                     .toUpper()
                     .rightJustified(2, '0'));
  }
  Reply(bytes.join(',') + "\r\n");
}

// --- counters and packets --------------------------------------------------------------

void KymDevice::OnResetPulses(const Command&) { pulses_.fill(0); }

void KymDevice::OnResetPulse(const Command& command) {
  const auto counter = LeadingNumber(command.argument);
  if (counter && *counter >= 1 && *counter <= 4) pulses_[*counter - 1] = 0;
}

void KymDevice::OnResetAll(const Command&) { ResetCounters(); }

void KymDevice::OnResetSeconds(const Command&) { seconds_ = 0; }

void KymDevice::OnResetChannel(const Command& command) {
  const auto channel = LeadingNumber(command.argument);
  if (!channel || *channel < 1 || *channel > kChannels) return;
  absolute_[*channel - 1] = polarized_[*channel - 1] = 0;
}

// Clears the fractional carries as well. seen_* are left as they were.
void KymDevice::ResetCounters() {
  absolute_.fill(0);
  polarized_.fill(0);
  energy_carry_.fill(0);
  pulses_.fill(0);
  pulse_carry_.fill(0);
  seconds_ = 0;
}

// Energy is |watts| times seconds plus the carried fraction, so 2.5 W adds 2 Ws and then 3 Ws on
// successive seconds. Absolute counters wrap at 40 bits. Polarized counters grow only while the
// load is reversed. Pulses and seconds wrap at 24 bits.
void KymDevice::Advance(int seconds) {
  for (int n = 0; n < kChannels; ++n) {
    const double energy = std::fabs(loads_[n].watts) * seconds + energy_carry_[n];
    const auto whole = quint64(std::floor(energy));
    energy_carry_[n] = energy - double(whole);
    absolute_[n] = (absolute_[n] + whole) & 0xFFFFFFFFFFull;
    if (loads_[n].reversed) polarized_[n] = (polarized_[n] + whole) & 0xFFFFFFFFFFull;
  }
  for (int k = 0; k < 4; ++k) {
    const double count = pulse_rates_[k] * seconds + pulse_carry_[k];
    const auto whole = quint32(std::floor(count));
    pulse_carry_[k] = count - whole;
    pulses_[k] = (pulses_[k] + whole) & 0xFFFFFF;
  }
  seconds_ = (seconds_ + quint32(seconds)) & 0xFFFFFF;
}

// Does nothing while the timer runs, so a new rate or interval takes effect only after a stop and
// start. Rate mode uses a precise 1 ms timer and restarts the rate count.
void KymDevice::StartRealtime() {
  if (stream_timer_.isActive()) return;
  if (packet_rate_ > 0) {
    rate_clock_.start();
    rate_due_ = 0;
    stream_timer_.setTimerType(Qt::PreciseTimer);
    stream_timer_.start(1);
    return;
  }
  stream_timer_.start(interval_ms_);
}

void KymDevice::StopRealtime() { stream_timer_.stop(); }

// The queued faults are swapped into a local list, so each applies to this packet only and the
// queue starts empty for the next. param returns the first positive value given for that fault,
// otherwise its fallback.
void KymDevice::SendOnePacket() {
  QList<QPair<PacketFault, int>> faults;
  faults.swap(faults_);
  auto has = [&](PacketFault f) {
    for (const auto& [fault, param] : faults) {
      if (fault == f) return true;
    }
    return false;
  };
  auto param = [&](PacketFault f, int fallback) {
    for (const auto& [fault, value] : faults) {
      if (fault == f && value > 0) return value;
    }
    return fallback;
  };

  if (has(PacketFault::kCounterReset)) ResetCounters();
  // Without seconds_per_packet_, the interval rounds to whole seconds with at least 1: 1500 ms
  // gives 2.
  const int step = seconds_per_packet_.value_or(qMax(1, (interval_ms_ + 500) / 1000));
  Advance(has(PacketFault::kRepeatSeconds) ? 0 : step);

  PacketValues values;
  // 120.4 V gives 1204 tenths and 3.1 A gives 155 fiftieths, both clamped to 0 to 65535.
  values.voltage_tenths = quint16(qBound(0L, std::lround(volts_ * 10), 0xFFFFL));
  values.serial_number = serial_;
  values.device_id = device_id_;
  values.absolute_ws = absolute_;
  values.polarized_ws = polarized_;
  for (int n = 0; n < kChannels; ++n) {
    values.current_fiftieths[n] = quint16(qBound(0L, std::lround(loads_[n].amps * 50), 0xFFFFL));
  }
  values.seconds = seconds_;
  values.pulses = pulses_;
  values.temperatures = temperatures_;

  ExpectedPacket expected;
  expected.kind = kind_;
  expected.bytes = BuildPacket(kind_, values);
  expected.volts = values.voltage_tenths * 0.1;
  expected.seconds = seconds_;
  // Seconds since the last intact packet, so after a lost packet the expected watts average over
  // the whole gap.
  expected.interval = qint64(seconds_) - qint64(seen_seconds_);
  expected.serial_text = SerialText();
  expected.pulses = pulses_;
  expected.temperatures = temperatures_;
  const bool short48 = kind_ == PacketKind::k48Short;
  for (int n = 0; n < ChannelCount(kind_); ++n) {
    ExpectedChannel channel;
    // In multi-record packets, slots 2 to 6 of every seven carry a 32-bit absolute count and no
    // polarized count.
    const bool aux_slot = kind_ == PacketKind::kMultiRecord && n % 7 >= 2;
    channel.absolute_ws = absolute_[n] & (aux_slot ? 0xFFFFFFFFull : 0xFFFFFFFFFFull);
    channel.polarized_ws = short48 ? seen_polarized_[n] : aux_slot ? 0 : polarized_[n];
    channel.amps = values.current_fiftieths[n] * 0.02;
    if (expected.interval != 0) {
      // Integer division: 3600 Ws more over 2 s gives 1800 W. Polarity is set when the polarized
      // count rose by at least one Ws per second.
      channel.watts = (qint64(channel.absolute_ws) - qint64(seen_absolute_[n])) / expected.interval;
      channel.polarity =
          (qint64(channel.polarized_ws) - qint64(seen_polarized_[n])) / expected.interval != 0;
    }
    expected.channels.append(channel);
  }

  QByteArray wire = expected.bytes;
  // The checksum fault applies only to k48Checked; other kinds go out unchanged.
  if (has(PacketFault::kBadChecksum) && kind_ == PacketKind::k48Checked) {
    wire[wire.size() - 1] = char(uchar(wire.back()) ^ 0x5A);
    expected.intact = false;
  }
  if (has(PacketFault::kTruncate)) {
    wire.truncate(param(PacketFault::kTruncate, int(wire.size() / 2)));
    expected.intact = false;
  }
  // A cut packet is completed by the start of the next one, so that one is lost as well.
  if (swallow_next_) expected.intact = false;
  swallow_next_ = has(PacketFault::kTruncate);

  // seen_* move only on intact packets, matching what a receiver could have decoded.
  if (expected.intact) {
    for (int n = 0; n < expected.channels.size(); ++n) {
      seen_absolute_[n] = expected.channels[n].absolute_ws;
      seen_polarized_[n] = expected.channels[n].polarized_ws;
    }
    seen_seconds_ = seconds_;
  }

  QList<QByteArray> pieces;
  if (has(PacketFault::kGarbageBefore)) {
    // A parameter of 3 sends the first three garbage bytes; the default sends all 16.
    pieces.append(kGarbage.left(param(PacketFault::kGarbageBefore, int(kGarbage.size()))));
  }
  int gap = 0;
  if (has(PacketFault::kSplit)) {
    const int size = param(PacketFault::kSplit, 100);
    // 250 bytes split at 100 go out as 100, 100 and 50, kSplitGapMs apart.
    for (qsizetype at = 0; at < wire.size(); at += size) pieces.append(wire.mid(at, size));
    gap = kSplitGapMs;
  } else {
    pieces.append(wire);
  }
  monitor_.Emit(pieces, gap);
  // At most two: a packet cut short is never answered, and must not leave a debt behind.
  if (kind_ != PacketKind::kMultiRecord) awaiting_acks_ = qMin(awaiting_acks_ + 1, 2);
  last_packet_ms_ = monitor_.ElapsedMs();

  ++packets_sent_;
  if (packets_.size() >= kKeptPackets) packets_.removeFirst();
  packets_.append(expected);
  emit PacketSent(expected);
}

}  // namespace sim
