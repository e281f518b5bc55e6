#pragma once

#include "core/waits.h"

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <array>
#include <optional>

#include "core/prompter.h"
#include "core/text_model.h"
#include "protocol/command_sender.h"

namespace kym::protocol {

// Trims the zero offset of channel 1 or 2 of an LMD-7720 with its calibration commands
// while the live current of the channel is watched. The commands are blind; the window
// feeds the currents from the real-time values.
class OffsetAdjuster : public QObject {
  Q_OBJECT
 public:
  enum class Button { kPreset, kIncrease, kDecrease, kSave };

  static constexpr int kSettleMs = 3200;
  static constexpr int kBeforeSaveMs = 4000;
  // No new reading for this long: the live display has stopped.
  static constexpr int kStaleMs = 10000;
  // A search that has not found the lowest reading after this many steps one way stops.
  static constexpr int kMaxSteps = 255;

  OffsetAdjuster(CommandSender& sender, Prompter& prompter, QObject* parent = nullptr);

  int channel() const { return channel_; }
  void SetChannel(int channel);

  // The live current of channel 1 or 2, from each real-time packet shown.
  void SetCurrent(int channel, int hundredths);
  // Both boxes empty again (the window opens): a reading must come from a new packet.
  void ClearCurrents();
  // Empty until the first packet since the window opened.
  std::optional<int> Current(int channel) const { return current_.at(channel - 1); }
  static QString CurrentText(int hundredths);

  // The four manual buttons, for the selected channel.
  QCoro::Task<bool> Press(Button button);
  // "Zero CH1 and Save" / "Zero CH2 and Save".
  QCoro::Task<bool> ZeroAndSave(int channel);
  // Ends a running search at its next wait.
  void Stop();
  bool running() const { return running_; }

  TextModel& status() { return status_; }

 signals:
  void ChannelChanged(int channel);
  void CurrentChanged(int channel, const QString& text);
  void RunningChanged(bool running);
  void HourglassChanged(bool on);

 private:
  enum class Settle { kReading, kStopped, kStale };
  QCoro::Task<> Send(Button button);
  QCoro::Task<Settle> Wait(int ms, bool fresh_reading);
  QCoro::Task<bool> Search(int channel);
  void SetRunning(bool running);

  CommandSender& sender_;
  Prompter& prompter_;
  int channel_ = 1;
  std::array<std::optional<int>, 2> current_;
  std::array<QDateTime, 2> updated_;
  bool running_ = false;
  bool stop_ = false;
  TextModel status_;
  // Last: the operations of this object end here, while the rest still stands.
  OperationScope scope_{sender_.hub()};
};

}  // namespace kym::protocol
