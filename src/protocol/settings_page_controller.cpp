#include "protocol/settings_page_controller.h"

#include <QRegularExpression>
#include <cmath>

namespace kym::protocol {
namespace {

const QString kTypeRange = QStringLiteral("Error... Value must be between 1 and 255");
const QString kRangeRange = QStringLiteral("Error... Value must be between 1 and 9");
const QString kImproperInterval = QStringLiteral("Improper interval. Must be between 0 and 255");
const QString kImproperKey = QStringLiteral("Improper Key number. Must be from 2 to 8");
const QString kKeyTooLong = QStringLiteral("Key value too long. Must not exceed 31 characters");
const QString kTimeOut = QStringLiteral("Time out error!");
const QString kNotNumeric = QStringLiteral("Must be a numeric value");
const QString kWebServiceUrl = QStringLiteral("/index.php/lmdEngine/kestrova");
constexpr int kMaxKeyLength = 31;

// A plain decimal number, as a person would type one: sign, digits, a decimal part.
std::optional<double> Numeric(const QString& text) {
  static const QRegularExpression kNumber(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)$"));
  const QString t = text.trimmed();
  if (!kNumber.match(t).hasMatch()) return std::nullopt;
  return t.toDouble();
}

// Shows the hourglass for as long as it lives.
class Hourglass {
 public:
  explicit Hourglass(SettingsPageController* page) : page_(page) {
    emit page_->HourglassChanged(true);
  }
  ~Hourglass() { emit page_->HourglassChanged(false); }
  Hourglass(const Hourglass&) = delete;
  Hourglass& operator=(const Hourglass&) = delete;

 private:
  SettingsPageController* page_;
};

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
  for (const BoxRow& row : Boxes())
    boxes_[static_cast<int>(row.box)] = QString::fromLatin1(row.initial.data(), row.initial.size());
}

void SettingsPageController::SetBox(Box b, const QString& text) {
  if (b == Box::kNone || box(b) == text) return;
  boxes_[static_cast<int>(b)] = text;
  emit BoxChanged(b);
}

void SettingsPageController::SetChannel(int channel) {
  channel_ = qBound(1, channel, 32);
  emit ChoicesChanged();
}
void SettingsPageController::SetPacketFormat(int index) {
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
  posting_mode_ = qBound(0, mode, 2);
  emit ChoicesChanged();
}

QCoro::Task<> SettingsPageController::LeaveBox(Box b) {
  const auto op = scope_.Enter();
  const double v = Val(b);
  if (b == Box::kCtType || b == Box::kPtType) {
    if (v >= 1 && v <= 255) {
      SetBox(b, QString::fromLatin1(Formatted(v, 3)));
    } else {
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
  const bool ok = co_await Press(ButtonByIndex(index));
  co_return ok;
}

QCoro::Task<bool> SettingsPageController::Press(const ButtonRow* row) {
  const auto op = scope_.Enter();
  if (!row) co_return false;
  auto turn = link_.TakeExchangeTurn();
  if (!turn) co_return false;
  const bool ok = co_await Run(row);
  co_return ok;
}

QCoro::Task<bool> SettingsPageController::Pause(int ms) {
  const auto op = scope_.Enter();
  co_await link_.hub().Yield();
  co_await link_.Dly(ms);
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
      ok = co_await RunLmd(row);
      break;
  }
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
      args.value = row->value == Value::kPtType ? Formatted(v, 3) : Text(row->box);
      break;
    case Value::kCtRange:
    case Value::kPtRange:
      if (v < 1 || v > 9) {
        SetBox(row->box, QStringLiteral("4"));
        co_await prompter_.Message(kRangeRange);
        co_return false;
      }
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
  const std::optional<double> v = Numeric(box(b));
  if (!v) co_await prompter_.Message(kNotNumeric);
  co_return v;
}

QCoro::Task<bool> SettingsPageController::RunKey(const ButtonRow* row) {
  const auto op = scope_.Enter();
  const std::optional<double> key_number = co_await NumberIn(Box::kKeyNumber);
  if (!key_number) co_return false;
  const double key = *key_number;
  if (key < 2 || key > 8) {
    co_await prompter_.Message(kImproperKey);
    co_return false;
  }
  Arguments args;
  args.value = Formatted(key, 1);
  if (read_selected_) {
    const bool ok = co_await sender_.Run(row->read_command, args);
    co_return ok;
  }
  if (box(Box::kUrlText).size() > kMaxKeyLength) {
    co_await prompter_.Message(kKeyTooLong);
    co_return false;
  }
  args.value2 = Text(Box::kUrlText);
  const bool ok = co_await sender_.Run(row->command, args);
  SetReadSelected(true);
  co_return ok;
}

QCoro::Task<bool> SettingsPageController::ReadSettings() {
  const auto op = scope_.Enter();
  ExchangeFlags flags(link_, false);
  saved_reply_.clear();
  WaitHub& hub = link_.hub();
  DeviceLink* link = &link_;
  const bool sent = co_await sender_.Run("RQS ALL");
  if (!sent) co_return false;
  co_await hub.Yield();
  const std::function<bool()> has_line_end = [link] {
    return link->replyBuffer().contains("\r\n");
  };
  const bool first = co_await link_.Until(has_line_end, hub.DeadlineSecond(5));
  if (!first) {
    if (!hub.IsShutDown()) co_await prompter_.Message(sender_.NoAnswerText(kTimeOut));
    co_return false;
  }
  QByteArray& buffer = link_.replyBuffer();
  buffer.remove(0, buffer.indexOf("\r\n") + 2);
  const bool second = co_await link_.Until(has_line_end, hub.DeadlineSecond(5));
  if (!second) {
    if (!hub.IsShutDown()) co_await prompter_.Message(sender_.NoAnswerText(kTimeOut));
    co_return false;
  }
  saved_reply_ = link_.replyBuffer();
  // Only the record's own line is decoded: whatever came after its CR LF is no field.
  read_back_ = SettingsRecord::Decode(saved_reply_.left(saved_reply_.indexOf("\r\n")));
  settings_window_.Clear();
  settings_window_.Set(read_back_->DisplayText());
  co_return true;
}

QCoro::Task<bool> SettingsPageController::SetTime() {
  const auto op = scope_.Enter();
  const QString now = link_.hub().clock().Now().toString(QStringLiteral("yy,MM,dd,HH,mm,ss"));
  SetBox(Box::kDateTime, now);
  Arguments args;
  args.value = now.toLatin1();
  const bool ok = co_await sender_.Run("SYS DTM", args);
  co_return ok;
}

QCoro::Task<bool> SettingsPageController::ReadChunk() {
  const auto op = scope_.Enter();
  const std::optional<QByteArray> size = co_await sender_.ReadChunkSize();
  if (!size) co_return false;
  if (!size->isEmpty()) SetBox(Box::kChunkSize, QString::fromLatin1(*size));
  co_return true;
}

QCoro::Task<bool> SettingsPageController::Preset(QString interval) {
  const auto op = scope_.Enter();
  const QString host = settings_.Get(u"WebServiceHost").trimmed();
  if (host.isEmpty()) {
    co_await prompter_.Message(
        QStringLiteral("No web service host is set: the preset needs the setting "
                       "\"WebServiceHost\". Nothing was sent."));
    co_return false;
  }
  struct UrlStep {
    QString text;
    int index;
  };
  auto press = [this](int index, int pause) -> QCoro::Task<bool> {
    co_await Run(ButtonByIndex(index));
    const bool go_on = co_await Pause(pause);
    co_return go_on;
  };
  for (const int index : {23, 30, 31, 34, 35, 9}) {
    const bool go_on = co_await press(index, 200);
    if (!go_on) co_return false;
  }
  link_.SendByte(QByteArray());  // the handler's empty final piece
  const bool go_on_1 = co_await Pause(200);
  if (!go_on_1) co_return false;
  const UrlStep url_steps[] = {{kWebServiceUrl, 15},
                               {host, 14},
                               {QStringLiteral("NODE"), 26},
                               {QStringLiteral("KEYorTOKEN"), 16}};
  for (const UrlStep& step : url_steps) {
    SetBox(Box::kUrlText, step.text);
    SetReadSelected(false);
    const bool go_on = co_await press(step.index, 1500);
    if (!go_on) co_return false;
  }
  SetPacketFormat(0);
  const bool go_on_2 = co_await press(13, 800);
  if (!go_on_2) co_return false;
  SetBox(Box::kPacketInterval, interval);
  const bool go_on_3 = co_await press(20, 200);
  if (!go_on_3) co_return false;
  for (const char16_t* caption : {u"Set Time", u"BFF 2045", u"PKI 200"}) {
    co_await Run(ButtonByCaption(caption));
    const bool go_on = co_await Pause(200);
    if (!go_on) co_return false;
  }
  co_await sender_.Run("SYS PKS600");
  const bool go_on_5 = co_await Pause(200);
  if (!go_on_5) co_return false;
  const bool go_on_6 = co_await press(18, 200);
  if (!go_on_6) co_return false;
  co_await prompter_.Message(
      QStringLiteral("Select hardware options and click the \"Set\" button."));
  co_return true;
}

QCoro::Task<bool> SettingsPageController::RunLmd(const ButtonRow* row) {
  const auto op = scope_.Enter();
  Arguments args;
  switch (row->action) {
    case Action::kLmdCt: {
      const std::optional<double> type_number = co_await NumberIn(Box::kLmdCtType);
      if (!type_number) co_return false;
      const std::optional<double> range_number = co_await NumberIn(Box::kLmdCtRange);
      if (!range_number) co_return false;
      const double type = *type_number;
      const double range = *range_number;
      if (type < 1 || type > 255) {
        co_await prompter_.Message(QStringLiteral("Invalid CT type value."));
        co_return false;
      }
      if (range < 1 || range > 8) {
        co_await prompter_.Message(QStringLiteral("Invalid CT Range value."));
        co_return false;
      }
      args.bytes.append(char(std::llround(type)));
      args.bytes.append(char(std::llround(range)));
      break;
    }
    case Action::kLmdOption:
      args.bytes.append('\0');
      break;
    case Action::kLmdInterval: {
      const std::optional<double> v = Numeric(box(Box::kLmdInterval));
      if (!v) {
        co_await prompter_.Message(QStringLiteral("Value is not numeric"));
        co_return false;
      }
      // Two bytes hold 0..65535; a larger value has no high byte to go in.
      const long long n = std::llround(*v);
      if (n < 0 || n > 65535) {
        co_await prompter_.Message(QStringLiteral("Value must be from 0 to 65535"));
        co_return false;
      }
      args.bytes.append(char(n % 256));
      args.bytes.append(char(n / 256));
      break;
    }
    case Action::kLmdThreshold: {
      const std::optional<double> threshold = co_await NumberIn(Box::kThreshold);
      if (!threshold) co_return false;
      const long long n = std::llround(*threshold);
      if (n < 0 || n > 255) {
        co_await prompter_.Message(QStringLiteral("Value must be from 0 to 255"));
        co_return false;
      }
      args.bytes.append(char(n));
      break;
    }
    default:
      break;
  }
  Hourglass hourglass(this);
  ExchangeFlags flags(link_, true);
  const bool ok = co_await sender_.Run(row->command, args);
  co_return ok;
}

QCoro::Task<bool> SettingsPageController::RunPosting(const ButtonRow* row) {
  const auto op = scope_.Enter();
  const double interval = Val(Box::kPacketInterval);
  QString question;
  int minimum = 0;
  if (posting_mode_ == 1 && interval < 10) {
    minimum = 10;
    question = QStringLiteral(
        "Your packet send interval must be no less than 10 seconds or greater when using this "
        "mode.\r\nWould you like to increase it now?");
  } else if (posting_mode_ == 2 && interval < 2) {
    minimum = 2;
    question = QStringLiteral(
        "Your packet send interval must be no less than 2 seconds using this mode.\r\nWould you "
        "like to increase it now?");
  }
  Hourglass hourglass(this);
  ExchangeFlags flags(link_, true);
  if (minimum > 0) {
    const bool yes = co_await prompter_.AskYesNo(question);
    if (yes) {
      SetBox(Box::kPacketInterval, QString::number(minimum));
      if (settings_.Get(u"WebServiceHost").trimmed().isEmpty()) {
        // The preset cannot run (it says why); the interval agreed to still goes out.
        co_await Preset(QString::number(qMax(5, minimum)));
        const bool written = co_await Run(ButtonByIndex(20));
        if (!written) co_return false;
      } else {
        // The preset writes its own interval; it must not undercut the one just agreed to.
        co_await Preset(QString::number(qMax(5, minimum)));
      }
    }
  }
  Arguments args;
  args.bytes.append(char(posting_mode_));
  const bool ok = co_await sender_.Run(row->command, args);
  co_return ok;
}

QCoro::Task<bool> SettingsPageController::RunMute(const ButtonRow* row) {
  const auto op = scope_.Enter();
  const QString minutes_text = box(Box::kMuteTime).trimmed();
  const std::optional<double> minutes = Numeric(minutes_text);
  if (!minutes || *minutes < 0) {
    co_await prompter_.Message(QStringLiteral("Must be numeric mute time value"));
    co_return false;
  }
  if (*minutes > 255) {
    co_await prompter_.Message(QStringLiteral("The value ") + minutes_text +
                               QStringLiteral(" is too high.)"));
    co_return false;
  }
  const std::optional<double> serial = Numeric(box(Box::kSerialNumber).trimmed().right(5));
  if (!serial || *serial < 0 || *serial > 65535) {
    co_await prompter_.Message(QStringLiteral("Serial number must be from 0 to 65535"));
    co_return false;
  }
  const int number = int(std::llround(*serial));
  Arguments args;
  args.bytes.append(char(std::llround(*minutes)));
  args.bytes.append(char(packet_serial_low_.value_or(quint8(number & 0xFF))));
  args.bytes.append(char(number >> 8));
  Hourglass hourglass(this);
  ExchangeFlags flags(link_, true);
  const bool ok = co_await sender_.Run(row->command, args);
  if (!ok && !link_.hub().IsShutDown())
    co_await prompter_.Message(sender_.NoAnswerText(QStringLiteral("Time Out Error")));
  co_return ok;
}

QCoro::Task<bool> SettingsPageController::RunReceive(const ButtonRow* row) {
  const auto op = scope_.Enter();
  Hourglass hourglass(this);
  ExchangeFlags flags(link_, true);
  link_.ClearReplyBuffer();
  const bool sent = co_await sender_.Run(row->command);
  if (!sent) co_return false;
  DeviceLink* link = &link_;
  AckWait ack_wait(link_);  // the unit's answer is its acknowledgements
  const std::function<bool()> answered = [link] { return !link->replyBuffer().isEmpty(); };
  const bool arrived = co_await link_.Until(answered, link_.hub().DeadlineSecond(2));
  if (link_.hub().IsShutDown()) co_return false;
  if (!arrived) {
    co_await prompter_.Message(sender_.NoAnswerText(QStringLiteral("timeout")));
    co_return false;
  }
  QString codes;
  for (char c : link_.replyBuffer()) codes += QString::number(quint8(c)) + QStringLiteral("  ");
  co_await prompter_.Message(codes);
  co_return true;
}

QCoro::Task<bool> SettingsPageController::TogglePolarity(int channel) {
  const auto op = scope_.Enter();
  auto turn = link_.TakeExchangeTurn();
  if (!turn) co_return false;
  const bool yes = co_await prompter_.AskYesNo(
      QStringLiteral("Are you sure you want to change the polarity for CH ") +
      QString::number(channel) + QStringLiteral("?"));
  if (!yes) co_return false;
  Arguments args;
  args.value = Formatted(channel, 2);
  const bool ok = co_await sender_.Run("CHT", args);
  co_return ok;
}

}  // namespace kym::protocol
