#pragma once

#include <QMainWindow>
#include <QPointer>
#include <memory>

#include "core/settings_store.h"
#include "link/device_link.h"
#include "ui/gui_prompter.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace kym {

class BootloaderExchange;
class DownloadWindow;
namespace logger {
class LoggerDownload;
}
class FirmwareFiles;
class FirmwareLoader;
class FirmwareTab;
class OldMonitorTools;
class GatewayWindow;
class PreferencesWindow;
class RealtimeStream;
class RealtimeTab;
class SettingsPage;
namespace protocol {
class SettingsPageController;
}
class StatusModel;
class TextModel;

// The tool's main window: the connection frames, the terminal box, the tab strip and the
// menus. It binds the device link's models to widgets; the link owns the I/O.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  // `prompter` replaces the dialogs (tests script it); by default the window's own.
  MainWindow(SettingsStore& settings, WaitHub& hub, Prompter* prompter = nullptr,
             QWidget* parent = nullptr);
  ~MainWindow() override;

  DeviceLink& link() { return *link_; }
  // For this run only: the serial transport on `port`, opened at once when `open`.
  void UseSerialPort(const QString& port, bool open);
  Prompter& prompter() { return prompter_; }

  // Controls, for tests and for later windows that add to this one.
  QRadioButton* transportOption(int index) const;
  QRadioButton* speedOption(int index) const;
  QLineEdit* portBox() const { return port_box_; }
  QLineEdit* serverPortBox() const { return server_port_box_; }
  QLineEdit* clientHostBox() const { return client_host_box_; }
  QLineEdit* clientPortBox() const { return client_port_box_; }
  QLineEdit* serialStatusBox() const { return serial_status_; }
  QLineEdit* serverStatusBox() const { return server_status_; }
  QLineEdit* clientStatusBox() const { return client_status_; }
  QGroupBox* serialFrame() const { return serial_frame_; }
  QGroupBox* serverFrame() const { return server_frame_; }
  QGroupBox* clientFrame() const { return client_frame_; }
  QAction* connectAction() const { return connect_action_; }
  QAction* disconnectAction() const { return disconnect_action_; }
  QPlainTextEdit* terminalBox() const { return terminal_box_; }
  QCheckBox* hexCheck() const { return hex_check_; }
  QTabWidget* tabs() const { return tabs_; }
  QPlainTextEdit* rawDataBox() const { return raw_box_; }
  QPushButton* listenButton() const { return listen_button_; }
  QPushButton* stopListeningButton() const { return stop_button_; }
  FirmwareTab* firmwareTab() const { return firmware_tab_; }
  FirmwareLoader* firmwareLoader() const { return firmware_loader_; }
  RealtimeTab* realtimeTab() const { return realtime_tab_; }
  RealtimeStream& realtime() { return *realtime_; }
  SettingsPage* settingsPage() const { return settings_page_; }
  OldMonitorTools* oldMonitor() const { return old_monitor_.get(); }
  logger::LoggerDownload& loggerDownload() { return *logger_download_; }
  DownloadWindow* downloadWindow() const { return download_window_; }
  // Opens (or raises) the one Preferences window ("File" -> "Preferences").
  PreferencesWindow* ShowPreferences();

  // Adds a page to the tab strip inside a scroll area, so a page taller or wider than a
  // laptop screen scrolls instead of growing the window; returns its index. Pages that
  // scroll by themselves (text boxes, pages with their own scroll area) go in as they are.
  int AddTab(QWidget* page, const QString& caption);
  // The page of a tab, looking through the scroll area AddTab may have put round it.
  static QWidget* PageOf(QWidget* tab);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildUi();
  void BindModels();
  void ShowTransport(Transport t);
  // The title for the transport in use: what the link last said about it, or only the base
  // caption once another transport is chosen; the TCP client says when it is connected.
  void ShowTitle();
  void ApplyStatus(QLineEdit* box, const StatusModel& model);
  // `max_line` > 0: the text has no line breaks of its own (the decimal view); one goes in
  // at the first space past that many characters, so that an append lays out one short
  // line instead of the whole text again.
  void BindText(QPlainTextEdit* box, TextModel& model, qsizetype max_line = 0);

  // Slots named after their controls.
  void Option1_Click(int index);
  void OptionSpeed_Click(int index);
  void FindPorts_Click();
  void PortList_Click(int row);
  void OpenPort_Click();
  void ClosePort_Click();
  void Listen_Click();
  void StopListening_Click();
  void ClientConnect_Click();
  void ClientDisconnect_Click();
  void HexCheck_Click(bool checked);
  void Exit_Click();
  void Download_Click();

  SettingsStore& settings_;
  WaitHub& hub_;
  GuiPrompter gui_prompter_;
  Prompter& prompter_;
  // The download's boxes go over the Download window.
  std::unique_ptr<WindowPrompter> download_prompter_;
  std::unique_ptr<DeviceLink> link_;
  // Operations belong to these long-lived controllers, not to the tabs that show them.
  // The stream is the link's parser and goes before the link.
  std::unique_ptr<RealtimeStream> realtime_;
  RealtimeTab* realtime_tab_ = nullptr;
  std::unique_ptr<protocol::SettingsPageController> settings_controller_;
  SettingsPage* settings_page_ = nullptr;
  // The gateway window: one instance, opened from "Corvex Configuration".
  QPointer<GatewayWindow> gateway_window_;
  std::unique_ptr<TextModel> firmware_log_;
  std::unique_ptr<FirmwareFiles> firmware_files_;
  std::unique_ptr<BootloaderExchange> bootloader_;
  FirmwareTab* firmware_tab_ = nullptr;
  FirmwareLoader* firmware_loader_ = nullptr;
  // The logger download outlives its window; it goes before the stream it plugs into.
  std::unique_ptr<logger::LoggerDownload> logger_download_;
  DownloadWindow* download_window_ = nullptr;
  QPointer<PreferencesWindow> preferences_window_;

  QButtonGroup* transport_group_ = nullptr;
  QButtonGroup* speed_group_ = nullptr;
  QGroupBox* serial_frame_ = nullptr;
  QGroupBox* server_frame_ = nullptr;
  QGroupBox* client_frame_ = nullptr;
  QLineEdit* port_box_ = nullptr;
  QListWidget* port_list_ = nullptr;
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
  QPlainTextEdit* terminal_box_ = nullptr;
  QCheckBox* hex_check_ = nullptr;
  QLabel* hex_notice_ = nullptr;
  QLineEdit* received_count_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QPlainTextEdit* raw_box_ = nullptr;
  QMenu* communication_menu_ = nullptr;
  QAction* connect_action_ = nullptr;
  QAction* disconnect_action_ = nullptr;
  bool closing_ = false;
  // Last: its windows and operations go before everything they use.
  std::unique_ptr<OldMonitorTools> old_monitor_;
};

}  // namespace kym
