#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <optional>

#include "calibration/calibration_state.h"
#include "calibration/relay_jig.h"
#include "core/prompter.h"
#include "core/text_model.h"
#include "link/device_link.h"
#include "modules/command_center.h"
#include "protocol/command_sender.h"
#include "protocol/memory_cells.h"
#include "realtime/realtime_stream.h"
#include "zigbee/xbee_radio.h"

namespace kym::calibration {

// How a run ended.
struct RunOutcome {
  bool completed = false;  // reached its last step
  bool inside = true;      // every verification was inside its window
  QString reason;          // why it stopped or what was outside; empty when all is well
  bool ok() const { return completed && inside; }
};

// The automated calibration of an LMD-7720 on the relay jig: power cycling, offset ("ZST"),
// the 2400 W check, the three gain steps ("KST" and "N") with the 24000 W reference, the
// verification and its accuracies, the AUX constant and the AUX accuracies. One coroutine
// on the one wait primitive; every pause and wait also ends on the abort box, after which
// nothing more is sent.
class CalibrationRun : public QObject {
  Q_OBJECT
 public:
  struct Parts {
    DeviceLink& link;
    protocol::CommandSender& sender;
    RealtimeStream& stream;
    RelayJig& jig;
    CommandCenter& center;  // the run's list is the Command Center's progress list
    protocol::MemoryCells& cells;
    zigbee::XBeeRadio& radio;
    Prompter& prompter;
    CalibrationState& state;
  };

  // Relay patterns of the jig.
  static constexpr quint8 kPowerOff = 0;
  static constexpr quint8 kPowerOn = 32;
  static constexpr quint8 kLoad2400 = 37;
  static constexpr quint8 kLoad24000 = 33;
  static constexpr quint8 kAuxPatterns[5] = {48, 160, 96, 40, 34};
  static constexpr int kOffsetPolls = 24;
  static constexpr int kOffsetPollMs = 500;
  static constexpr int kStepAckSeconds = 8;
  static constexpr int kAuxAttempts = 3;
  static constexpr int kDefaultAuxConstant = 144;
  static constexpr int kDefaultAuxReference = 1440;
  static constexpr int kRunAuxConstant = 145;
  static constexpr int kReadBackMs = 2000;

  explicit CalibrationRun(Parts parts, QObject* parent = nullptr);

  QCoro::Task<RunOutcome> Run();
  bool running() const { return running_; }

  // The abort check box.
  void SetAbort(bool ticked);
  bool abortTicked() const { return abort_; }

  // The answer to "Does the board have a zigbee module?" given beforehand (kymctl).
  void SetZigbeeAnswer(std::optional<bool> answer) { zigbee_answer_ = answer; }

  // The AUX boxes: the constant (filled by the run) and the reference power in watts.
  QString auxConstantBox() const { return aux_constant_box_; }
  void SetAuxConstantBox(const QString& text);
  QString auxReferenceBox() const { return aux_reference_box_; }
  void SetAuxReferenceBox(const QString& text) { aux_reference_box_ = text; }

  // The accuracies, one line each.
  TextModel& accuracies() { return accuracies_; }
  const RunOutcome& outcome() const { return outcome_; }

 signals:
  void RunningChanged(bool running);
  void AbortChanged(bool ticked);
  void AuxConstantBoxChanged(const QString& text);
  void AccuracyAdded(const QString& line);

 private:
  class Running;
  enum class Go { kOn, kStop };

  QCoro::Task<bool> Body();
  QCoro::Task<bool> PowerUp();
  QCoro::Task<bool> Offset();
  QCoro::Task<bool> OffsetChecks(bool& again);
  QCoro::Task<bool> Stage2400(bool verify);
  QCoro::Task<bool> Gain();
  QCoro::Task<bool> Verify24000();
  QCoro::Task<bool> AuxCalibration();
  QCoro::Task<bool> AuxAttempt(int attempt, bool& done);
  // `judge`: readings outside the window mark the run (the attempt that succeeded).
  QCoro::Task<bool> AuxAccuracyCheck(bool judge);
  QCoro::Task<bool> Zigbee(bool enable);

  // Each of these is false when the run must end here (the reason is then set).
  bool Gate();
  QCoro::Task<bool> Pause(int ms);
  QCoro::Task<bool> Relay(quint8 pattern);
  QCoro::Task<bool> Ask(QString question);  // No (or abort) ends the run
  // Ends the run with `message`, shown once the run has stopped (or, when not shown, added
  // to the list: the person's own No).
  bool Fail(const QString& message, bool show = true);
  // The abort box, the program closing, or the unit's link lost once the run relies on it.
  bool Aborted();
  bool LinkLost() const;
  // Why Aborted() holds: `aborted` for the box, or the lost link and the step it was on.
  QString StopText(const QString& aborted = QStringLiteral("Aborted")) const;

  void Line(const QString& line);
  void Accuracy(const QString& line);
  void Send(const QByteArray& text);
  void SendCommandByte();
  QString Values() const;
  int AuxReference() const;

  Parts p_;
  bool running_ = false;
  bool abort_ = false;
  std::optional<bool> zigbee_answer_;
  bool zigbee_ = false;
  QString aux_constant_box_;
  QString aux_reference_box_;
  TextModel accuracies_;
  RunOutcome outcome_;
  bool show_reason_ = false;
  // Set once the unit's port is open after power-up; before that a closed port is expected.
  bool watch_link_ = false;
  QString last_line_;
  DeviceLink::ExchangeTurn turn_;
  // Last: the operations of this object end here, while the rest still stands.
  OperationScope scope_{p_.link.hub()};
};

}  // namespace kym::calibration
