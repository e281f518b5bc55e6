#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>
#include <optional>

#include "sim/kym_device.h"
#include "sim/monitor.h"

namespace sim {

// A Digi XBee ZigBee radio on the monitor's second serial port. The monitor hands its link
// to the radio when it gets its command byte, "BT1" and the byte 5 (pass-through); from then
// on the radio hears the tool, in transparent mode or, after a guard time of silence, "+++"
// and the guard time again, in AT command mode. Remote radios answer node discovery, and the monitors behind them answer
// their command byte with FC once the radio's destination points at them.
class XBeeRadio : public QObject {
  Q_OBJECT
 public:
  struct Node {
    QByteArray my, sh, sl, ni, parent, device_type, status, profile_id, manufacturer_id;
    // The command byte the monitor behind this radio answers; none: no monitor there.
    std::optional<quint8> monitor_command_byte;
  };
  struct Settings {
    QByteArray ni;
    QByteArray id = "0";
    int bd = 3;  // 3 = 9600, 4 = 19200
    QByteArray dh = "0";
    QByteArray dl = "0";
  };

  XBeeRadio(Monitor& monitor, KymDevice& device, QObject* parent = nullptr);
  ~XBeeRadio() override;

  void SetMonitorCommandByte(quint8 byte) { monitor_command_byte_ = byte; }
  void SetVersion(const QByteArray& version) { version_ = version; }
  void SetStartSpeedCode(int bd) { active_bd_ = settings_.bd = written_.bd = bd; }
  void SetGuardMs(int ms) { guard_ms_ = ms; }
  void SetDiscoveryMs(int ms) { discovery_ms_ = ms; }
  void SetCommandTimeoutMs(int ms) { command_timeout_.setInterval(ms); }
  void AddNode(const Node& node) { nodes_.append(node); }
  // `count` nodes with made-up but well-formed fields; monitors answer FC, FD, none, ...
  void AddSampleNodes(int count);

  // Faults (a radio still at 19200 gives no OK at 9600: SetStartSpeedCode(4)).
  void SetSilentCommand(const QByteArray& command) { silent_command_ = command.toUpper(); }
  void SetCutLastRecord(bool cut) { cut_last_record_ = cut; }

  bool InPassThrough() const { return pass_through_; }
  bool InCommandMode() const { return command_mode_; }
  const Settings& Current() const { return settings_; }
  // What ATWR put in the radio's non-volatile memory.
  const Settings& Written() const { return written_; }
  int ListeningSpeed() const { return active_bd_ == 4 ? 19200 : 9600; }
  // The speed the tool's end of the pty is set to; 0 when it cannot be seen (TCP).
  int ToolSpeed() const { return monitor_.LineSpeed(); }
  QList<QByteArray> Commands() const { return commands_; }

 signals:
  void SettingsWritten(const sim::XBeeRadio::Settings& settings);

 private:
  void OnBytes(const QByteArray& bytes);
  void Hear(char c);
  void Execute(const QByteArray& line);
  void Reply(const QByteArray& text, int delay_ms = 0) { monitor_.Answer(text, delay_ms); }
  QByteArray DiscoveryAnswer() const;

  Monitor& monitor_;
  KymDevice& device_;
  quint8 monitor_command_byte_ = 0xFC;
  QByteArray version_ = "2264";
  int guard_ms_ = 1000;
  int discovery_ms_ = 1500;
  QList<Node> nodes_;
  QByteArray silent_command_;
  bool cut_last_record_ = false;

  QByteArray trigger_buffer_;
  // When the radio last heard a byte (Monitor::ElapsedMs); "+++" needs a guard time of
  // silence before it as well as after.
  qint64 last_heard_ms_ = -1;
  bool pass_through_ = false;
  bool command_mode_ = false;
  int pluses_ = 0;
  QTimer guard_timer_;
  QTimer command_timeout_;
  QByteArray line_;
  Settings settings_;
  Settings written_;
  int active_bd_ = 3;
  QList<QByteArray> commands_;
};

}  // namespace sim
