/*
 * Builds and runs the gateway configuration main window: the board list and buttons on the left,
 * network fields in the middle, and serial, destination and help panels on the right. Line edits
 * are registered by name in boxes_ and found again through field(). GatewayController does the
 * network work. The window copies a selected board's record into the widgets with ShowFields and
 * reads them back with ReadFields when saving. Search, save and upload are coroutines that start a
 * controller operation and then await a GatewayProgressWindow; each returns at once while
 * progress_window_ is set, so only one of them runs at a time.
 */
#include "ui/gateway_window.h"

#include <qcoro/qcorosignal.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/settings_store.h"
#include "core/waits.h"
#include "gateway/gateway_controller.h"
#include "gateway/gateway_firewall.h"
#include "gateway/gateway_progress.h"
#include "gateway/local_address.h"
#include "ui/gateway_progress_window.h"
#include "ui/gui_prompter.h"

namespace kym {

namespace {

// Shown by the "Save Settings" button when no board is selected. The toolbar's Save skips silently
// in that case instead.
constexpr char kNoSelection[] =
    "Cannot save. There are no Corvex devices selected. Click \"Search\" to list the connected "
    "Corvex device.";
// Set as the destination tooltip after a Destination choice. SaveSettings_Click clears it again.
constexpr char kSaveTip[] = "Click \"Save\" to initiate changes.";

constexpr char kHelpText[] =
    "Search lists every Corvex gateway that answers on this network (or the one at the "
    "address given with \"Direct IP Search\"). Select a gateway to see its WIZnet module's "
    "settings.\n\n"
    "Change the fields, then \"Save Settings\" writes them to the gateway; the module "
    "restarts with them. A Destination choice fills in where the gateway sends its data.\n\n"
    "\"Upgrade Firmware\" sends a module firmware file (.bin) to the selected gateway. "
    "\"Open Port To Firewall\" lets this PC accept the gateway's connections on the server "
    "port.";

// The validator only limits which characters may be typed. "[0-9.]*" accepts "999.1.2" as readily
// as a real address, so address checks happen elsewhere, as in UpgradeFirmware. The validator is
// parented to the edit, so it is deleted along with the edit.
QRegularExpressionValidator* Filter(const char* pattern, QObject* parent) {
  return new QRegularExpressionValidator(QRegularExpression(QString::fromLatin1(pattern)), parent);
}

}  // namespace

// A non-null prompter replaces the GUI prompter for every message and file choice; the GuiPrompter
// is built anyway so prompter_ has something to bind to otherwise. progress_ is built from
// *controller_, so controller_ has to be initialized first.
GatewayWindow::GatewayWindow(SettingsStore& settings, WaitHub& hub, Prompter* prompter,
                             QWidget* parent)
    : QMainWindow(parent),
      settings_(settings),
      hub_(hub),
      gui_prompter_(
          std::make_unique<GuiPrompter>(this, QString::fromLatin1(gateway::kFieldErrorTitle))),
      prompter_(prompter ? *prompter : *gui_prompter_),
      controller_(std::make_unique<gateway::GatewayController>(
          gateway::GatewayEndpoints::FromSettings(settings), hub)),
      progress_(std::make_unique<gateway::GatewayProgress>(*controller_)) {
  setWindowTitle(QStringLiteral("Corvex Configuration Software for Corvelin and Corvaline   ver ") +
                 QStringLiteral("2.20"));
  // The window is deleted when closed. That is why each coroutine below keeps a QPointer to itself
  // and stops if it is gone after an await.
  setAttribute(Qt::WA_DeleteOnClose);
  BuildControls();

  connect(controller_.get(), &gateway::GatewayController::BoardsCleared, this,
          [this] { board_list_->clear(); });
  // Each new board re-selects the first row. Changing the current item fires currentItemChanged,
  // which shows that board.
  connect(controller_.get(), &gateway::GatewayController::BoardAdded, this,
          [this](const QString& mac) {
            board_list_->addTopLevelItem(new QTreeWidgetItem(QStringList{mac}));
            // ListBoards_FirstRowSelect
            board_list_->setCurrentItem(board_list_->topLevelItem(0));
          });
  connect(controller_.get(), &gateway::GatewayController::BoardUpdated, this,
          [this](const QString& mac) { ShowBoard(mac); });
  // The item is null when the list is cleared, so nothing is shown then.
  connect(board_list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (item) ShowBoard(item->text(0));
  });

  const QString bind_error = controller_->Bind();
  if (!bind_error.isEmpty()) {
    // Without the UDP port only "Direct IP Search" can work; say so once it is shown.
    QMetaObject::invokeMethod(
        this, [this, bind_error] { prompter_.Message(bind_error); }, Qt::QueuedConnection);
  }
  // A search at once, when the window is on screen.
  QMetaObject::invokeMethod(this, &GatewayWindow::Search_Click, Qt::QueuedConnection);
}

GatewayWindow::~GatewayWindow() = default;

GatewayProgressWindow* GatewayWindow::progressWindow() const { return progress_window_; }

// Creates every widget in one pass. The toolbar and the side buttons share slots, except Save: the
// toolbar calls SettingBoard, which skips silently with no selection, while the button goes
// through SaveSettings_Click.
void GatewayWindow::BuildControls() {
  QToolBar* toolbar = addToolBar(QStringLiteral("Gateway"));
  toolbar->setMovable(false);
  struct Key {
    const char* key;
    const char* text;
    void (GatewayWindow::*slot)();
  };
  const Key keys[] = {{"SearchBoard", "Search", &GatewayWindow::Search_Click},
                      {"SettingBoard", "Save", &GatewayWindow::SettingBoard},
                      {"Upload", "Upload", &GatewayWindow::UpgradeFirmware_Click},
                      {"Exit", "Exit", &GatewayWindow::Exit_Click}};
  for (const Key& key : keys) {
    QAction* action = toolbar->addAction(QString::fromLatin1(key.text));
    action->setObjectName(QString::fromLatin1(key.key));
    // Each action gets the object name from the table and calls its member slot.
    connect(action, &QAction::triggered, this, key.slot);
  }

  auto* central = new QWidget;
  auto* top = new QHBoxLayout(central);

  // Left: the board list and the buttons.
  auto* left = new QVBoxLayout;
  board_list_ = new QTreeWidget;
  board_list_->setHeaderLabels({QStringLiteral("MAC Address")});
  board_list_->setRootIsDecorated(false);
  board_list_->setMinimumWidth(190);
  left->addWidget(board_list_, 1);
  direct_check_ = new QCheckBox(QStringLiteral("Direct IP Search"));
  direct_ip_ = new QLineEdit;
  direct_ip_->setObjectName(QStringLiteral("direct_ip"));
  direct_ip_->setValidator(Filter("[0-9.]*", direct_ip_));
  direct_ip_->setVisible(false);
  connect(direct_check_, &QCheckBox::toggled, direct_ip_, &QWidget::setVisible);
  left->addWidget(direct_check_);
  left->addWidget(direct_ip_);
  // Captures left by reference. It is used only while this function runs.
  auto add_button = [&](const char* caption, void (GatewayWindow::*slot)()) {
    auto* button = new QPushButton(QString::fromLatin1(caption));
    connect(button, &QPushButton::clicked, this, slot);
    left->addWidget(button);
    return button;
  };
  add_button("Search", &GatewayWindow::Search_Click);
  add_button("Save Settings", &GatewayWindow::SaveSettings_Click);
  add_button("Upgrade Firmware", &GatewayWindow::UpgradeFirmware_Click);
  add_button("Open Port To Firewall", &GatewayWindow::OpenPortToFirewall_Click);
  help_button_ = add_button("Help", &GatewayWindow::Help_Click);
  add_button("Exit", &GatewayWindow::Exit_Click);
  top->addLayout(left);

  // Registers the edit in boxes_ under its name so field() can find it later. A max_length of 0
  // leaves Qt's default length.
  auto box = [this](const char* name, const char* filter, int max_length = 0) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(name));
    if (filter) edit->setValidator(Filter(filter, edit));
    if (max_length) edit->setMaxLength(max_length);
    boxes_.push_back({name, edit});
    return edit;
  };
  constexpr const char* kIpFilter = "[0-9.]*";
  constexpr const char* kDigits = "[0-9]*";
  constexpr const char* kHex = "[0-9a-fA-F]*";

  // Middle: network settings.
  auto* network = new QGroupBox(QStringLiteral("Network"));
  auto* net = new QFormLayout(network);
  auto* mode_row = new QHBoxLayout;
  mode_group_ = new QButtonGroup(this);
  // Button ids equal the indices into kModeNames, which are the values ShowFields and ReadFields
  // use for f.mode.
  for (int i = 0; i < 3; ++i) {
    auto* option = new QRadioButton(QLatin1String(gateway::kModeNames[i]));
    mode_group_->addButton(option, i);
    mode_row->addWidget(option);
  }
  net->addRow(QStringLiteral("Operation Mode"), mode_row);
  auto* method_row = new QHBoxLayout;
  ip_method_group_ = new QButtonGroup(this);
  for (int i = 0; i < 3; ++i) {
    auto* option = new QRadioButton(QLatin1String(gateway::kIpMethodNames[i]));
    ip_method_group_->addButton(option, i);
    method_row->addWidget(option);
  }
  net->addRow(QStringLiteral("IP Configuration Method"), method_row);
  net->addRow(QStringLiteral("Local IP"), box("local_ip", kIpFilter, 15));
  net->addRow(QStringLiteral("Subnet"), box("subnet", kIpFilter, 15));
  net->addRow(QStringLiteral("Gateway"), box("gateway", kIpFilter, 15));
  // Five digits fit the largest port number, 65535.
  net->addRow(QStringLiteral("Port"), box("port", kDigits, 5));
  net->addRow(QStringLiteral("Server IP"), box("server_ip", kIpFilter, 15));
  net->addRow(QStringLiteral("Port "), box("server_port", kDigits, 5));
  use_dns_ = new QCheckBox(QStringLiteral("Use DNS"));
  connect(use_dns_, &QCheckBox::toggled, this, &GatewayWindow::UpdateDnsFields);
  net->addRow(use_dns_);
  net->addRow(QStringLiteral("DNS Server IP"), box("dns_ip", kIpFilter, 15));
  net->addRow(QStringLiteral("Domain Name"), box("domain", nullptr, 32));
  udp_mode_ = new QCheckBox(QStringLiteral("Use UDP mode"));
  net->addRow(udp_mode_);
  net->addRow(QStringLiteral("PPPoE ID"), box("pppoe_id", nullptr, 32));
  net->addRow(QStringLiteral("Password"), PasswordRow(box("pppoe_password", nullptr, 32)));
  // Read-only, yet registered in boxes_ so ShowFields can fill it. ReadFields never reads version
  // or connection back.
  QLineEdit* version = box("version", nullptr);
  version->setReadOnly(true);
  net->addRow(QStringLiteral("Version"), version);
  QLineEdit* connection = box("connection", nullptr);
  connection->setReadOnly(true);
  net->addRow(QStringLiteral("Status"), connection);
  top->addWidget(network, 1);

  // Right: serial settings, destination, help.
  auto* right = new QVBoxLayout;
  auto* serial = new QGroupBox(QStringLiteral("Serial"));
  auto* ser = new QFormLayout(serial);
  speed_ = new QComboBox;
  // Items are the baud numbers as text. ShowFields selects by that text, so a speed that is not in
  // the list leaves the previous selection in place.
  for (const auto& entry : gateway::kSpeeds) speed_->addItem(QString::number(entry.baud));
  ser->addRow(QStringLiteral("Speed"), speed_);
  data_bits_ = new QComboBox;
  data_bits_->addItems({QStringLiteral("7"), QStringLiteral("8")});
  ser->addRow(QStringLiteral("DataBit"), data_bits_);
  parity_ = new QComboBox;
  for (const char* name : gateway::kParityNames) parity_->addItem(QLatin1String(name));
  ser->addRow(QStringLiteral("Parity"), parity_);
  stop_bits_ = new QComboBox;
  stop_bits_->addItem(QStringLiteral("1"));
  ser->addRow(QStringLiteral("Stop Bit"), stop_bits_);
  flow_ = new QComboBox;
  for (const char* name : gateway::kFlowNames) flow_->addItem(QLatin1String(name));
  ser->addRow(QStringLiteral("Flow"), flow_);
  ser->addRow(QStringLiteral("Char (Hexacode)"), box("delimiter_char", kHex, 2));
  ser->addRow(QStringLiteral("Size"), box("delimiter_size", kDigits, 3));
  ser->addRow(QStringLiteral("Time"), box("delimiter_time", kDigits, 5));
  ser->addRow(QStringLiteral("Inactivity time"), box("inactivity_time", kDigits, 5));
  serial_debug_ = new QCheckBox(QStringLiteral("Enable Serial Debug Mode"));
  ser->addRow(serial_debug_);
  serial_config_frame_ = new QGroupBox(QStringLiteral("Serial Configuration"));
  auto* config_row = new QHBoxLayout(serial_config_frame_);
  serial_config_ = new QCheckBox(QStringLiteral("Enable"));
  config_row->addWidget(serial_config_);
  config_row->addWidget(new QLabel(QStringLiteral("Code (in Hex)")));
  // The array is static, so the names stay valid while boxes_ holds the pointers.
  for (int i = 0; i < 3; ++i) {
    static const char* const kNames[] = {"serial_code_1", "serial_code_2", "serial_code_3"};
    serial_code_[i] = box(kNames[i], kHex, 2);
    serial_code_[i]->setMaximumWidth(36);
    config_row->addWidget(serial_code_[i]);
  }
  ser->addRow(serial_config_frame_);
  tcp_password_frame_ = new QGroupBox(QStringLiteral("Password (TCP Server)"));
  auto* password_row = new QHBoxLayout(tcp_password_frame_);
  tcp_password_enabled_ = new QCheckBox(QStringLiteral("Enable"));
  password_row->addWidget(tcp_password_enabled_);
  password_row->addWidget(PasswordRow(box("tcp_password", nullptr, 8)), 1);
  password_row->addWidget(new QLabel(QStringLiteral("(Max 8 Bytes)")));
  ser->addRow(tcp_password_frame_);
  right->addWidget(serial);

  destination_frame_ = new QGroupBox(QStringLiteral("Destination"));
  auto* dest = new QHBoxLayout(destination_frame_);
  // Indices 0–2 are the index values Destination_Click receives from idClicked.
  const char* const kDestinations[] = {"Norvalis Web Server", "Norvalis Support", "Local Computer"};
  auto* dest_group = new QButtonGroup(this);
  for (int i = 0; i < 3; ++i) {
    destinations_[i] = new QRadioButton(QString::fromLatin1(kDestinations[i]));
    dest_group->addButton(destinations_[i], i);
    dest->addWidget(destinations_[i]);
  }
  destinations_[2]->setToolTip(QStringLiteral("The PC running this program."));
  connect(dest_group, &QButtonGroup::idClicked, this, &GatewayWindow::Destination_Click);
  right->addWidget(destination_frame_);

  help_panel_ = new QPlainTextEdit(QString::fromLatin1(kHelpText));
  help_panel_->setReadOnly(true);
  help_panel_->setVisible(false);
  right->addWidget(help_panel_, 1);
  right->addStretch();
  top->addLayout(right, 1);

  setCentralWidget(central);
  // Runs once so the initial state matches the unticked DNS box: DNS IP and domain disabled,
  // server IP enabled.
  UpdateDnsFields();
  resize(1100, 680);
}

// Wraps the edit with a "show" tick named after the edit; "tcp_password" gets "tcp_password_show".
QWidget* GatewayWindow::PasswordRow(QLineEdit* edit) {
  // Passwords are not shown to whoever looks over the shoulder unless asked for.
  edit->setEchoMode(QLineEdit::Password);
  auto* show = new QCheckBox(QStringLiteral("show"));
  show->setObjectName(edit->objectName() + QStringLiteral("_show"));
  connect(show, &QCheckBox::toggled, edit,
          [edit](bool on) { edit->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); });
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(edit, 1);
  layout->addWidget(show);
  return row;
}

// Linear search comparing C strings. It returns null for an unknown name and callers dereference
// the result directly, so every name passed in must match one given to box().
QLineEdit* GatewayWindow::field(const char* name) const {
  for (const NamedBox& named : boxes_) {
    if (qstrcmp(named.name, name) == 0) return named.box;
  }
  return nullptr;
}

// Does nothing if the controller cannot select the MAC. The two optional frames are hidden when
// the record lacks those features.
void GatewayWindow::ShowBoard(const QString& mac) {
  if (!controller_->Select(mac)) return;
  const gateway::BoardRecord& record = controller_->working();
  ShowFields(gateway::ShowRecord(record));
  serial_config_frame_->setVisible(record.HasSerialConfig());
  tcp_password_frame_->setVisible(record.HasTcpPassword());
}

void GatewayWindow::ShowFields(const gateway::BoardFields& f) {
  mode_group_->button(f.mode)->setChecked(true);
  ip_method_group_->button(f.ip_method)->setChecked(true);
  field("local_ip")->setText(f.local_ip);
  field("subnet")->setText(f.subnet);
  field("gateway")->setText(f.gateway);
  field("port")->setText(f.port);
  field("server_ip")->setText(f.server_ip);
  field("server_port")->setText(f.server_port);
  use_dns_->setChecked(f.use_dns);
  field("dns_ip")->setText(f.dns_ip);
  field("domain")->setText(f.domain);
  udp_mode_->setChecked(f.udp_mode);
  field("pppoe_id")->setText(f.pppoe_id);
  field("pppoe_password")->setText(f.pppoe_password);
  field("version")->setText(f.version);
  field("connection")->setText(f.connection);
  speed_->setCurrentText(f.speed);
  data_bits_->setCurrentText(f.data_bits);
  parity_->setCurrentIndex(f.parity);
  stop_bits_->setCurrentText(f.stop_bits);
  flow_->setCurrentIndex(f.flow);
  field("delimiter_char")->setText(f.delimiter_char);
  field("delimiter_size")->setText(f.delimiter_size);
  field("delimiter_time")->setText(f.delimiter_time);
  field("inactivity_time")->setText(f.inactivity_time);
  serial_debug_->setChecked(f.serial_debug);
  serial_config_->setChecked(f.serial_config);
  for (int i = 0; i < 3; ++i) serial_code_[i]->setText(f.serial_code[i]);
  tcp_password_enabled_->setChecked(f.tcp_password_enabled);
  field("tcp_password")->setText(f.tcp_password);
  // Refreshes the enabled states for the DNS tick just set, whether or not it changed.
  UpdateDnsFields();
}

gateway::BoardFields GatewayWindow::ReadFields() const {
  gateway::BoardFields f;
  // checkedId() is -1 when no button is checked; qMax turns that into 0.
  f.mode = qMax(0, mode_group_->checkedId());
  f.ip_method = qMax(0, ip_method_group_->checkedId());
  f.local_ip = field("local_ip")->text();
  f.subnet = field("subnet")->text();
  f.gateway = field("gateway")->text();
  f.port = field("port")->text();
  f.server_ip = field("server_ip")->text();
  f.server_port = field("server_port")->text();
  f.use_dns = use_dns_->isChecked();
  f.dns_ip = field("dns_ip")->text();
  f.domain = field("domain")->text();
  f.udp_mode = udp_mode_->isChecked();
  f.pppoe_id = field("pppoe_id")->text();
  f.pppoe_password = field("pppoe_password")->text();
  f.speed = speed_->currentText();
  f.data_bits = data_bits_->currentText();
  f.parity = parity_->currentIndex();
  f.stop_bits = stop_bits_->currentText();
  f.flow = flow_->currentIndex();
  f.delimiter_char = field("delimiter_char")->text();
  f.delimiter_size = field("delimiter_size")->text();
  f.delimiter_time = field("delimiter_time")->text();
  f.inactivity_time = field("inactivity_time")->text();
  f.serial_debug = serial_debug_->isChecked();
  f.serial_config = serial_config_->isChecked();
  for (int i = 0; i < 3; ++i) f.serial_code[i] = serial_code_[i]->text();
  f.tcp_password_enabled = tcp_password_enabled_->isChecked();
  f.tcp_password = field("tcp_password")->text();
  return f;
}

// Turning DNS on enables the DNS IP and domain fields and disables the server IP field; turning it
// off does the reverse.
void GatewayWindow::UpdateDnsFields() {
  const bool dns = use_dns_->isChecked();
  field("dns_ip")->setEnabled(dns);
  field("domain")->setEnabled(dns);
  field("server_ip")->setEnabled(!dns);
}

void GatewayWindow::SetDestinationTips(const QString& tip) {
  destination_frame_->setToolTip(tip);
  for (QRadioButton* option : destinations_) option->setToolTip(tip);
}

// These slots discard the returned task. The coroutine runs until its first suspension during the
// call and then resumes from the event loop.
void GatewayWindow::Search_Click() { func_SearchBoard(); }
void GatewayWindow::SettingBoard() {
  if (controller_->HasSelection()) SaveSettings();
}
void GatewayWindow::UpgradeFirmware_Click() { UpgradeFirmware(); }
void GatewayWindow::OpenPortToFirewall_Click() { OpenPortToFirewall(); }

// Clears the destination tips, gives "Local Computer" back its own tip and unticks serial debug
// before saving. As a result, this button never saves with serial debug on.
void GatewayWindow::SaveSettings_Click() {
  if (!controller_->HasSelection()) {
    prompter_.Message(QString::fromLatin1(kNoSelection));
    return;
  }
  SetDestinationTips({});
  destinations_[2]->setToolTip(QStringLiteral("The PC running this program."));
  serial_debug_->setChecked(false);
  SaveSettings();
}

// The same button toggles the panel and switches between "Help" and "Cancel".
void GatewayWindow::Help_Click() {
  const bool show = !help_panel_->isVisible();
  help_panel_->setVisible(show);
  help_button_->setText(show ? QStringLiteral("Cancel") : QStringLiteral("Help"));
}

// Every choice first sets 19200 baud, DHCP and Client mode, then fills the server per index: 2
// sets this PC's address with port 8083 and DNS off; 1 sets the NorvalisDataServer setting with
// port 11098 and DNS off; 0 sets the NorvalisWebHost setting as the domain with port 80 and DNS
// on. With nothing to fill in, the server fields keep their text and a message names what is
// missing.
void GatewayWindow::Destination_Click(int index) {
  speed_->setCurrentText(QStringLiteral("19200"));
  ip_method_group_->button(1)->setChecked(true);  // DHCP
  mode_group_->button(0)->setChecked(true);       // Client
  SetDestinationTips(QString::fromLatin1(kSaveTip));
  QString unset;
  if (index == 2) {
    // For this choice DNS is turned off even when no local address is found.
    use_dns_->setChecked(false);
    const gateway::BoardRecord& board = controller_->working();
    const QString own = gateway::LocalComputerAddress(board.local_ip, board.subnet);
    if (own.isEmpty()) {
      unset = QStringLiteral("This PC has no network address to give the gateway.");
    } else {
      field("server_ip")->setText(own);
      field("server_port")->setText(QStringLiteral("8083"));
    }
  } else if (index == 1) {
    const QString server = settings_.Get(u"NorvalisDataServer").trimmed();
    if (server.isEmpty()) {
      unset = QStringLiteral("No data server address is set (setting \"NorvalisDataServer\").");
    } else {
      use_dns_->setChecked(false);
      field("server_ip")->setText(server);
      field("server_port")->setText(QStringLiteral("11098"));
    }
  } else {
    const QString host = settings_.Get(u"NorvalisWebHost").trimmed();
    if (host.isEmpty()) {
      unset = QStringLiteral("No web host is set (setting \"NorvalisWebHost\").");
    } else {
      use_dns_->setChecked(true);
      field("domain")->setText(host);
      field("server_port")->setText(QStringLiteral("80"));
    }
  }
  UpdateDnsFields();
  if (!unset.isEmpty()) prompter_.Message(unset);
}

// Opens the progress window over this one and waits until it finishes. OK accepts it; closing
// rejects it only while no operation is running. progress_window_ stays set meanwhile, which is
// what blocks other operations.
QCoro::Task<> GatewayWindow::ShowMsgWindow() {
  QPointer<GatewayWindow> self(this);
  // The progress window reports over this window, which is to be seen with it.
  BringToFront(this);
  auto* window = new GatewayProgressWindow(*progress_, this);
  window->setAttribute(Qt::WA_DeleteOnClose);
  // Cleared only after finished, so the other coroutines see the window for its whole life.
  progress_window_ = window;
  window->setWindowModality(Qt::WindowModal);
  // The progress model is told to show its message before the window appears.
  progress_->ShowMsg();
  window->open();
  co_await qCoro(window, &QDialog::finished);
  if (!self) co_return;
  progress_window_ = nullptr;
}

QCoro::Task<> GatewayWindow::func_SearchBoard() {
  if (progress_window_) co_return;
  QPointer<GatewayWindow> self(this);
  // The direct-address choice is handed over before each operation and closed again once the
  // progress window is gone.
  controller_->SetDirect(direct_check_->isChecked(), direct_ip_->text());
  controller_->StartSearch();
  co_await ShowMsgWindow();
  if (!self) co_return;
  controller_->CloseDirect();
}

QCoro::Task<> GatewayWindow::SaveSettings() {
  if (progress_window_) co_return;
  QPointer<GatewayWindow> self(this);
  controller_->SetDirect(direct_check_->isChecked(), direct_ip_->text());
  // A non-empty result means the fields were refused. Only the message is shown and no progress
  // window opens.
  const QString error = controller_->StartSet(ReadFields());
  if (!error.isEmpty()) {
    co_await prompter_.Message(error);
    co_return;
  }
  co_await ShowMsgWindow();
  if (!self) co_return;
  controller_->CloseDirect();
}

QCoro::Task<> GatewayWindow::UpgradeFirmware() {
  // Returns without a message when nothing is selected or another operation is running.
  if (progress_window_ || !controller_->HasSelection()) co_return;
  QPointer<GatewayWindow> self(this);
  const QString local_ip = field("local_ip")->text();
  // The address is checked before the file is asked for.
  if (!gateway::IsAddressText(local_ip)) {
    co_await prompter_.Message(QStringLiteral("Invalid IP Address."));
    co_return;
  }
  const QString path = co_await prompter_.ChooseOpenFile(
      QStringLiteral("File Select"), QStringLiteral("Bin File (*.bin);;All File (*.*)"), {});
  // An empty path means the file choice was cancelled.
  if (!self || path.isEmpty()) co_return;
  controller_->SetDirect(direct_check_->isChecked(), direct_ip_->text());
  const QString error = co_await controller_->StartUpload(path, local_ip);
  if (!self) co_return;
  if (!error.isEmpty()) {
    // The direct connection is closed before the message, since no progress window will follow to
    // close it.
    controller_->CloseDirect();
    co_await prompter_.Message(error);
    co_return;
  }
  co_await ShowMsgWindow();
  if (!self) co_return;
  controller_->CloseDirect();
}

QCoro::Task<> GatewayWindow::OpenPortToFirewall() {
  QPointer<GatewayWindow> self(this);
  // OpenPortToFirewall is awaited with the server port text as typed. It does not check
  // progress_window_, so it can run alongside another operation.
  const bool asked = co_await gateway::OpenPortToFirewall(prompter_, field("server_port")->text());
  if (!self) co_return;
  // "No" does what the Help/Cancel button does.
  if (!asked) Help_Click();
}

}  // namespace kym
