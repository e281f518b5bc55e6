/*
 * Reads and writes single device memory cells over the link, and builds the Zigbee, list-cell and
 * command-byte operations on top of them. Each link exchange first takes the link's exchange turn
 * and returns at once when it is refused. It then holds ExchangeFlags with the command-byte flag
 * and an AckWait until it returns. ReadEEprom, ReadMemByte and WriteMemByte look for 0xFC after
 * their pieces, while WriteCellBlind and SaveCommandByte only pause between pieces. Paths that
 * call Fail record a ReadError in last_error_, user messages go through prompter_, and Hourglass
 * signals the wait cursor around long operations.
 */
#include "protocol/memory_cells.h"

#include <cmath>

namespace kym::protocol {
namespace {

// The acknowledgement as a char, for QByteArray's contains and lastIndexOf.
constexpr char kAck = static_cast<char>(kAcknowledge);

// Shows the wait cursor for as long as it lives.
class Hourglass {
 public:
  // The destructor emits false on every way out of the enclosing coroutine, early co_return
  // included.
  explicit Hourglass(MemoryCells& owner) : owner_(owner) { emit owner_.HourglassChanged(true); }
  ~Hourglass() { emit owner_.HourglassChanged(false); }
  Hourglass(const Hourglass&) = delete;
  Hourglass& operator=(const Hourglass&) = delete;

 private:
  MemoryCells& owner_;
};

}  // namespace

// Accepts one to nine ASCII digits after trimming, with a value of 255 or less: " 042 " gives 42,
// while "256", "-1" and "" give nothing. Nine digits keep toInt inside int range.
std::optional<quint8> ParseCellByte(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty() || trimmed.size() > 9) return std::nullopt;
  for (QChar c : trimmed) {
    // isDigit also accepts non-ASCII digits; the unicode check rejects them.
    if (!c.isDigit() || c.unicode() > '9') return std::nullopt;
  }
  const int value = trimmed.toInt();
  if (value > 255) return std::nullopt;
  return static_cast<quint8>(value);
}

QStringList ZigbeeStatusLines(quint8 value) {
  // Only 0 and 1 get their own wording; every other value is reported as enabled.
  if (value == 0) {
    return {QStringLiteral("Zigbee byte = 0 (enabled)."),
            QStringLiteral("LMD-7720 will communicate with Zigbee module.")};
  }
  if (value == 1) {
    return {QStringLiteral("Zigbee byte = 1 (disabled). "),
            QStringLiteral("LMD-7720 will NOT communicate with Zigbee module.")};
  }
  return {QStringLiteral("Zigbee byte = (enabled)."),
          QStringLiteral("LMD-7720  will communicate with Zigbee module"),
          QStringLiteral("as long as value <> 1.")};
}

QString ZigbeeTitleSuffix(quint8 value) {
  // Only the value 1 gives the disabled suffix.
  return value == 1 ? QStringLiteral("  Zigbee Has Been Disabled !!!!")
                    : QStringLiteral("   ZigBee is Enabled");
}

MemoryCells::MemoryCells(CommandSender& sender, Prompter& prompter, SettingsStore& settings,
                         QObject* parent)
    : QObject(parent), sender_(sender), prompter_(prompter), settings_(settings) {}

// A set override_ takes priority over the setting held by the sender.
quint8 MemoryCells::CommandByte() const { return override_ ? *override_ : sender_.CommandByte(); }

// Always yields false, so callers can return its result directly. last_error_ is recorded even
// when shutdown suppresses the message.
QCoro::Task<bool> MemoryCells::Fail(ReadError error, QString message) {
  const auto op = scope_.Enter();
  last_error_ = error;
  // The tool is closing: nobody is left to read the message.
  if (sender_.hub().IsShutDown()) co_return false;
  co_await prompter_.Message(std::move(message));
  co_return false;
}

// One piece of the editor's read: cleared buffer, the piece, 4 s for an answer holding 0xFC.
QCoro::Task<bool> MemoryCells::EditorPiece(QByteArray piece) {
  const auto op = scope_.Enter();
  DeviceLink& link = sender_.link();
  link.ClearReplyBuffer();
  Send(piece);
  DeviceLink* l = &link;
  const std::function<bool()> answered = [l] { return !l->replyBuffer().isEmpty(); };
  const bool arrived = co_await link.Until(answered, link.hub().DeadlineSecond(4));
  if (!arrived) {
    const QString why = sender_.NoAnswerText(QStringLiteral("Time Out Error"));
    // A lost link and a plain timeout are told apart both in the stored error and in the shown
    // text.
    const ReadError error = link.lost() ? ReadError::kLinkLost : ReadError::kTimeOut;
    const bool failed = co_await Fail(error, why);
    co_return failed;
  }
  // A reply that arrived but lacks 0xFC fails without waiting any longer.
  if (!link.replyBuffer().contains(kAck)) {
    co_return co_await Fail(ReadError::kNoResponse, QStringLiteral("No response"));
  }
  co_return true;
}

QCoro::Task<std::optional<quint8>> MemoryCells::ReadEEprom(quint8 address) {
  const auto op = scope_.Enter();
  DeviceLink& link = sender_.link();
  // While no turn is granted, nothing is written and the busy error is left for the caller.
  auto turn = link.TakeExchangeTurn();
  if (!turn) {
    last_error_ = ReadError::kBusy;
    co_return std::nullopt;
  }
  last_error_ = ReadError::kNone;
  ExchangeFlags flags(link, true);
  AckWait ack_wait(link);  // the answers are single bytes: none may wait behind the TCP gate
  // Clearing the box first keeps a value from an earlier read from showing when this read fails.
  data_box_.Clear();
  link.ClearReplyBuffer();
  // Each of the five pieces must be acknowledged within 4 s; the first refusal ends the read.
  const QByteArray pieces[] = {Byte(CommandByte()), "CAL", "MEM", "RED", Byte(address)};
  for (const QByteArray& piece : pieces) {
    const bool ok = co_await EditorPiece(piece);
    if (!ok) co_return std::nullopt;
  }
  link.ClearReplyBuffer();
  Send("RED");
  // A fixed 480 ms, after which whatever has arrived is taken as the answer.
  co_await link.Dly(480);
  // The data byte comes just before the closing 0xFC. Looking from the end lets a cell that
  // holds 252 (0xFC itself) read back as its value instead of "err".
  const QByteArray reply = link.replyBuffer();
  // A reply of 0x2A 0xFC gives at = 1 and the value 42. A reply of 0xFC alone gives at = 0, and an
  // empty reply gives -1; both show "err".
  const qsizetype at = reply.lastIndexOf(kAck);
  if (at >= 1) {
    const auto value = static_cast<quint8>(reply.at(at - 1));
    data_box_.Set(QString::number(value));
    co_return value;
  }
  data_box_.Set(QStringLiteral("err"));
  last_error_ = ReadError::kNoData;
  co_return std::nullopt;
}

// The first wait is 22 s with the "SlowLink" setting and 6 s without. One more command byte with a
// 3 s wait follows if the port is still connected. Each later piece gets 2 s, and the value is the
// first byte answering "RED", followed by "FIN".
QCoro::Task<std::optional<quint8>> MemoryCells::ReadMemByte(quint8 address) {
  const auto op = scope_.Enter();
  DeviceLink& link = sender_.link();
  auto turn = link.TakeExchangeTurn();
  if (!turn) co_return std::nullopt;
  ExchangeFlags flags(link, true);
  AckWait ack_wait(link);  // the answers are single bytes: none may wait behind the TCP gate
  WaitHub& hub = link.hub();
  DeviceLink* l = &link;
  const std::function<bool()> has_ack = [l] { return l->replyBuffer().contains(kAck); };
  const int first_wait = settings_.GetInt(u"SlowLink") != 0 ? 22 : 6;
  const QString timeout = QStringLiteral("Timeout Error sending ");
  // Picks the error from the link state at the moment of failure and returns Fail's task for the
  // caller to await.
  const auto no_answer = [this, &link](const QString& text) {
    const ReadError error = link.lost() ? ReadError::kLinkLost : ReadError::kTimeOut;
    return Fail(error, sender_.NoAnswerText(text));
  };

  link.ClearReplyBuffer();
  Send(Byte(CommandByte()));
  bool ok = co_await link.Until(has_ack, hub.DeadlineSecond(first_wait));
  if (!ok && !hub.IsShutDown() && link.IsPortConnected()) {
    link.ClearReplyBuffer();
    Send(Byte(CommandByte()));
    ok = co_await link.Until(has_ack, hub.DeadlineSecond(3));
  }
  if (!ok) {
    co_await no_answer(timeout + QStringLiteral("command byte"));
    co_return std::nullopt;
  }
  const QByteArray pieces[] = {"CAL", "MEM", "RED", Byte(address)};
  for (const QByteArray& piece : pieces) {
    ok = co_await sender_.AcknowledgedPiece(piece, 2);
    if (!ok) {
      // The three-letter pieces are named as themselves and the address byte as "address", giving
      // for example "Timeout Error sending MEM".
      const QString name =
          piece.size() == 3 ? QString::fromLatin1(piece) : QStringLiteral("address");
      co_await no_answer(timeout + name);
      co_return std::nullopt;
    }
  }
  link.ClearReplyBuffer();
  Send("RED");
  const std::function<bool()> answered = [l] { return !l->replyBuffer().isEmpty(); };
  ok = co_await link.Until(answered, hub.DeadlineSecond(2));
  // A 5 ms pause lets the rest of the answer arrive before the first byte is taken.
  if (ok) co_await link.Dly(5);
  if (!ok || link.replyBuffer().isEmpty()) {
    co_await no_answer(timeout + QStringLiteral("RED"));
    co_return std::nullopt;
  }
  const auto value = static_cast<quint8>(link.replyBuffer().at(0));
  // The same number serves as milliseconds here: 22 or 6 ms before "FIN".
  co_await link.Dly(first_wait);
  Send("FIN");
  co_return value;
}

// already_in_cal skips the command byte and "CAL". The address and data bytes go out
// unacknowledged, 20 ms and 40 ms apart, before the closing "WRI" and a final 80 ms.
QCoro::Task<bool> MemoryCells::WriteMemByte(quint8 address, quint8 data, bool already_in_cal) {
  const auto op = scope_.Enter();
  DeviceLink& link = sender_.link();
  auto turn = link.TakeExchangeTurn();
  if (!turn) co_return false;
  ExchangeFlags flags(link, true);
  AckWait ack_wait(link);  // the answers are single bytes: none may wait behind the TCP gate
  // Clears the buffer, writes the piece and waits up to 3 s through WaitAck for a reply holding
  // 0xFC.
  auto acknowledged = [this, &link](QByteArray piece) -> QCoro::Task<bool> {
    link.ClearReplyBuffer();
    Send(piece);
    const bool ok = co_await sender_.WaitAck();
    co_return ok;
  };
  // Past the command byte nothing is awaited but the link itself: once it is gone, the
  // rest has nowhere to go.
  if (!already_in_cal) {
    bool ok = co_await acknowledged(Byte(CommandByte()));
    const bool retry = !ok && !link.hub().IsShutDown() && link.IsPortConnected();
    if (retry) ok = co_await acknowledged(Byte(CommandByte()));
    if (!ok) co_return false;
    co_await acknowledged("CAL");
    if (!link.IsPortConnected()) co_return false;
  }
  co_await acknowledged("MEM");
  if (!link.IsPortConnected()) co_return false;
  co_await acknowledged("WRI");
  if (!link.IsPortConnected()) co_return false;
  Send(Byte(address));
  co_await link.Dly(20);
  Send(Byte(data));
  co_await link.Dly(40);
  if (!link.IsPortConnected()) co_return false;
  co_await acknowledged("WRI");
  co_await link.Dly(80);
  co_return !link.hub().IsShutDown() && link.IsPortConnected();
}

QCoro::Task<std::optional<quint8>> MemoryCells::ReadButton(QString address_text) {
  const auto op = scope_.Enter();
  // An unparsable address shows a message and never touches the link.
  const auto address = ParseCellByte(address_text);
  if (!address) {
    co_await prompter_.Message(QStringLiteral("Invalid eeprom address"));
    co_return std::nullopt;
  }
  co_return co_await ReadEEprom(*address);
}

QCoro::Task<bool> MemoryCells::WriteButton(QString address_text, QString data_text) {
  const auto op = scope_.Enter();
  // Both texts are validated, address first, before anything is written.
  const auto address = ParseCellByte(address_text);
  if (!address) {
    co_await prompter_.Message(QStringLiteral("Invalid eeprom address"));
    co_return false;
  }
  const auto data = ParseCellByte(data_text);
  if (!data) {
    co_await prompter_.Message(QStringLiteral("Invalid eeprom data"));
    co_return false;
  }
  co_return co_await WriteMemByte(*address, *data);
}

// Reads no acknowledgements. first_pause follows the command byte and pause follows each of the
// six pieces, so 80 and 17 take about 80 + 6 × 17 = 182 ms. Shutdown is checked before every
// piece.
QCoro::Task<bool> MemoryCells::WriteCellBlind(quint8 address, quint8 value, int first_pause,
                                              int pause) {
  const auto op = scope_.Enter();
  DeviceLink& link = sender_.link();
  auto turn = link.TakeExchangeTurn();
  if (!turn) co_return false;
  ExchangeFlags flags(link, true);
  AckWait ack_wait(link);  // the answers are single bytes: none may wait behind the TCP gate
  Hourglass hourglass(*this);
  Send(Byte(CommandByte()));
  co_await link.Dly(first_pause);
  const QByteArray pieces[] = {"CAL", "MEM", "WRI", Byte(address), Byte(value), "WRI"};
  for (const QByteArray& piece : pieces) {
    if (link.hub().IsShutDown()) co_return false;
    Send(piece);
    co_await link.Dly(pause);
  }
  co_return !link.hub().IsShutDown();
}

QCoro::Task<bool> MemoryCells::WriteListCell(int index, QString value_text) {
  const auto op = scope_.Enter();
  bool numeric = false;
  // "12.0" parses as 12, so it passes the whole-number test below.
  const double value = value_text.trimmed().toDouble(&numeric);
  if (!numeric) {
    co_await prompter_.Message(QStringLiteral("Must be a numeric value"));
    co_return false;
  }
  // Only whole numbers that fit one byte go out; a negative or fractional value would
  // otherwise reach the cell wrapped or cut.
  if (value < 0 || value > 255 || std::floor(value) != value || index < 0 ||
      kListCellBase + index > 255) {
    co_await prompter_.Message(QStringLiteral("Value out of range."));
    co_return false;
  }
  co_return co_await WriteCellBlind(static_cast<quint8>(kListCellBase + index),
                                    static_cast<quint8>(value), 80, 17);
}

QCoro::Task<bool> MemoryCells::EnableZigbee(quint8 value) {
  const auto op = scope_.Enter();
  const bool ok = co_await WriteCellBlind(kZigbeeCell, value, 40, 17);
  // The title changes only when the write ran to its end.
  if (ok) {
    title_ = DeviceLink::BaseCaption() + ZigbeeTitleSuffix(value);
    emit TitleChanged(title_);
  }
  co_return ok;
}

// Goes through EnableZigbee, so this path uses 40/17 ms pauses and updates the title.
QCoro::Task<bool> MemoryCells::DisableZigbeeFromMenu() {
  const auto op = scope_.Enter();
  const bool yes = co_await prompter_.AskYesNo(
      QStringLiteral("This will disable serial port 2 and zigbee. Continue?"));
  if (!yes) co_return false;
  co_return co_await EnableZigbee(1);
}

// Writes the cell directly with 20/12 ms pauses and leaves the title unchanged.
QCoro::Task<bool> MemoryCells::DisableZigbeeAsked() {
  const auto op = scope_.Enter();
  const bool yes = co_await prompter_.AskYesNo(
      QStringLiteral("This will disable serial port 2 and zigbee. Continue?"));
  if (!yes) co_return false;
  co_return co_await WriteCellBlind(kZigbeeCell, 1, 20, 12);
}

QCoro::Task<bool> MemoryCells::EnableZigbeeFromPanel() {
  const auto op = scope_.Enter();
  // The same 20/12 ms write as DisableZigbeeAsked, with 0 instead of 1 and no confirmation.
  co_return co_await WriteCellBlind(kZigbeeCell, 0, 20, 12);
}

QCoro::Task<bool> MemoryCells::ReadCOM2status() {
  const auto op = scope_.Enter();
  Hourglass hourglass(*this);
  // Cleared first, so a failed read leaves the list empty.
  status_list_.Clear();
  const auto value = co_await ReadMemByte(kZigbeeCell);
  if (!value) co_return false;
  status_list_.Set(ZigbeeStatusLines(*value).join(u'\n'));
  co_return true;
}

QCoro::Task<quint8> MemoryCells::DiscoverCommandByte() {
  const auto op = scope_.Enter();
  DeviceLink& link = sender_.link();
  auto turn = link.TakeExchangeTurn();
  // A refused turn returns 0, which callers cannot tell apart from a discovery that found nothing.
  if (!turn) co_return quint8{0};
  ExchangeFlags flags(link, true);
  AckWait ack_wait(link);  // the answers are single bytes: none may wait behind the TCP gate
  Hourglass hourglass(*this);
  co_return co_await sender_.DetectCommandByte(discovery_progress_);
}

QCoro::Task<bool> MemoryCells::SaveCommandByte(quint8 current, quint8 new_byte, bool special) {
  const auto op = scope_.Enter();
  const bool yes = co_await prompter_.AskYesNo(QStringLiteral(
      "This function requires firmware version 1.030 or better. Would you like to continue?"));
  if (!yes) co_return false;
  DeviceLink& link = sender_.link();
  auto turn = link.TakeExchangeTurn();
  if (!turn) co_return false;
  ExchangeFlags flags(link, true);
  AckWait ack_wait(link);  // the answers are single bytes: none may wait behind the TCP gate
  Hourglass hourglass(*this);
  // Opens with the byte the caller names, not the configured one. No acknowledgement is read, so
  // true means only that the tool was not shutting down.
  Send(Byte(current));
  co_await link.Dly(40);
  Send("SET");
  co_await link.Dly(20);
  Send(special ? "KCB" : "KCA");
  co_await link.Dly(20);
  // A new byte below 252 goes out as 252: 0xF9 (249) is sent as 0xFC.
  Send(Byte(qMax<quint8>(new_byte, 252)));
  co_await link.Dly(20);
  co_return !link.hub().IsShutDown();
}

}  // namespace kym::protocol
