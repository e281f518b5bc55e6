#include "modules/wifly_setup.h"

namespace kym {
namespace {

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

QString WiFiVersionFromFtpCommand(const QString& ftp_command) {
  const qsizetype at = ftp_command.indexOf(QLatin1String("wifly7"));
  if (at < 0) return {};
  bool ok = false;
  const int number = ftp_command.mid(at + 7, 3).toInt(&ok);
  if (!ok) return {};
  return QString::number(number / 100.0, 'f', 2);
}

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

SaveVerdict JudgeSaveReply(const QByteArray& reply) {
  if (reply.size() < 7) return SaveVerdict::kTimedOut;
  if (reply.contains("Storing") || !reply.contains("Bad Config")) return SaveVerdict::kStored;
  return SaveVerdict::kBadConfig;
}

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

QCoro::Task<bool> WiFlySetup::Step(QByteArray text, bool add_cr, int delay_ms, int timeout_s,
                                   QByteArray marker) {
  const auto op = scope_.Enter();
  co_return co_await center_.SendWaitResp(std::move(text), add_cr, delay_ms, timeout_s, 0,
                                          std::move(marker));
}

QCoro::Task<bool> WiFlySetup::LongStep(QByteArray text, int timeout_s, QByteArray marker) {
  const auto op = scope_.Enter();
  center_.AddProgress(QStringLiteral("Waiting up to %1 s for \"%2\" after \"%3\".")
                          .arg(timeout_s)
                          .arg(QString::fromLatin1(marker), QString::fromLatin1(text)));
  co_return co_await Step(std::move(text), true, kStepDelayMs, timeout_s, std::move(marker));
}

QCoro::Task<bool> WiFlySetup::ReopenAt(int speed) {
  const auto op = scope_.Enter();
  DeviceLink& link = center_.link();
  link.SetSpeed(speed);
  link.ClosePort();
  co_return co_await link.OpenCOM();
}

QCoro::Task<bool> WiFlySetup::CmdModeAttempts(int attempts) {
  const auto op = scope_.Enter();
  for (int i = 0; i < attempts; ++i) {
    if (co_await center_.CmdMode()) co_return true;
  }
  co_return false;
}

// One try at the current speed, then one after reopening at 9600 (or, with
// `switch_speed`, at the other of 9600 and 19200).
QCoro::Task<bool> WiFlySetup::CmdModeOrOtherSpeed(bool switch_speed, int wait_ms) {
  const auto op = scope_.Enter();
  if (co_await center_.CmdMode()) co_return true;
  const int speed = center_.link().speed();
  const int other = !switch_speed ? 9600 : (speed == 9600 ? 19200 : 9600);
  co_await ReopenAt(other);
  co_await center_.Dly(wait_ms);
  co_return co_await center_.CmdMode();
}

QCoro::Task<bool> WiFlySetup::RunPresetList(const QList<QByteArray>& lines, int gap_ms,
                                            int last_ms) {
  const auto op = scope_.Enter();
  center_.terminal().Clear();
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const bool failed = co_await center_.SendWaitResp(lines[i], true, kStepDelayMs, 7, 0, "AOK");
    co_await center_.Yield();
    if (failed) co_return false;
    co_await center_.Dly(i + 1 < lines.size() ? gap_ms : last_ms);
  }
  co_return true;
}

QCoro::Task<WiFlySetup::Outcome> WiFlySetup::Finish(Outcome outcome, QString message) {
  const auto op = scope_.Enter();
  last_message_ = message;
  co_await center_.prompter().Message(message);
  co_return outcome;
}

QCoro::Task<WiFlySetup::Outcome> WiFlySetup::AbortPath() {
  const auto op = scope_.Enter();
  co_await Step("reboot", true, kStepDelayMs, 3, "Reboot");
  co_await center_.Dly(1000);
  co_await center_.ExitBridge();
  last_message_ = kAborted;
  co_await center_.prompter().Message(kAborted);
  center_.link().ClosePort();
  co_return Outcome::kAborted;
}

QCoro::Task<WiFlySetup::Outcome> WiFlySetup::Run(bool from_bridge) {
  const auto op = scope_.Enter();
  if (running_) co_return Outcome::kBusy;
  last_message_.clear();
  if (ftp_host.trimmed().isEmpty()) {
    co_return co_await Finish(Outcome::kRefused,
                              QStringLiteral("Set the WiFly FTP server address first."));
  }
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
  co_await ReopenAt(19200);
  // 2
  if (!from_bridge) {
    cc.AddProgress(QStringLiteral("Ensure communication with KYM."));
    co_await Step("^^^SYSOFF", false, kStepDelayMs, 3, "OFF");
    co_await Step("^^^SYSGSN", false, kStepDelayMs, 3, "OK");
    co_await Step("^^^SYSRBC", false, kStepDelayMs, 3, "Reboot");
    co_await cc.Dly(3000);
    cc.ClearReplyBuffer();
    cc.Send("^^^RQSSRN");
    co_await cc.Dly(400);
    suffix_ = NetworkSuffix(cc.ReplyBuffer());
    cc.AddProgress(QStringLiteral("Send Wifi reset via KYM."));
    cc.AddProgress(QStringLiteral("Enter Bridge Mode."));
    co_await Step("^^^SYSBR1", false, kStepDelayMs, 3, "Mode");
    cc.AddProgress(QStringLiteral("Change Wifi to 9600 if not already set that way."));
  }
  // 3
  co_await cc.Dly(100);
  if (!co_await CmdModeOrOtherSpeed(false, 100)) {
    co_return co_await Finish(Outcome::kNoCommandMode, kNoCmdMode);
  }
  // 4
  co_await cc.Dly(20);
  const QByteArray host = ftp_host.toLatin1();
  for (const QByteArray& line :
       QList<QByteArray>{"set sys printlvl 0", "set comm i 120", "set ftp a " + host,
                         "set ftp u roving", "set ftp p Kelt482"}) {
    if (co_await Step(line, true, kStepDelayMs, 3, "AOK")) co_return co_await AbortPath();
  }
  if (co_await Step("save", true, kStepDelayMs, 8, "Storing")) co_return co_await AbortPath();
  if (co_await Step("reboot", true, kStepDelayMs, 8, "Reboot")) co_return co_await AbortPath();
  // 5
  co_await cc.Dly(2800);
  if (!co_await CmdModeAttempts(5)) {
    co_await Finish(Outcome::kAborted, QStringLiteral("Error 108. Try from start."));
    co_return co_await AbortPath();
  }
  // 6, 7
  const PresetInputs inputs{remote_host.toLatin1(), remote_port.toLatin1(), suffix_.toLatin1()};
  cc.AddProgress(QStringLiteral("Set parameters to connect to router....."));
  co_await RunPresetList(RouterPresetLines(inputs), 300, 20);
  if (co_await Step("save", true, kStepDelayMs, 8, "Storing")) co_return co_await AbortPath();
  if (co_await Step("save user2", true, 800, 8, "user2")) co_return co_await AbortPath();
  if (co_await Step("reboot", true, kStepDelayMs, 8, "Reboot")) co_return co_await AbortPath();
  // 8
  co_await cc.Dly(1200);
  if (!co_await CmdModeOrOtherSpeed(true, 200)) {
    co_await Finish(Outcome::kAborted, kNoCmdMode);
    co_return co_await AbortPath();
  }
  // 9
  co_await cc.Dly(1200);
  if (co_await LongStep("join", kJoinTimeoutS, "Associated!")) co_return co_await AbortPath();
  co_await cc.Yield();
  co_await cc.Dly(2280);
  // 10
  for (;;) {
    if (co_await LongStep(ftp_command.toLatin1(), kUpdateTimeoutS, "UPDATE OK")) {
      co_return co_await AbortPath();
    }
    co_await cc.Yield();
    co_await cc.Dly(2800);
    if (co_await LongStep("factory R ", kDefaultsTimeoutS, "Defaults")) {
      co_return co_await AbortPath();
    }
    co_await cc.Dly(3800);
    if (co_await Step("reboot", true, kStepDelayMs, 8, "Reboot")) co_return co_await AbortPath();
    co_await cc.Dly(2200);
    cc.AddProgress(QStringLiteral("Enter Cmd mode using 9600 baud and change Wifi baud to 19200."));
    if (!co_await CmdModeOrOtherSpeed(false, 100)) {
      co_await Finish(Outcome::kAborted, kNoCmdMode);
      co_return co_await AbortPath();
    }
    if (co_await Step("set u b 19200", true, kStepDelayMs, 3, "AOK")) {
      co_return co_await AbortPath();
    }
    if (co_await Step("save", true, kStepDelayMs, 8, "Storing")) co_return co_await AbortPath();
    co_await cc.Dly(2800);
    cc.ClearReplyBuffer();
    cc.Send("save\r\n");
    co_await cc.Yield();
    co_await cc.WaitResponse(4, 7, {});
    QString question;
    const SaveVerdict verdict = JudgeSaveReply(cc.ReplyBuffer());
    if (verdict == SaveVerdict::kTimedOut) {
      question = QStringLiteral("Timed out while saving config with new firmware.");
    } else {
      co_await cc.Dly(40);
      if (JudgeSaveReply(cc.ReplyBuffer()) == SaveVerdict::kStored) break;
      question = QStringLiteral("Got a \"Bad Config\" response.");
    }
    const bool again = co_await cc.prompter().AskYesNo(
        question + QStringLiteral("Would you like to upload firmware again?"));
    if (!again) co_return co_await AbortPath();
  }
  // 11
  if (co_await Step("reboot", true, kStepDelayMs, 8, "Reboot")) co_return co_await AbortPath();
  co_await cc.Dly(1800);
  co_await ReopenAt(19200);
  co_await cc.Dly(500);
  // 12
  cc.AddProgress(QStringLiteral("Enter settings to connect to internet and save as user2."));
  if (!co_await CmdModeAttempts(5)) {
    co_await Finish(Outcome::kAborted, QStringLiteral("Error 308. Try from start."));
    co_return co_await AbortPath();
  }
  // 13
  co_await cc.Dly(800);
  cc.AddProgress(QStringLiteral("Preset default AdHoc settings."));
  co_await RunPresetList(AdHocPresetLines(inputs), 20, 500);
  co_await cc.Dly(700);
  // 14
  if (co_await Step("save", true, kStepDelayMs, 8, "Storing")) co_return co_await AbortPath();
  co_await cc.Dly(1800);
  if (co_await Step("save user1", true, 800, 8, "user1")) co_return co_await AbortPath();
  co_await cc.Dly(300);
  if (co_await Step("reboot", true, kStepDelayMs, 3, "Reboot")) co_return co_await AbortPath();
  co_await cc.Dly(2800);
  // 15
  co_await cc.ExitBridge();
  co_await cc.Yield();
  const QString version = WiFiVersionFromFtpCommand(ftp_command);
  if (!version.isEmpty()) SetWiFiVersion(version);
  // 16
  co_return co_await Finish(Outcome::kCompleted, QStringLiteral("Completed ! "));
}

}  // namespace kym
