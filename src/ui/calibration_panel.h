#pragma once

#include <QObject>
#include <QSerialPort>
#include <QWidget>
#include <memory>

#include "calibration/calibration_run.h"
#include "calibration/calibration_state.h"
#include "calibration/manual_calibration.h"
#include "calibration/relay_jig.h"
#include "core/prompter.h"
#include "core/settings_store.h"
#include "protocol/command_sender.h"
#include "protocol/memory_cells.h"
#include "realtime/realtime_stream.h"
#include "zigbee/xbee_radio.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace kym {

class CommandCenterWindow;

// The calibration's operations and state, as long-lived as the link: windows only show them.
// The manual calibration asks through `prompter` (its tab is in the main window), the
// automated run and what it uses through `run_prompter` (the Command Center's).
class CalibrationTools : public QObject {
  Q_OBJECT
 public:
  CalibrationTools(DeviceLink& link, RealtimeStream& stream, CommandCenter& center,
                   QSerialPort& control_port, SettingsStore& settings, Prompter& prompter,
                   Prompter& run_prompter);

  protocol::CommandSender sender;
  calibration::CalibrationState state;
  calibration::ManualCalibration manual;
  protocol::MemoryCells cells;
  zigbee::XBeeRadio radio;
  calibration::RelayJig jig;
  calibration::CalibrationRun run;
};

// The main window's "Calibration" tab: offset calibration and the step-by-step gain.
class CalibrationPanel : public QWidget {
  Q_OBJECT
 public:
  CalibrationPanel(CalibrationTools& tools, QWidget* parent = nullptr);
  QPushButton* gainButton() const { return gain_; }

 private:
  void ColourLog(int step);

  CalibrationTools& tools_;
  QPushButton* offset_ = nullptr;
  QPushButton* gain_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
};

// The Command Center's relay jig and automated run: the control port menus, the control
// log, the run with its abort box, the AUX boxes, the accuracies and the production constant.
class JigPanel : public QWidget {
  Q_OBJECT
 public:
  JigPanel(CalibrationTools& tools, CommandCenterWindow& window, DeviceLink& link,
           SettingsStore& settings, Prompter& prompter);
  QPushButton* runButton() const { return run_button_; }
  QCheckBox* abortBox() const { return abort_; }

 private:
  void ShowDataState(bool open);
  void ColourStatus(int step);

  CalibrationTools& tools_;
  DeviceLink& link_;
  SettingsStore& settings_;
  Prompter& prompter_;
  QLabel* data_state_ = nullptr;
  QWidget* setup_frame_ = nullptr;
  QLineEdit* jig_port_ = nullptr;
  QPlainTextEdit* control_log_ = nullptr;
  QPushButton* run_button_ = nullptr;
  QCheckBox* abort_ = nullptr;
  QLineEdit* aux_constant_ = nullptr;
  QLineEdit* aux_reference_ = nullptr;
  QLineEdit* status_ = nullptr;
  QListWidget* accuracies_ = nullptr;
  QLineEdit* production_constant_ = nullptr;
};

// Adds the "Calibration" tab to `tabs` and the jig panel and its menus to the Command
// Center window.
void InstallCalibration(QWidget* main_window, QTabWidget* tabs, CommandCenterWindow* center,
                        DeviceLink& link, RealtimeStream& stream, SettingsStore& settings,
                        Prompter& prompter);

}  // namespace kym
