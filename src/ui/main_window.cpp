/*
 * Assembles the main window. The constructor creates the device link and the controllers that
 * share it. BuildUi lays out the connection bar, the tab strip and a folding terminal, and
 * BindModels ties the link's signals to the title, the Communication menu and the raw view. Stored
 * start-up values then fill the connection bar and the settings controller, and the saved
 * geometry, splitter, tab, terminal state and hex choice are restored. Closing saves that state
 * again before shutdown. The preferences, download and gateway windows are built on first use and
 * only raised afterwards.
 */
#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>
#include <utility>

#include "app/startup.h"
#include "core/text_model.h"
#include "firmware/bootloader_exchange.h"
#include "firmware/firmware_files.h"
#include "logger/logger_download.h"
#include "protocol/settings_page_controller.h"
#include "realtime/realtime_stream.h"
#include "ui/calibration_panel.h"
#include "ui/command_center_window.h"
#include "ui/connection_bar.h"
#include "ui/download_window.h"
#include "ui/firmware_loader.h"
#include "ui/firmware_tab.h"
#include "ui/frame_clock.h"
#include "ui/gateway_window.h"
#include "ui/lmd_windows.h"
#include "ui/old_monitor_tools.h"
#include "ui/preferences_window.h"
#include "ui/production_frame.h"
#include "ui/realtime_tab.h"
#include "ui/settings_page.h"
#include "ui/still_scroll_area.h"
#include "ui/terminal_panel.h"
#include "ui/text_binding.h"
#include "ui/window_state.h"
#include "ui/wifly_panel_widget.h"
#include "ui/xbee_panel.h"

namespace kym {

namespace {

// The raw-data box's longest line before a break goes in.
constexpr qsizetype kRawDataLine = 1024;

}  // namespace

// With no prompter given, the window's own GUI prompter is used, and every component below
// receives that same prompter_.
MainWindow::MainWindow(SettingsStore& settings, WaitHub& hub, Prompter* prompter, QWidget* parent)
    : QMainWindow(parent),
      settings_(settings),
      hub_(hub),
      gui_prompter_(this),
      prompter_(prompter ? *prompter : static_cast<Prompter&>(gui_prompter_)),
      download_prompter_(std::make_unique<WindowPrompter>(prompter_, this)),
      link_(std::make_unique<DeviceLink>(settings, prompter_, hub)),
      realtime_(std::make_unique<RealtimeStream>(*link_, prompter_, settings)),
      settings_controller_(
          std::make_unique<protocol::SettingsPageController>(*link_, prompter_, settings)),
      firmware_log_(std::make_unique<TextModel>()),
      firmware_files_(std::make_unique<FirmwareFiles>(prompter_, settings, *firmware_log_,
                                                      link_->terminal(), hub)),
      bootloader_(
          std::make_unique<BootloaderExchange>(*link_, prompter_, settings, *firmware_log_)) {
  // Start-up: caption, settings into their boxes, the stored transport, 19200 bit/s.
  setWindowTitle(DeviceLink::BaseCaption());
  // BuildUi comes before BindModels, which uses raw_box_ and the Communication actions made here
  // and in BuildMenus.
  BuildUi();
  BindModels();
  InstallZigBee(*this, *link_, settings_, prompter_);
  InstallProduction(*this, *link_, settings_, prompter_, *settings_controller_);
  InstallModulePanels(*this, *link_, settings_, prompter_);
  // Stored values are read only after the widgets exist, so Load has boxes to fill.
  const StartupValues values = StartUp(*link_, settings_);
  connection_bar_->Load(values.port_name, values.server_port, values.client_host,
                        values.client_port, values.transport, values.speed_option);
  settings_controller_->SetPacketFormat(values.packet_format);
  settings_controller_->SetModel(values.model);
  // Restored last, so a saved geometry overrides the default size that BuildUi set.
  RestoreState();
}

MainWindow::~MainWindow() {
  // The tabs hold on to the controllers below; they go first. Then every wait ends, so no
  // operation is left parked when its controller goes.
  delete takeCentralWidget();
  link_->ShutDown();
}

void MainWindow::UseSerialPort(const QString& port, bool open) {
  link_->SelectTransport(Transport::kSerial, false);
  connection_bar_->SetPortText(port);
  link_->SetPortName(port);
  if (open) connection_bar_->OpenPort_Click();
}

// These getters forward to the connection bar and the terminal panel, so callers reach the widgets
// without knowing which object owns them.
QRadioButton* MainWindow::transportOption(int index) const {
  return connection_bar_->transportOption(index);
}
QRadioButton* MainWindow::speedOption(int index) const {
  return connection_bar_->speedOption(index);
}
QLineEdit* MainWindow::portBox() const { return connection_bar_->portBox(); }
QLineEdit* MainWindow::serverPortBox() const { return connection_bar_->serverPortBox(); }
QLineEdit* MainWindow::clientHostBox() const { return connection_bar_->clientHostBox(); }
QLineEdit* MainWindow::clientPortBox() const { return connection_bar_->clientPortBox(); }
QLineEdit* MainWindow::serialStatusBox() const { return connection_bar_->serialStatusBox(); }
QLineEdit* MainWindow::serverStatusBox() const { return connection_bar_->serverStatusBox(); }
QLineEdit* MainWindow::clientStatusBox() const { return connection_bar_->clientStatusBox(); }
QGroupBox* MainWindow::serialFrame() const { return connection_bar_->serialFrame(); }
QGroupBox* MainWindow::serverFrame() const { return connection_bar_->serverFrame(); }
QGroupBox* MainWindow::clientFrame() const { return connection_bar_->clientFrame(); }
QPushButton* MainWindow::listenButton() const { return connection_bar_->listenButton(); }
QPushButton* MainWindow::stopListeningButton() const {
  return connection_bar_->stopListeningButton();
}
QPlainTextEdit* MainWindow::terminalBox() const { return terminal_panel_->box(); }
QCheckBox* MainWindow::hexCheck() const { return terminal_panel_->hexCheck(); }

void MainWindow::BuildUi() {
  auto* central = new QWidget;
  auto* top = new QVBoxLayout(central);
  top->setContentsMargins(6, 2, 6, 2);
  top->setSpacing(2);
  connection_bar_ = new ConnectionBar(*link_, settings_, prompter_);
  // Connection-bar notices stay in the status bar for 10 seconds.
  connect(connection_bar_, &ConnectionBar::Notice, this,
          [this](const QString& text) { statusBar()->showMessage(text, 10000); });
  top->addWidget(connection_bar_);
  terminal_panel_ = new TerminalPanel(*link_);

  // The tab strip; the raw-data tab shows the decimal view while it is the visible tab.
  tabs_ = new QTabWidget;
  realtime_tab_ = new RealtimeTab(*link_, *realtime_);
  AddTab(realtime_tab_, QStringLiteral("Real-time"));
  // Made here, before BuildMenus, which adds the memory frame to this page.
  settings_page_ = new SettingsPage(*link_, prompter_, settings_, *settings_controller_);
  // The mute command names the unit by the serial byte its packets carry.
  connect(&realtime_->values(), &RealtimeValues::PacketShown, this,
          [this] { settings_controller_->SetPacketSerialLow(realtime_->values().SerialLow()); });
  AddTab(settings_page_, QStringLiteral("Settings"));
  // The firmware tab: the file tools beside the loader that talks to the bootloaders.
  auto* firmware_page = new QWidget;
  auto* firmware_row = new QHBoxLayout(firmware_page);
  firmware_tab_ = new FirmwareTab(*firmware_files_);
  firmware_tab_->AttachBootloader(*bootloader_);
  firmware_loader_ = new FirmwareLoader(*bootloader_);
  firmware_row->addWidget(firmware_tab_, 1);
  firmware_row->addWidget(firmware_loader_, 1);
  AddTab(firmware_page, QStringLiteral("Firmware"));
  raw_box_ = new QPlainTextEdit;
  raw_box_->setReadOnly(true);
  raw_box_->setMaximumBlockCount(2000);
  AddTab(raw_box_, QStringLiteral("Raw Data"));
  // On each tab change the link learns whether the raw tab is current. The direct call below sets
  // the starting state.
  auto raw_tab_shown = [this] { link_->SetRawTabVisible(tabs_->currentWidget() == raw_box_); };
  connect(tabs_, &QTabWidget::currentChanged, this, raw_tab_shown);
  raw_tab_shown();

  // The tabs above, the terminal below; the person moves the line between them or folds
  // the terminal away, and the tabs take the room.
  splitter_ = new QSplitter(Qt::Vertical);
  // Neither pane can be dragged down to zero height.
  splitter_->setChildrenCollapsible(false);
  splitter_->addWidget(tabs_);
  splitter_->addWidget(terminal_panel_);
  // When the window is resized, only the tabs grow or shrink; the terminal keeps its height.
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 0);
  // Six lines of the terminal box's font. With 16-pixel line spacing that gives 96 px for the
  // terminal and 384 px for the tabs.
  const int terminal_height = 6 * terminal_panel_->box()->fontMetrics().lineSpacing();
  splitter_->setSizes({4 * terminal_height, terminal_height});
  // Folded, the panel keeps its header and the tabs take the rest; opened again, it gets
  // back the height it had.
  connect(terminal_panel_, &TerminalPanel::OpenChanged, this, [this, terminal_height](bool open) {
    QList<int> sizes = splitter_->sizes();
    // Acts only while the splitter holds exactly the two panes.
    if (sizes.size() != 2) return;
    const int total = sizes[0] + sizes[1];
    const int header = terminal_panel_->HeaderHeight();
    if (open) {
      // On reopening, the height saved at fold time is used, or the six-line default if nothing
      // taller than the header was saved. Example: total 600 with 150 saved gives 450/150. qMax
      // keeps the tabs from a negative size.
      const int height = open_terminal_height_ > header ? open_terminal_height_ : terminal_height;
      splitter_->setSizes({qMax(0, total - height), height});
    } else {
      // Only a height taller than the header is remembered, so folding while already folded keeps
      // the earlier open height.
      if (sizes[1] > header) open_terminal_height_ = sizes[1];
      splitter_->setSizes({total - header, header});
    }
  });
  top->addWidget(splitter_, 1);

  setCentralWidget(central);

  BuildMenus();
  // A comfortable working size, never larger than the screen it opens on.
  QSize size(1600, 1000);
  // boundedTo takes the smaller of each side. An available area of 1366x728 minus the 16x48 margin
  // gives 1350x680.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    size = size.boundedTo(screen->availableSize() - QSize(16, 48));
  }
  resize(size);
}

int MainWindow::AddTab(QWidget* page, const QString& caption) {
  // A page that scrolls itself, or holds a scroll area, goes in as it is. Any other page is
  // wrapped so that a tall page scrolls instead of stretching the window. Returns the new tab's
  // index.
  if (qobject_cast<QAbstractScrollArea*>(page) || page->findChild<QScrollArea*>()) {
    return tabs_->addTab(page, caption);
  }
  auto* scroll = new StillScrollArea;
  scroll->setWidget(page);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  return tabs_->addTab(scroll, caption);
}

// Undoes AddTab's wrapping: it returns the page inside a scroll area, or the tab itself when there
// is no wrapper.
QWidget* MainWindow::PageOf(QWidget* tab) {
  auto* scroll = qobject_cast<QScrollArea*>(tab);
  return scroll && scroll->widget() ? scroll->widget() : tab;
}

PreferencesWindow* MainWindow::ShowPreferences() {
  // Built once. Later calls reload its boxes from settings instead of making a new window.
  if (!preferences_window_) {
    preferences_window_ = new PreferencesWindow(settings_, this);
    // The window reports which keys were saved; only these three need pushing to objects that
    // otherwise read them at start.
    connect(preferences_window_, &PreferencesWindow::Saved, this, [this](const QStringList& keys) {
      // What is read only at start takes effect now too.
      if (keys.contains(QStringLiteral("TCPlistenHost"))) {
        link_->SetServerAddress(settings_.Get(u"TCPlistenHost"));
      }
      if (keys.contains(QStringLiteral("WebServiceHost"))) {
        settings_page_->presetHostEdit()->setText(settings_.Get(u"WebServiceHost"));
      }
      if (keys.contains(QStringLiteral("FlowFactor"))) {
        // Text that does not parse as a number becomes a flow factor of 0.
        realtime_->SetFlowFactor(settings_.Get(u"FlowFactor").toDouble());
      }
    });
  } else {
    preferences_window_->Reload();
  }
  BringToFront(preferences_window_);
  return preferences_window_;
}

void MainWindow::BindModels() {
  DeviceLink& link = *link_;
  // The raw tab shows the link's decimal view, and lines longer than 1024 characters are broken.
  BindTextModel(raw_box_, link.decimalView(), kRawDataLine);
  // The link may set the caption directly, and ShowTitle also writes the title, so the most recent
  // of these signals decides the title shown.
  connect(&link, &DeviceLink::CaptionChanged, this, &QWidget::setWindowTitle);
  connect(&link, &DeviceLink::TransportChanged, this, &MainWindow::ShowTitle);
  connect(&link, &DeviceLink::ConnectionChanged, this, [this] {
    // Only the TCP client title depends on the connection state, so other transports ignore
    // connection changes.
    if (link_->transport() == Transport::kTcpClient) ShowTitle();
  });
  connect(&link, &DeviceLink::MenuCaptionsChanged, this, [this] {
    connect_action_->setText(link_->MenuConnectCaption());
    disconnect_action_->setText(link_->MenuDisconnectCaption());
  });
  // The link can ask for the Communication menu to pop up at the mouse pointer.
  connect(&link, &DeviceLink::CommunicationMenuWanted, this,
          [this] { communication_menu_->popup(QCursor::pos()); });
}

void MainWindow::ShowTitle() {
  QString title = DeviceLink::BaseCaption();
  if (link_->transport() == Transport::kTcpClient && link_->IsPortConnected()) {
    // Appended directly to the base caption, with no separator added here.
    title += QStringLiteral("TCP Client Connected");
  }
  setWindowTitle(title);
}

void MainWindow::Exit_Click() { close(); }

void MainWindow::Download_Click() {
  // Made once. The download prompter is pointed at this window so that prompts during a download
  // appear over it.
  if (!download_window_) {
    download_window_ = new DownloadWindow(*logger_download_, *download_prompter_, settings_, this);
    download_prompter_->SetWindow(download_window_);
  }
  BringToFront(download_window_);
}

void MainWindow::RestoreState() {
  // Each item is applied only when usable: an empty byte array means nothing is stored yet, and a
  // stored tab index outside the current tab count is skipped. Defaults are tab 0, terminal open
  // and hex off.
  const QByteArray geometry = WindowState::Get(QStringLiteral("geometry")).toByteArray();
  if (!geometry.isEmpty()) restoreGeometry(geometry);
  const QByteArray split = WindowState::Get(QStringLiteral("splitter")).toByteArray();
  if (!split.isEmpty()) splitter_->restoreState(split);
  const int tab = WindowState::Get(QStringLiteral("tab"), 0).toInt();
  if (tab >= 0 && tab < tabs_->count()) tabs_->setCurrentIndex(tab);
  terminal_panel_->SetOpen(WindowState::Get(QStringLiteral("terminalOpen"), true).toBool());
  hexCheck()->setChecked(WindowState::Get(QStringLiteral("hex"), false).toBool());
}

void MainWindow::SaveState() {
  // The keys match those read in RestoreState.
  WindowState::Set(QStringLiteral("geometry"), saveGeometry());
  WindowState::Set(QStringLiteral("splitter"), splitter_->saveState());
  WindowState::Set(QStringLiteral("tab"), tabs_->currentIndex());
  WindowState::Set(QStringLiteral("terminalOpen"), terminal_panel_->IsOpen());
  WindowState::Set(QStringLiteral("hex"), hexCheck()->isChecked());
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // closing_ limits the shutdown work to one pass if close events repeat; the event itself is
  // accepted every time.
  if (!closing_) {
    closing_ = true;
    SaveState();
    // A running logger download is cancelled and its window closed before the link is shut down
    // with the controller's current model.
    logger_download_->Cancel();
    if (download_window_) download_window_->close();
    CloseDown(*link_, settings_, settings_controller_->model());
  }
  event->accept();
}

}  // namespace kym
