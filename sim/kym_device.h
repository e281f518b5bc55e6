#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTimer>
#include <array>
#include <functional>
#include <optional>

#include "sim/frames.h"
#include "sim/monitor.h"
#include "sim/packets.h"

namespace sim {

// What one current channel measures.
struct ChannelLoad {
  double watts = 0;       // magnitude; the counters grow by watts × seconds
  bool reversed = false;  // energy flows backwards: the polarized counter grows too
  double amps = 0;
};

enum class PacketFault {
  kBadChecksum,    // last byte of a 625-byte packet wrong
  kTruncate,       // only the first `param` bytes go out (default half)
  kGarbageBefore,  // `param` stray bytes (default 16) before the packet
  kSplit,          // the packet in pieces of `param` bytes (default 100), 20 ms apart
  kCounterReset,   // the unit restarted: counters and seconds start again from zero
  kRepeatSeconds,  // the seconds counter does not move (an interval of zero)
};

// What the tool should make of one packet, worked out from the simulator's own counters
// the way the decoder is meant to (growth of a counter over growth of the seconds).
struct ExpectedChannel {
  quint64 absolute_ws = 0;
  quint64 polarized_ws = 0;
  std::optional<qint64> watts;  // nullopt when the interval is zero
  bool polarity = false;        // shown as "-" in front of the watts
  double amps = 0;
};

struct ExpectedPacket {
  PacketKind kind = PacketKind::k48Checked;
  QByteArray bytes;    // as built, before any fault cut or split it
  bool intact = true;  // false: a fault means the tool should not take its values
  double volts = 0;
  quint32 seconds = 0;
  qint64 interval = 0;     // seconds since the previous intact packet
  QByteArray serial_text;  // device ID "000" then serial "00000"
  QList<ExpectedChannel> channels;
  std::array<quint32, 4> pulses{};
  std::array<std::optional<double>, 8> temperatures;
};

// The simulated Kestrova monitor behind a Monitor link: answers caret and command-byte
// frames, keeps its settings, and streams real-time packets.
class KymDevice : public QObject {
  Q_OBJECT
 public:
  static constexpr int kFieldCount = 325;
  static constexpr int kChannels = 48;
  static constexpr int kSplitGapMs = 20;

  explicit KymDevice(Monitor& monitor, QObject* parent = nullptr);

  // --- identity -----------------------------------------------------------------------
  void SetSerialNumber(quint8 device_id, quint16 serial);
  QByteArray SerialText() const;
  void SetVersions(const QByteArray& com, const QByteArray& eng);
  // 0 turns command-byte frames off.
  void SetCommandByte(quint8 byte) { reader_.SetCommandByte(byte); }
  quint8 command_byte() const { return reader_.command_byte(); }
  // Another part of the unit (the data logger) sees received bytes first; when it returns
  // true they were its own and the firmware's frame reader does not see them.
  void SetByteTap(std::function<bool(const QByteArray&)> tap) { tap_ = std::move(tap); }

  // --- settings -----------------------------------------------------------------------
  quint8 Field(int k) const { return fields_.at(k); }
  void SetField(int k, quint8 value) { fields_.at(k) = value; }
  int CtType(int channel) const { return fields_.at(48 + channel); }
  int CtRange(int channel) const;
  // The record as sent: 325 fields of two upper-case hex digits, each followed by the
  // separator (default ','). No line end.
  QByteArray SettingsRecord() const;
  void SetRecordSeparator(char separator) { separator_ = separator; }
  QByteArray StoredText(const QByteArray& code) const { return texts_.value(code); }
  char Phase(int channel) const { return phases_.at(channel - 1); }
  int LineFrequency() const { return line_hz_; }
  QDateTime Now() const;

  // --- LMD-7720 settings (command-byte frames) -----------------------------------------
  struct LmdSettings {
    int ct_type = 0;
    int ct_range = 0;
    int pt_writes = 0;  // "PTT"/"PTR" carry no values; only counted
    int option_byte = -1;
    int interval = -1;  // "IV3", low byte first
    int threshold = -1;
    int posting_mode = -1;
    int mute_minutes = -1;  // set only when the identity bytes name this unit
    bool polarity_reversed = false;
  };
  const LmdSettings& Lmd() const { return lmd_; }

  // --- commands seen ------------------------------------------------------------------
  const QList<Command>& Commands() const { return commands_; }
  void ClearCommands() { commands_.clear(); }

  // --- meter --------------------------------------------------------------------------
  void SetLoad(int channel, const ChannelLoad& load) { loads_.at(channel - 1) = load; }
  const ChannelLoad& Load(int channel) const { return loads_.at(channel - 1); }
  void SetVoltage(double volts) { volts_ = volts; }
  void SetTemperature(int sensor, std::optional<double> celsius) {
    temperatures_.at(sensor - 1) = celsius;
  }
  void SetPulseRate(int counter, double per_second) { pulse_rates_.at(counter - 1) = per_second; }

  void SetPacketKind(PacketKind kind) { kind_ = kind; }
  PacketKind packet_kind() const { return kind_; }
  void SetIntervalMs(int ms);
  // Seconds the unit's own clock moves per packet (default: the interval, at least 1), so
  // tests can stream fast while the counters grow as if whole seconds passed.
  void SetSecondsPerPacket(int seconds) { seconds_per_packet_ = qMax(0, seconds); }

  // Streams `per_second` packets a second, past the one a millisecond a timer allows, for
  // as long as the link takes them (0: one packet per interval).
  void SetPacketRate(int per_second) { packet_rate_ = qMax(0, per_second); }
  qint64 PacketsSent() const { return packets_sent_; }

  void StartRealtime();
  void StopRealtime();
  bool IsStreaming() const { return stream_timer_.isActive(); }
  void SendOnePacket();
  void InjectFault(PacketFault fault, int param = 0) { faults_.append({fault, param}); }

  const QList<ExpectedPacket>& Packets() const { return packets_; }
  int PacketAcknowledgements() const { return packet_acks_; }

  // --- bootloader hand-over -------------------------------------------------------------
  // While a bootloader holds the link the firmware neither parses nor answers.
  void SetLinkHeld(bool held) { link_held_ = held; }
  bool IsLinkHeld() const { return link_held_; }
  // Another firmware generation's answer to an "RQS" request ("CMP", "BLV", "BD1", ...).
  void SetInfoAnswer(const QByteArray& code, const QByteArray& text) { info_answers_[code] = text; }

 signals:
  void CommandReceived(const sim::Command& command);
  void PacketSent(const sim::ExpectedPacket& packet);

 private:
  using Handler = void (KymDevice::*)(const Command&);
  struct Route {
    Command::Frame frame;
    const char* group;  // "C" for every channel group
    const char* code;
    Handler handler;
  };
  static const Route kRoutes[];

  void OnBytes(const QByteArray& bytes);
  void Handle(const QList<FrameReader::Event>& events);
  void ArmExpiry();
  void Dispatch(const Command& command);
  void Reply(const QByteArray& text) { monitor_.Answer(text); }
  void ResetDefaults();
  void ResetCounters();
  void Advance(int seconds);
  static int ChannelOf(const Command& command);
  static std::optional<int> LeadingNumber(const QByteArray& text);
  void SetWord(int high_field, int value);

  // SYS
  void OnResetPulses(const Command&);
  void OnResetPulse(const Command&);
  void OnResetAll(const Command&);
  void OnResetSeconds(const Command&);
  void OnResetChannel(const Command&);
  void OnByteSetting(const Command&);
  void OnInterval(const Command&);
  void OnStart(const Command&) { StartRealtime(); }
  void OnStop(const Command&) { StopRealtime(); }
  void OnDefaults(const Command&);
  void OnFrequency(const Command&);
  void OnHardware(const Command&);
  void OnText(const Command&);
  void OnKey(const Command&);
  void OnSetTime(const Command&);
  void OnWordSetting(const Command&);
  void OnBaud(const Command&);
  // RQS
  void OnReadAll(const Command&);
  void OnReadText(const Command&);
  void OnReadKey(const Command&);
  void OnReadTime(const Command&);
  void OnReadInfo(const Command&);
  void OnReadChunk(const Command&);
  // channel, polarity, sensors, packets
  void OnPhase(const Command&);
  void OnCtType(const Command&);
  void OnCtRange(const Command&);
  void OnPolarity(const Command&);
  void OnReadSensor(const Command&);
  void OnSendPacket(const Command&) { SendOnePacket(); }
  void OnStreamTick();
  // LMD-7720
  void OnLmdCt(const Command&);
  void OnLmdPt(const Command&) { ++lmd_.pt_writes; }
  void OnLmdOption(const Command& c) {
    lmd_.option_byte = uchar(c.argument.isEmpty() ? 0 : c.argument[0]);
  }
  void OnLmdInterval(const Command&);
  void OnLmdThreshold(const Command& c) {
    lmd_.threshold = uchar(c.argument.isEmpty() ? 0 : c.argument[0]);
  }
  void OnLmdPosting(const Command& c) {
    lmd_.posting_mode = uchar(c.argument.isEmpty() ? 0 : c.argument[0]);
  }
  void OnLmdMute(const Command&);
  void OnLmdToggle(const Command&) { lmd_.polarity_reversed = !lmd_.polarity_reversed; }

  Monitor& monitor_;
  FrameReader reader_;
  QTimer expiry_timer_;
  QList<Command> commands_;

  quint8 device_id_ = 16;
  quint16 serial_ = 12345;
  QByteArray com_version_ = "2.35";
  QByteArray eng_version_ = "1.20";
  std::array<quint8, kFieldCount> fields_{};
  char separator_ = ',';
  QMap<QByteArray, QByteArray> texts_;  // "URL", "URE", ..., "URK2".."URK8"
  std::array<char, kChannels> phases_{};
  int line_hz_ = 60;
  int baud_ = 19200;
  qint64 clock_offset_s_ = 0;

  std::array<ChannelLoad, kChannels> loads_{};
  double volts_ = 120.0;
  std::array<std::optional<double>, 8> temperatures_;
  std::array<double, 4> pulse_rates_{};
  PacketKind kind_ = PacketKind::k48Checked;
  int interval_ms_ = 1000;
  std::optional<int> seconds_per_packet_;
  QTimer stream_timer_;
  int packet_rate_ = 0;
  qint64 packets_sent_ = 0;
  qint64 rate_due_ = 0;  // packets the rate has called for since streaming started
  QElapsedTimer rate_clock_;
  QList<QPair<PacketFault, int>> faults_;

  // The unit's counters.
  std::array<quint64, kChannels> absolute_{};
  std::array<quint64, kChannels> polarized_{};
  std::array<double, kChannels> energy_carry_{};
  quint32 seconds_ = 0;
  std::array<quint32, 4> pulses_{};
  std::array<double, 4> pulse_carry_{};
  // What the tool's decoder holds from the last packet it took.
  std::array<quint64, kChannels> seen_absolute_{};
  std::array<quint64, kChannels> seen_polarized_{};
  quint32 seen_seconds_ = 0;
  bool swallow_next_ = false;
  QList<ExpectedPacket> packets_;
  // Channel packets sent whose FC answer has not come yet (a packet may go out before the
  // answer to the one before has arrived).
  int awaiting_acks_ = 0;
  // When the last channel packet went out: an FC long after it is a command byte, not an
  // answer (a tool that went away leaves its last packets unanswered).
  qint64 last_packet_ms_ = 0;
  static constexpr qint64 kAckWindowMs = 3000;
  int packet_acks_ = 0;
  LmdSettings lmd_;
  bool link_held_ = false;
  QMap<QByteArray, QByteArray> info_answers_;
  std::function<bool(const QByteArray&)> tap_;
};

}  // namespace sim
