#pragma once

#include "core/waits.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include "modules/command_center.h"

namespace kym {

// The WiFly firmware version the tool last set up or printed ("0.00"); read by the label
// print-out of production.
QString WiFiVersion();
void SetWiFiVersion(const QString& version);
// "ftp u wifly7-441.img" -> "4.41": the three digits after "wifly7-", over 100. Empty when
// the command names no such file.
QString WiFiVersionFromFtpCommand(const QString& ftp_command);
// The network suffix from the monitor's serial-number reply: the last three digits of its
// leading number ("12345" -> "345", "7" -> "7", no number -> "0").
QString NetworkSuffix(const QByteArray& reply);

// How a save of the new firmware's configuration went.
enum class SaveVerdict { kStored, kTimedOut, kBadConfig };
SaveVerdict JudgeSaveReply(const QByteArray& reply);

// The two preset lists the guided set-up writes.
struct PresetInputs {
  QByteArray remote_host;
  QByteArray remote_port;
  QByteArray suffix;
};
QList<QByteArray> RouterPresetLines(const PresetInputs& in);
QList<QByteArray> AdHocPresetLines(const PresetInputs& in);

// The guided set-up of the Command Center ("Start" and "Start From Bridge Mode"): bridge
// mode, module firmware update and the two profiles, every step watched.
class WiFlySetup : public QObject {
  Q_OBJECT
 public:
  // The waits the module may take long for; their expiry is a failed step.
  static constexpr int kJoinTimeoutS = 60;
  static constexpr int kUpdateTimeoutS = 600;
  static constexpr int kDefaultsTimeoutS = 60;
  static constexpr char kDefaultFtpCommand[] = "ftp u wifly7-235.img";
  static constexpr char kDefaultRemoteHost[] = "192.168.2.5";
  static constexpr char kDefaultRemotePort[] = "8000";

  enum class Outcome { kCompleted, kNoCommandMode, kAborted, kLinkLost, kRefused, kBusy };

  explicit WiFlySetup(CommandCenter& center, QObject* parent = nullptr);

  // The Command Center's input boxes.
  QString ftp_command = QString::fromLatin1(kDefaultFtpCommand);
  QString ftp_host;
  QString remote_host = QString::fromLatin1(kDefaultRemoteHost);
  QString remote_port = QString::fromLatin1(kDefaultRemotePort);
  // Set by "Click When FTP upload completed."; the set-up itself does not read it.
  bool upload_done = false;

  // The network suffix read by the last "Start"; kept for "Start From Bridge Mode".
  const QString& suffix() const { return suffix_; }
  void SetSuffix(const QString& suffix) { suffix_ = suffix; }
  bool running() const { return running_; }

  QCoro::Task<Outcome> Run(bool from_bridge);
  // The message the last run ended with.
  const QString& lastMessage() const { return last_message_; }

 signals:
  void RunningChanged(bool running);

 private:
  // One module step: the line with CR, then its wait; a failure ends the set-up.
  struct SetupStep {
    QByteArray text;
    int delay_ms;
    int timeout_s;
    QByteArray marker;
    int pause_after_ms = 0;
  };

  // True when the step failed (see CommandCenter::SendWaitResp).
  QCoro::Task<bool> Step(QByteArray text, bool add_cr, int delay_ms, int timeout_s,
                         QByteArray marker);
  QCoro::Task<bool> LongStep(QByteArray text, int timeout_s, QByteArray marker);
  // True when every step went through.
  QCoro::Task<bool> Steps(QList<SetupStep> steps);
  QCoro::Task<bool> ReopenAt(int speed);
  QCoro::Task<bool> CmdModeAttempts(int attempts);
  QCoro::Task<bool> CmdModeOrOtherSpeed(bool switch_speed, int wait_ms);
  // 0 when the module took every line, else the number (from 1) of the line it did not.
  QCoro::Task<int> RunPresetList(const QList<QByteArray>& lines, int gap_ms, int last_ms);
  // The list, and where it stopped on the progress list when it did.
  QCoro::Task<bool> PresetList(QString name, QList<QByteArray> lines, int gap_ms, int last_ms);
  QCoro::Task<Outcome> Body(bool from_bridge);
  // Resets the module and leaves bridge mode; with the link gone, only says so.
  QCoro::Task<Outcome> AbortPath();
  QCoro::Task<Outcome> LinkLostEnd();
  // Command mode could not be entered: `message`, then (with `abort_path`) the abort path.
  QCoro::Task<Outcome> NoCommandMode(QString message, bool abort_path);
  QCoro::Task<Outcome> Finish(Outcome outcome, QString message);

  CommandCenter& center_;
  QString suffix_;
  QString last_message_;
  bool running_ = false;
  // Last: the operations of this object end here, while the rest still stands.
  OperationScope scope_{center_.link().hub()};
};

}  // namespace kym
