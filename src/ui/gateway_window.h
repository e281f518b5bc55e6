#pragma once

#include <qcoro/qcorotask.h>

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <memory>

#include "gateway/board_fields.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace kym {

class GatewayProgressWindow;
class GuiPrompter;
class Prompter;
class SettingsStore;
class WaitHub;
namespace gateway {
class GatewayController;
class GatewayProgress;
}  // namespace gateway

// frmSEGConf: finds the Corvex gateways' WIZnet modules, shows and edits their settings,
// writes them back and uploads module firmware. It has sockets of its own, not the
// monitor link.
class GatewayWindow : public QMainWindow {
  Q_OBJECT
 public:
  GatewayWindow(SettingsStore& settings, WaitHub& hub, Prompter* prompter = nullptr,
                QWidget* parent = nullptr);
  ~GatewayWindow() override;

  gateway::GatewayController& controller() { return *controller_; }
  gateway::GatewayProgress& progress() { return *progress_; }
  QTreeWidget* boardList() const { return board_list_; }
  // The open progress window, if any.
  GatewayProgressWindow* progressWindow() const;
  // The field box by its caption-derived name ("local_ip", "server_port", ...).
  QLineEdit* field(const char* name) const;
  QCheckBox* directSearch() const { return direct_check_; }
  QLineEdit* directIp() const { return direct_ip_; }
  QPushButton* helpButton() const { return help_button_; }
  QPlainTextEdit* helpPanel() const { return help_panel_; }
  QGroupBox* destinationFrame() const { return destination_frame_; }

  // The toolbar's and the buttons' actions.
  void Search_Click();
  void SaveSettings_Click();
  void SettingBoard();
  void UpgradeFirmware_Click();
  void Destination_Click(int index);
  void Help_Click();
  void OpenPortToFirewall_Click();
  void Exit_Click() { close(); }

 private:
  QCoro::Task<> func_SearchBoard();
  QCoro::Task<> SaveSettings();
  QCoro::Task<> UpgradeFirmware();
  QCoro::Task<> OpenPortToFirewall();
  // Opens the progress window for the current state and waits until "OK" closed it.
  QCoro::Task<> ShowMsgWindow();
  void BuildControls();
  // A password box with its "show" check box beside it.
  QWidget* PasswordRow(QLineEdit* edit);
  void ShowBoard(const QString& mac);
  void ShowFields(const gateway::BoardFields& fields);
  gateway::BoardFields ReadFields() const;
  void UpdateDnsFields();
  void SetDestinationTips(const QString& tip);

  SettingsStore& settings_;
  WaitHub& hub_;
  std::unique_ptr<GuiPrompter> gui_prompter_;
  Prompter& prompter_;
  std::unique_ptr<gateway::GatewayController> controller_;
  std::unique_ptr<gateway::GatewayProgress> progress_;
  QPointer<GatewayProgressWindow> progress_window_;

  QTreeWidget* board_list_ = nullptr;
  QCheckBox* direct_check_ = nullptr;
  QLineEdit* direct_ip_ = nullptr;
  QPushButton* help_button_ = nullptr;
  QPlainTextEdit* help_panel_ = nullptr;
  QGroupBox* destination_frame_ = nullptr;
  std::array<QRadioButton*, 3> destinations_{};
  QButtonGroup* mode_group_ = nullptr;
  QButtonGroup* ip_method_group_ = nullptr;
  QGroupBox* serial_config_frame_ = nullptr;
  QGroupBox* tcp_password_frame_ = nullptr;
  QComboBox* speed_ = nullptr;
  QComboBox* data_bits_ = nullptr;
  QComboBox* parity_ = nullptr;
  QComboBox* stop_bits_ = nullptr;
  QComboBox* flow_ = nullptr;
  QCheckBox* serial_debug_ = nullptr;
  QCheckBox* udp_mode_ = nullptr;
  QCheckBox* use_dns_ = nullptr;
  QCheckBox* serial_config_ = nullptr;
  QCheckBox* tcp_password_enabled_ = nullptr;
  std::array<QLineEdit*, 3> serial_code_{};
  struct NamedBox {
    const char* name;
    QLineEdit* box;
  };
  std::vector<NamedBox> boxes_;
};

}  // namespace kym
