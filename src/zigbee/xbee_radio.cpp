/*
 * Drives the XBee radio behind the monitor's pass-through: the preset, node discovery and the
 * device test. Each public operation first builds a Busy guard, which takes the link's exchange
 * turn; if the turn is refused, the operation returns false at once. Find_OK_Response watches
 * incoming bytes through OnBytes. The other waits poll the link's reply buffer through the hub's
 * Until. TakeDiscoveryReply fills nodes_, which TestDevices later walks, so a search must come
 * before a test for the test to have anything to do.
 */
#include "zigbee/xbee_radio.h"

#include <array>

namespace kym::zigbee {

namespace {

// The preset's configuration commands, in the order they are written, and the message
// each one's missing "OK" gives.
struct ConfigCommand {
  const char* command;
  const char* error;
};
// Written in this order and each must answer "OK". The BD change is part of this run, and the port
// is reopened at kRadioSpeed once the loop ends.
constexpr std::array<ConfigCommand, 5> kConfigCommands{{
    {"ATNIE3", "Error sending ATNIE3 command"},
    {"ATID345", "Error sending ATID345 command"},
    {"ATbd4", "Error sending ATbd4 command"},
    {"ATwr", "Error sending ATWR command"},
    {"ATcn", "Error sending ATCN command"},
}};

// Matched against VersionOf's leading decimal digits, so a reply of "2264\r" is accepted and one
// with no leading digits (-1) never is.
constexpr std::array<int, 2> kAcceptedVersions{2264, 2270};

// The discovery runs about 13 s on the radio; the person sees it move meanwhile.
struct ProgressStep {
  int pause_ms;
  const char* text;  // nullptr: only the pause
};
// The pauses add up to 100+800+4400+1400+2400+1400+2400 = 12900 ms, about 13 s. Each text appears
// after its own pause.
constexpr std::array<ProgressStep, 7> kDiscoveryProgress{{
    {100, nullptr},
    {800, "Wait ..<"},
    {4400, "Wait .....>"},
    {1400, "Wait ........<"},
    {2400, "Wait ...........>"},
    {1400, "Wait ..............<"},
    {2400, "Wait .................>"},
}};

// The report names each byte by "F" plus the letter at command_byte - 0xFC in "CDEF", so 0xFE is
// reported as "FE".
constexpr std::array<quint8, 4> kTestCommandBytes{0xFC, 0xFD, 0xFE, 0xFF};

QString Shown(const QByteArray& reply) { return QString::fromLatin1(reply.trimmed()); }

// The leading decimal digits of the radio's answer; -1 when there are none.
int VersionOf(const QByteArray& reply) {
  const QByteArray text = reply.trimmed();
  qsizetype digits = 0;
  // At most nine digits, so toInt cannot overflow an int. For "2270 \r" the trim leaves "2270",
  // four digits, giving 2270.
  while (digits < text.size() && digits < 9 && text[digits] >= '0' && text[digits] <= '9') {
    ++digits;
  }
  return digits == 0 ? -1 : text.left(digits).toInt();
}

}  // namespace

// Holds the link's exchange turn and marks the radio busy for as long as it lives; the
// reply-capture and OK-wait flags end cleared however the operation ends.
class XBeeRadio::Busy {
 public:
  // The turn is taken in the initializer. When it is refused, neither the constructor nor the
  // destructor touches the radio's state.
  explicit Busy(XBeeRadio& radio) : radio_(radio), turn_(radio.link_.TakeExchangeTurn()) {
    if (!turn_) return;
    radio_.busy_ = true;
    emit radio_.BusyChanged(true);
  }
  // Runs on every co_return of the operation that holds the guard, including the early failures,
  // so no later chunk is read as an OK wait.
  ~Busy() {
    if (!turn_) return;
    radio_.ok_wait_ = false;
    radio_.link_.SetReplyCapture(false);
    radio_.busy_ = false;
    emit radio_.BusyChanged(false);
  }
  explicit operator bool() const { return bool(turn_); }

 private:
  XBeeRadio& radio_;
  DeviceLink::ExchangeTurn turn_;
};

XBeeRadio::XBeeRadio(DeviceLink& link, protocol::CommandSender& sender, Prompter& prompter,
                     QObject* parent)
    : QObject(parent), link_(link), sender_(sender), prompter_(prompter) {
  connect(&link_, &DeviceLink::BytesReceived, this, &XBeeRadio::OnBytes);
}

// Chunks that arrive outside Find_OK_Response are ignored here; they still reach the link's reply
// buffer.
void XBeeRadio::OnBytes(const QByteArray& chunk) {
  if (!ok_wait_) return;
  ok_text_ += chunk;
  // Only the tail can still complete an "OK" split over two chunks.
  if (ok_text_.contains("OK")) {
    ok_seen_ = true;
    link_.hub().Notify();
  }
  // Keeps one byte. If 70 bytes end in 'O', only "O" remains, and a next chunk of "K\r" makes
  // "OK\r", which still matches.
  if (ok_text_.size() > 64) ok_text_ = ok_text_.right(1);
}

void XBeeRadio::Status(const QString& line) { status_.Append(line + QStringLiteral("\r\n")); }

void XBeeRadio::List(const QString& line) { listing_.Append(line + QLatin1Char('\n')); }

// Sends the command byte, "BT1" and the byte 5, with pauses of 140, 20 and 20 ms between them.
QCoro::Task<bool> XBeeRadio::ThruMode() {
  if (!link_.IsSerialOpen()) {
    const bool opened = co_await link_.OpenCOM();
    if (!opened) co_return false;
  }
  link_.SendByte(QByteArray(1, char(sender_.CommandByte())));
  co_await link_.Dly(140);
  link_.SendByte("BT1");
  co_await link_.Dly(20);
  link_.SendByte(QByteArray(1, char(5)));
  co_await link_.Dly(20);
  co_return true;
}

// The text is cleared before ok_wait_ is set, so only bytes received after this call can count.
QCoro::Task<bool> XBeeRadio::Find_OK_Response() {
  ok_text_.clear();
  ok_seen_ = false;
  ok_wait_ = true;
  WaitHub& hub = link_.hub();
  const bool seen = co_await hub.Until([this] { return ok_seen_; }, hub.DeadlineSecond(kOkSeconds));
  ok_wait_ = false;
  co_return seen;
}

// The close must come before the speed change so the port reopens at the new speed.
QCoro::Task<bool> XBeeRadio::Reopen(int speed) {
  link_.ClosePort();
  link_.SetSpeed(speed);
  co_return co_await link_.OpenCOM();
}

// The guard lives across all of PresetSteps, so its cleanup runs whichever step the preset stops
// at.
QCoro::Task<bool> XBeeRadio::PresetZigbee() {
  Busy busy(*this);
  if (!busy) co_return false;
  co_return co_await PresetSteps();
}

QCoro::Task<bool> XBeeRadio::PresetSteps() {
  if (!link_.IsSerialOpen()) {
    const bool opened = co_await link_.OpenCOM();
    if (!opened) {
      co_await prompter_.Message(QStringLiteral("error"));
      co_return false;
    }
    // Waits 800 ms only after a fresh open, before the pass-through command.
    co_await link_.Dly(800);
  }
  status_.Clear();

  Status(QStringLiteral("Sending Thru Cmd"));
  const bool thru = co_await ThruMode();
  if (!thru) {
    co_await prompter_.Message(QStringLiteral("error"));
    co_return false;
  }
  co_await link_.Dly(400);

  // The port is closed (if still open) and reopened at kFirstSpeed for the "+++" exchange.
  if (link_.IsSerialOpen()) {
    Status(QStringLiteral("Closing COM Port"));
    link_.ClosePort();
    co_await link_.Dly(400);
  }
  Status(QStringLiteral("Changing to 9600 baud"));
  link_.SetSpeed(kFirstSpeed);
  const bool reopened = co_await link_.OpenCOM();
  Status(QStringLiteral("Opening COM port"));
  if (!reopened) {
    co_await prompter_.Message(QStringLiteral("error"));
    co_return false;
  }
  co_await link_.Dly(400);
  Status(QStringLiteral("COM port now opened"));

  // Each pass clears the reply buffer and turns capture on, so the buffer holds only this
  // attempt's answer. "Yes" repeats at the current speed. "No" reopens at kRadioSpeed and asks
  // whether to try there; a second "No" or a failed reopen ends the preset with false.
  for (;;) {
    link_.ClearReplyBuffer();
    link_.SetReplyCapture(true);
    Status(QStringLiteral("Sending +++"));
    link_.SendByte("+++");
    // Pauses 900 ms before checking for an answer.
    co_await link_.Dly(900);
    Status(QStringLiteral("Waiting for OK response"));
    // A radio with a guard time shorter than the pause has answered already.
    if (link_.replyBuffer().contains("OK")) break;
    const bool ok = co_await Find_OK_Response();
    if (ok) break;
    Status(QStringLiteral("No OK response"));
    const bool again = co_await prompter_.AskYesNo(
        QStringLiteral("No response to +++ command while set to 9600 baud Try again?"));
    if (again) continue;
    const bool faster = co_await Reopen(kRadioSpeed);
    if (!faster) {
      co_await prompter_.Message(QStringLiteral("error"));
      co_return false;
    }
    const bool try_faster =
        co_await prompter_.AskYesNo(QStringLiteral("Try entering AT mode using 19200?"));
    if (!try_faster) co_return false;
  }

  link_.ClearReplyBuffer();
  const QByteArray version_command = "ATvr";
  link_.SendByte(version_command + '\r');
  Status(QStringLiteral(" Sending ") + QString::fromLatin1(version_command));
  co_await link_.Dly(200);
  // A radio that is slow to answer must not be judged on half its version number.
  if (!link_.replyBuffer().contains('\r')) {
    DeviceLink* link = &link_;
    co_await link_.hub().Until([link] { return link->replyBuffer().contains('\r'); },
                               link_.hub().DeadlineSecond(2));
  }
  const QByteArray version_reply = link_.replyBuffer();
  Status(QStringLiteral("XBee Firmware Version = ") + Shown(version_reply));
  const int version = VersionOf(version_reply);
  if (std::find(kAcceptedVersions.begin(), kAcceptedVersions.end(), version) ==
      kAcceptedVersions.end()) {
    co_await prompter_.Message(QStringLiteral("ERROR:  XBee firmware version ") +
                               Shown(version_reply) +
                               QStringLiteral(" is improper. Version 2264 Router AT is expected. "
                                              "Pls program the proper firmware now !"));
    co_return false;
  }

  // A command with no "OK" within kOkSeconds stops the preset. The port is first reopened at
  // kRadioSpeed (that result is not checked), then the step's own error is logged.
  for (const ConfigCommand& step : kConfigCommands) {
    const QByteArray command = step.command;
    Status(QStringLiteral(" Sending ") + QString::fromLatin1(command));
    link_.SendByte(command + '\r');
    const bool ok = co_await Find_OK_Response();
    if (ok) continue;
    co_await Reopen(kRadioSpeed);
    Status(QString::fromLatin1(step.error));
    co_return false;
  }
  // The configured radio is met again at kRadioSpeed; "Success" is logged only if that reopen
  // succeeds.
  Status(QStringLiteral(" Closing Port"));
  link_.ClosePort();
  Status(QStringLiteral(" Changing to 19200 baud"));
  link_.SetSpeed(kRadioSpeed);
  const bool back = co_await link_.OpenCOM();
  Status(QStringLiteral(" Opening COM Port"));
  if (!back) {
    co_await prompter_.Message(QStringLiteral("error"));
    co_return false;
  }
  Status(QStringLiteral("                                          Success"));
  co_return true;
}

// Returns false only when the turn is refused or AT mode is not entered. A timeout still lists
// whatever arrived and returns true.
QCoro::Task<bool> XBeeRadio::ReadNodes() {
  Busy busy(*this);
  if (!busy) co_return false;
  listing_.Clear();
  progress_.SetText(QString());
  List(QStringLiteral("Searching ZigBee Devices"));
  const bool at_mode = co_await sender_.EnterATMode();
  if (!at_mode) {
    // A radio never preset does not listen at the speed the search uses.
    List(QStringLiteral("No response to +++ \u2014 is the radio preset? (Preset XBee)"));
    co_return false;
  }
  List(QStringLiteral("OK response = ") + Shown(link_.replyBuffer()));

  // Lives until the coroutine ends, across the whole discovery.
  protocol::ExchangeFlags flags(link_, false);
  co_await link_.Dly(1200);
  link_.ClearReplyBuffer();
  // Sends each character of the command as a separate SendByte call.
  for (char c : QByteArray("ATND\r")) link_.SendByte(QByteArray(1, c));
  WaitHub& hub = link_.hub();
  DeviceLink* link = &link_;
  // A missing first answer is only logged. The progress pauses still run and the buffer is parsed
  // as it stands, so an empty reply lists "Found No ZigBee Devices".
  const bool answered = co_await hub.Until([link] { return !link->replyBuffer().isEmpty(); },
                                           hub.DeadlineSecond(kFirstAnswerSeconds));
  if (!answered) List(QStringLiteral("timeout error"));
  for (const ProgressStep& step : kDiscoveryProgress) {
    co_await link_.Dly(step.pause_ms);
    if (step.text) progress_.SetText(QString::fromLatin1(step.text));
  }

  // Parses everything gathered since the buffer was cleared before "ATND".
  TakeDiscoveryReply(link_.replyBuffer());
  co_return true;
}

// Replaces nodes_ and both selection lists together, then emits NodesChanged so views reread all
// three.
void XBeeRadio::TakeDiscoveryReply(const QByteArray& answer) {
  const DiscoveryReply reply = SplitNodeRecords(answer);
  nodes_ = reply.nodes;
  for (const QString& line : ListingLines(reply)) List(line);
  selection_ = SelectionEntries(int(nodes_.size()));
  monitor_selection_ = SelectionEntries(int(nodes_.size()), true);
  emit NodesChanged();
}

// Clears the buffer first so an "OK" from an earlier command cannot satisfy this wait. It polls
// the reply buffer rather than the OnBytes flags.
QCoro::Task<bool> XBeeRadio::SendAndAwaitOk(QByteArray command, int seconds) {
  link_.ClearReplyBuffer();
  link_.SendByte(command + '\r');
  WaitHub& hub = link_.hub();
  DeviceLink* link = &link_;
  co_return co_await hub.Until([link] { return link->replyBuffer().contains("OK"); },
                               hub.DeadlineSecond(seconds));
}

// Stops at the first node that cannot enter AT mode. With no nodes it returns true and leaves the
// list empty.
QCoro::Task<bool> XBeeRadio::TestDevices() {
  Busy busy(*this);
  if (!busy) co_return false;
  test_list_.Clear();
  for (int i = 0; i < nodes_.size(); ++i) {
    const bool tested = co_await TestOne(i);
    if (!tested) co_return false;
  }
  co_return true;
}

QCoro::Task<bool> XBeeRadio::TestOne(int index) {
  // value() yields an empty node for an index out of range.
  const XBeeNode node = nodes_.value(index);
  const bool at_mode = co_await sender_.EnterATMode();
  if (!at_mode) {
    test_list_.Append(QStringLiteral("Did not enter AT mode.\n"));
    co_return false;
  }
  protocol::ExchangeFlags flags(link_, false);
  co_await link_.Dly(1200);
  // Points the radio at the node's serial number and leaves command mode. The three OK results are
  // not checked, so the test goes on without them.
  co_await SendAndAwaitOk("ATDH" + node.sh, kTestOkSeconds);
  co_await SendAndAwaitOk("ATDL" + node.sl, kTestOkSeconds);
  co_await SendAndAwaitOk("ATCN", kTestOkSeconds);
  co_await link_.Dly(800);
  test_list_.Append(QStringLiteral("Testing Device") + DeviceLetters(index) + QLatin1Char('\n'));
  // Each byte gets 2 s, then one resend with 120 ms more if nothing came, then 100 ms more if
  // fewer than two bytes are in.
  for (quint8 command_byte : kTestCommandBytes) {
    link_.ClearReplyBuffer();
    const QByteArray byte(1, char(command_byte));
    link_.SendByte(byte);
    co_await link_.Dly(2000);
    if (link_.replyBuffer().isEmpty()) {
      link_.SendByte(byte);
      co_await link_.Dly(120);
    }
    // One more short pause for a straggler; a monitor that stays silent must not hold the
    // test for ever.
    if (link_.replyBuffer().size() < 2) co_await link_.Dly(100);
    // The acknowledge byte counts anywhere in the buffer, not only as its first byte.
    if (link_.replyBuffer().contains(char(protocol::kAcknowledge))) {
      test_list_.Append(QStringLiteral("Got response from Device\n"));
      test_list_.Append(QStringLiteral("  cmd byte F") +
                        QChar(QLatin1Char("CDEF"[command_byte - 0xFC])) + QLatin1Char('\n'));
    }
  }
  co_return true;
}

// "+++" must go without CR to be taken as the command-mode sequence.
bool XBeeRadio::SendKey(const QByteArray& text) {
  if (text == "+++") return link_.SendByte(text);
  return link_.SendByte(text + '\r');
}

}  // namespace kym::zigbee
