#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>

#include "calibration/calibration_state.h"
#include "core/prompter.h"
#include "core/text_model.h"
#include "link/device_link.h"
#include "protocol/command_sender.h"

namespace kym::calibration {

// The main window's calibration buttons: offset ("ZST"), the step-by-step gain ("KST",
// then one "N" per press) and the production constant (memory cell 9). All blind
// command-byte frames: nothing is awaited from the unit.
class ManualCalibration : public QObject {
  Q_OBJECT
 public:
  static constexpr int kLastStep = 3;
  static constexpr quint8 kProductionCell = 9;

  ManualCalibration(DeviceLink& link, protocol::CommandSender& sender, Prompter& prompter,
                    CalibrationState& state, QObject* parent = nullptr);

  // Offset calibration; false when the port could not be opened or the link was busy.
  QCoro::Task<bool> OffsetCalibration();
  // "Start Calibration" / "Next Cal Step".
  QCoro::Task<bool> GainButton();
  QString gainCaption() const;
  // Writes `text` (0..255) to cell 9; "Improper Value" and nothing sent otherwise.
  QCoro::Task<bool> WriteProductionConstant(QString text);

  TextModel& log() { return log_; }
  CalibrationState& state() { return state_; }

 signals:
  void GainCaptionChanged(const QString& caption);

 private:
  void Log(const QString& line);
  void Send(const QByteArray& text) { link_.SendByte(text); }
  QCoro::Task<bool> EnsureOpen();

  DeviceLink& link_;
  protocol::CommandSender& sender_;
  Prompter& prompter_;
  CalibrationState& state_;
  TextModel log_;
  // Last: the operations of this object end here, while the rest still stands.
  OperationScope scope_{link_.hub()};
};

}  // namespace kym::calibration
