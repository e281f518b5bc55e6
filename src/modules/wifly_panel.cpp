/*
 * Turns the panel's keys and settings into command lines for the module and runs scripts built
 * from them over the DeviceLink. SetKey, GetKey and CommandModeKey only assemble a KeyPress, or a
 * refusal when a needed setting is empty. Press sends that KeyPress, and PressByCaption maps a
 * caption, optionally with a new value, onto the right builder. Scripts go through RunSteps, which
 * waits for a marker when a step asks for one. The firmware update uses its own loop of lines and
 * pauses, which stops on Abort or a lost port and records last_error_.
 */
#include "modules/wifly_panel.h"

namespace kym {
namespace {

// Where a set key takes the text after its prefix: nothing, one of the inputs, a checkbox or
// choice value, or a host name from settings.
enum class Source {
  kFixed,
  kInput,
  kProtocol,
  kAuthentication,
  kJoin,
  kDhcp,
  kDnsName,
  kVendorFtp,
  kLocalFtp,
};

// One set key: its caption, the fixed start of its line, and where the rest comes from; input is
// read only for kInput.
struct SetKeyRow {
  const char* caption;
  const char* prefix;
  Source source;
  int input;          // for Source::kInput
  int wait_after_ms;  // after the line
};

// The 32 set keys; several-line keys (26, 30) are listed below.
constexpr SetKeyRow kSetKeyRows[WiFlyPanel::kSetKeys] = {
    {"Local IP", "set ip address ", Source::kInput, 0, 0},
    {"Local Port", "set ip local ", Source::kInput, 1, 0},
    {"Gateway", "set ip gateway ", Source::kInput, 2, 0},
    {"Net Mask", "set ip netmask ", Source::kInput, 3, 0},
    {"Remote IP", "set ip host ", Source::kInput, 4, 0},
    {"Backup IP", "set ip backup ", Source::kInput, 5, 0},
    {"Remote Port", "set ip remote ", Source::kInput, 6, 0},
    {"Protocol", "set ip protocol ", Source::kProtocol, 0, 0},
    {"Auto Connect", "set sys autoconn ", Source::kInput, 7, 0},
    {"SSID", "set wlan ssid ", Source::kInput, 8, 2200},
    {"Pass Phrase", "set wlan phrase ", Source::kInput, 9, 2200},
    {"WLAN Auth", "set wlan auth ", Source::kAuthentication, 0, 0},
    {"WLAN Join", "set wlan join ", Source::kJoin, 0, 0},
    {"DHCP", "set ip dhcp ", Source::kDhcp, 0, 0},
    {"Set Flow=1", "set u flow 1 ", Source::kFixed, 0, 0},
    {"Set U Mode 2", "set u mode 2 ", Source::kFixed, 0, 0},
    {"Set Sys Wake 0", "set sys w 0 ", Source::kFixed, 0, 0},
    {"Set Sys Sleep 0", "set sys s 0 ", Source::kFixed, 0, 0},
    {"Set Broadcast I 7", "set b i 7 ", Source::kFixed, 0, 0},
    {"Set Wlan R 12", "set w r 12 ", Source::kFixed, 0, 0},
    {"Set Wlan C 0", "set wlan c 0 ", Source::kFixed, 0, 0},
    {"Linkmon 5", "set wlan linkmon 5 ", Source::kFixed, 0, 0},
    {"IP Flags", "set ip flag ", Source::kInput, 11, 0},
    {"Comm Idle", "set comm idle ", Source::kInput, 10, 0},
    {"DNS Name", "set dns name ", Source::kDnsName, 0, 0},
    {"FTP Server", "set ftp a ", Source::kVendorFtp, 0, 0},
    {"FTP Login", "set ftp user roving", Source::kFixed, 0, 1800},
    {"Factory Reset", "factory R", Source::kFixed, 0, 0},
    {"Set uart baud", "set uart baud 19200", Source::kFixed, 0, 0},
    {"Save user2", "save user2", Source::kFixed, 0, 0},
    {"Printlvl rem/opn/cl", "set comm open 0", Source::kFixed, 0, 600},
    {"Local FTP", "set ftp a ", Source::kLocalFtp, 0, 0},
};

// The lines that follow the first one of a several-line key.
QList<KeyPiece> FollowingLines(int index) {
  // Key 26 adds one more line; key 30 adds three, so with its own 600 ms its four lines are
  // separated by 600 ms each.
  if (index == 26) return {{"set ftp p Kelt482\r", 0}};
  if (index == 30) {
    return {{"set comm close 0\r", 600}, {"set comm remote 0\r", 600}, {"set sys printlvl 0\r", 0}};
  }
  return {};
}

// The get lines match the first set keys by index, so a Get caption exists only for those keys.
constexpr const char* kGetLines[WiFlyPanel::kGetKeys] = {
    "get ip address ",  "get ip local ",  "get ip gateway ",  "get ip netmask ",   "get ip host ",
    "get ip backup ",   "get ip remote ", "get ip protocol ", "get sys autoconn ", "get wlan ssid ",
    "get wlan phrase ", "get wlan auth ", "get wlan join ",   "get ip dhcp ",
};

const QString kNeedVendorFtp = QStringLiteral("Set the WiFly FTP server address first.");
const QString kNeedDnsName = QStringLiteral("Set the WiFly update host name first.");
const QString kNeedLocalFtp = QStringLiteral("Set the local FTP server address first.");

}  // namespace

// Indexed like InputCaptions; the constructor copies these into inputs.
const std::array<const char*, WiFlyPanel::kInputs> WiFlyPanel::kInputDefaults = {"192.168.2.188",
                                                                                 "80",
                                                                                 "192.168.2.1",
                                                                                 "255.255.255.0",
                                                                                 "192.168.2.5",
                                                                                 "192.168.2.100",
                                                                                 "80",
                                                                                 "0",
                                                                                 "NORVALIS",
                                                                                 "803615803615",
                                                                                 "60",
                                                                                 "0x06"};

const QStringList& WiFlyPanel::AuthenticationChoices() {
  static const QStringList list = {"Open",
                                   "WEP-128",
                                   "WPA1",
                                   "Mixed WPA1 & WPA2-PSK",
                                   "WPA2-PSK",
                                   "Not Used",
                                   "Adhoc, Join any Adhoc network"};
  return list;
}
const QStringList& WiFlyPanel::JoinChoices() {
  static const QStringList list = {"No auto join", "Join assigned AP", "Join any AP",
                                   "Reserved",     "Create AdHoc",     "unused",
                                   "unused",       "Enable AP Mode"};
  return list;
}
const QStringList& WiFlyPanel::DhcpChoices() {
  static const QStringList list = {"DHCP off", "ON, Get IP from AP", "Auto IP (Adhoc)",
                                   "Use prev IP if lease not exp", "Enable DHCP Server (AP)"};
  return list;
}
const QStringList& WiFlyPanel::ProtocolCaptions() {
  static const QStringList list = {"UDP", "TCP Server & Client", "Secure", "TCP Client only",
                                   "HTTP client mode"};
  return list;
}
const QStringList& WiFlyPanel::CommandModeCaptions() {
  static const QStringList list = {"COMMAND Mode", "Save", "Re-boot WiFly", "Exit Cmd Mode",
                                   "Get Everything"};
  return list;
}
const QStringList& WiFlyPanel::InputCaptions() {
  static const QStringList list = {"Local IP",  "Local Port",  "Gateway",     "Net Mask",
                                   "Remote IP", "Backup IP",   "Remote Port", "Auto Connect",
                                   "SSID",      "Pass Phrase", "Comm Idle",   "IP Flags"};
  return list;
}
// The index must be 0 to kSetKeys - 1, because it indexes the table directly.
QString WiFlyPanel::SetKeyCaption(int index) {
  return QString::fromLatin1(kSetKeyRows[index].caption);
}

WiFlyPanel::WiFlyPanel(DeviceLink& link, SettingsStore& settings, Prompter& prompter,
                       QObject* parent)
    : QObject(parent), link_(link), settings_(settings), prompter_(prompter) {
  for (int i = 0; i < kInputs; ++i) inputs[i] = QString::fromLatin1(kInputDefaults[i]);
}

QString WiFlyPanel::ProtocolValue() const {
  int value = 0;
  // Each of the five protocol checkboxes is one bit: with boxes 1 and 3 checked the value is 2 + 8
  // = 10.
  for (int i = 0; i < 5; ++i) value |= protocol[i] ? 1 << i : 0;
  return QString::number(value);
}

KeyPress WiFlyPanel::CommandModeKey(int index) const {
  static const char* kLines[] = {nullptr, "save\r", "reboot\r", "exit\r", "get e\r"};
  // Three $ characters with 10 ms after the first two, and no CR.
  if (index == 0) return {{{"$", 10}, {"$", 10}, {"$", 0}}, {}};
  // Index 0 is handled above, so the null first entry of kLines is never sent.
  if (index < 1 || index > 4) return {};
  return {{{kLines[index], 0}}, {}};
}

KeyPress WiFlyPanel::SetKey(int index) const {
  if (index < 0 || index >= kSetKeys) return {};
  const SetKeyRow& row = kSetKeyRows[index];
  QString tail;
  switch (row.source) {
    case Source::kFixed:
      break;
    case Source::kInput:
      tail = inputs[row.input];
      break;
    case Source::kProtocol:
      tail = ProtocolValue();
      break;
    case Source::kAuthentication:
      tail = QString::number(authentication);
      break;
    case Source::kJoin:
      tail = QString::number(join);
      break;
    case Source::kDhcp:
      tail = QString::number(dhcp);
      break;
    case Source::kDnsName:
      tail = settings_.Get(u"WiFlyDnsName").trimmed();
      // A host-name key with no stored host is refused with a message instead of sending a bare
      // prefix.
      if (tail.isEmpty()) return {{}, kNeedDnsName};
      break;
    case Source::kVendorFtp:
      tail = settings_.Get(u"WiFlyFtpHost").trimmed();
      if (tail.isEmpty()) return {{}, kNeedVendorFtp};
      break;
    case Source::kLocalFtp:
      tail = settings_.Get(u"LocalFtpHost").trimmed();
      if (tail.isEmpty()) return {{}, kNeedLocalFtp};
      break;
  }
  KeyPress press;
  press.pieces.append({QByteArray(row.prefix) + tail.toLatin1() + '\r', row.wait_after_ms});
  press.pieces += FollowingLines(index);
  return press;
}

KeyPress WiFlyPanel::GetKey(int index) const {
  if (index < 0 || index >= kGetKeys) return {};
  return {{{QByteArray(kGetLines[index]) + '\r', 0}}, {}};
}

QCoro::Task<bool> WiFlyPanel::Press(KeyPress press) {
  const auto op = scope_.Enter();
  // A refusal is shown and nothing is sent; false tells the caller that no key went out.
  if (!press.refusal.isEmpty()) {
    co_await prompter_.Message(press.refusal);
    co_return false;
  }
  for (const KeyPiece& piece : press.pieces) {
    link_.SendByte(piece.text);
    if (piece.wait_after_ms > 0) co_await link_.Dly(piece.wait_after_ms);
  }
  co_return true;
}

QCoro::Task<> WiFlyPanel::PressSpeedKey(int index) {
  const auto op = scope_.Enter();
  // After a 20 ms pause the reply buffer is cleared before the speed command, which ends in CR LF.
  co_await link_.Dly(20);
  link_.ClearReplyBuffer();
  link_.SendByte(index == 0 ? QByteArrayLiteral("set u b 19200\r\n")
                            : QByteArrayLiteral("set u b 115200\r\n"));
}

QCoro::Task<> WiFlyPanel::PressFirmwareKey(int index) {
  const auto op = scope_.Enter();
  // Shows whatever the reply buffer holds before it is cleared for the upload command.
  link_.terminal().Append(QString::fromLatin1(link_.replyBuffer()));
  link_.ClearReplyBuffer();
  link_.SendByte(index == 0 ? QByteArrayLiteral("ftp u wifly7-400.img \r\n")
                            : QByteArrayLiteral("ftp u wifly7-441.img\r\n"));
  co_await link_.Dly(2000);
  // Reply capture is switched off 2 s after the request.
  link_.SetReplyCapture(false);
}

QCoro::Task<WiFlyPanel::KeyResult> WiFlyPanel::PressByCaption(QString caption,
                                                              std::optional<QString> value) {
  const auto op = scope_.Enter();
  // Captions are tried in this order: command-mode keys, the two speed keys, the two firmware
  // keys, then set and Get keys.
  const int cmd = CommandModeCaptions().indexOf(caption);
  if (cmd >= 0) {
    // Named first: a key built inside the awaited call is a temporary GCC 12 mishandles.
    const KeyPress press = CommandModeKey(cmd);
    co_await Press(press);
    co_return KeyResult::kSent;
  }
  if (caption == QLatin1String("Baud 19200") || caption == QLatin1String("Baud 115200")) {
    int speed_key = 1;
    if (caption == QLatin1String("Baud 19200")) speed_key = 0;
    co_await PressSpeedKey(speed_key);
    co_return KeyResult::kSent;
  }
  if (caption == QLatin1String("Firmware 4.00") || caption == QLatin1String("Firmware 4.41")) {
    int firmware_key = 1;
    if (caption == QLatin1String("Firmware 4.00")) firmware_key = 0;
    co_await PressFirmwareKey(firmware_key);
    co_return KeyResult::kSent;
  }
  // "Get X" looks up the set key captioned X; for example, Get SSID finds key 9 and sends its get
  // line. A set key at index kGetKeys or above has no Get, so such a caption ends as unknown.
  const bool get = caption.startsWith(QLatin1String("Get "));
  const QString set_caption = get ? caption.mid(4) : caption;
  for (int i = 0; i < kSetKeys; ++i) {
    if (SetKeyCaption(i) != set_caption || (get && i >= kGetKeys)) continue;
    // A value is stored in the field the key reads before the key is built, so the sent line
    // carries it. For Protocol the number is split back into the five checkbox bits. Text that is
    // not a number sets the numeric fields to 0.
    if (value && !get) {
      const SetKeyRow& row = kSetKeyRows[i];
      const int number = value->toInt();
      if (row.source == Source::kInput) inputs[row.input] = *value;
      if (row.source == Source::kAuthentication) authentication = number;
      if (row.source == Source::kJoin) join = number;
      if (row.source == Source::kDhcp) dhcp = number;
      if (row.source == Source::kProtocol) {
        for (int b = 0; b < 5; ++b) protocol[b] = (number >> b) & 1;
      }
    }
    // Named first: a `get ? GetKey(i) : SetKey(i)` temporary inside the awaited call is
    // destroyed twice by GCC 12.
    KeyPress press;
    if (get) {
      press = GetKey(i);
    } else {
      press = SetKey(i);
    }
    const bool sent = co_await Press(std::move(press));
    co_return sent ? KeyResult::kSent : KeyResult::kRefused;
  }
  co_return KeyResult::kUnknown;
}

// --- scripts ------------------------------------------------------------------------------

namespace {

// "$", 10 ms, "$", 10 ms, "$", then up to 5 s for "CMD".
QList<ScriptStep> CommandModeSteps(const QString& error) {
  // The third $ waits up to 5 s for CMD; if it does not come, the caller's error text is shown.
  return {{0, "$", 0, {}, {}}, {10, "$", 0, {}, {}}, {10, "$", 5, "CMD", error}};
}

}  // namespace

// The panel scripts are lists of steps run here, one loop for all of them.
QCoro::Task<bool> WiFlyPanel::RunSteps(QList<ScriptStep> steps) {
  const auto op = scope_.Enter();
  last_error_.clear();
  // The network transport is brought up first; the serial port is used as it is.
  const Transport transport = link_.transport();
  // A TCP server transport starts listening and a TCP client connects before the first line; then
  // 100 ms pass before sending.
  if (transport == Transport::kTcpServer) link_.Listen();
  if (transport == Transport::kTcpClient) co_await link_.ConnectClient();
  co_await link_.Dly(100);
  for (const ScriptStep& step : steps) {
    if (step.pause_ms > 0) co_await link_.Dly(step.pause_ms);
    // Cleared before each send, so a marker is only looked for in the reply to this step.
    link_.ClearReplyBuffer();
    link_.SendByte(step.line);
    // Steps with no seconds are sent without waiting, such as the final exit.
    if (step.seconds <= 0) continue;
    const bool answered = co_await link_.RxTimeOut(step.seconds, step.marker);
    if (answered) continue;
    last_error_ = step.error;
    co_await prompter_.Message(step.error);
    co_return false;
  }
  co_return true;
}

QCoro::Task<bool> WiFlyPanel::ComIdle(int index) {
  const auto op = scope_.Enter();
  const QString error = QStringLiteral("error");
  QList<ScriptStep> steps = CommandModeSteps(error);
  // Index 0 sends set c i 0 and any other index set c i 44, each 40 ms after the previous step and
  // expecting OK within 2 s.
  steps.append({40, index == 0 ? "set c i 0\r\n" : "set c i 44\r\n", 2, "OK", error});
  // Save is confirmed by a reply containing ring within 3 s.
  steps.append({40, "save\r\n", 3, "ring", error});
  steps.append({40, "exit\r\n", 0, {}, {}});
  const bool done = co_await RunSteps(steps);
  if (done) link_.terminal().Append(QStringLiteral("\r\nDone\r\n"));
  co_return done;
}

QCoro::Task<bool> WiFlyPanel::SetApWebApp() {
  const auto op = scope_.Enter();
  // Key 24 is built first, so a missing host name is refused before command mode is entered.
  const KeyPress dns = SetKey(24);
  if (!dns.refusal.isEmpty()) {
    last_error_ = dns.refusal;
    co_await prompter_.Message(dns.refusal);
    co_return false;
  }
  QList<ScriptStep> steps = CommandModeSteps(QStringLiteral("error1"));
  // The launch-string and save steps expect OK and ing; each failing step shows its own error
  // text.
  steps.append({140, "set sys launch_string web_app\r\n", 3, "OK", QStringLiteral("error1b")});
  steps.append({340, "save\r\n", 5, "ing", QStringLiteral("error1c")});
  // Set key 24, the update host name.
  steps.append({140, dns.pieces.first().text, 5, "OK", QStringLiteral("error2")});
  const bool done = co_await RunSteps(steps);
  // After a successful script, 140 ms more pass before returning.
  if (done) co_await link_.Dly(140);
  co_return done;
}

QCoro::Task<bool> WiFlyPanel::FactoryResetScript() {
  const auto op = scope_.Enter();
  QList<ScriptStep> steps = CommandModeSteps(QStringLiteral("error1"));
  // The reset line must be answered with text containing factory within 2 s, sent 140 ms after
  // CMD.
  steps.append({140, "factory R\r\n", 2, "factory", QStringLiteral("error1b")});
  steps.append({340, "reboot\r\n", 0, {}, {}});
  const bool done = co_await RunSteps(steps);
  // After the reboot line the script waits 3340 ms more before reporting success.
  if (done) co_await link_.Dly(3340);
  co_return done;
}

// Notify is called so that hub waits whose conditions read abort_ can see it without delay.
void WiFlyPanel::Abort() {
  abort_ = true;
  link_.hub().Notify();
}

void WiFlyPanel::UploadDone() {
  upload_done_ = true;
  link_.hub().Notify();
}

QCoro::Task<bool> WiFlyPanel::Reopen(int speed) {
  const auto op = scope_.Enter();
  link_.SetSpeed(speed);
  link_.ClosePort();
  const bool opened = co_await link_.OpenCOM();
  if (opened) co_return true;
  last_error_ = QStringLiteral("Error opening COM port");
  co_await prompter_.Message(last_error_);
  co_return false;
}

bool WiFlyPanel::UpdateLinkLost() const { return !link_.IsPortConnected(); }

void WiFlyPanel::UpdateLine(const QByteArray& text) {
  last_line_ = text.trimmed();
  // The line is remembered even when the port is down, so the lost-link message names the line
  // that was not sent.
  if (!UpdateLinkLost()) link_.SendByte(text);
}

QCoro::Task<bool> WiFlyPanel::UpdateGoesOn() {
  const auto op = scope_.Enter();
  // Abort ends the update silently; a lost link is said, with the line it was on.
  if (Aborted()) co_return false;
  if (!UpdateLinkLost()) co_return true;
  last_error_ =
      QStringLiteral("link lost during \"") + QString::fromLatin1(last_line_) + QLatin1Char('"');
  co_await prompter_.Message(last_error_);
  co_return false;
}

QCoro::Task<bool> WiFlyPanel::UpdatePause(int ms) {
  const auto op = scope_.Enter();
  WaitHub& hub = link_.hub();
  const QDateTime end = hub.DeadlineIn(ms);
  // The pause runs to its end unless Abort or a lost port cuts it short; UpdateGoesOn then judges
  // which one happened.
  co_await hub.Until([this] { return abort_ || UpdateLinkLost(); }, end, false);
  const bool going = co_await UpdateGoesOn();
  co_return going;
}

QCoro::Task<bool> WiFlyPanel::UpdateLines(QList<UpdateStep> steps) {
  const auto op = scope_.Enter();
  for (const UpdateStep& step : steps) {
    UpdateLine(step.text);
    const bool going = co_await UpdatePause(step.wait_ms);
    if (!going) co_return false;
  }
  co_return true;
}

QCoro::Task<bool> WiFlyPanel::UpdateAt(int speed, int wait_ms) {
  const auto op = scope_.Enter();
  if (const bool opened = co_await Reopen(speed); !opened) co_return false;
  const bool going = co_await UpdatePause(wait_ms);
  co_return going;
}

// One pass of the update: module to 19200, network and FTP login, save, reboot, upload.
QCoro::Task<bool> WiFlyPanel::AutoPass() {
  const auto op = scope_.Enter();
  const QByteArray ftp = settings_.Get(u"WiFlyFtpHost").trimmed().toLatin1();
  // Each stage opens the port at the expected speed and pauses; a false at any stage stops the
  // pass, with the reason already shown or, after Abort, silently.
  if (const bool going = co_await UpdateAt(9600, 400); !going) co_return false;
  const QList<UpdateStep> first = {
      {"$$$", 400}, {"set u baud 19200\r\n", 400}, {"save\r\n", 1400}, {"reboot\r\n", 800}};
  if (const bool going = co_await UpdateLines(first); !going) co_return false;
  if (const bool going = co_await UpdateAt(19200, 200); !going) co_return false;
  const QList<UpdateStep> second = {{"$$$", 400},
                                    {"set wlan join 1\r\n", 400},
                                    {"set wlan ssid NORVALIS\r\n", 1200},
                                    {"set wlan phrase 803615803615\r\n", 1200},
                                    {"set ip dhcp 1\r\n", 400},
                                    {"set ftp address " + ftp + "\r\n", 400},
                                    {"set ftp dir public\r\n", 400},
                                    {"set ftp user roving\r\n", 400},
                                    {"set ftp pass Kelt482\r\n", 400},
                                    {"set com open 0\r\n", 400},
                                    {"set com close 0\r\n", 400},
                                    {"set com remote 0\r\n", 400},
                                    {"set sys p 0\r\n", 400}};
  if (const bool going = co_await UpdateLines(second); !going) co_return false;
  link_.ClearReplyBuffer();
  UpdateLine("save\r\n");
  if (const bool going = co_await UpdatePause(800); !going) co_return false;
  link_.ClearReplyBuffer();
  UpdateLine("reboot\r\n");
  link_.terminal().Clear();
  link_.terminal().Append(QStringLiteral("\r\nrebooting and connecting to network"));
  if (const bool going = co_await UpdatePause(2000); !going) co_return false;
  link_.terminal().Append(QStringLiteral("\r\nentering command mode"));
  UpdateLine("$$$");
  if (const bool going = co_await UpdatePause(3000); !going) co_return false;
  UpdateLine("\r\n");
  if (const bool going = co_await UpdatePause(3000); !going) co_return false;
  link_.terminal().Append(QStringLiteral("\r\nattempting to upload"));
  link_.ClearReplyBuffer();
  UpdateLine("ftp upload wifly7-441.img\r\n");
  if (const bool going = co_await UpdatePause(400); !going) co_return false;
  // From here until the wait ends, the Done Upload button is offered through
  // DoneUploadEnabledChanged.
  done_enabled_ = true;
  emit DoneUploadEnabledChanged(true);
  link_.terminal().Append(QStringLiteral("\r\npress done button when upload is complete"));
  WaitHub& hub = link_.hub();
  // The module's own "FTP OK" counts as the button. The upload is bounded like the set-up's
  // firmware update; Abort and a lost link end the wait at once.
  link_.SetReplyCapture(true);
  const QDateTime upload_end = hub.DeadlineSecond(kUploadTimeoutS);
  const bool uploaded = co_await hub.Until(
      [this] {
        // The whole terminal text is scanned on each check; it was cleared at the reboot step, so
        // only FTP OK received since then counts.
        if (link_.terminal().Text().contains(QLatin1String("FTP OK"))) upload_done_ = true;
        return upload_done_ || abort_ || UpdateLinkLost();
      },
      upload_end);
  link_.SetReplyCapture(false);
  done_enabled_ = false;
  emit DoneUploadEnabledChanged(false);
  // Success needs both a met condition and upload_done_, because the condition may have ended on
  // Abort or a lost port instead.
  const bool done = uploaded && upload_done_;
  // Reset so that the next pass starts with the button not pressed.
  upload_done_ = false;
  // Abort and a lost port are handled before the time-out message, so each kind of end gets its
  // own report.
  if (const bool going = co_await UpdateGoesOn(); !going) co_return false;
  if (!done) {
    last_error_ = QStringLiteral("No \"FTP OK\" within %1 s").arg(kUploadTimeoutS);
    co_await prompter_.Message(last_error_);
    co_return false;
  }
  const QList<UpdateStep> last = {
      {"factory R\r\n", 400}, {"save\r\n", 600}, {"reboot\r\n", 600}};
  const bool finished = co_await UpdateLines(last);
  co_return finished;
}

QCoro::Task<bool> WiFlyPanel::AutoUpdateFirmware() {
  const auto op = scope_.Enter();
  last_error_.clear();
  // The FTP host is needed for the set ftp address line of every pass, so an empty one stops the
  // update before any port is touched.
  if (settings_.Get(u"WiFlyFtpHost").trimmed().isEmpty()) {
    last_error_ = kNeedVendorFtp;
    co_await prompter_.Message(kNeedVendorFtp);
    co_return false;
  }
  // Flags from an earlier run are cleared before the first pass, and the Done Upload button is
  // disabled.
  abort_ = false;
  upload_done_ = false;
  done_enabled_ = false;
  emit DoneUploadEnabledChanged(false);
  // The upload pass runs twice; a failure in the first ends the update without running the second.
  for (int pass = 0; pass < 2; ++pass) {
    if (const bool passed = co_await AutoPass(); !passed) co_return false;
  }
  // Afterwards the module is set from 9600 to 115200, and the port is then reopened at 19200.
  if (const bool going = co_await UpdateAt(9600, 400); !going) co_return false;
  const QList<UpdateStep> to_115200 = {
      {"$$$", 400}, {"set u baud 115200\r\n", 400}, {"save\r\n", 1400}, {"reboot\r\n", 800}};
  if (const bool going = co_await UpdateLines(to_115200); !going) co_return false;
  if (const bool opened = co_await Reopen(19200); !opened) co_return false;
  link_.terminal().Append(QStringLiteral("\r\nDONE\r\n"));
  co_return true;
}

}  // namespace kym
