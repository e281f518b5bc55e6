#pragma once

#include <QWidget>

#include "core/settings_store.h"
#include "modules/command_center.h"
#include "modules/control_port.h"
#include "modules/wifly_setup.h"
#include "ui/gui_prompter.h"

class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QLabel;
class QMenuBar;

namespace kym {

// The engine, the guided set-up and the control port live as long as the link; the
// window ("Command Center", menu "Preset WiFi") only shows them and is reused. Their boxes
// go over that window.
class CommandCenterTools : public QObject {
  Q_OBJECT
 public:
  CommandCenterTools(DeviceLink& link, SettingsStore& settings, Prompter& prompter);
  WindowPrompter prompter;
  CommandCenter center;
  WiFlySetup setup;
  ControlPort control_port;
};

class CommandCenterWindow : public QWidget {
  Q_OBJECT
 public:
  CommandCenterWindow(CommandCenterTools& tools, SettingsStore& settings,
                      QWidget* parent = nullptr);

  QPushButton* startButton(int index) const { return start_[index]; }
  QPushButton* controlButton(int index) const { return control_[index]; }
  QListWidget* progressList() const { return progress_; }
  QLineEdit* ftpHostBox() const { return ftp_host_; }
  CommandCenterTools& tools() const { return tools_; }

  // Further panels (the relay jig and calibration run) join as a column of their own; their
  // menus go on the window's menu bar, made on first use.
  void AddPanel(QWidget* panel);
  QMenuBar* Menus();
  // The control port's label again, after a panel has chosen the port itself.
  void ShowControlPort();

 private:
  void Start_Click(int index);
  void ReadBoxes();

  CommandCenterTools& tools_;
  SettingsStore& settings_;
  QListWidget* progress_ = nullptr;
  QPlainTextEdit* terminal_ = nullptr;
  QPushButton* start_[2] = {};
  QPushButton* control_[3] = {};
  QLineEdit* ftp_command_ = nullptr;
  QLineEdit* ftp_host_ = nullptr;
  QLineEdit* remote_host_ = nullptr;
  QLineEdit* remote_port_ = nullptr;
  QListWidget* ports_ = nullptr;
  QLabel* port_label_ = nullptr;
  QMenuBar* menus_ = nullptr;
};

// Adds the "Preset WiFi" menu item to the main window's menu bar; the window, for others
// to add their panels to.
CommandCenterWindow* InstallCommandCenter(QWidget* main_window, QMenuBar* menu_bar,
                                          DeviceLink& link, SettingsStore& settings,
                                          Prompter& prompter);

}  // namespace kym
