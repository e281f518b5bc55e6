#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <array>
#include <optional>

#include "core/prompter.h"
#include "core/settings_store.h"
#include "core/text_model.h"
#include "link/device_link.h"
#include "protocol/command_sender.h"
#include "protocol/settings_buttons.h"
#include "protocol/settings_record.h"

namespace kym::protocol {

// VB-style value of a text: the leading number (sign, digits, a decimal part), 0 when
// there is none.
double ValueOf(const QString& text);
// The value rounded to an integer and written with at least `digits` digits.
QByteArray Formatted(double value, int digits);

// What the settings page holds (its boxes and choices) and what its buttons do. Lives as
// long as the link, so that an operation still running when the page closes is safe.
class SettingsPageController : public QObject {
  Q_OBJECT
 public:
  SettingsPageController(DeviceLink& link, Prompter& prompter, SettingsStore& settings,
                         QObject* parent = nullptr);

  CommandSender& sender() { return sender_; }
  DeviceLink& link() { return link_; }

  // --- boxes and choices --------------------------------------------------------------
  const QString& box(Box b) const { return boxes_.at(static_cast<int>(b)); }
  void SetBox(Box b, const QString& text);
  int channel() const { return channel_; }  // 1..32
  void SetChannel(int channel);
  int packetFormat() const { return packet_format_; }
  void SetPacketFormat(int index);
  bool readSelected() const { return read_selected_; }  // READ (true) or WRITE
  void SetReadSelected(bool read);
  bool fiftyHz() const { return fifty_hz_; }
  void SetFiftyHz(bool on);
  int moduleOption() const { return module_digit_; }
  void SetModuleOption(int index);
  bool xbeeModule() const { return xbee_digit_; }
  void SetXbeeModule(bool on);
  int postingMode() const { return posting_mode_; }
  void SetPostingMode(int mode);
  int model() const { return model_; }  // index into ModelNames()
  void SetModel(int index);
  // The low serial byte of the last real-time packet (the mute time's first identity byte).
  void SetPacketSerialLow(std::optional<quint8> low) { packet_serial_low_ = low; }

  // --- what the page shows ------------------------------------------------------------
  TextModel& settingsWindow() { return settings_window_; }
  StatusModel& statusBox() { return status_box_; }
  // The last read-back, by field position (empty until a read succeeds).
  const std::optional<SettingsRecord>& readBack() const { return read_back_; }
  const QByteArray& savedReply() const { return saved_reply_; }

  // --- operations ---------------------------------------------------------------------
  // The check when a value box is left: CT/PT type 1..255 as "000", CT/PT range 1..9 as
  // "0", else a message and the box reset.
  QCoro::Task<> LeaveBox(Box b);
  // One button. False when a check refused it, another exchange is running, or the
  // monitor did not answer; true when everything was written.
  QCoro::Task<bool> Press(const ButtonRow* row);
  QCoro::Task<bool> PressIndex(int index);
  // A channel's polarity label: asks first.
  QCoro::Task<bool> TogglePolarity(int channel);

 signals:
  void BoxChanged(kym::protocol::Box box);
  void ChoicesChanged();
  // The hourglass of the LMD-7720 operations.
  void HourglassChanged(bool on);

 private:
  QCoro::Task<bool> Run(const ButtonRow* row);
  QCoro::Task<bool> RunCommand(const ButtonRow* row);
  QCoro::Task<bool> RunReadWrite(const ButtonRow* row);
  QCoro::Task<bool> RunKey(const ButtonRow* row);
  QCoro::Task<bool> ReadSettings();
  QCoro::Task<bool> SetTime();
  QCoro::Task<bool> ReadChunk();
  QCoro::Task<bool> Preset(QString interval);
  QCoro::Task<bool> RunLmd(const ButtonRow* row);
  QCoro::Task<bool> RunPosting(const ButtonRow* row);
  QCoro::Task<bool> RunMute(const ButtonRow* row);
  QCoro::Task<bool> RunReceive(const ButtonRow* row);
  QCoro::Task<bool> Pause(int ms);
  QByteArray Text(Box b) const { return box(b).toLatin1(); }
  double Val(Box b) const { return ValueOf(box(b)); }
  // The box's number, or nothing after telling the user that it is not one.
  QCoro::Task<std::optional<double>> NumberIn(Box b);

  DeviceLink& link_;
  Prompter& prompter_;
  SettingsStore& settings_;
  CommandSender sender_;

  std::array<QString, kBoxCount> boxes_;
  int channel_ = kInitialChannelIndex + 1;
  int packet_format_ = kInitialPacketFormat;
  bool read_selected_ = true;
  bool fifty_hz_ = false;
  int module_digit_ = 0;
  bool xbee_digit_ = false;
  int posting_mode_ = 0;
  int model_ = 1;
  std::optional<quint8> packet_serial_low_;

  TextModel settings_window_;
  StatusModel status_box_;
  std::optional<SettingsRecord> read_back_;
  QByteArray saved_reply_;
  // Last: the operations of this object end here, while the rest still stands.
  OperationScope scope_{link_.hub()};
};

}  // namespace kym::protocol
