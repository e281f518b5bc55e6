/*
 * Writes protocol frames on a DeviceLink. Free helpers build the command-byte menu and the channel
 * list, and CommandSender runs catalogue scripts step by step. It pauses with Dly between pieces
 * and waits with Until, against the hub's second deadlines, for the 0xFC acknowledgement. Every
 * coroutine enters scope_ first and keeps that result until it returns. The command byte normally
 * comes from the "CMDbyte" setting; only RequestLoggerPointer prefers the byte stored in detected_
 * by DetectCommandByte. Exchanges that read replies hold ExchangeFlags and AckWait, so the link's
 * flags drop again on every way out.
 */
#include "protocol/command_sender.h"

namespace kym::protocol {
namespace {

// Copies exactly the view's size in bytes, so the text needs no terminator and keeps any embedded
// zero bytes.
QByteArray Bytes(std::string_view text) {
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Zero-pads to two digits: 7 gives "07" and 12 gives "12". rightJustified does not truncate by
// default, so 123 stays "123".
QByteArray Channel00(int channel) { return QByteArray::number(channel).rightJustified(2, '0'); }

}  // namespace

// Indexes 0..3 map to 252..255 (0xFC..0xFF), so 2 gives 254 = 0xFE. Index 4 gives 0xF9, and
// negative or larger indexes give the default.
quint8 CommandByteForMenuIndex(int index) {
  if (index >= 0 && index <= 3) return static_cast<quint8>(252 + index);
  if (index == 4) return 0xF9;
  return kDefaultCommandByte;
}

QString CommandByteText(quint8 value) {
  // Upper-cases the hex form and pads it to two digits: 249 gives "f9", then "F9", then "0xF9".
  return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(2, u'0');
}

QStringList CommandByteMenu() {
  QStringList menu;
  // The loop runs 0..4 so the list lines up with CommandByteForMenuIndex: 0xFC, 0xFD, 0xFE, 0xFF,
  // 0xF9.
  for (int i = 0; i < 5; ++i) menu << CommandByteText(CommandByteForMenuIndex(i));
  return menu;
}

QStringList ChannelTexts() {
  QStringList list;
  // Thirty-two entries, each zero-padded to the two-digit form that Channel00 sends.
  for (int n = 1; n <= 32; ++n) list << QString::number(n).rightJustified(2, u'0');
  return list;
}

CommandSender::CommandSender(DeviceLink& link, SettingsStore& settings)
    : link_(link), settings_(settings) {}

QString CommandSender::NoAnswerText(const QString& timeout_text) const {
  // A lost link reports its own reason; otherwise the caller's timeout text is shown.
  return link_.lost() ? link_.lostText() : timeout_text;
}

quint8 CommandSender::CommandByte() const {
  // The setting is read on every call, so a change made with SetCommandByte applies from the next
  // frame.
  const int value = settings_.GetInt(u"CMDbyte");
  // Only the five bytes of the menu open a frame; anything else stored reads as the default.
  switch (value) {
    case 0xF9:
    case 0xFC:
    case 0xFD:
    case 0xFE:
    case 0xFF:
      return static_cast<quint8>(value);
    default:
      return kDefaultCommandByte;
  }
}

// Any byte is stored as written; filtering to the five menu bytes happens only when CommandByte
// reads it back.
void CommandSender::SetCommandByte(quint8 value) { settings_.Set(u"CMDbyte", int(value)); }

// Sends "^^^", then "SYS", with 100 ms after each piece, so the step that follows starts 100 ms
// after "SYS".
QCoro::Task<> CommandSender::EnterSYS() {
  const auto op = scope_.Enter();
  link_.SendByte("^^^");
  co_await link_.Dly(100);
  link_.SendByte("SYS");
  co_await link_.Dly(100);
}

// No pause after the channel piece, so the caller's next write follows "Cnn" directly.
QCoro::Task<> CommandSender::ChanCmd(int channel) {
  const auto op = scope_.Enter();
  link_.SendByte("^^^");
  co_await link_.Dly(40);
  link_.SendByte("C" + Channel00(channel));
}

// A 20 ms gap inside the prefix and 80 ms after "RQS", 100 ms in all.
QCoro::Task<> CommandSender::RequestPrefix() {
  const auto op = scope_.Enter();
  link_.SendByte("^^^");
  co_await link_.Dly(20);
  link_.SendByte("RQS");
  co_await link_.Dly(80);
}

QCoro::Task<> CommandSender::CommandBytePrefix(int pause_ms) {
  const auto op = scope_.Enter();
  // Uses the configured byte, never detected_.
  link_.SendByte(QByteArray(1, static_cast<char>(CommandByte())));
  co_await link_.Dly(pause_ms);
}

// Clears the buffer before writing so that a 0xFC left over from an earlier exchange cannot count.
// The lambda holds a pointer to the link because link_ is a reference member. Returns false when
// the deadline passes without an acknowledgement.
QCoro::Task<bool> CommandSender::AcknowledgedPiece(QByteArray piece, int seconds) {
  const auto op = scope_.Enter();
  AckWait ack_wait(link_);
  link_.ClearReplyBuffer();
  link_.SendByte(piece);
  DeviceLink* link = &link_;
  const std::function<bool()> has_ack = [link] {
    return link->replyBuffer().contains(static_cast<char>(kAcknowledge));
  };
  const bool acknowledged = co_await link_.Until(has_ack, hub().DeadlineSecond(seconds));
  co_return acknowledged;
}

// With ack_seconds of zero or less, the piece is written once and true is returned without
// waiting. Otherwise it makes up to retries + 1 attempts (retries = 2 gives three tries) and stops
// early when the hub shuts down or the port disconnects.
QCoro::Task<bool> CommandSender::SendPiece(QByteArray piece, int ack_seconds, int retries) {
  const auto op = scope_.Enter();
  if (ack_seconds <= 0) {
    link_.SendByte(piece);
    co_return true;
  }
  for (int attempt = 0; attempt <= retries; ++attempt) {
    const bool acknowledged = co_await AcknowledgedPiece(piece, ack_seconds);
    if (acknowledged) co_return true;
    if (hub().IsShutDown() || !link_.IsPortConnected()) co_return false;
  }
  co_return false;
}

// Steps run in order. Shutdown and a lost link are checked before each step, and the first failed
// SendPiece ends the script with false.
QCoro::Task<bool> CommandSender::Run(const Script& script, Arguments args) {
  const auto op = scope_.Enter();
  for (const Step& step : script) {
    // Stopping here means the switch's own kEnd case is never reached.
    if (step.op == Op::kEnd) break;
    if (hub().IsShutDown() || link_.lost()) co_return false;
    bool ok = true;
    switch (step.op) {
      case Op::kEnd:
        break;
      case Op::kSend:
        // Only kCommandByte passes a retry count; plain pieces and value pieces get one attempt.
        ok = co_await SendPiece(Bytes(step.text), step.ack_seconds, 0);
        break;
      case Op::kValue:
        ok = co_await SendPiece(Bytes(step.text) + args.value + Bytes(step.suffix),
                                step.ack_seconds, 0);
        break;
      case Op::kValue2:
        ok = co_await SendPiece(Bytes(step.text) + args.value2 + Bytes(step.suffix),
                                step.ack_seconds, 0);
        break;
      case Op::kValueChars:
        // One byte per write, with a hub Yield between characters but not before the first.
        for (qsizetype i = 0; i < args.value.size(); ++i) {
          if (i > 0) co_await hub().Yield();
          link_.SendByte(args.value.mid(i, 1));
        }
        break;
      case Op::kPause:
        co_await link_.Dly(step.n);
        break;
      case Op::kYield:
        co_await hub().Yield();
        break;
      case Op::kClearReply:
        link_.ClearReplyBuffer();
        break;
      case Op::kEnterSys:
        co_await EnterSYS();
        break;
      case Op::kChanCmd:
        co_await ChanCmd(args.channel);
        break;
      case Op::kChannel:
        // Unlike kChanCmd, this writes "Cnn" with no "^^^" lead-in and no pause.
        link_.SendByte("C" + Channel00(args.channel));
        break;
      case Op::kRequestPrefix:
        co_await RequestPrefix();
        break;
      case Op::kCommandByte:
        // step.n doubles as the retry count for the command byte.
        ok = co_await SendPiece(QByteArray(1, static_cast<char>(CommandByte())), step.ack_seconds,
                                step.n);
        break;
      case Op::kByte:
        ok = co_await SendPiece(QByteArray(1, static_cast<char>(step.n)), step.ack_seconds, 0);
        break;
      case Op::kArgByte:
        ok = co_await SendPiece(args.bytes.mid(step.n, 1), step.ack_seconds, 0);
        break;
    }
    if (!ok) co_return false;
  }
  // Also false when shutdown or link loss happened during the last step.
  co_return !hub().IsShutDown() && !link_.lost();
}

QCoro::Task<bool> CommandSender::Run(std::string_view id, Arguments args) {
  const auto op = scope_.Enter();
  const CatalogueEntry* entry = FindCommand(id);
  // Debug builds stop on an unknown id; release builds return false without writing anything.
  Q_ASSERT_X(entry, "CommandSender::Run", "command not in the catalogue");
  if (!entry) co_return false;
  const bool ok = co_await Run(entry->script, std::move(args));
  co_return ok;
}

// Ends as soon as anything arrives. A reply without 0xFC fails at once instead of waiting out the
// 3 s.
QCoro::Task<bool> CommandSender::WaitAck() {
  const auto op = scope_.Enter();
  AckWait ack_wait(link_);
  DeviceLink* link = &link_;
  const std::function<bool()> answered = [link] { return !link->replyBuffer().isEmpty(); };
  const bool arrived = co_await link_.Until(answered, hub().DeadlineSecond(3));
  if (!arrived) co_return false;
  co_return link_.replyBuffer().contains(static_cast<char>(kAcknowledge));
}

// Tries 252..255 only, so 0xF9 is never tested, and only the first reply byte is compared with
// 0xFC. detected_ is written even when the result is 0, so after a failed discovery
// RequestLoggerPointer falls back to the setting.
QCoro::Task<quint8> CommandSender::DetectCommandByte(TextModel& progress) {
  const auto op = scope_.Enter();
  ExchangeFlags flags(link_, false);
  quint8 found = 0;
  DeviceLink* link = &link_;
  AckWait ack_wait(link_);
  const std::function<bool()> answered = [link] { return !link->replyBuffer().isEmpty(); };
  for (int v = 252; v <= 255; ++v) {
    // The label's second digit is 'C' plus the offset: v = 254 gives 'C' + 2 = 'E', so the text
    // reads "FE".
    progress.Set(QStringLiteral("Testing for command byte F") + QChar(u'C' + (v - 252)));
    link_.ClearReplyBuffer();
    link_.SendByte(QByteArray(1, static_cast<char>(v)));
    const bool arrived = co_await link_.Until(answered, hub().DeadlineSecond(2));
    if (hub().IsShutDown() || !link_.IsPortConnected()) break;
    if (arrived && static_cast<quint8>(link_.replyBuffer().at(0)) == kAcknowledge) {
      found = static_cast<quint8>(v);
      break;
    }
  }
  progress.Clear();
  detected_ = found;
  co_return found;
}

QCoro::Task<> CommandSender::RequestLoggerPointer() {
  const auto op = scope_.Enter();
  // The byte discovery found; until discovery ran, the one in the settings.
  const quint8 byte = detected_ != 0 ? detected_ : CommandByte();
  // Then "RQS" after 80 ms, "RLP" after 20 ms more, and 200 ms of settling.
  link_.SendByte(QByteArray(1, static_cast<char>(byte)));
  co_await link_.Dly(80);
  link_.SendByte("RQS");
  co_await link_.Dly(20);
  link_.SendByte("RLP");
  co_await link_.Dly(200);
}

// Sends three "+" pieces 10 ms apart after clearing the buffer. The answer is read from the buffer
// after the wait, so a disconnect or stop gives false unless "OK" had already arrived. An empty
// stop function never ends the wait.
QCoro::Task<bool> CommandSender::EnterATMode(std::function<bool()> stop) {
  const auto op = scope_.Enter();
  ExchangeFlags flags(link_, false);
  link_.ClearReplyBuffer();
  for (int i = 0; i < 3; ++i) {
    link_.SendByte("+");
    co_await link_.Dly(10);
  }
  DeviceLink* link = &link_;
  const std::function<bool()> answered_or_over = [link, stop] {
    if (link->replyBuffer().contains("OK")) return true;
    if (!link->IsPortConnected()) return true;
    return stop && stop();
  };
  co_await hub().Until(answered_or_over, hub().DeadlineSecond(4));
  co_return link_.replyBuffer().contains("OK");
}

// Runs the catalogue entry "RQS PKS", waits up to 3 s for two bytes, then 20 ms for the rest. A
// reply such as "128\r" gives "128". A reply that starts with a non-digit gives an empty array
// rather than nullopt.
QCoro::Task<std::optional<QByteArray>> CommandSender::ReadChunkSize() {
  const auto op = scope_.Enter();
  ExchangeFlags flags(link_, false);
  link_.ClearReplyBuffer();
  co_await Run("RQS PKS");
  DeviceLink* link = &link_;
  const std::function<bool()> two = [link] { return link->replyBuffer().size() >= 2; };
  const bool arrived = co_await link_.Until(two, hub().DeadlineSecond(3));
  if (!arrived) co_return std::nullopt;
  co_await link_.Dly(20);
  const QByteArray& reply = link_.replyBuffer();
  qsizetype digits = 0;
  while (digits < reply.size() && reply[digits] >= '0' && reply[digits] <= '9') ++digits;
  co_return reply.left(digits);
}

}  // namespace kym::protocol
