/*
 * Holds the settings page's box texts and choices, and turns a button row into a command for the
 * monitor. A press goes from PressIndex to Press, which takes the link's exchange turn and hands
 * the row to Run. Run picks a procedure by the row's action and, only on success, waits the row's
 * pause. RunCommand does two passes: it first reads the box as a strict number where the row's
 * value kind needs one, then range-checks and formats that number into Arguments for the
 * CommandSender. Each coroutine here enters scope_ before doing anything, and the setters emit
 * ChoicesChanged or BoxChanged so views can follow.
 */
#include "protocol/settings_page_controller.h"

#include <cmath>

#include "protocol/settings_page_parts.h"

// The page's state, its buttons and the table-driven runs; the longer procedures are in
// settings_page_procedures.cpp (read-back, time, preset) and settings_page_lmd.cpp.
namespace kym::protocol {

using namespace settings_page;

namespace {

const QString kTypeRange = QStringLiteral("Error... Value must be between 1 and 255");
const QString kRangeRange = QStringLiteral("Error... Value must be between 1 and 9");
const QString kImproperInterval = QStringLiteral("Improper interval. Must be between 0 and 255");
const QString kImproperKey = QStringLiteral("Improper Key number. Must be from 2 to 8");
const QString kKeyTooLong = QStringLiteral("Key value too long. Must not exceed 31 characters");
const QString kNotNumeric = QStringLiteral("Must be a numeric value");
// Counted in QString characters before the text is converted to Latin-1. Checked only when RunKey
// writes, not when it reads.
constexpr int kMaxKeyLength = 31;

}  // namespace

double ValueOf(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  const qsizetype start = i;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) ++i;
  while (i < text.size() && text[i].isDigit() && text[i].unicode() < 128) ++i;
  if (i < text.size() && text[i] == u'.') {
    ++i;
    while (i < text.size() && text[i].isDigit() && text[i].unicode() < 128) ++i;
  }
  bool ok = false;
  const double v = text.mid(start, i - start).toDouble(&ok);
  return ok ? v : 0.0;
}

// llround rounds halves away from zero, and the magnitude is zero-padded before the sign is added.
// So 7.6 with 3 digits gives "008", -4 with 2 gives "-04", and 1234 with 3 gives "1234", because
// rightJustified does not cut.
QByteArray Formatted(double value, int digits) {
  const long long n = std::llround(value);
  QByteArray text = QByteArray::number(std::llabs(n)).rightJustified(digits, '0');
  return n < 0 ? "-" + text : text;
}

SettingsPageController::SettingsPageController(DeviceLink& link, Prompter& prompter,
                                               SettingsStore& settings, QObject* parent)
    : QObject(parent),
      link_(link),
      prompter_(prompter),
      settings_(settings),
      sender_(link, settings) {
  // Boxes are indexed by the Box enum's value; a box the Boxes() table does not list keeps an
  // empty string.
  for (const BoxRow& row : Boxes())
    boxes_[static_cast<int>(row.box)] = QString::fromLatin1(row.initial.data(), row.initial.size());
}

void SettingsPageController::SetBox(Box b, const QString& text) {
  // kNone is ignored, and equal text emits nothing, so BoxChanged fires only on a real change. The
  // setters below emit ChoicesChanged even when the value does not change.
  if (b == Box::kNone || box(b) == text) return;
  boxes_[static_cast<int>(b)] = text;
  emit BoxChanged(b);
}

void SettingsPageController::SetChannel(int channel) {
  // Out-of-range channels are clamped rather than refused, so 0 becomes 1 and 40 becomes 32.
  channel_ = qBound(1, channel, 32);
  emit ChoicesChanged();
}
void SettingsPageController::SetPacketFormat(int index) {
  // Clamping keeps the index valid for PacketFormatNames(); RunCommand sends it as two digits, so
  // index 2 goes out as "02".
  packet_format_ = qBound(0, index, int(PacketFormatNames().size()) - 1);
  emit ChoicesChanged();
}
void SettingsPageController::SetReadSelected(bool read) {
  read_selected_ = read;
  emit ChoicesChanged();
}
void SettingsPageController::SetFiftyHz(bool on) {
  fifty_hz_ = on;
  emit ChoicesChanged();
}
void SettingsPageController::SetModuleOption(int index) {
  module_digit_ = qBound(0, index, int(ModuleOptionNames().size()) - 1);
  emit ChoicesChanged();
}
void SettingsPageController::SetXbeeModule(bool on) {
  xbee_digit_ = on;
  emit ChoicesChanged();
}
void SettingsPageController::SetModel(int index) {
  model_ = qBound(0, index, int(ModelNames().size()) - 1);
  emit ChoicesChanged();
}
void SettingsPageController::SetPostingMode(int mode) {
  // Only modes 1 and 2 make RunPosting ask about the packet interval.
  posting_mode_ = qBound(0, mode, 2);
  emit ChoicesChanged();
}

QCoro::Task<> SettingsPageController::LeaveBox(Box b) {
  const auto op = scope_.Enter();
  // Uses the leading-number value, so "12abc" counts as 12, unlike the strict check RunCommand
  // uses.
  const double v = Val(b);
  if (b == Box::kCtType || b == Box::kPtType) {
    if (v >= 1 && v <= 255) {
      // Normalises an in-range value, so a CT type of "7.4" becomes "007".
      SetBox(b, QString::fromLatin1(Formatted(v, 3)));
    } else {
      // The box is reset before the message is awaited, so it already shows the default while the
      // dialog is open.
      SetBox(b, QStringLiteral("001"));
      co_await prompter_.Message(kTypeRange);
    }
  } else if (b == Box::kCtRange || b == Box::kPtRange) {
    if (v >= 1 && v <= 9) {
      SetBox(b, QString::fromLatin1(Formatted(v, 1)));
    } else {
      SetBox(b, QStringLiteral("4"));
      co_await prompter_.Message(kRangeRange);
    }
  }
}

QCoro::Task<bool> SettingsPageController::PressIndex(int index) {
  const auto op = scope_.Enter();
  // ButtonByIndex may yield null; Press then returns false without taking the turn.
  const bool ok = co_await Press(ButtonByIndex(index));
  co_return ok;
}

QCoro::Task<bool> SettingsPageController::Press(const ButtonRow* row) {
  const auto op = scope_.Enter();
  if (!row) co_return false;
  // If another exchange holds the turn, the press is refused. The turn object stays alive until
  // Press returns, across the awaited Run.
  auto turn = link_.TakeExchangeTurn();
  if (!turn) co_return false;
  const bool ok = co_await Run(row);
  co_return ok;
}

QCoro::Task<bool> SettingsPageController::Pause(int ms) {
  const auto op = scope_.Enter();
  co_await link_.hub().Yield();
  co_await link_.Dly(ms);
  // False means the hub shut down during the wait; callers treat that as a signal to stop.
  co_return !link_.hub().IsShutDown();
}

QCoro::Task<bool> SettingsPageController::Run(const ButtonRow* row) {
  const auto op = scope_.Enter();
  bool ok = false;
  switch (row->action) {
    case Action::kCommand:
      ok = co_await RunCommand(row);
      break;
    case Action::kReadWrite:
      ok = co_await RunReadWrite(row);
      break;
    case Action::kKey:
      ok = co_await RunKey(row);
      break;
    case Action::kReadSettings:
      ok = co_await ReadSettings();
      break;
    case Action::kSetTime:
      ok = co_await SetTime();
      break;
    case Action::kReadChunk:
      ok = co_await ReadChunk();
      break;
    case Action::kPreset:
      ok = co_await Preset(QStringLiteral("5"));
      break;
    case Action::kFreeLine:
      // Sends the box text as is and counts as success without waiting for any answer.
      link_.SendByte(Text(row->box));
      ok = true;
      break;
    case Action::kLmdPosting:
      ok = co_await RunPosting(row);
      break;
    case Action::kLmdMute:
      ok = co_await RunMute(row);
      break;
    case Action::kLmdReceive:
      ok = co_await RunReceive(row);
      break;
    default:
      // Every action not listed above goes to RunLmd, which switches on the action again.
      ok = co_await RunLmd(row);
      break;
  }
  // A refused or unanswered button returns at once, without the pause.
  if (ok && row->pause_after > 0) ok = co_await Pause(row->pause_after);
  co_return ok;
}

QCoro::Task<bool> SettingsPageController::RunCommand(const ButtonRow* row) {
  const auto op = scope_.Enter();
  Arguments args;
  args.channel = channel_;
  double v = 0.0;
  switch (row->value) {
    case Value::kByteBoxText:
      // Goes out as typed; an empty box sends the bare command (the preset relies on it).
      if (box(row->box).isEmpty()) break;
      [[fallthrough]];
    case Value::kCtTypeAsTyped:
    case Value::kPtType:
    case Value::kCtRange:
    case Value::kPtRange:
    case Value::kPacketInterval:
    case Value::kNumber:
    case Value::kNumber00: {
      // An empty box or "3x" is no number: nothing goes out rather than a 0 or a 3.
      const std::optional<double> number = co_await NumberIn(row->box);
      if (!number) co_return false;
      v = *number;
      break;
    }
    default:
      break;
  }
  // Here a kind either adds nothing, formats the number, or uses a choice or a box's text.
  switch (row->value) {
    case Value::kNone:
    case Value::kChannel:
    case Value::kChunkSize:
      break;
    case Value::kCtTypeAsTyped:
    case Value::kPtType:
      // A value out of range never goes out, even when the box was not left first.
      if (v < 1 || v > 255) {
        SetBox(row->box, QStringLiteral("001"));
        co_await prompter_.Message(kTypeRange);
        co_return false;
      }
      // A CT type goes out exactly as typed, so "7.0" stays "7.0", while a PT type is reformatted,
      // so "7" becomes "007".
      args.value = row->value == Value::kPtType ? Formatted(v, 3) : Text(row->box);
      break;
    case Value::kCtRange:
    case Value::kPtRange:
      if (v < 1 || v > 9) {
        SetBox(row->box, QStringLiteral("4"));
        co_await prompter_.Message(kRangeRange);
        co_return false;
      }
      // A range of 3 goes out as "3" for CT and "03" for PT.
      args.value = Formatted(v, row->value == Value::kPtRange ? 2 : 1);
      break;
    case Value::kPacketFormat:
      args.value = Formatted(packet_format_, 2);
      break;
    case Value::kPacketInterval:
      // The interval is one byte in the monitor; a wider number would spill into the next
      // command.
      if (v < 0 || v > 255) {
        co_await prompter_.Message(kImproperInterval);
        co_return false;
      }
      args.value = Formatted(v, 3);
      break;
    case Value::kBoxText:
      args.value = Text(row->box);
      break;
    // Checked as a byte with the interval message, but the text is sent as typed rather than
    // reformatted.
    case Value::kByteBoxText:
      if (v < 0 || v > 255) {
        co_await prompter_.Message(kImproperInterval);
        co_return false;
      }
      args.value = Text(row->box);
      break;
    case Value::kNumber:
      args.value = Formatted(v, 1);
      break;
    case Value::kNumber00:
      args.value = Formatted(v, 2);
      break;
    case Value::kFrequency:
      args.value = fifty_hz_ ? "HZ1" : "HZ0";
      break;
    case Value::kHardware: {
      // The module digit comes first, then the XBee digit: module 2 with XBee on gives "21", which
      // the status box also shows as "HDW = 21".
      const QByteArray digits = QByteArray::number(module_digit_) + (xbee_digit_ ? "1" : "0");
      status_box_.SetText(QStringLiteral("HDW = ") + QString::fromLatin1(digits));
      args.value = digits;
      break;
    }
    case Value::kUrlText:
      args.value = Text(Box::kUrlText);
      break;
  }
  const bool ok = co_await sender_.Run(row->command, args);
  co_return ok;
}

QCoro::Task<bool> SettingsPageController::RunReadWrite(const ButtonRow* row) {
  const auto op = scope_.Enter();
  bool ok = false;
  // READ sends the read command with no value; WRITE sends the URL box text as the value.
  if (read_selected_) {
    ok = co_await sender_.Run(row->read_command);
  } else {
    Arguments args;
    args.value = Text(Box::kUrlText);
    ok = co_await sender_.Run(row->command, args);
  }
  // READ again, so that a second press cannot overwrite the monitor's text by accident.
  SetReadSelected(true);
  co_return ok;
}

QCoro::Task<std::optional<double>> SettingsPageController::NumberIn(Box b) {
  const auto op = scope_.Enter();
  // Numeric requires the whole trimmed text to be a number, so "3x" and an empty box both fail
  // here, and the message comes before the empty result.
  const std::optional<double> v = Numeric(box(b));
  if (!v) co_await prompter_.Message(kNotNumeric);
  co_return v;
}

QCoro::Task<bool> SettingsPageController::RunKey(const ButtonRow* row) {
  const auto op = scope_.Enter();
  const std::optional<double> key_number = co_await NumberIn(Box::kKeyNumber);
  if (!key_number) co_return false;
  const double key = *key_number;
  // The key number is checked before the text length, and in both modes; it goes out as one digit.
  if (key < 2 || key > 8) {
    co_await prompter_.Message(kImproperKey);
    co_return false;
  }
  Arguments args;
  args.value = Formatted(key, 1);
  // READ sends only the key number and leaves the choice unchanged.
  if (read_selected_) {
    const bool ok = co_await sender_.Run(row->read_command, args);
    co_return ok;
  }
  if (box(Box::kUrlText).size() > kMaxKeyLength) {
    co_await prompter_.Message(kKeyTooLong);
    co_return false;
  }
  // The key text travels as the second value, after the key number.
  args.value2 = Text(Box::kUrlText);
  const bool ok = co_await sender_.Run(row->command, args);
  SetReadSelected(true);
  co_return ok;
}

}  // namespace kym::protocol
