/*
 * Runs the serial-number write and the two counter steps for one DeviceLink. ProgramSerialNumber
 * checks the link, takes the exchange turn, consumes the next counter value through SerialCounter,
 * records the plan and log, then sends a fixed sequence of pieces with pauses. The counter steps
 * ask first and re-read the counter before saving. Each operation holds scope_ for its whole run.
 */
#include "production/serial_programmer.h"

#include "protocol/command_sender.h"

namespace kym::production {
namespace {

QByteArray Byte(int b) { return QByteArray(1, char(quint8(b))); }

}  // namespace

SerialProgrammer::SerialProgrammer(DeviceLink& link, Prompter& prompter, SettingsStore& settings,
                                   QObject* parent)
    : QObject(parent), link_(link), prompter_(prompter), settings_(settings), counter_(settings) {}

quint8 SerialProgrammer::CommandByte() const {
  // A negative value means no byte was set for this run, so the sender's byte from the settings is
  // used.
  if (command_byte_ >= 0) return quint8(command_byte_);
  return protocol::CommandSender(link_, settings_).CommandByte();
}

QCoro::Task<bool> SerialProgrammer::ProgramSerialNumber() {
  const auto op = scope_.Enter();
  // The link check. A TCP client is checked as the server is: by its connection, not by
  // the serial port it does not use.
  if (link_.transport() == Transport::kSerial ? !link_.IsSerialOpen() : !link_.IsPortConnected()) {
    emit FirstTabWanted();
    const QString message = link_.transport() == Transport::kSerial
                                ? QStringLiteral(" The COM port is not opened.")
                                : QStringLiteral("Not Connected");
    co_await prompter_.Message(message);
    co_return false;
  }
  auto turn = link_.TakeExchangeTurn();
  // A busy link returns false without a message.
  if (!turn) co_return false;
  emit HourglassChanged(true);
  // Turns the hourglass off on every exit from here on, the early returns included.
  struct Restore {
    SerialProgrammer* self;
    ~Restore() { emit self->HourglassChanged(false); }
  } restore{this};
  protocol::ExchangeFlags flags(link_, false);

  const QDate today = link_.hub().clock().Now().date();
  // A negative stored counter is treated as 0.
  const int counter = qMax(0, counter_.ForToday(today));
  if (counter >= kUnitsPerDay) {
    co_await prompter_.Message(QString::fromLatin1(kAllUsedMessage));
    co_return false;
  }
  // Saved before anything is sent, so the number counts as used even if the writing is cut short.
  counter_.Save(counter + 1);
  emit CounterChanged(counter + 1);
  plan_ = PlanSerial(today, counter + 1);
  log_.Set(ProgramLog(plan_));

  // Written blind: the unit stays in its memory mode between the three cell writes.
  struct Piece {
    QByteArray bytes;
    int pause_ms;
  };
  // The command byte and CAL once, then for each cell MEM, WRI, the cell address, its value, WRI.
  const Piece pieces[] = {
      {Byte(CommandByte()), 40},  {"CAL", 20}, {"MEM", 20}, {"WRI", 20}, {Byte(21), 20},
      {Byte(plan_.low), 20},      {"WRI", 20}, {"MEM", 20}, {"WRI", 20}, {Byte(22), 20},
      {Byte(plan_.high), 20},     {"WRI", 20}, {"MEM", 20}, {"WRI", 20}, {Byte(23), 22},
      {Byte(plan_.identity), 18}, {"WRI", 20},
  };
  for (const Piece& piece : pieces) {
    // Checked before each piece, so a shutdown stops mid-sequence with the counter already
    // advanced.
    if (link_.hub().IsShutDown()) co_return false;
    link_.SendByte(piece.bytes);
    co_await link_.Dly(piece.pause_ms);
  }
  co_await link_.Dly(2000);
  if (link_.hub().IsShutDown()) co_return false;
  co_await prompter_.Message(
      QStringLiteral("Wait for Yellow LED to go out then cycle the power to test SN"));
  co_return true;
}

QCoro::Task<bool> SerialProgrammer::BackUpCounter() { return StepCounter(-1); }

QCoro::Task<bool> SerialProgrammer::AdvanceCounter() { return StepCounter(+1); }

QCoro::Task<bool> SerialProgrammer::StepCounter(int delta) {
  const auto op = scope_.Enter();
  const int value = counter_.Value() + delta;
  // Checked before asking, so an out-of-range step never shows the question: a counter at 64
  // cannot advance to 65.
  if (value < 0 || value > kUnitsPerDay) {
    co_await prompter_.Message(
        QStringLiteral("The unit counter stays between 0 and %1.").arg(kUnitsPerDay));
    co_return false;
  }
  const bool ok = co_await prompter_.AskOkCancel(QString::fromLatin1(kCounterQuestion));
  if (!ok) co_return false;
  // The value may have moved while the question was open.
  const int now = qBound(0, counter_.Value() + delta, kUnitsPerDay);
  counter_.Save(now);
  emit CounterChanged(now);
  co_return true;
}

}  // namespace kym::production
