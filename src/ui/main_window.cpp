#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSerialPortInfo>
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
#include "ui/wifly_panel_widget.h"
#include "ui/xbee_panel.h"

namespace kym {

namespace {

QString ColourName(BoxColour c) {
  switch (c) {
    case BoxColour::kWhite:
      return QStringLiteral("white");
    case BoxColour::kBlack:
      return QStringLiteral("black");
    case BoxColour::kYellow:
      return QStringLiteral("yellow");
    case BoxColour::kBlue:
      return QStringLiteral("blue");
    case BoxColour::kGreen:
      return QStringLiteral("lime");
    case BoxColour::kRed:
      return QStringLiteral("red");
    case BoxColour::kDefault:
      break;
  }
  return {};
}

// Boxes fed with every read take what arrived at most this often: one layout per frame.

// The raw-data box's longest line before a break goes in (see BindText).
constexpr qsizetype kRawDataLine = 1024;

// `text` with a line break before the first space once a line is past `max_line`;
// `line_length` is the length of the line the text continues, and is brought up to date.
QString WithLineBreaks(const QString& text, qsizetype max_line, qsizetype& line_length) {
  if (max_line <= 0) return text;
  QString out;
  out.reserve(text.size() + text.size() / max_line + 1);
  for (QChar c : text) {
    if (c == QLatin1Char('\n')) {
      line_length = -1;
    } else if (c == QLatin1Char(' ') && line_length >= max_line) {
      out += QLatin1Char('\n');
      line_length = 0;
    }
    out += c;
    ++line_length;
  }
  return out;
}

QLineEdit* StatusBox() {
  auto* box = new QLineEdit;
  box->setReadOnly(true);
  box->setFocusPolicy(Qt::NoFocus);
  return box;
}

}  // namespace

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
  BuildUi();
  BindModels();
  InstallZigBee(*this, *link_, settings_, prompter_);
  InstallProduction(*this, *link_, settings_, prompter_, *settings_controller_);
  InstallModulePanels(*this, *link_, settings_, prompter_);
  const StartupValues values = StartUp(*link_, settings_);
  port_box_->setText(values.port_name);
  server_port_box_->setText(values.server_port);
  client_host_box_->setText(values.client_host);
  client_port_box_->setText(values.client_port);
  transport_group_->button(static_cast<int>(values.transport))->setChecked(true);
  ShowTransport(values.transport);
  speed_group_->button(values.speed_option)->setChecked(true);
  settings_controller_->SetPacketFormat(values.packet_format);
  settings_controller_->SetModel(values.model);
}

MainWindow::~MainWindow() {
  // The tabs hold on to the controllers below; they go first. Then every wait ends, so no
  // operation is left parked when its controller goes.
  delete takeCentralWidget();
  link_->ShutDown();
}

void MainWindow::UseSerialPort(const QString& port, bool open) {
  link_->SelectTransport(Transport::kSerial, false);
  port_box_->setText(port);
  link_->SetPortName(port);
  if (open) OpenPort_Click();
}

QRadioButton* MainWindow::transportOption(int index) const {
  return qobject_cast<QRadioButton*>(transport_group_->button(index));
}

QRadioButton* MainWindow::speedOption(int index) const {
  return qobject_cast<QRadioButton*>(speed_group_->button(index));
}

void MainWindow::BuildUi() {
  auto* central = new QWidget;
  auto* top = new QVBoxLayout(central);
  top->setContentsMargins(6, 4, 6, 4);
  top->setSpacing(4);

  // CONNECTION: the three transports.
  auto* connection = new QGroupBox(QStringLiteral("CONNECTION"));
  auto* connection_row = new QHBoxLayout(connection);
  connection_row->setContentsMargins(6, 2, 6, 2);
  transport_group_ = new QButtonGroup(this);
  const char* transport_captions[] = {"TCP SERVER", "SERIAL (RS-232 / USB)", "TCP CLIENT"};
  for (int i = 0; i < 3; ++i) {
    auto* option = new QRadioButton(QString::fromLatin1(transport_captions[i]));
    transport_group_->addButton(option, i);
    connection_row->addWidget(option);
  }
  connect(transport_group_, &QButtonGroup::idClicked, this, &MainWindow::Option1_Click);
  top->addWidget(connection);

  auto* frames = new QHBoxLayout;

  // RS-232/USB
  serial_frame_ = new QGroupBox(QStringLiteral("RS-232/USB"));
  auto* serial = new QGridLayout(serial_frame_);
  port_box_ = new QLineEdit;
  port_box_->setToolTip(QStringLiteral("Port number, name or device path"));
  connect(port_box_, &QLineEdit::editingFinished, this, [this] {
    if (port_box_->text() == link_->portName()) return;
    link_->SetPortName(port_box_->text().trimmed());
    settings_.Set(u"ComPort", link_->portName());
  });
  find_button_ = new QPushButton(QStringLiteral("Find Ports"));
  connect(find_button_, &QPushButton::clicked, this, &MainWindow::FindPorts_Click);
  // The hint keeps its room while hidden, so that showing it moves nothing below.
  port_hint_ = new QLabel(QStringLiteral("Click the port number to select"));
  QSizePolicy keep_room = port_hint_->sizePolicy();
  keep_room.setRetainSizeWhenHidden(true);
  port_hint_->setSizePolicy(keep_room);
  port_hint_->hide();
  port_list_ = new QListWidget;
  port_list_->setMinimumWidth(120);
  connect(port_list_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { PortList_Click(port_list_->row(item)); });
  auto* open_button = new QPushButton(QStringLiteral("Open Port"));
  connect(open_button, &QPushButton::clicked, this, &MainWindow::OpenPort_Click);
  auto* close_button = new QPushButton(QStringLiteral("Close Port"));
  connect(close_button, &QPushButton::clicked, this, &MainWindow::ClosePort_Click);
  speed_group_ = new QButtonGroup(this);
  // Option indices 0..3 are 9600, 19,200, 115,200, 57600; on screen they read upwards.
  const std::pair<int, const char*> speeds[] = {
      {0, "9600"}, {1, "19,200"}, {3, "57600"}, {2, "115,200"}};
  auto* speed_row = new QHBoxLayout;
  for (const auto& [index, caption] : speeds) {
    auto* option = new QRadioButton(QString::fromLatin1(caption));
    speed_group_->addButton(option, index);
    speed_row->addWidget(option);
  }
  connect(speed_group_, &QButtonGroup::idClicked, this, &MainWindow::OptionSpeed_Click);
  serial_status_ = StatusBox();
  serial_status_->setPlaceholderText(QStringLiteral("Closed"));
  serial->addWidget(new QLabel(QStringLiteral("Port")), 0, 0);
  serial->addWidget(port_box_, 0, 1);
  serial->addWidget(find_button_, 0, 2);
  serial->addLayout(speed_row, 1, 0, 1, 3);
  serial->addWidget(open_button, 2, 0, 1, 2);
  serial->addWidget(close_button, 2, 2);
  serial->addWidget(serial_status_, 3, 0, 1, 3);
  serial->addWidget(port_hint_, 0, 3);
  serial->addWidget(port_list_, 1, 3, 3, 1);
  serial->setColumnStretch(1, 1);
  serial->setColumnStretch(3, 1);
  frames->addWidget(serial_frame_, 3);

  // TCP/IP SERVER
  server_frame_ = new QGroupBox(QStringLiteral("TCP/IP SERVER"));
  auto* server = new QGridLayout(server_frame_);
  server_port_box_ = new QLineEdit;
  server_port_box_->setValidator(new SettingValidator(*SettingsStore::Find(u"TCPport"), this));
  connect(server_port_box_, &QLineEdit::textChanged, this,
          [this](const QString& text) { link_->SetServerPort(text); });
  listen_button_ = new QPushButton(QStringLiteral("Listen"));
  connect(listen_button_, &QPushButton::clicked, this, &MainWindow::Listen_Click);
  stop_button_ = new QPushButton(QStringLiteral("Disconnect"));
  stop_button_->setEnabled(false);
  connect(stop_button_, &QPushButton::clicked, this, &MainWindow::StopListening_Click);
  server_status_ = StatusBox();
  server->addWidget(new QLabel(QStringLiteral("Port:")), 0, 0);
  server->addWidget(server_port_box_, 0, 1);
  server->addWidget(listen_button_, 1, 0);
  server->addWidget(stop_button_, 1, 1);
  server->addWidget(server_status_, 2, 0, 1, 2);
  server->setRowStretch(3, 1);
  frames->addWidget(server_frame_, 2);

  // TCP/IP CLIENT
  client_frame_ = new QGroupBox(QStringLiteral("TCP/IP CLIENT"));
  auto* client = new QGridLayout(client_frame_);
  client_host_box_ = new QLineEdit;
  client_host_box_->setValidator(
      new SettingValidator(*SettingsStore::Find(u"ClientRemoteHost"), this));
  client_port_box_ = new QLineEdit;
  client_port_box_->setValidator(
      new SettingValidator(*SettingsStore::Find(u"ClientRemotePort"), this));
  auto update_client = [this] {
    link_->SetClientAddress(client_host_box_->text(), client_port_box_->text());
  };
  connect(client_host_box_, &QLineEdit::textChanged, this, update_client);
  connect(client_port_box_, &QLineEdit::textChanged, this, update_client);
  auto* client_connect = new QPushButton(QStringLiteral("Connect"));
  connect(client_connect, &QPushButton::clicked, this, &MainWindow::ClientConnect_Click);
  auto* client_disconnect = new QPushButton(QStringLiteral("Disconnect"));
  connect(client_disconnect, &QPushButton::clicked, this, &MainWindow::ClientDisconnect_Click);
  client_status_ = StatusBox();
  auto* address_row = new QHBoxLayout;
  address_row->addWidget(client_host_box_, 3);
  address_row->addWidget(new QLabel(QStringLiteral("Port:")));
  address_row->addWidget(client_port_box_, 1);
  client->addWidget(new QLabel(QStringLiteral("IP")), 0, 0);
  client->addLayout(address_row, 0, 1);
  client->addWidget(client_connect, 1, 0);
  client->addWidget(client_disconnect, 1, 1);
  client->addWidget(client_status_, 2, 0, 1, 2);
  client->setRowStretch(3, 1);
  frames->addWidget(client_frame_, 2);
  top->addLayout(frames);

  // Terminal box with its display mode and the received-byte count, above the tab strip;
  // the person moves the line between them.
  auto* terminal_panel = new QWidget;
  auto* terminal_layout = new QVBoxLayout(terminal_panel);
  terminal_layout->setContentsMargins(0, 0, 0, 0);
  terminal_layout->setSpacing(2);
  auto* terminal_row = new QHBoxLayout;
  hex_check_ = new QCheckBox(QStringLiteral("ASCII / BINARY Format"));
  connect(hex_check_, &QCheckBox::toggled, this, &MainWindow::HexCheck_Click);
  hex_notice_ = new QLabel;
  // A long notice is cut rather than widening the window.
  hex_notice_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  received_count_ = StatusBox();
  received_count_->setMaximumWidth(90);
  terminal_row->addWidget(hex_check_);
  terminal_row->addWidget(hex_notice_, 1);
  terminal_row->addWidget(new QLabel(QStringLiteral("Bytes")));
  terminal_row->addWidget(received_count_);
  terminal_layout->addLayout(terminal_row);
  terminal_box_ = new QPlainTextEdit;
  terminal_box_->setReadOnly(true);
  terminal_box_->setMaximumBlockCount(2000);
  // The box shows the stream as it comes, bytes of any value. No font has a glyph for the
  // control characters among them, and looking through every fallback font for one at each
  // redraw was most of the cost of drawing the box: the box's own font is the only one used
  // (its "no glyph" mark for those characters, as before).
  QFont terminal_font(QStringLiteral("Monospace"));
  terminal_font.setStyleStrategy(QFont::NoFontMerging);
  terminal_box_->setFont(terminal_font);
  terminal_box_->setMinimumHeight(3 * terminal_box_->fontMetrics().lineSpacing());
  terminal_layout->addWidget(terminal_box_, 1);

  // The tab strip; the raw-data tab shows the decimal view while it is the visible tab.
  tabs_ = new QTabWidget;
  realtime_tab_ = new RealtimeTab(*link_, *realtime_);
  AddTab(realtime_tab_, QStringLiteral("Real-time"));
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
  auto raw_tab_shown = [this] { link_->SetRawTabVisible(tabs_->currentWidget() == raw_box_); };
  connect(tabs_, &QTabWidget::currentChanged, this, raw_tab_shown);
  raw_tab_shown();

  auto* splitter = new QSplitter(Qt::Vertical);
  splitter->setChildrenCollapsible(false);
  splitter->addWidget(terminal_panel);
  splitter->addWidget(tabs_);
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  const int terminal_height = 6 * terminal_box_->fontMetrics().lineSpacing();
  splitter->setSizes({terminal_height, 4 * terminal_height});
  top->addWidget(splitter, 1);

  setCentralWidget(central);

  // Menus.
  QMenu* file_menu = menuBar()->addMenu(QStringLiteral("File"));
  file_menu->addAction(QStringLiteral("New CSV File"), this, [this] { realtime_->NewCsvFile(); });
  file_menu->addAction(QStringLiteral("Preferences"), this, &MainWindow::ShowPreferences);
  file_menu->addAction(QStringLiteral("Exit"), this, &MainWindow::Exit_Click);
  communication_menu_ = menuBar()->addMenu(QStringLiteral("Communication"));
  connect_action_ = communication_menu_->addAction(QStringLiteral("Connect"));
  disconnect_action_ = communication_menu_->addAction(QStringLiteral("Disconnect"));
  connect(connect_action_, &QAction::triggered, this, [this] { link_->MenuConnect(); });
  connect(disconnect_action_, &QAction::triggered, this, [this] { link_->MenuDisconnect(); });
  old_monitor_ =
      std::make_unique<OldMonitorTools>(*this, *link_, prompter_, settings_, realtime_->values());
  settings_page_->AddPanel(old_monitor_->memoryPanel());
  logger_download_ =
      std::make_unique<logger::LoggerDownload>(*link_, *realtime_, *download_prompter_, settings_);
  menuBar()->addAction(QStringLiteral("Download"), this, &MainWindow::Download_Click);
  QAction* gateway_action = menuBar()->addAction(QStringLiteral("Corvex Configuration"));
  connect(gateway_action, &QAction::triggered, this, [this] {
    if (!gateway_window_) gateway_window_ = new GatewayWindow(settings_, hub_, nullptr, this);
    gateway_window_->setWindowFlag(Qt::Window);
    BringToFront(gateway_window_);
  });
  InstallCalibration(this, tabs_,
                     InstallCommandCenter(this, menuBar(), *link_, settings_, prompter_), *link_,
                     *realtime_, settings_, prompter_);
  // A comfortable working size, never larger than the screen it opens on.
  QSize size(1600, 1000);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    size = size.boundedTo(screen->availableSize() - QSize(16, 48));
  }
  resize(size);
}

int MainWindow::AddTab(QWidget* page, const QString& caption) {
  if (qobject_cast<QAbstractScrollArea*>(page) || page->findChild<QScrollArea*>()) {
    return tabs_->addTab(page, caption);
  }
  auto* scroll = new QScrollArea;
  scroll->setWidget(page);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  return tabs_->addTab(scroll, caption);
}

QWidget* MainWindow::PageOf(QWidget* tab) {
  auto* scroll = qobject_cast<QScrollArea*>(tab);
  return scroll && scroll->widget() ? scroll->widget() : tab;
}

PreferencesWindow* MainWindow::ShowPreferences() {
  if (!preferences_window_) {
    preferences_window_ = new PreferencesWindow(settings_, this);
    connect(preferences_window_, &PreferencesWindow::Saved, this, [this](const QStringList& keys) {
      // What is read only at start takes effect now too.
      if (keys.contains(QStringLiteral("TCPlistenHost"))) {
        link_->SetServerAddress(settings_.Get(u"TCPlistenHost"));
      }
      if (keys.contains(QStringLiteral("WebServiceHost"))) {
        settings_page_->presetHostEdit()->setText(settings_.Get(u"WebServiceHost"));
      }
      if (keys.contains(QStringLiteral("FlowFactor"))) {
        realtime_->SetFlowFactor(settings_.Get(u"FlowFactor").toDouble());
      }
    });
  } else {
    preferences_window_->Reload();
  }
  BringToFront(preferences_window_);
  return preferences_window_;
}

void MainWindow::ApplyStatus(QLineEdit* box, const StatusModel& model) {
  box->setText(model.Text());
  const QString fg = ColourName(model.Foreground());
  const QString bg = ColourName(model.Background());
  QString style;
  if (!fg.isEmpty()) style += QStringLiteral("color: %1;").arg(fg);
  if (!bg.isEmpty()) style += QStringLiteral("background-color: %1;").arg(bg);
  // A new style sheet restyles the box: only when the colours really changed.
  if (box->styleSheet() != style) box->setStyleSheet(style);
}

void MainWindow::BindText(QPlainTextEdit* box, TextModel& model, qsizetype max_line) {
  // Pieces come with every read. They are gathered and handed to the box once a frame,
  // so that a fast stream costs one layout of the box per frame instead of one per read.
  struct Pending {
    QString appended;
    bool reset = false;
    qsizetype line_length = 0;  // of the box's last line (with max_line)
  };
  auto pending = std::make_shared<Pending>();
  FrameClock& frames = FrameClock::Shared();
  connect(&frames, &FrameClock::Frame, box, [box, pending, &model, max_line] {
    const bool appended = !pending->appended.isEmpty();
    if (pending->reset) {
      // The model's text already holds what was appended since.
      pending->line_length = 0;
      box->setPlainText(WithLineBreaks(model.Text(), max_line, pending->line_length));
    } else if (appended) {
      QTextCursor end(box->document());
      end.movePosition(QTextCursor::End);
      end.insertText(WithLineBreaks(pending->appended, max_line, pending->line_length));
    }
    pending->appended.clear();
    pending->reset = false;
    if (appended) box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
  });
  connect(&model, &TextModel::Appended, box, [pending, &frames](const QString& piece) {
    pending->appended += piece;
    frames.Request();
  });
  connect(&model, &TextModel::Reset, box, [pending, &frames](const QString&) {
    pending->appended.clear();
    pending->reset = true;
    frames.Request();
  });
  box->setPlainText(WithLineBreaks(model.Text(), max_line, pending->line_length));
}

void MainWindow::BindModels() {
  DeviceLink& link = *link_;
  BindText(terminal_box_, link.terminal());
  BindText(raw_box_, link.decimalView(), kRawDataLine);
  auto notice = [this] { hex_notice_->setText(link_->hexNotice().Text()); };
  connect(&link.hexNotice(), &TextModel::Reset, this, notice);
  notice();

  auto bind_status = [this](QLineEdit* box, StatusModel& model) {
    connect(&model, &StatusModel::Changed, box, [this, box, &model] { ApplyStatus(box, model); });
    ApplyStatus(box, model);
  };
  // The port box is editable; it only takes the colours and the text the link shows.
  connect(&link.portBox(), &StatusModel::Changed, this, [this] {
    const StatusModel& model = link_->portBox();
    const QString text = port_box_->text();
    ApplyStatus(port_box_, model);
    if (model.Text().isEmpty()) port_box_->setText(text);
  });
  bind_status(serial_status_, link.serialStatus());
  bind_status(server_status_, link.serverStatus());
  bind_status(client_status_, link.clientStatus());
  // The byte count changes with every read: shown once a frame.
  auto count_due = std::make_shared<bool>(false);
  connect(&FrameClock::Shared(), &FrameClock::Frame, this, [this, count_due] {
    if (!std::exchange(*count_due, false)) return;
    ApplyStatus(received_count_, link_->receivedCountBox());
  });
  connect(&link.receivedCountBox(), &StatusModel::Changed, this, [count_due] {
    *count_due = true;
    FrameClock::Shared().Request();
  });
  ApplyStatus(received_count_, link.receivedCountBox());

  connect(&link, &DeviceLink::CaptionChanged, this, &QWidget::setWindowTitle);
  connect(&link, &DeviceLink::TransportChanged, this, &MainWindow::ShowTitle);
  connect(&link, &DeviceLink::ConnectionChanged, this, [this] {
    if (link_->transport() == Transport::kTcpClient) ShowTitle();
  });
  connect(&link, &DeviceLink::MenuCaptionsChanged, this, [this] {
    connect_action_->setText(link_->MenuConnectCaption());
    disconnect_action_->setText(link_->MenuDisconnectCaption());
  });
  connect(&link, &DeviceLink::TransportChanged, this, &MainWindow::ShowTransport);
  connect(&link, &DeviceLink::ServerButtonsChanged, this, [this] {
    stop_button_->setText(link_->disconnectButtonCaption());
    stop_button_->setEnabled(link_->disconnectButtonEnabled());
  });
  connect(&link, &DeviceLink::CommunicationMenuWanted, this,
          [this] { communication_menu_->popup(QCursor::pos()); });
}

void MainWindow::ShowTitle() {
  QString title = DeviceLink::BaseCaption();
  if (link_->transport() == Transport::kTcpClient && link_->IsPortConnected()) {
    title += QStringLiteral("TCP Client Connected");
  }
  setWindowTitle(title);
}

void MainWindow::ShowTransport(Transport t) {
  const int chosen = static_cast<int>(t);
  for (int i = 0; i < 3; ++i) {
    QFont font = transport_group_->button(i)->font();
    font.setBold(i == chosen);
    transport_group_->button(i)->setFont(font);
  }
  if (transport_group_->checkedId() != chosen) transport_group_->button(chosen)->setChecked(true);
  server_frame_->setEnabled(t == Transport::kTcpServer);
  serial_frame_->setEnabled(t == Transport::kSerial);
  client_frame_->setEnabled(t == Transport::kTcpClient);
}

void MainWindow::Option1_Click(int index) {
  link_->SelectTransport(static_cast<Transport>(index), true);
}

void MainWindow::OptionSpeed_Click(int index) {
  // The chosen option is remembered (never while the window loads), though start-up
  // always begins at 19200.
  if (!link_->loading()) settings_.Set(u"RS232baud", index);
  link_->SelectSpeedOption(index);
}

void MainWindow::FindPorts_Click() {
  [](MainWindow* self) -> QCoro::Task<> {
    QPointer<MainWindow> guard(self);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    const QStringList found = co_await self->link_->FindPort();
    QApplication::restoreOverrideCursor();
    if (!guard) co_return;
    self->port_list_->clear();
    if (found.isEmpty()) {
      co_await self->prompter_.Message(QStringLiteral("No COM Port Found"));
      co_return;
    }
    self->port_hint_->show();
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QString& name : found) {
      QString line = name;
      for (const auto& info : infos) {
        if (info.portName() == name && !info.description().isEmpty()) {
          line += QStringLiteral("  ") + info.description();
        }
      }
      auto* item = new QListWidgetItem(line, self->port_list_);
      item->setData(Qt::UserRole, name);
    }
  }(this);
}

void MainWindow::PortList_Click(int row) {
  QListWidgetItem* item = port_list_->item(row);
  if (!item) return;
  const QString name = item->data(Qt::UserRole).toString();
  port_hint_->hide();
  port_box_->setText(name);
  link_->SelectFoundPort(name);
}

void MainWindow::OpenPort_Click() {
  port_hint_->hide();
  link_->SetPortName(port_box_->text().trimmed());
  link_->OpenPort();
}

void MainWindow::ClosePort_Click() { link_->ClosePortByUser(); }
// The server's port and the client's address are remembered once used, so they need not
// be typed again at the next start.
void MainWindow::Listen_Click() {
  if (server_port_box_->hasAcceptableInput()) settings_.Set(u"TCPport", server_port_box_->text());
  link_->Listen();
}

void MainWindow::StopListening_Click() { link_->StopListening(); }

void MainWindow::ClientConnect_Click() {
  if (client_host_box_->hasAcceptableInput() && client_port_box_->hasAcceptableInput()) {
    settings_.Set(u"ClientRemoteHost", client_host_box_->text().trimmed());
    settings_.Set(u"ClientRemotePort", client_port_box_->text().trimmed());
  }
  link_->ConnectClient();
}
void MainWindow::ClientDisconnect_Click() { link_->DisconnectClient(); }
void MainWindow::HexCheck_Click(bool checked) { link_->SetHexDisplay(checked); }

void MainWindow::Exit_Click() { close(); }

void MainWindow::Download_Click() {
  if (!download_window_) {
    download_window_ = new DownloadWindow(*logger_download_, *download_prompter_, settings_, this);
    download_prompter_->SetWindow(download_window_);
  }
  BringToFront(download_window_);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!closing_) {
    closing_ = true;
    logger_download_->Cancel();
    if (download_window_) download_window_->close();
    CloseDown(*link_, settings_, settings_controller_->model());
  }
  event->accept();
}

}  // namespace kym
