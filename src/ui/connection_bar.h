#pragma once

#include <QWidget>

#include "core/prompter.h"
#include "core/settings_store.h"
#include "link/device_link.h"

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;

namespace kym {

// The connection controls across the top of the main window: the transport as one choice,
// then only that transport's frame (port, speed, Open/Close; or the TCP address and
// Listen/Connect) with its status box.
class ConnectionBar : public QWidget {
  Q_OBJECT
 public:
  ConnectionBar(DeviceLink& link, SettingsStore& settings, Prompter& prompter,
                QWidget* parent = nullptr);

  // Start-up values into the boxes.
  void Load(const QString& port, const QString& server_port, const QString& client_host,
            const QString& client_port, Transport transport, int speed_option);
  void SetPortText(const QString& port);

  QRadioButton* transportOption(int index) const;
  QRadioButton* speedOption(int index) const;
  QLineEdit* portBox() const { return port_box_; }
  QComboBox* portChoice() const { return port_choice_; }
  QLineEdit* serverPortBox() const { return server_port_box_; }
  QLineEdit* clientHostBox() const { return client_host_box_; }
  QLineEdit* clientPortBox() const { return client_port_box_; }
  QLineEdit* serialStatusBox() const { return serial_status_; }
  QLineEdit* serverStatusBox() const { return server_status_; }
  QLineEdit* clientStatusBox() const { return client_status_; }
  QGroupBox* serialFrame() const { return serial_frame_; }
  QGroupBox* serverFrame() const { return server_frame_; }
  QGroupBox* clientFrame() const { return client_frame_; }
  QPushButton* listenButton() const { return listen_button_; }
  QPushButton* stopListeningButton() const { return stop_button_; }
  QPushButton* findPortsButton() const { return find_button_; }

  // The buttons, also reached from the menus.
  void OpenPort_Click();
  void ClosePort_Click();
  void FindPorts_Click();

 signals:
  // A word for the status bar (the port search closed the open port, ...).
  void Notice(const QString& text);

 private:
  void BuildSerialFrame();
  void BuildServerFrame();
  void BuildClientFrame();
  void BindModels();
  void ShowTransport(Transport t);
  // The port choice's list: the ports found last, then the ports used last.
  void FillPortChoice();
  void PortChosen(int row);

  void Option1_Click(int index);
  void OptionSpeed_Click(int index);
  void Listen_Click();
  void StopListening_Click();
  void ClientConnect_Click();
  void ClientDisconnect_Click();

  DeviceLink& link_;
  SettingsStore& settings_;
  Prompter& prompter_;
  QStringList found_ports_;

  QButtonGroup* transport_group_ = nullptr;
  QButtonGroup* speed_group_ = nullptr;
  QStackedWidget* frames_ = nullptr;
  QGroupBox* serial_frame_ = nullptr;
  QGroupBox* server_frame_ = nullptr;
  QGroupBox* client_frame_ = nullptr;
  QComboBox* port_choice_ = nullptr;
  QLineEdit* port_box_ = nullptr;
  QLabel* port_hint_ = nullptr;
  QPushButton* find_button_ = nullptr;
  QLineEdit* serial_status_ = nullptr;
  QLineEdit* server_port_box_ = nullptr;
  QLineEdit* server_status_ = nullptr;
  QPushButton* listen_button_ = nullptr;
  QPushButton* stop_button_ = nullptr;
  QLineEdit* client_host_box_ = nullptr;
  QLineEdit* client_port_box_ = nullptr;
  QLineEdit* client_status_ = nullptr;
};

}  // namespace kym
