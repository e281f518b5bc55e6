// The main window's menus.
#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "logger/logger_download.h"
#include "realtime/realtime_stream.h"
#include "ui/calibration_panel.h"
#include "ui/command_center_window.h"
#include "ui/gateway_window.h"
#include "ui/lmd_windows.h"
#include "ui/main_window.h"
#include "ui/old_monitor_tools.h"
#include "ui/settings_page.h"
#include "ui/terminal_panel.h"

namespace kym {

// Besides the menus, this creates the old-monitor tools and the logger downloader, which exist
// only once this has run. It relies on settings_page_, terminal_panel_ and tabs_ already made by
// BuildUi.
void MainWindow::BuildMenus() {
  QMenu* file_menu = menuBar()->addMenu(QStringLiteral("File"));
  file_menu->addAction(QStringLiteral("New CSV File"), this, [this] { realtime_->NewCsvFile(); });
  file_menu->addAction(QStringLiteral("Preferences"), this, &MainWindow::ShowPreferences);
  file_menu->addAction(QStringLiteral("Exit"), this, &MainWindow::Exit_Click);
  communication_menu_ = menuBar()->addMenu(QStringLiteral("Communication"));
  connect_action_ = communication_menu_->addAction(QStringLiteral("Connect"));
  disconnect_action_ = communication_menu_->addAction(QStringLiteral("Disconnect"));
  connect(connect_action_, &QAction::triggered, this, [this] { link_->MenuConnect(); });
  connect(disconnect_action_, &QAction::triggered, this, [this] { link_->MenuDisconnect(); });
  QMenu* view_menu = menuBar()->addMenu(tr("View"));
  QAction* terminal_action = view_menu->addAction(tr("Terminal"));
  terminal_action->setCheckable(true);
  terminal_action->setChecked(terminal_panel_->IsOpen());
  terminal_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  // The sync runs both ways: the check mark opens and folds the panel, and the panel's own changes
  // set the check mark. setChecked with an unchanged value emits no toggled signal, which ends the
  // loop.
  connect(terminal_action, &QAction::toggled, terminal_panel_, &TerminalPanel::SetOpen);
  connect(terminal_panel_, &TerminalPanel::OpenChanged, terminal_action, &QAction::setChecked);
  old_monitor_ =
      std::make_unique<OldMonitorTools>(*this, *link_, prompter_, settings_, realtime_->values());
  // The memory frame is shown on the settings page, not in a window of its own.
  settings_page_->AddPanel(old_monitor_->memoryPanel());
  logger_download_ =
      std::make_unique<logger::LoggerDownload>(*link_, *realtime_, *download_prompter_, settings_);
  menuBar()->addAction(QStringLiteral("Download"), this, &MainWindow::Download_Click);
  QAction* gateway_action = menuBar()->addAction(QStringLiteral("Corvex Configuration"));
  connect(gateway_action, &QAction::triggered, this, [this] {
    // Made on first use and kept, so later clicks only raise it. The Qt::Window flag keeps it a
    // separate top-level window although it is parented to this window.
    if (!gateway_window_) gateway_window_ = new GatewayWindow(settings_, hub_, nullptr, this);
    gateway_window_->setWindowFlag(Qt::Window);
    BringToFront(gateway_window_);
  });
  // InstallCommandCenter is evaluated as an argument, so its menu is added before the calibration
  // install runs.
  InstallCalibration(this, tabs_,
                     InstallCommandCenter(this, menuBar(), *link_, settings_, prompter_), *link_,
                     *realtime_, settings_, prompter_);
}

}  // namespace kym
