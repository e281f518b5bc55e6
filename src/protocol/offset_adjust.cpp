/*
 * Drives the zero-offset trim of one channel. The window feeds live currents in through
 * SetCurrent, the manual buttons go out through Press, and ZeroAndSave runs Search: one probe
 * step, then a walk in the direction that lowers the reading, one step back and a save. Every code
 * goes out through Send as the command byte, "CAL" and a short code. Wait ties steps to readings
 * by comparing the times SetCurrent records, and it wakes on the hub's Notify. running_ and stop_
 * are shared between the search and the window's Stop, SetChannel and ClearCurrents, and Press or
 * ZeroAndSave holds the exchange turn for the whole operation.
 */
#include "protocol/offset_adjust.h"

namespace kym::protocol {

OffsetAdjuster::OffsetAdjuster(CommandSender& sender, Prompter& prompter, QObject* parent)
    : QObject(parent), sender_(sender), prompter_(prompter) {}

// Values other than 1 and 2 are ignored and emit nothing.
void OffsetAdjuster::SetChannel(int channel) {
  if (channel != 1 && channel != 2) return;
  if (running_ && channel != channel_) {
    // A search keeps its channel to the end; the window's choice goes back to it.
    emit ChannelChanged(channel_);
    return;
  }
  // Choosing the channel already selected emits nothing.
  if (channel_ == channel) return;
  channel_ = channel;
  emit ChannelChanged(channel);
}

// Each reading is stamped with the hub clock so Wait can tell whether it arrived after a step.
// Notify wakes any pending Until so the new value is seen at once.
void OffsetAdjuster::SetCurrent(int channel, int hundredths) {
  if (channel != 1 && channel != 2) return;
  current_[channel - 1] = hundredths;
  updated_[channel - 1] = sender_.hub().clock().Now();
  emit CurrentChanged(channel, CurrentText(hundredths));
  sender_.hub().Notify();
}

void OffsetAdjuster::ClearCurrents() {
  if (running_) return;  // a search reads them until it has stopped
  for (int ch = 1; ch <= 2; ++ch) {
    current_[ch - 1].reset();
    updated_[ch - 1] = QDateTime();
    emit CurrentChanged(ch, QString());
  }
}

// Converts hundredths to amperes with two decimals: 1234 gives "12.34", and -5 gives "-0.05".
QString OffsetAdjuster::CurrentText(int hundredths) {
  return QString::number(hundredths / 100.0, 'f', 2);
}

// Sends one calibration code for channel_ as the command byte, then 130 ms, then "CAL", then 40
// ms, then the code. For example, channel 2 with kIncrease sends "O2+". Send takes no exchange
// turn itself, so its callers must hold it.
QCoro::Task<> OffsetAdjuster::Send(Button button) {
  const auto op = scope_.Enter();
  DeviceLink& link = sender_.link();
  // The byte discovery found; until discovery ran, the one in the settings.
  const quint8 cb =
      sender_.DetectedCommandByte() != 0 ? sender_.DetectedCommandByte() : sender_.CommandByte();
  const char one = channel_ == 1 ? '1' : '2';
  QByteArray code;
  switch (button) {
    case Button::kPreset:
      code = QByteArray("OR") + one;
      break;
    case Button::kIncrease:
      code = QByteArray("O") + one + '+';
      break;
    case Button::kDecrease:
      code = QByteArray("O") + one + '-';
      break;
    case Button::kSave:
      code = "OSV";
      break;
  }
  link.SendByte(QByteArray(1, static_cast<char>(cb)));
  co_await link.Dly(130);
  link.SendByte("CAL");
  co_await link.Dly(40);
  link.SendByte(code);
}

// Returns false when another exchange holds the link's turn, and also when the hub shut down
// during the send.
QCoro::Task<bool> OffsetAdjuster::Press(Button button) {
  const auto op = scope_.Enter();
  auto turn = sender_.link().TakeExchangeTurn();
  if (!turn) co_return false;
  co_await Send(button);
  co_return !sender_.hub().IsShutDown();
}

// Only raises the flag. Notify makes the pending Until re-check its predicate, so the search ends
// at its current wait rather than at that wait's deadline.
void OffsetAdjuster::Stop() {
  stop_ = true;
  sender_.hub().Notify();
}

// The running state and the hourglass always change together.
void OffsetAdjuster::SetRunning(bool running) {
  running_ = running;
  emit RunningChanged(running);
  emit HourglassChanged(running);
}

// Waits while the live display goes on, then for a reading taken after the wait began (the
// step just sent shows only in a later packet). Ends early on Stop; a display that has not
// moved for kStaleMs has stopped, and the search must not step on blind.
QCoro::Task<OffsetAdjuster::Settle> OffsetAdjuster::Wait(int ms, bool fresh_reading) {
  const auto op = scope_.Enter();
  WaitHub& hub = sender_.hub();
  DeviceLink& link = sender_.link();
  const QDateTime started = hub.clock().Now();
  // A link that goes down ends the wait as Stop does.
  const std::function<bool()> stopped = [this, &link] { return stop_ || !link.IsPortConnected(); };
  // With ms 3200 and a start at t, this ends at t+3.2 s, or earlier once stopped.
  co_await hub.Until(stopped, started.addMSecs(ms));
  if (stopped() || hub.IsShutDown()) co_return Settle::kStopped;
  // The wait before saving needs no new reading, so it ends here.
  if (!fresh_reading) co_return Settle::kReading;
  const QDateTime updated = updated_[channel_ - 1];
  // No reading since the window opened counts as a stalled display.
  if (!updated.isValid()) co_return Settle::kStale;
  const int i = channel_ - 1;
  const std::function<bool()> moved = [this, i, started, &stopped] {
    return stopped() || updated_[i] > started;
  };
  // The deadline runs from the last reading, not from the wait's start. With a reading at 0 s and
  // a 3.2 s wait begun at 1 s, this Until runs from 4.2 s to at most 10 s.
  const bool fresh = co_await hub.Until(moved, updated.addMSecs(kStaleMs));
  if (stopped() || hub.IsShutDown()) co_return Settle::kStopped;
  co_return fresh ? Settle::kReading : Settle::kStale;
}

// SetChannel runs first so the window shows the searched channel, and a channel with no reading
// yet ends with the Realtime prompt before any turn is taken. stop_ is cleared so an earlier Stop
// does not end this search, and running_ drops again whatever Search returns.
QCoro::Task<bool> OffsetAdjuster::ZeroAndSave(int channel) {
  const auto op = scope_.Enter();
  SetChannel(channel);
  if (!Current(channel)) {
    co_await prompter_.Message(QStringLiteral("Turn on Realtime."));
    co_return false;
  }
  auto turn = sender_.link().TakeExchangeTurn();
  if (!turn) co_return false;
  stop_ = false;
  SetRunning(true);
  const bool ok = co_await Search(channel);
  SetRunning(false);
  co_return ok;
}

QCoro::Task<bool> OffsetAdjuster::Search(int channel) {
  const auto op = scope_.Enter();
  // The value stays set during a search because ClearCurrents refuses to run while running_ is
  // true.
  auto reading = [this, channel] { return *current_[channel - 1]; };
  // Turns a wait into go on or stop and shows why it stopped: a stale display, the link's lost
  // text, or a plain Stop.
  auto settle = [this](int ms) -> QCoro::Task<bool> {
    const Settle outcome = co_await Wait(ms, true);
    if (outcome == Settle::kStale) {
      status_.Set(QStringLiteral("Turn on Realtime."));
      co_await prompter_.Message(QStringLiteral("Turn on Realtime."));
    } else if (outcome == Settle::kStopped) {
      const QString& lost = sender_.link().lostText();
      status_.Set(lost.isEmpty() ? QStringLiteral("Stopped.") : lost);
    }
    co_return outcome == Settle::kReading;
  };

  status_.Set(QStringLiteral("Reading CH%1").arg(channel));
  const bool first_settled = co_await settle(kSettleMs);
  if (!first_settled) co_return false;
  int c0 = reading();
  // A zero reading leaves nothing to lower, so the search ends here.
  if (c0 == 0) {
    co_await prompter_.Message(QStringLiteral("Current value displayed is zero."));
    co_return false;
  }
  co_await Send(Button::kIncrease);
  const bool second_settled = co_await settle(kSettleMs);
  if (!second_settled) co_return false;
  int c1 = reading();

  // Walk the offset the way that lowers the reading until it stops falling, then one back.
  const bool upward = c1 <= c0;
  // Suppose 0.25 A before the probe and 0.20 A after it. That is upward, so + steps repeat and the
  // final back step is -. An unchanged reading also counts as upward.
  const Button step = upward ? Button::kIncrease : Button::kDecrease;
  const Button back = upward ? Button::kDecrease : Button::kIncrease;
  int steps = 0;
  do {
    // This is checked before each step, so at most kMaxSteps steps go out and nothing is saved.
    if (steps == kMaxSteps) {
      const QString text =
          QStringLiteral("The reading kept falling for %1 steps; stopped at %2 A without saving.")
              .arg(kMaxSteps)
              .arg(CurrentText(reading()));
      status_.Set(text);
      co_await prompter_.Message(text);
      co_return false;
    }
    // c0 is re-read on every pass, so each step is judged against the reading just before it.
    c0 = reading();
    status_.Set(QStringLiteral("CH%1: %2 A, step %3 %4")
                    .arg(channel)
                    .arg(CurrentText(c0))
                    .arg(steps + 1)
                    .arg(upward ? u'+' : u'-'));
    co_await Send(step);
    ++steps;
    const bool step_settled = co_await settle(kSettleMs);
    if (!step_settled) co_return false;
    c1 = reading();
  } while (c1 < c0);
  // The last step did not lower the reading, so one step the other way returns to the lowest
  // reading found.
  co_await Send(back);
  // Only a Stop or a lost link aborts here; a stale display does not, since no new reading is
  // asked for.
  const Settle before_save = co_await Wait(kBeforeSaveMs, false);
  if (before_save == Settle::kStopped) {
    status_.Set(QStringLiteral("Stopped."));
    co_return false;
  }
  co_await Send(Button::kSave);
  status_.Set(QStringLiteral("CH%1 zeroed and saved.").arg(channel));
  // Returns false when the hub shut down during the save, even though the status already says
  // saved.
  co_return !sender_.hub().IsShutDown();
}

}  // namespace kym::protocol
