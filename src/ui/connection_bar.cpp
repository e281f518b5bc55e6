/*
 * Builds the connection strip: three transport options beside a stack of three frames (TCP server,
 * serial, TCP client) whose visible page and enabled state follow the link's current transport.
 * Actions in the frames go to DeviceLink, and values that were actually used are written to
 * SettingsStore. The link's status models and signals come back through BindModels into the status
 * boxes, the port box and the server's disconnect button. The serial port list merges the ports
 * found by the last search with the recently opened ports kept by WindowState. Load fills every
 * box and option at start-up, and FindPorts_Click runs the port search as a coroutine.
 */
#include "ui/connection_bar.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QCompleter>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPortInfo>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <utility>

#include "ui/preferences_window.h"
#include "ui/status_colours.h"
#include "ui/window_state.h"

namespace kym {
namespace {

// A read-only box that never takes focus, so tabbing skips it; its text and colours come only from
// ApplyStatus.
QLineEdit* StatusBox() {
  auto* box = new QLineEdit;
  box->setReadOnly(true);
  box->setFocusPolicy(Qt::NoFocus);
  box->setMinimumWidth(160);
  return box;
}

// The system's description of a port ("FT232R USB UART"), or nothing.
QString PortDescription(const QString& name) {
  // Matches either the short name (COM3) or the system path (/dev/ttyUSB0), so a typed path also
  // gets a description. The ports are listed again on every call.
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    if (info.portName() == name || info.systemLocation() == name) return info.description();
  }
  return {};
}

QLabel* Label(const QString& text, QWidget* buddy) {
  auto* label = new QLabel(text);
  label->setBuddy(buddy);
  // The accessible name is the caption without its mnemonic '&' and any ':', so "&Port" and
  // "Port:" both become "Port".
  buddy->setAccessibleName(QString(text).remove(QLatin1Char('&')).remove(QLatin1Char(':')));
  return label;
}

QGroupBox* Frame(const QString& title) {
  auto* frame = new QGroupBox(title);
  return frame;
}

}  // namespace

ConnectionBar::ConnectionBar(DeviceLink& link, SettingsStore& settings, Prompter& prompter,
                             QWidget* parent)
    : QWidget(parent), link_(link), settings_(settings), prompter_(prompter) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);

  auto* connection = new QGroupBox(tr("CONNECTION"));
  auto* options = new QVBoxLayout(connection);
  options->setContentsMargins(6, 0, 6, 2);
  options->setSpacing(0);
  transport_group_ = new QButtonGroup(this);
  const QString transport_captions[] = {tr("TCP SERVER"), tr("SERIAL (RS-232 / USB)"),
                                        tr("TCP CLIENT")};
  const QString transport_tips[] = {
      tr("Wait for the monitor's network module to connect to this computer"),
      tr("Talk to the monitor over a serial port or a USB adapter"),
      tr("Connect to the monitor's network module at an address")};
  // On screen the serial choice comes first; the option numbers stay as stored.
  for (int i : {1, 0, 2}) {
    auto* option = new QRadioButton(transport_captions[i]);
    option->setToolTip(transport_tips[i]);
    // The button id is the transport number, not the screen position, so idClicked, button(i) and
    // checkedId all speak in stored transport numbers.
    transport_group_->addButton(option, i);
    options->addWidget(option);
  }
  connect(transport_group_, &QButtonGroup::idClicked, this, &ConnectionBar::Option1_Click);
  row->addWidget(connection);

  frames_ = new QStackedWidget;
  BuildServerFrame();
  BuildSerialFrame();
  BuildClientFrame();
  // The stack's pages follow the option numbers.
  frames_->addWidget(server_frame_);
  frames_->addWidget(serial_frame_);
  frames_->addWidget(client_frame_);
  row->addWidget(frames_, 1);
  // Maximum vertical policy keeps the bar at its natural height when the window grows.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  BindModels();
}

void ConnectionBar::BuildSerialFrame() {
  serial_frame_ = Frame(tr("RS-232/USB"));
  auto* lines = new QVBoxLayout(serial_frame_);
  lines->setContentsMargins(6, 2, 6, 2);
  lines->setSpacing(2);
  auto* first = new QHBoxLayout;
  auto* second = new QHBoxLayout;
  lines->addLayout(first);
  lines->addLayout(second);

  port_choice_ = new QComboBox;
  port_choice_->setEditable(true);
  // Typed text is never added as an item; the list changes only through FillPortChoice.
  port_choice_->setInsertPolicy(QComboBox::NoInsert);
  port_choice_->setMinimumContentsLength(14);
  port_choice_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  port_choice_->setToolTip(
      tr("Port number, name or device path; the list holds the ports found and the last used"));
  port_choice_->completer()->setCompletionMode(QCompleter::PopupCompletion);
  port_box_ = port_choice_->lineEdit();
  connect(port_box_, &QLineEdit::editingFinished, this, [this] {
    // The check compares the raw text while the stored name is trimmed, so text that differs only
    // by spaces is set and saved again.
    if (port_box_->text() == link_.portName()) return;
    link_.SetPortName(port_box_->text().trimmed());
    settings_.Set(u"ComPort", link_.portName());
  });
  // activated fires only for a choice made by the user, not for the index changes made in
  // FillPortChoice.
  connect(port_choice_, &QComboBox::activated, this, &ConnectionBar::PortChosen);
  find_button_ = new QPushButton(tr("Find Ports"));
  find_button_->setToolTip(tr("Look for ports a monitor answers on (closes the open port)"));
  connect(find_button_, &QPushButton::clicked, this, &ConnectionBar::FindPorts_Click);
  // The hint keeps its room while hidden, so that showing it moves nothing.
  port_hint_ = new QLabel(tr("Click the port number to select"));
  QSizePolicy keep_room = port_hint_->sizePolicy();
  keep_room.setRetainSizeWhenHidden(true);
  port_hint_->setSizePolicy(keep_room);
  port_hint_->hide();
  first->addWidget(Label(tr("&Port"), port_choice_));
  first->addWidget(port_choice_, 1);
  first->addWidget(find_button_);
  first->addWidget(port_hint_);

  speed_group_ = new QButtonGroup(this);
  // Option indices 0..3 are 9600, 19,200, 115,200, 57600; on screen they read upwards.
  const std::pair<int, const char*> speeds[] = {
      {0, "9600"}, {1, "19,200"}, {3, "57600"}, {2, "115,200"}};
  for (const auto& [index, caption] : speeds) {
    auto* option = new QRadioButton(QString::fromLatin1(caption));
    option->setToolTip(tr("Speed in bit/s; choosing one reopens the port at that speed"));
    // The id is the stored speed index, so option 3 (57600) sits third on screen and option 2
    // (115,200) last.
    speed_group_->addButton(option, index);
    second->addWidget(option);
  }
  connect(speed_group_, &QButtonGroup::idClicked, this, &ConnectionBar::OptionSpeed_Click);
  auto* open_button = new QPushButton(tr("Open Port"));
  connect(open_button, &QPushButton::clicked, this, &ConnectionBar::OpenPort_Click);
  auto* close_button = new QPushButton(tr("Close Port"));
  connect(close_button, &QPushButton::clicked, this, &ConnectionBar::ClosePort_Click);
  serial_status_ = StatusBox();
  serial_status_->setPlaceholderText(tr("Closed"));
  serial_status_->setAccessibleName(tr("Serial port status"));
  second->addWidget(open_button);
  second->addWidget(close_button);
  second->addWidget(serial_status_, 1);
}

void ConnectionBar::BuildServerFrame() {
  server_frame_ = Frame(tr("TCP/IP SERVER"));
  auto* lines = new QVBoxLayout(server_frame_);
  lines->setContentsMargins(6, 2, 6, 2);
  lines->setSpacing(2);
  auto* first = new QHBoxLayout;
  lines->addLayout(first);
  server_port_box_ = new QLineEdit;
  // Find's result is dereferenced directly, so "TCPport" must be a known setting.
  server_port_box_->setValidator(new SettingValidator(*SettingsStore::Find(u"TCPport"), this));
  server_port_box_->setMaximumWidth(90);
  connect(server_port_box_, &QLineEdit::textChanged, this,
          [this](const QString& text) { link_.SetServerPort(text); });
  listen_button_ = new QPushButton(tr("Listen"));
  connect(listen_button_, &QPushButton::clicked, this, &ConnectionBar::Listen_Click);
  stop_button_ = new QPushButton(tr("Disconnect"));
  // Stays disabled until ServerButtonsChanged reports a state from the link.
  stop_button_->setEnabled(false);
  connect(stop_button_, &QPushButton::clicked, this, &ConnectionBar::StopListening_Click);
  server_status_ = StatusBox();
  server_status_->setAccessibleName(tr("TCP server status"));
  first->addWidget(Label(tr("Port:"), server_port_box_));
  first->addWidget(server_port_box_);
  first->addWidget(listen_button_);
  first->addWidget(stop_button_);
  first->addStretch();
  lines->addWidget(server_status_);
}

void ConnectionBar::BuildClientFrame() {
  client_frame_ = Frame(tr("TCP/IP CLIENT"));
  auto* lines = new QVBoxLayout(client_frame_);
  lines->setContentsMargins(6, 2, 6, 2);
  lines->setSpacing(2);
  auto* first = new QHBoxLayout;
  lines->addLayout(first);
  client_host_box_ = new QLineEdit;
  client_host_box_->setValidator(
      new SettingValidator(*SettingsStore::Find(u"ClientRemoteHost"), this));
  client_port_box_ = new QLineEdit;
  client_port_box_->setValidator(
      new SettingValidator(*SettingsStore::Find(u"ClientRemotePort"), this));
  client_port_box_->setMaximumWidth(90);
  // Both boxes feed the same lambda, so the link always receives host and port together.
  auto update_client = [this] {
    link_.SetClientAddress(client_host_box_->text(), client_port_box_->text());
  };
  connect(client_host_box_, &QLineEdit::textChanged, this, update_client);
  connect(client_port_box_, &QLineEdit::textChanged, this, update_client);
  auto* client_connect = new QPushButton(tr("Connect"));
  connect(client_connect, &QPushButton::clicked, this, &ConnectionBar::ClientConnect_Click);
  auto* client_disconnect = new QPushButton(tr("Disconnect"));
  connect(client_disconnect, &QPushButton::clicked, this, &ConnectionBar::ClientDisconnect_Click);
  client_status_ = StatusBox();
  client_status_->setAccessibleName(tr("TCP client status"));
  first->addWidget(Label(tr("IP"), client_host_box_));
  first->addWidget(client_host_box_, 3);
  first->addWidget(Label(tr("Port:"), client_port_box_));
  first->addWidget(client_port_box_, 1);
  first->addWidget(client_connect);
  first->addWidget(client_disconnect);
  lines->addWidget(client_status_);
}

void ConnectionBar::BindModels() {
  auto bind_status = [this](QLineEdit* box, StatusModel& model) {
    connect(&model, &StatusModel::Changed, box, [box, &model] { ApplyStatus(box, model); });
    // Applied once on binding as well, so each box shows the model's current state before its
    // first change.
    ApplyStatus(box, model);
  };
  // The port box is editable; it only takes the colours and the text the link shows.
  connect(&link_.portBox(), &StatusModel::Changed, this, [this] {
    const StatusModel& model = link_.portBox();
    const QString text = port_box_->text();
    ApplyStatus(port_box_, model);
    // ApplyStatus may overwrite the text; when the model carries none, the text read before is put
    // back, so a typed "COM7" stays while only the colours change.
    if (model.Text().isEmpty()) port_box_->setText(text);
  });
  bind_status(serial_status_, link_.serialStatus());
  bind_status(server_status_, link_.serverStatus());
  bind_status(client_status_, link_.clientStatus());
  connect(&link_, &DeviceLink::TransportChanged, this, &ConnectionBar::ShowTransport);
  connect(&link_, &DeviceLink::ServerButtonsChanged, this, [this] {
    stop_button_->setText(link_.disconnectButtonCaption());
    stop_button_->setEnabled(link_.disconnectButtonEnabled());
  });
  // A port that opened is one to offer again.
  connect(&link_, &DeviceLink::SerialOpenChanged, this, [this](bool open) {
    // Only an opening records the port; closing changes nothing in the list.
    if (!open) return;
    WindowState::NoteRecentPort(link_.portName());
    FillPortChoice();
  });
}

void ConnectionBar::Load(const QString& port, const QString& server_port,
                         const QString& client_host, const QString& client_port,
                         Transport transport, int speed_option) {
  // FillPortChoice keeps the box's text, so the port must be written after it, not before.
  FillPortChoice();
  port_box_->setText(port);
  server_port_box_->setText(server_port);
  client_host_box_->setText(client_host);
  client_port_box_->setText(client_port);
  transport_group_->button(static_cast<int>(transport))->setChecked(true);
  // setChecked does not emit idClicked, so the frames are switched here directly; for the same
  // reason checking a speed below does not reopen the port. Both indices must name existing
  // buttons.
  ShowTransport(transport);
  speed_group_->button(speed_option)->setChecked(true);
}

void ConnectionBar::SetPortText(const QString& port) { port_box_->setText(port); }

QRadioButton* ConnectionBar::transportOption(int index) const {
  return qobject_cast<QRadioButton*>(transport_group_->button(index));
}

QRadioButton* ConnectionBar::speedOption(int index) const {
  return qobject_cast<QRadioButton*>(speed_group_->button(index));
}

void ConnectionBar::FillPortChoice() {
  // Clearing an editable combo box also clears its text, so the typed text is saved here and
  // written back at the end.
  const QString typed = port_box_->text();
  port_choice_->clear();
  QStringList listed;
  auto add = [this, &listed](const QString& name) {
    // A port that is both found and recent is listed once, in its found position.
    if (listed.contains(name)) return;
    listed << name;
    const QString description = PortDescription(name);
    QString line = name;
    if (!description.isEmpty()) line += QStringLiteral("  ") + description;
    // The item data holds the bare name while the line shown adds the description after two
    // spaces, as in "COM3  USB Serial Device".
    port_choice_->addItem(line, name);
  };
  for (const QString& name : std::as_const(found_ports_)) add(name);
  for (const QString& name : WindowState::RecentPorts()) add(name);
  // No item is made current, so the box keeps the typed text rather than the first entry.
  port_choice_->setCurrentIndex(-1);
  port_box_->setText(typed);
}

void ConnectionBar::PortChosen(int row) {
  // The name comes from the item data, so the description never becomes part of the port name; an
  // item without a name is ignored.
  const QString name = port_choice_->itemData(row).toString();
  if (name.isEmpty()) return;
  port_hint_->hide();
  port_box_->setText(name);
  // A port from the last search goes through SelectFoundPort; any other is set on the link and
  // saved under "ComPort" here.
  if (found_ports_.contains(name)) {
    link_.SelectFoundPort(name);
  } else {
    link_.SetPortName(name);
    settings_.Set(u"ComPort", name);
  }
}

void ConnectionBar::ShowTransport(Transport t) {
  const int chosen = static_cast<int>(t);
  for (int i = 0; i < 3; ++i) {
    QFont font = transport_group_->button(i)->font();
    font.setBold(i == chosen);
    transport_group_->button(i)->setFont(font);
  }
  // When the checked option differs from the link's transport, the link's one is checked again, so
  // the options and frames always show the link's choice.
  if (transport_group_->checkedId() != chosen) transport_group_->button(chosen)->setChecked(true);
  server_frame_->setEnabled(t == Transport::kTcpServer);
  serial_frame_->setEnabled(t == Transport::kSerial);
  client_frame_->setEnabled(t == Transport::kTcpClient);
  // The page index equals the transport number because the constructor adds the frames in option
  // order.
  frames_->setCurrentIndex(chosen);
}

void ConnectionBar::Option1_Click(int index) {
  link_.SelectTransport(static_cast<Transport>(index), true);
}

void ConnectionBar::OptionSpeed_Click(int index) {
  // The chosen option is remembered (never while the window loads), though start-up
  // always begins at 19200.
  if (!link_.loading()) settings_.Set(u"RS232baud", index);
  link_.SelectSpeedOption(index);
}

void ConnectionBar::FindPorts_Click() {
  // The coroutine lambda captures nothing and takes the bar as a parameter, which is kept in the
  // coroutine frame; the call returns at the first co_await and the search finishes later.
  [](ConnectionBar* self) -> QCoro::Task<> {
    QPointer<ConnectionBar> guard(self);
    // The open state and name are read before the search, which may close the port, so the notice
    // can name the port that was closed.
    const bool was_open = self->link_.IsSerialOpen();
    const QString open_name = self->link_.portName();
    QApplication::setOverrideCursor(Qt::BusyCursor);
    const QStringList found = co_await self->link_.FindPort();
    // The cursor is restored before the guard check, so it is restored even when the bar was
    // destroyed during the search.
    QApplication::restoreOverrideCursor();
    if (!guard) co_return;
    if (was_open && !self->link_.IsSerialOpen()) {
      emit self->Notice(tr("Port %1 closed to search for ports").arg(open_name));
    }
    // An empty result also replaces the old list, so earlier found ports drop out and only recent
    // ports remain.
    self->found_ports_ = found;
    self->FillPortChoice();
    if (found.isEmpty()) {
      co_await self->prompter_.Message(QStringLiteral("No COM Port Found"));
      co_return;
    }
    self->port_hint_->show();
    // The list pops up only when the bar is visible.
    if (self->isVisible()) self->port_choice_->showPopup();
  }(this);
}

void ConnectionBar::OpenPort_Click() {
  port_hint_->hide();
  // The trimmed box text is given to the link before opening, so a name typed without pressing
  // Enter is still used.
  link_.SetPortName(port_box_->text().trimmed());
  link_.OpenPort();
}

void ConnectionBar::ClosePort_Click() { link_.ClosePortByUser(); }

// The server's port and the client's address are remembered once used, so they need not
// be typed again at the next start.
void ConnectionBar::Listen_Click() {
  // Only an acceptable port is saved, but Listen runs either way with the value the link already
  // took from textChanged.
  if (server_port_box_->hasAcceptableInput()) settings_.Set(u"TCPport", server_port_box_->text());
  link_.Listen();
}

void ConnectionBar::StopListening_Click() { link_.StopListening(); }

void ConnectionBar::ClientConnect_Click() {
  // Host and port are saved only when both are acceptable; the connection is attempted in every
  // case.
  if (client_host_box_->hasAcceptableInput() && client_port_box_->hasAcceptableInput()) {
    settings_.Set(u"ClientRemoteHost", client_host_box_->text().trimmed());
    settings_.Set(u"ClientRemotePort", client_port_box_->text().trimmed());
  }
  link_.ConnectClient();
}

void ConnectionBar::ClientDisconnect_Click() { link_.DisconnectClient(); }

}  // namespace kym
