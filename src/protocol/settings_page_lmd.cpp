/*
 * Handles the buttons whose arguments are raw bytes rather than text, plus the posting mode, mute
 * time, receive and channel-polarity procedures. Each procedure checks its boxes and packs rounded
 * values into Arguments::bytes before sending through CommandSender. All except TogglePolarity
 * keep an Hourglass and ExchangeFlags alive until they return, so the hourglass clears on every
 * exit after that point. TogglePolarity takes the exchange turn itself and asks for confirmation
 * before sending.
 */
#include "protocol/settings_page_controller.h"
#include "protocol/settings_page_parts.h"

// The settings page's LMD-7720 and posting procedures: the LMD buttons, posting mode, mute,
// receive and the channel polarity.
namespace kym::protocol {

using namespace settings_page;

// Only the CT, option, interval and threshold actions add bytes; any other action is sent with no
// arguments.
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
      // The CT range limit here is 1..8, not the 1..9 of the text commands. Type 12 with range 3
      // goes out as bytes 12 and 3.
      if (range < 1 || range > 8) {
        co_await prompter_.Message(QStringLiteral("Invalid CT Range value."));
        co_return false;
      }
      args.bytes.append(char(std::llround(type)));
      args.bytes.append(char(std::llround(range)));
      break;
    }
    case Action::kLmdOption:
      // The option action sends a single zero byte.
      args.bytes.append('\0');
      break;
    case Action::kLmdInterval: {
      // Uses Numeric directly with its own message, rather than NumberIn.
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
      // The low byte goes first: 1000 is 3*256 + 232, so it goes out as bytes 232 and 3.
      args.bytes.append(char(n % 256));
      args.bytes.append(char(n / 256));
      break;
    }
    case Action::kLmdThreshold: {
      const std::optional<double> threshold = co_await NumberIn(Box::kThreshold);
      if (!threshold) co_return false;
      // Rounding happens before the check, so 255.4 goes out as 255, while 255.6 rounds to 256 and
      // is refused.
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
  // ValueOf makes an empty or non-numeric box count as 0, which falls below either minimum and
  // triggers the question.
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
  // If the user declines, or no minimum applies, the mode byte is still sent.
  if (minimum > 0) {
    const bool yes = co_await prompter_.AskYesNo(question);
    if (yes) {
      SetBox(Box::kPacketInterval, QString::number(minimum));
      if (settings_.Get(u"WebServiceHost").trimmed().isEmpty()) {
        // The preset cannot run (it says why); the interval agreed to still goes out.
        co_await Preset(QString::number(qMax(5, minimum)));
        // Button 20 is the same row the preset presses right after setting the interval box.
        const bool written = co_await Run(ButtonByIndex(20));
        if (!written) co_return false;
      } else {
        // The preset writes its own interval; it must not undercut the one just agreed to.
        co_await Preset(QString::number(qMax(5, minimum)));
      }
    }
  }
  Arguments args;
  // Whatever the preset returned, the mode byte 0, 1 or 2 goes out next.
  args.bytes.append(char(posting_mode_));
  const bool ok = co_await sender_.Run(row->command, args);
  co_return ok;
}

QCoro::Task<bool> SettingsPageController::RunMute(const ButtonRow* row) {
  const auto op = scope_.Enter();
  const QString minutes_text = box(Box::kMuteTime).trimmed();
  const std::optional<double> minutes = Numeric(minutes_text);
  // A negative time gets the same message as a non-numeric one.
  if (!minutes || *minutes < 0) {
    co_await prompter_.Message(QStringLiteral("Must be numeric mute time value"));
    co_return false;
  }
  if (*minutes > 255) {
    co_await prompter_.Message(QStringLiteral("The value ") + minutes_text +
                               QStringLiteral(" is too high.)"));
    co_return false;
  }
  // Only the last five characters of the trimmed serial box count, so "AB12345" gives 12345.
  const std::optional<double> serial = Numeric(box(Box::kSerialNumber).trimmed().right(5));
  if (!serial || *serial < 0 || *serial > 65535) {
    co_await prompter_.Message(QStringLiteral("Serial number must be from 0 to 65535"));
    co_return false;
  }
  const int number = int(std::llround(*serial));
  Arguments args;
  args.bytes.append(char(std::llround(*minutes)));
  // For 12345 (0x3039), the low byte 0x39 comes from the serial box only when no real-time packet
  // has supplied one; the high byte is always 0x30.
  args.bytes.append(char(packet_serial_low_.value_or(quint8(number & 0xFF))));
  args.bytes.append(char(number >> 8));
  Hourglass hourglass(this);
  ExchangeFlags flags(link_, true);
  const bool ok = co_await sender_.Run(row->command, args);
  // The no-answer message is skipped during shutdown, so closing the page raises no dialog.
  if (!ok && !link_.hub().IsShutDown())
    co_await prompter_.Message(sender_.NoAnswerText(QStringLiteral("Time Out Error")));
  co_return ok;
}

QCoro::Task<bool> SettingsPageController::RunReceive(const ButtonRow* row) {
  const auto op = scope_.Enter();
  Hourglass hourglass(this);
  ExchangeFlags flags(link_, true);
  // The buffer is emptied before sending, so only bytes from this exchange can satisfy the wait
  // below.
  link_.ClearReplyBuffer();
  const bool sent = co_await sender_.Run(row->command);
  if (!sent) co_return false;
  DeviceLink* link = &link_;
  AckWait ack_wait(link_);  // the unit's answer is its acknowledgements
  // The wait ends once any byte arrives, or after two seconds.
  const std::function<bool()> answered = [link] { return !link->replyBuffer().isEmpty(); };
  const bool arrived = co_await link_.Until(answered, link_.hub().DeadlineSecond(2));
  // Shutdown is checked first, so a timeout caused by closing shows no message.
  if (link_.hub().IsShutDown()) co_return false;
  if (!arrived) {
    co_await prompter_.Message(sender_.NoAnswerText(QStringLiteral("timeout")));
    co_return false;
  }
  QString codes;
  // Each byte is shown as an unsigned decimal followed by two spaces, so bytes 0x06 0x15 read "6
  // 21  ".
  for (char c : link_.replyBuffer()) codes += QString::number(quint8(c)) + QStringLiteral("  ");
  co_await prompter_.Message(codes);
  co_return true;
}

QCoro::Task<bool> SettingsPageController::TogglePolarity(int channel) {
  const auto op = scope_.Enter();
  auto turn = link_.TakeExchangeTurn();
  // The turn is taken before asking, so the question appears only when no other exchange is
  // running. The turn stays held while the dialog is open.
  if (!turn) co_return false;
  const bool yes = co_await prompter_.AskYesNo(
      QStringLiteral("Are you sure you want to change the polarity for CH ") +
      QString::number(channel) + QStringLiteral("?"));
  if (!yes) co_return false;
  Arguments args;
  // Channel 5 goes out as "CHT" with value "05".
  args.value = Formatted(channel, 2);
  const bool ok = co_await sender_.Run("CHT", args);
  co_return ok;
}

}  // namespace kym::protocol
