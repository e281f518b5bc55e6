/*
 * Runs a guided WiFly set-up through a CommandCenter. It brings the module into command mode,
 * loads FTP login settings, loads the router preset and joins, uploads firmware by the user's FTP
 * command, resets to defaults, sets 19200 baud and checks the save, then stores the AdHoc preset
 * as user1 and leaves bridge mode. Run guards against a second run and holds the link's exchange
 * turn while Body walks these numbered steps. Every failure ends in AbortPath, NoCommandMode or
 * LinkLostEnd. Each of these, like success, shows a message and records it in last_message_. Every
 * coroutine holds an operation from scope_ while it runs.
 */
#include "modules/wifly_setup.h"

namespace kym {
namespace {

// A function-local static shared by WiFiVersion and SetWiFiVersion, created on first use and empty
// until Body finishes with a parseable FTP command.
QString& WiFiVersionText() {
  static QString version;
  return version;
}

const QString kAborted =
    QStringLiteral("Aborted! after last operation. Exited from bridge mode. Start from beginning.");
const QString kNoCmdMode = QStringLiteral("Wifi will not enter cmd mode");

// Monitor and module ask this much time between steps.
constexpr int kStepDelayMs = 20;

}  // namespace

QString WiFiVersion() { return WiFiVersionText(); }
void SetWiFiVersion(const QString& version) { WiFiVersionText() = version; }

// Reads three characters starting one past the end of "wifly7", so one character between them is
// skipped. For "wifly7-441.img", at is 0 and mid(7, 3) is "441", which gives "4.41". No "wifly7",
// or three characters that are not an integer, gives an empty string, and Body then leaves the
// stored version unchanged.
QString WiFiVersionFromFtpCommand(const QString& ftp_command) {
  const qsizetype at = ftp_command.indexOf(QLatin1String("wifly7"));
  if (at < 0) return {};
  bool ok = false;
  const int number = ftp_command.mid(at + 7, 3).toInt(&ok);
  if (!ok) return {};
  return QString::number(number / 100.0, 'f', 2);
}

// Used as the AdHoc SSID suffix. Example: " 0012345\r\n" skips the space, collects "0012345",
// strips zeros to "12345" and keeps the last three digits, "345". A reply with no leading digits
// gives "0".
QString NetworkSuffix(const QByteArray& reply) {
  // The leading number of the reply, as a basic "value of" reads it.
  qsizetype i = 0;
  while (i < reply.size() && (reply[i] == ' ' || reply[i] == '\t')) ++i;
  QByteArray digits;
  while (i < reply.size() && reply[i] >= '0' && reply[i] <= '9') digits += reply[i++];
  while (digits.size() > 1 && digits.startsWith('0')) digits.remove(0, 1);
  if (digits.isEmpty()) digits = "0";
  return QString::fromLatin1(digits.right(3));
}

// A reply shorter than 7 bytes counts as no answer. Any longer reply counts as stored unless it
// holds "Bad Config" without "Storing", so a long reply with neither word is kStored.
SaveVerdict JudgeSaveReply(const QByteArray& reply) {
  if (reply.size() < 7) return SaveVerdict::kTimedOut;
  if (reply.contains("Storing") || !reply.contains("Bad Config")) return SaveVerdict::kStored;
  return SaveVerdict::kBadConfig;
}

// The router profile is fixed except for the backup and host addresses, which both take
// remote_host, and the remote port. The list starts by setting the module's UART to 19200.
QList<QByteArray> RouterPresetLines(const PresetInputs& in) {
  return {
      "set uart baud 19200",
      "set comm open 0",
      "set comm close 0",
      "set comm remote 0",
      "set comm idle 60",
      "set comm time 7",
      "set ip address 192.168.2.111",
      "set ip local 8080",
      "set ip gateway 192.168.2.1",
      "set ip netmask 255.255.255.0",
      "set ip dhcp 1",
      "set ip backup " + in.remote_host,
      "set ip remote " + in.remote_port,
      "set ip protocol 2",
      "set ip host " + in.remote_host,
      "set opt jointmr 1000",
      "set opt deviceid Kestrova$Client",
      "set sys autocon 2",
      "set sys printlvl 0",
      "set sys sleep 0",
      "set sys trigger 0",
      "set uart flow 1",
      "set uart mode 0",
      "set wlan auth 3",
      "set wlan channel 0",
      "set wlan join 1",
      "set wlan rate 2",
      "set wlan ssid NORVALIS",
      "set wlan phrase 803615803615",
      "set comm size 800",
      "set wlan tx 0",
      "set ip flags 0x6",
      "set ftp user roving",
      "set ftp p Kelt482",
  };
}

// The AdHoc profile is fixed except for the SSID, which ends in the suffix read from the monitor's
// reply in step 2. That suffix stays empty when Body started from bridge mode.
QList<QByteArray> AdHocPresetLines(const PresetInputs& in) {
  return {
      "set ip t 0",
      "set comm open 0",
      "set comm close 0",
      "set comm remote 0",
      "set comm idle 60",
      "set comm time 6",
      "set ip address 192.168.2.1",
      "set ip local 8080",
      "set ip gateway 192.168.2.1",
      "set ip netmask 255.255.255.0",
      "set ip dhcp 0",
      "set ip backup 192.168.2.98",
      "set ip remote 8000",
      "set ip protocol 0x02",
      "set ip host 192.168.2.5",
      "set opt jointmr 1000",
      "set opt deviceid Kestrova$Client",
      "set sys autocon 2",
      "set sys printlvl 0",
      "set sys sleep 0",
      "set sys trigger 0",
      "set uart flow 1",
      "set uart mode 0",
      "set wlan auth 6",
      "set wlan channel 1",
      "set wlan join 4",
      "set wlan rate 2",
      "set wlan ssid Kestrova" + in.suffix,
      "set dns address 0.0.0.0",
      "set wlan linkmon 5",
      "set comm size 800",
      "set wlan tx 0",
      "set ip flags 0x6",
  };
}

WiFlySetup::WiFlySetup(CommandCenter& center, QObject* parent) : QObject(parent), center_(center) {}

// Returns true on failure, as SendWaitResp's result is passed through unchanged. Steps and the
// Body checks read it that way.
QCoro::Task<bool> WiFlySetup::Step(QByteArray text, bool add_cr, int delay_ms, int timeout_s,
                                   QByteArray marker) {
  const auto op = scope_.Enter();
  const bool failed = co_await center_.SendWaitResp(std::move(text), add_cr, delay_ms, timeout_s,
                                                    0, std::move(marker));
  co_return failed;
}

// The same as Step with a carriage return and the usual delay, but it first posts a progress line,
// because these waits (join, firmware upload, factory reset) can last minutes.
QCoro::Task<bool> WiFlySetup::LongStep(QByteArray text, int timeout_s, QByteArray marker) {
  const auto op = scope_.Enter();
  center_.AddProgress(QStringLiteral("Waiting up to %1 s for \"%2\" after \"%3\".")
                          .arg(timeout_s)
                          .arg(QString::fromLatin1(marker), QString::fromLatin1(text)));
  const bool failed =
      co_await Step(std::move(text), true, kStepDelayMs, timeout_s, std::move(marker));
  co_return failed;
}

// Unlike Step, this returns true on success. It stops at the first failed step, and a step's pause
// runs only after that step succeeded.
QCoro::Task<bool> WiFlySetup::Steps(QList<SetupStep> steps) {
  const auto op = scope_.Enter();
  for (const SetupStep& step : steps) {
    const bool failed =
        co_await Step(step.text, true, step.delay_ms, step.timeout_s, step.marker);
    if (failed) co_return false;
    if (step.pause_after_ms > 0) co_await center_.Dly(step.pause_after_ms);
  }
  co_return true;
}

QCoro::Task<bool> WiFlySetup::ReopenAt(int speed) {
  const auto op = scope_.Enter();
  DeviceLink& link = center_.link();
  // The speed is set before the port is closed and reopened, so the reopen happens at the new
  // speed. The result is whether OpenCOM opened the port.
  link.SetSpeed(speed);
  link.ClosePort();
  const bool opened = co_await link.OpenCOM();
  co_return opened;
}

// Tries up to `attempts` times and stops early once the center reports an interruption. Zero
// attempts gives false.
QCoro::Task<bool> WiFlySetup::CmdModeAttempts(int attempts) {
  const auto op = scope_.Enter();
  for (int i = 0; i < attempts; ++i) {
    const bool answered = co_await center_.CmdMode();
    if (answered) co_return true;
    if (center_.Interrupted()) co_return false;
  }
  co_return false;
}

// One try at the current speed, then one after reopening at 9600 (or, with
// `switch_speed`, at the other of 9600 and 19200).
QCoro::Task<bool> WiFlySetup::CmdModeOrOtherSpeed(bool switch_speed, int wait_ms) {
  const auto op = scope_.Enter();
  const bool answered = co_await center_.CmdMode();
  if (answered) co_return true;
  if (center_.Interrupted()) co_return false;
  // Example: at 19200 the retry is at 9600. At 9600 the retry stays at 9600 unless switch_speed is
  // set, and then it is 19200. The reopen's own result is not checked: only the second CmdMode
  // answer counts.
  const int speed = center_.link().speed();
  int other = 9600;
  if (switch_speed && speed == 9600) other = 19200;
  co_await ReopenAt(other);
  co_await center_.Dly(wait_ms);
  const bool answered_there = co_await center_.CmdMode();
  co_return answered_there;
}

// Returns 0 when every line got "AOK" within 7 s, or otherwise the 1-based number of the line that
// failed. For three lines failing on the second, the result is 2. The terminal is cleared first so
// only this list shows.
QCoro::Task<int> WiFlySetup::RunPresetList(const QList<QByteArray>& lines, int gap_ms,
                                           int last_ms) {
  const auto op = scope_.Enter();
  center_.terminal().Clear();
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const bool failed = co_await center_.SendWaitResp(lines[i], true, kStepDelayMs, 7, 0, "AOK");
    // Yields after every send, even a failed one, before deciding.
    co_await center_.Yield();
    if (failed) co_return int(i) + 1;
    // gap_ms goes between lines and last_ms follows only the final line. With 33 router lines,
    // that is 32 pauses of 300 ms and one of 20 ms.
    int pause_ms = last_ms;
    if (i + 1 < lines.size()) pause_ms = gap_ms;
    co_await center_.Dly(pause_ms);
  }
  co_return 0;
}

QCoro::Task<bool> WiFlySetup::PresetList(QString name, QList<QByteArray> lines, int gap_ms,
                                         int last_ms) {
  const auto op = scope_.Enter();
  const int failed_line = co_await RunPresetList(lines, gap_ms, last_ms);
  if (failed_line == 0) co_return true;
  // Half a profile is in the module now: say where the list stopped.
  center_.AddProgress(QStringLiteral("%1 stopped at line %2 of %3: %4")
                          .arg(name)
                          .arg(failed_line)
                          .arg(lines.size())
                          .arg(QString::fromLatin1(lines[failed_line - 1])));
  co_return false;
}

// The message is recorded before it is shown, so lastMessage-style readers see it even while the
// prompt is still open.
QCoro::Task<WiFlySetup::Outcome> WiFlySetup::Finish(Outcome outcome, QString message) {
  const auto op = scope_.Enter();
  last_message_ = message;
  co_await center_.prompter().Message(message);
  co_return outcome;
}

QCoro::Task<WiFlySetup::Outcome> WiFlySetup::LinkLostEnd() {
  const auto op = scope_.Enter();
  // Nothing sent now arrives: no abort path, only the port closed and the step named.
  center_.link().ClosePort();
  const Outcome outcome = co_await Finish(Outcome::kLinkLost, center_.LinkLostMessage());
  co_return outcome;
}

// Once the link is lost, nothing can be sent, so the reboot and bridge exit are skipped. The
// reboot's own result is ignored, and the link is checked again after ExitBridge, because that
// exchange can be where it dropped.
QCoro::Task<WiFlySetup::Outcome> WiFlySetup::AbortPath() {
  const auto op = scope_.Enter();
  if (center_.LinkLost()) {
    const Outcome lost = co_await LinkLostEnd();
    co_return lost;
  }
  co_await Step("reboot", true, kStepDelayMs, 3, "Reboot");
  co_await center_.Pace(1000);
  co_await center_.ExitBridge();
  if (center_.LinkLost()) {
    const Outcome lost = co_await LinkLostEnd();
    co_return lost;
  }
  // This sets last_message_ directly rather than calling Finish. The port closes only after the
  // user has seen the message.
  last_message_ = kAborted;
  co_await center_.prompter().Message(kAborted);
  center_.link().ClosePort();
  co_return Outcome::kAborted;
}

QCoro::Task<WiFlySetup::Outcome> WiFlySetup::NoCommandMode(QString message, bool abort_path) {
  const auto op = scope_.Enter();
  if (center_.LinkLost()) {
    const Outcome lost = co_await LinkLostEnd();
    co_return lost;
  }
  // Quit ended the attempts: the module said nothing wrong, so no message of its own.
  if (center_.quitRequested()) abort_path = true;
  // Without Quit, the error message is shown first. Then, if abort_path holds, AbortPath follows
  // and shows its own aborted message too.
  if (!center_.quitRequested()) co_await Finish(Outcome::kNoCommandMode, message);
  if (!abort_path) co_return Outcome::kNoCommandMode;
  const Outcome aborted = co_await AbortPath();
  co_return aborted;
}

QCoro::Task<WiFlySetup::Outcome> WiFlySetup::Run(bool from_bridge) {
  const auto op = scope_.Enter();
  // A run already in progress is refused before anything is cleared or shown.
  if (running_) co_return Outcome::kBusy;
  last_message_.clear();
  // The FTP address is checked before the exchange turn is taken, so this refusal never holds the
  // link.
  if (ftp_host.trimmed().isEmpty()) {
    const Outcome refused =
        co_await Finish(Outcome::kRefused, QStringLiteral("Set the WiFly FTP server address first."));
    co_return refused;
  }
  // The turn stays held until Body returns, which keeps other exchanges off the link for the whole
  // run. An empty turn means another exchange owns it.
  DeviceLink::ExchangeTurn turn = center_.link().TakeExchangeTurn();
  if (!turn) co_return Outcome::kBusy;
  running_ = true;
  emit RunningChanged(true);
  const Outcome outcome = co_await Body(from_bridge);
  running_ = false;
  emit RunningChanged(false);
  co_return outcome;
}

QCoro::Task<WiFlySetup::Outcome> WiFlySetup::Body(bool from_bridge) {
  const auto op = scope_.Enter();
  CommandCenter& cc = center_;
  // 1
  cc.ClearControlFlags();
  // Every run opens the port at 19200 first, and step 3 falls back to 9600 from there.
  if (const bool opened = co_await ReopenAt(19200); !opened) {
    const Outcome ended =
        co_await Finish(Outcome::kLinkLost, QStringLiteral("Error opening COM port"));
    co_return ended;
  }
  // 2
  if (!from_bridge) {
    cc.AddProgress(QStringLiteral("Ensure communication with KYM."));
    // What the monitor answers here is not tested; Quit and a lost link are.
    co_await Step("^^^SYSOFF", false, kStepDelayMs, 3, "OFF");
    co_await Step("^^^SYSGSN", false, kStepDelayMs, 3, "OK");
    co_await Step("^^^SYSRBC", false, kStepDelayMs, 3, "Reboot");
    co_await cc.Dly(3000);
    if (cc.Interrupted()) {
      const Outcome stopped = co_await AbortPath();
      co_return stopped;
    }
    // The buffer is cleared so that, 400 ms after "^^^RQSSRN", it holds only the monitor's answer,
    // whose leading number becomes the AdHoc suffix.
    cc.ClearReplyBuffer();
    cc.Send("^^^RQSSRN");
    co_await cc.Dly(400);
    if (cc.Interrupted()) {
      const Outcome stopped = co_await AbortPath();
      co_return stopped;
    }
    suffix_ = NetworkSuffix(cc.ReplyBuffer());
    cc.AddProgress(QStringLiteral("Send Wifi reset via KYM."));
    cc.AddProgress(QStringLiteral("Enter Bridge Mode."));
    co_await Step("^^^SYSBR1", false, kStepDelayMs, 3, "Mode");
    cc.AddProgress(QStringLiteral("Change Wifi to 9600 if not already set that way."));
  }
  if (cc.Interrupted()) {
    const Outcome stopped = co_await AbortPath();
    co_return stopped;
  }
  // 3
  co_await cc.Dly(100);
  // A failure here ends without the abort path, because nothing has been changed in the module
  // yet.
  if (const bool in_cmd = co_await CmdModeOrOtherSpeed(false, 100); !in_cmd) {
    const Outcome ended = co_await NoCommandMode(kNoCmdMode, false);
    co_return ended;
  }
  // 4
  co_await cc.Dly(20);
  const QByteArray host = ftp_host.toLatin1();
  // FTP login settings, then a save (up to 8 s for "Storing") and a reboot, so the module restarts
  // with them.
  const QList<SetupStep> login = {
      {"set sys printlvl 0", kStepDelayMs, 3, "AOK"}, {"set comm i 120", kStepDelayMs, 3, "AOK"},
      {"set ftp a " + host, kStepDelayMs, 3, "AOK"},  {"set ftp u roving", kStepDelayMs, 3, "AOK"},
      {"set ftp p Kelt482", kStepDelayMs, 3, "AOK"},  {"save", kStepDelayMs, 8, "Storing"},
      {"reboot", kStepDelayMs, 8, "Reboot"}};
  if (const bool done = co_await Steps(login); !done) {
    const Outcome stopped = co_await AbortPath();
    co_return stopped;
  }
  // 5
  co_await cc.Dly(2800);
  // Waits 2.8 s for the reboot above, then tries five times at the current speed with no speed
  // change.
  if (const bool in_cmd = co_await CmdModeAttempts(5); !in_cmd) {
    const Outcome ended = co_await NoCommandMode(QStringLiteral("Error 108. Try from start."), true);
    co_return ended;
  }
  // 6, 7
  const PresetInputs inputs{remote_host.toLatin1(), remote_port.toLatin1(), suffix_.toLatin1()};
  cc.AddProgress(QStringLiteral("Set parameters to connect to router....."));
  // A list that stopped leaves half a profile in the module: a failed step like any other.
  const QList<SetupStep> router_saves = {{"save", kStepDelayMs, 8, "Storing"},
                                         {"save user2", 800, 8, "user2"},
                                         {"reboot", kStepDelayMs, 8, "Reboot"}};
  if (const bool router = co_await PresetList(QStringLiteral("Router settings"),
                                              RouterPresetLines(inputs), 300, 20);
      !router) {
    const Outcome stopped = co_await AbortPath();
    co_return stopped;
  }
  if (const bool saved = co_await Steps(router_saves); !saved) {
    const Outcome stopped = co_await AbortPath();
    co_return stopped;
  }
  // 8
  co_await cc.Dly(1200);
  // The router preset set the UART to 19200, so this retry may switch between 9600 and 19200
  // rather than only fall back to 9600.
  if (const bool in_cmd = co_await CmdModeOrOtherSpeed(true, 200); !in_cmd) {
    const Outcome ended = co_await NoCommandMode(kNoCmdMode, true);
    co_return ended;
  }
  // 9
  co_await cc.Dly(1200);
  if (const bool failed = co_await LongStep("join", kJoinTimeoutS, "Associated!"); failed) {
    const Outcome stopped = co_await AbortPath();
    co_return stopped;
  }
  co_await cc.Yield();
  co_await cc.Dly(2280);
  // 10
  for (;;) {
    if (const bool failed = co_await LongStep(ftp_command.toLatin1(), kUpdateTimeoutS, "UPDATE OK");
        failed) {
      const Outcome stopped = co_await AbortPath();
      co_return stopped;
    }
    co_await cc.Yield();
    co_await cc.Dly(2800);
    if (const bool failed = co_await LongStep("factory R ", kDefaultsTimeoutS, "Defaults");
        failed) {
      const Outcome stopped = co_await AbortPath();
      co_return stopped;
    }
    co_await cc.Dly(3800);
    if (const bool failed = co_await Step("reboot", true, kStepDelayMs, 8, "Reboot"); failed) {
      const Outcome stopped = co_await AbortPath();
      co_return stopped;
    }
    co_await cc.Dly(2200);
    cc.AddProgress(QStringLiteral("Enter Cmd mode using 9600 baud and change Wifi baud to 19200."));
    if (const bool in_cmd = co_await CmdModeOrOtherSpeed(false, 100); !in_cmd) {
      const Outcome ended = co_await NoCommandMode(kNoCmdMode, true);
      co_return ended;
    }
    const QList<SetupStep> new_speed = {{"set u b 19200", kStepDelayMs, 3, "AOK"},
                                        {"save", kStepDelayMs, 8, "Storing"}};
    if (const bool done = co_await Steps(new_speed); !done) {
      const Outcome stopped = co_await AbortPath();
      co_return stopped;
    }
    co_await cc.Dly(2800);
    cc.ClearReplyBuffer();
    cc.Send("save\r\n");
    co_await cc.Yield();
    // A second save is sent by hand and its raw reply is judged, instead of waiting for a marker.
    co_await cc.WaitResponse(4, 7, {});
    if (cc.Interrupted()) {
      const Outcome stopped = co_await AbortPath();
      co_return stopped;
    }
    QString question;
    const SaveVerdict verdict = JudgeSaveReply(cc.ReplyBuffer());
    if (verdict == SaveVerdict::kTimedOut) {
      question = QStringLiteral("Timed out while saving config with new firmware.");
    } else {
      co_await cc.Dly(40);
      // The buffer is judged again 40 ms later, so a "Storing" that arrived after "Bad Config"
      // still counts as stored. A timed-out reply is not rechecked.
      if (JudgeSaveReply(cc.ReplyBuffer()) == SaveVerdict::kStored) break;
      question = QStringLiteral("Got a \"Bad Config\" response.");
    }
    const bool again = co_await cc.prompter().AskYesNo(
        question + QStringLiteral("Would you like to upload firmware again?"));
    if (!again) {
      const Outcome stopped = co_await AbortPath();
      co_return stopped;
    }
  }
  // 11
  if (const bool failed = co_await Step("reboot", true, kStepDelayMs, 8, "Reboot"); failed) {
    const Outcome stopped = co_await AbortPath();
    co_return stopped;
  }
  co_await cc.Dly(1800);
  // The reopen's result is not checked here: the five attempts in step 12 reveal a port that did
  // not open.
  co_await ReopenAt(19200);
  co_await cc.Dly(500);
  // 12
  cc.AddProgress(QStringLiteral("Enter settings to connect to internet and save as user2."));
  if (const bool in_cmd = co_await CmdModeAttempts(5); !in_cmd) {
    const Outcome ended = co_await NoCommandMode(QStringLiteral("Error 308. Try from start."), true);
    co_return ended;
  }
  // 13
  co_await cc.Dly(800);
  cc.AddProgress(QStringLiteral("Preset default AdHoc settings."));
  if (const bool adhoc = co_await PresetList(QStringLiteral("AdHoc settings"),
                                             AdHocPresetLines(inputs), 20, 500);
      !adhoc) {
    const Outcome stopped = co_await AbortPath();
    co_return stopped;
  }
  co_await cc.Dly(700);
  // 14
  const QList<SetupStep> adhoc_saves = {{"save", kStepDelayMs, 8, "Storing", 1800},
                                        {"save user1", 800, 8, "user1", 300},
                                        {"reboot", kStepDelayMs, 3, "Reboot", 2800}};
  if (const bool saved = co_await Steps(adhoc_saves); !saved) {
    const Outcome stopped = co_await AbortPath();
    co_return stopped;
  }
  // Checked once more after the reboot's 2.8 s pause, since an interruption there would otherwise
  // go unnoticed until ExitBridge.
  if (cc.Interrupted()) {
    const Outcome stopped = co_await AbortPath();
    co_return stopped;
  }
  // 15
  co_await cc.ExitBridge();
  co_await cc.Yield();
  if (cc.LinkLost()) {
    const Outcome lost = co_await LinkLostEnd();
    co_return lost;
  }
  // The version is stored only when the FTP command names one, and it is stored only on this
  // successful path.
  const QString version = WiFiVersionFromFtpCommand(ftp_command);
  if (!version.isEmpty()) SetWiFiVersion(version);
  // 16
  const Outcome completed = co_await Finish(Outcome::kCompleted, QStringLiteral("Completed ! "));
  co_return completed;
}

}  // namespace kym
