#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

#include "core/prompter.h"
#include "core/text_model.h"
#include "link/device_link.h"
#include "protocol/command_sender.h"
#include "zigbee/node_list.h"

namespace kym::zigbee {

// The XBee ZigBee radio on the monitor's second serial port, reached through the monitor's
// pass-through mode: the one-button preset, node discovery, the device test and the manual
// AT keys. Long-lived (owned by the window's controller or kymctl's session), so that a
// window closing while an operation waits leaves no coroutine pointing at freed memory.
class XBeeRadio : public QObject {
  Q_OBJECT
 public:
  static constexpr int kFirstSpeed = 9600;
  static constexpr int kRadioSpeed = 19200;
  static constexpr int kOkSeconds = 4;
  static constexpr int kFirstAnswerSeconds = 7;
  static constexpr int kTestOkSeconds = 3;
  // The radio takes "+++" only after a guard time (1 s by default) of silence; a little more.
  static constexpr qint64 kGuardSilenceMs = 1100;

  XBeeRadio(DeviceLink& link, protocol::CommandSender& sender, Prompter& prompter,
            QObject* parent = nullptr);

  // Puts the monitor into pass-through: command byte, "BT1", the byte 5. Opens the port
  // first when it is closed.
  QCoro::Task<bool> ThruMode();
  // Up to 4 s (whole-second deadline) for "OK" in what arrives from now on; ends early on
  // Abort or a lost link.
  QCoro::Task<bool> Find_OK_Response();
  // Presets a freshly fitted radio: NI E3, ID 345, BD 4 (19200), written to its memory.
  // True only when it ended with "Success".
  QCoro::Task<bool> PresetZigbee();
  // Node discovery and listing. True when the radio took command mode (also with no node).
  QCoro::Task<bool> ReadNodes();
  // Sends each discovered node a command byte of each kind and notes which monitor answers.
  QCoro::Task<bool> TestDevices();
  // The end of a discovery: splits the radio's answer, lists the nodes and fills the
  // selection lists.
  void TakeDiscoveryReply(const QByteArray& reply);
  // A manual key: the text, then CR ("+++" goes alone).
  bool SendKey(const QByteArray& text);
  // Ends the running preset, discovery or test at its next wait (Ctrl-C, the calibration
  // run's abort box). Each operation starts with it clear.
  void Abort();
  bool aborted() const { return abort_; }

  DeviceLink& link() const { return link_; }

  // The OK-wait and OK-seen flags, fed from every chunk the link receives.
  bool okWait() const { return ok_wait_; }
  bool okSeen() const { return ok_seen_; }

  // The status box of the preset: every line ends with CR LF.
  TextModel& status() { return status_; }
  // The discovery list: one entry per line.
  TextModel& listing() { return listing_; }
  // The search's progress label ("Wait ..<", ...).
  StatusModel& progress() { return progress_; }
  // The device test's list.
  TextModel& testList() { return test_list_; }

  const QList<XBeeNode>& nodes() const { return nodes_; }
  // Filled at the end of discovery: "ZigBee Device n" ... "Broadcast".
  const QStringList& selection() const { return selection_; }
  const QStringList& monitorSelection() const { return monitor_selection_; }
  bool busy() const { return busy_; }

 signals:
  void NodesChanged();
  void BusyChanged(bool busy);

 private:
  void OnBytes(const QByteArray& chunk);
  void Status(const QString& line);
  void List(const QString& line);
  // The link went down under an operation that needs it open.
  bool LinkLost() const;
  // Abort pressed or the link lost: every wait ends at once.
  bool Stopped() const;
  // Writes through the link unless it is lost; notes when, for the guard time.
  bool Send(const QByteArray& text);
  // True once `condition` holds; ends early (false) when stopped.
  QCoro::Task<bool> Until(std::function<bool()> condition, QDateTime deadline);
  // False when stopped during the pause. `watch_link` false: the port is closed on purpose.
  QCoro::Task<bool> Pause(int ms, bool watch_link = true);
  // Why the operation stopped, in `box` (and, for a lost link, as a message): false.
  QCoro::Task<bool> Stop(TextModel& box, const QString& eol);
  QCoro::Task<bool> Reopen(int speed);
  QCoro::Task<bool> PresetSteps();
  QCoro::Task<bool> SendAndAwaitOk(QByteArray command, int seconds);
  QCoro::Task<bool> TestOne(int index);
  class Busy;

  DeviceLink& link_;
  protocol::CommandSender& sender_;
  Prompter& prompter_;
  bool ok_wait_ = false;
  bool ok_seen_ = false;
  QByteArray ok_text_;
  bool busy_ = false;
  bool abort_ = false;
  // What was last sent, to name the step a lost link interrupted.
  QByteArray step_;
  qint64 last_send_ms_ = 0;

  TextModel status_;
  TextModel listing_;
  StatusModel progress_;
  TextModel test_list_;
  QList<XBeeNode> nodes_;
  QStringList selection_;
  QStringList monitor_selection_;
  // Last: the operations of this object end here, while the rest still stands.
  OperationScope scope_{link_.hub()};
};

}  // namespace kym::zigbee
