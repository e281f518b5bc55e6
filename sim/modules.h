#pragma once

#include <QByteArray>
#include <QCommandLineParser>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include "sim/kym_device.h"
#include "sim/monitor.h"

namespace sim {

// The communication modules behind the monitor: bridge mode ("^^^SYSBR1" in, five lone
// "A" out) to a Roving WiFly with its command language, profiles and UART speed, an HF
// module driven by "AT+" lines, and a WIZnet module's serial command mode. Every line a
// module receives is recorded, so tests can compare the whole conversation.
class Modules : public QObject {
  Q_OBJECT
 public:
  enum class Kind { kWiFly, kHf, kWiznet };
  using Settings = QMap<QByteArray, QByteArray>;
  static constexpr int kFactoryBaud = 9600;

  Modules(Monitor& monitor, KymDevice& device, QObject* parent = nullptr);

  void SetKind(Kind kind) { kind_ = kind; }
  Kind kind() const { return kind_; }
  // How long the WiFly takes to restart, to associate, and for an FTP transfer.
  void SetDelays(int reboot_ms, int join_ms, int ftp_ms);
  // Whether the five "A" must keep their pauses (a real monitor's timing), and whether
  // bytes sent at a speed other than the WiFly's UART speed are lost (pseudo-terminals).
  void SetStrictBridgeExit(bool strict) { strict_exit_ = strict; }
  void SetCheckSpeed(bool check) { check_speed_ = check; }

  // --- faults ---------------------------------------------------------------------------
  // The module answers nothing at all.
  void SetSilent(bool silent) { silent_ = silent; }
  // A WiFly or HF line containing `text` is refused ("ERR" / "+ERR").
  void FailLinesContaining(const QByteArray& text) { fail_text_ = text; }
  // The second save after each of the next `updates` firmware updates answers "Bad Config".
  void SetBadConfigUpdates(int updates) { bad_config_updates_ = updates; }

  // --- state ----------------------------------------------------------------------------
  bool InBridge() const { return bridge_; }
  bool InCommandMode() const { return cmd_mode_; }
  int UartBaud() const { return uart_baud_; }
  const Settings& Current() const { return current_; }
  Settings Profile(const QByteArray& name) const { return profiles_.value(name); }
  QByteArray Firmware() const { return firmware_; }
  // Every line received, as "monitor ^^^SYSOFF", "wifly $$$", "wifly set ip dhcp 1",
  // "hf AT+Z", "wiznet <WR>", "monitor exit bridge", "wifly lost 3 bytes at 19200".
  const QList<QByteArray>& Conversation() const { return conversation_; }
  void ClearConversation() { conversation_.clear(); }

 signals:
  void LineReceived(const QByteArray& entry);

 private:
  void OnCommand(const Command& command);
  void OnBytes(const QByteArray& bytes);
  bool ExitPattern(const QByteArray& bytes);
  void Record(const QByteArray& entry);
  void Say(const QByteArray& text, int delay_ms = 0);

  void WiFlyBytes(const QByteArray& bytes);
  void WiFlyLine(const QByteArray& line);
  void Reboot();
  void HfBytes(const QByteArray& bytes);
  void WiznetBytes(const QByteArray& bytes);

  Monitor& monitor_;
  KymDevice& device_;
  Kind kind_ = Kind::kWiFly;
  int reboot_ms_ = 500;
  int join_ms_ = 1500;
  int ftp_ms_ = 3000;
  bool strict_exit_ = true;
  bool check_speed_ = true;
  bool silent_ = false;
  QByteArray fail_text_;
  int bad_config_updates_ = 0;

  bool bridge_ = false;
  bool skip_chunk_ = false;
  QList<qint64> a_times_;

  // WiFly
  bool cmd_mode_ = false;
  bool rebooting_ = false;
  int uart_baud_ = kFactoryBaud;
  QByteArray data_tail_;
  QByteArray line_;
  Settings current_;
  QMap<QByteArray, Settings> profiles_;
  QByteArray firmware_;
  int saves_since_update_ = -1;
  bool bad_config_armed_ = false;

  // HF
  bool hf_plus_ = false;
  bool hf_at_ = false;
  QByteArray hf_buffer_;

  // WIZnet
  bool wiz_cmd_ = false;
  QByteArray wiz_buffer_;
  bool wiz_ack_due_ = false;

  QList<QByteArray> conversation_;
};

// kym-sim's options for the modules, and applying them.
void AddModuleOptions(QCommandLineParser& parser);
// Empty on success, else what was wrong.
QString ApplyModuleOptions(const QCommandLineParser& parser, Modules& modules);

}  // namespace sim
