/*
 * Drives the manual calibration buttons by writing fixed command-byte frames through the device
 * link, with fixed delays between pieces and no reply read back. Each operation enters the
 * object's operation scope and takes the link's exchange turn, returning false when that turn
 * cannot be had. The gain button keeps its step counter and in-progress flag in the shared
 * CalibrationState, so the caption, the step and the unit's acknowledgement tracking move
 * together.
 */
#include "calibration/manual_calibration.h"

#include "protocol/memory_cells.h"

namespace kym::calibration {
namespace {

QByteArray Byte(quint8 b) { return QByteArray(1, static_cast<char>(b)); }

}  // namespace

ManualCalibration::ManualCalibration(DeviceLink& link, protocol::CommandSender& sender,
                                     Prompter& prompter, CalibrationState& state, QObject* parent)
    : QObject(parent), link_(link), sender_(sender), prompter_(prompter), state_(state) {}

void ManualCalibration::Log(const QString& line) {
  // Lines are joined with CRLF; the first line gets no separator.
  log_.Append(log_.Text().isEmpty() ? line : QStringLiteral("\r\n") + line);
}

QCoro::Task<bool> ManualCalibration::EnsureOpen() {
  const auto op = scope_.Enter();
  // An already open port is used as is; otherwise OpenCOM's result decides.
  if (link_.IsSerialOpen()) co_return true;
  co_return co_await link_.OpenCOM();
}

QCoro::Task<bool> ManualCalibration::OffsetCalibration() {
  const auto op = scope_.Enter();
  // An empty turn means another exchange holds the link, and nothing is sent.
  auto turn = link_.TakeExchangeTurn();
  if (!turn) co_return false;
  Log(QStringLiteral("Making sure the COM port is opened"));
  if (const bool open = co_await EnsureOpen(); !open) {
    Log(QStringLiteral("COM port is not open."));
    co_return false;
  }
  co_await link_.Dly(300);
  Log(QStringLiteral("Sending FC"));
  Send(Byte(sender_.CommandByte()));
  co_await link_.Dly(40);
  Log(QStringLiteral("Sending CAL"));
  Send("CAL");
  co_await link_.Dly(40);
  Log(QStringLiteral("Sending ZST"));
  Send("ZST");
  co_await link_.Dly(40);
  co_await link_.Dly(2000);
  Log(QStringLiteral("Wait For Yellow LED to go out."));
  // The turn is given back before the prompt, so the link is not held while the operator answers.
  turn.Release();
  // The answer changes nothing: the operator re-boots the unit by hand.
  co_await prompter_.AskYesNo(
      QStringLiteral("Re-boot LMD-7720 ? (wait for yellow led to extinguish)"));
  // Counts as done unless the program is shutting down.
  co_return !link_.hub().IsShutDown();
}

QString ManualCalibration::gainCaption() const {
  return state_.inProgress() ? QStringLiteral("Next Cal Step")
                             : QStringLiteral("Start Calibration");
}

QCoro::Task<bool> ManualCalibration::GainButton() {
  const auto op = scope_.Enter();
  auto turn = link_.TakeExchangeTurn();
  if (!turn) co_return false;
  // First press: opens the port if needed, sends the KST frame and starts at step 0.
  if (!state_.inProgress()) {
    if (const bool open = co_await EnsureOpen(); !open) co_return false;
    Send(Byte(sender_.CommandByte()));
    co_await link_.Dly(40);
    Send("CAL");
    co_await link_.Dly(18);
    Send("KST");
    state_.SetInProgress(true);
    state_.SetStep(0);
    emit GainCaptionChanged(gainCaption());
    co_return true;
  }
  // Each later press advances the step and clears the old acknowledgement before N goes out, so a
  // "33" report belongs to the new step; the third press reaches kLastStep, ends the run and
  // restores the Start Calibration caption.
  state_.SetStep(state_.step() + 1);
  state_.ClearStepAcknowledge();
  Send("N");
  if (state_.step() >= kLastStep) {
    state_.SetInProgress(false);
    emit GainCaptionChanged(gainCaption());
  }
  co_return true;
}

QCoro::Task<bool> ManualCalibration::WriteProductionConstant(QString text) {
  const auto op = scope_.Enter();
  // Parsed before the turn is taken, so a bad value never occupies the link.
  const std::optional<quint8> value = protocol::ParseCellByte(text);
  if (!value) {
    co_await prompter_.Message(QStringLiteral("Improper Value"));
    co_return false;
  }
  auto turn = link_.TakeExchangeTurn();
  if (!turn) co_return false;
  // The byte the unit answered to the last discovery, else the stored one.
  const quint8 cb =
      sender_.DetectedCommandByte() != 0 ? sender_.DetectedCommandByte() : sender_.CommandByte();
  Send(Byte(cb));
  co_await link_.Dly(140);
  // The cell number and its value go between the two WRI pieces, one byte each.
  const QByteArray pieces[] = {"CAL", "MEM", "WRI", Byte(kProductionCell), Byte(*value), "WRI"};
  for (const QByteArray& piece : pieces) {
    // Checked before each piece, so a closing program stops the frame part-way.
    if (link_.hub().IsShutDown()) co_return false;
    Send(piece);
    co_await link_.Dly(40);
  }
  co_return !link_.hub().IsShutDown();
}

}  // namespace kym::calibration
