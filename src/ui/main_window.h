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
class QSplitter;
class QTabWidget;

namespace kym {

class BootloaderExchange;
class ConnectionBar;
class TerminalPanel;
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
  QLineEdit* portBox() const;
  QLineEdit* serverPortBox() const;
  QLineEdit* clientHostBox() const;
  QLineEdit* clientPortBox() const;
  QLineEdit* serialStatusBox() const;
  QLineEdit* serverStatusBox() const;
  QLineEdit* clientStatusBox() const;
  QGroupBox* serialFrame() const;
  QGroupBox* serverFrame() const;
  QGroupBox* clientFrame() const;
  QAction* connectAction() const { return connect_action_; }
  QAction* disconnectAction() const { return disconnect_action_; }
  QPlainTextEdit* terminalBox() const;
  QCheckBox* hexCheck() const;
  ConnectionBar* connectionBar() const { return connection_bar_; }
  TerminalPanel* terminalPanel() const { return terminal_panel_; }
  QSplitter* terminalSplitter() const { return splitter_; }
  QTabWidget* tabs() const { return tabs_; }
  QPlainTextEdit* rawDataBox() const { return raw_box_; }
  QPushButton* listenButton() const;
  QPushButton* stopListeningButton() const;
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
  void BuildMenus();
  void BindModels();
  // The title for the transport in use: what the link last said about it, or only the base
  // caption once another transport is chosen; the TCP client says when it is connected.
  void ShowTitle();
  // Size, splitter, tab, terminal panel and display mode, as the last run left them.
  void RestoreState();
  void SaveState();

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

  ConnectionBar* connection_bar_ = nullptr;
  TerminalPanel* terminal_panel_ = nullptr;
  QSplitter* splitter_ = nullptr;
  int open_terminal_height_ = 0;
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
