#include "link/device_link.h"

#include <linux/sockios.h>
#include <qcoro/qcorotimer.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QSerialPortInfo>
#include <QThread>
#include <QTimer>
#include <cerrno>

#include "link/serial_lock.h"
#include "link/socket_state.h"

namespace kym {

namespace {
constexpr char kVersionText[] = "2.35  ";

QString ToDisplay(const QByteArray& bytes) { return QString::fromLatin1(bytes); }

// Bytes the operating system still holds for a descriptor: a serial line's output queue,
// or a TCP socket's data not yet acknowledged by the peer. 0 where it cannot tell.
// Writes what the descriptor takes now without blocking; 0 when it takes nothing or fails
// (the caller then queues the bytes in the port object, which reports any error).
qint64 WriteNow(qintptr descriptor, const QByteArray& bytes) {
  if (descriptor < 0) return 0;
  qint64 done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::write(int(descriptor), bytes.constData() + done, size_t(bytes.size() - done));
    if (n > 0) {
      done += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return done;
}

qint64 OsQueuedBytes(qintptr descriptor, bool tcp) {
  if (descriptor < 0) return 0;
  int queued = 0;
  const int request = tcp ? SIOCOUTQ : TIOCOUTQ;
  if (::ioctl(static_cast<int>(descriptor), request, &queued) != 0) return 0;
  return queued;
}

bool AllDigits(const QString& text) {
  if (text.isEmpty()) return false;
  for (QChar c : text) {
    if (!c.isDigit()) return false;
  }
  return true;
}
}  // namespace

QString DeviceLink::BaseCaption() {
  return QStringLiteral(" KYM Data Display   Ver ") + QString::fromLatin1(kVersionText);
}

DeviceLink::DeviceLink(SettingsStore& settings, Prompter& prompter, WaitHub& hub, QObject* parent)
    : QObject(parent),
      settings_(settings),
      prompter_(prompter),
      hub_(hub),
      caption_(BaseCaption()) {
  menu_connect_ = QStringLiteral("Connect");
  menu_disconnect_ = QStringLiteral("Disconnect");

  connect(&serial_, &QSerialPort::readyRead, this, &DeviceLink::OnSerialReadyRead);
  connect(&serial_, &QIODevice::aboutToClose, this, [this] { EndReadHold(false); });
  read_hold_.setSingleShot(true);
  read_hold_.setInterval(kReadHoldMs);
  read_hold_.setTimerType(Qt::PreciseTimer);
  connect(&read_hold_, &QTimer::timeout, this, &DeviceLink::ReadAfterHold);
  connect(&hub_, &WaitHub::ReceivedWatched, this, &DeviceLink::ResumeHeldReads);
  connect(&serial_, &QSerialPort::errorOccurred, this, &DeviceLink::OnSerialError);

  connect(&server_, &QTcpServer::newConnection, this, &DeviceLink::OnServerNewConnection);

  connect(&client_, &QTcpSocket::readyRead, this, [this] { OnSocketReadyRead(&client_, false); });
  connect(&client_, &QTcpSocket::connected, this, [this] {
    client_error_.clear();
    client_status_.SetText(QStringLiteral("Connected"));
    if (transport_ == Transport::kTcpClient) ClearLost();
    hub_.Notify();
  });
  connect(&client_, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
    // Told before the connection change, so that its observers can say why.
    if (reported_connected_ && state != QAbstractSocket::ConnectedState && !closing_client_ &&
        transport_ == Transport::kTcpClient) {
      MarkLost(client_host_.trimmed() + u':' + client_port_text_.trimmed() +
               QStringLiteral(" closed the connection"));
    }
    CheckConnection();
    hub_.Notify();
  });
  connect(&client_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
    const int number = static_cast<int>(e);
    terminal_.Append(QStringLiteral(" Error number ") + QString::number(number) +
                     QStringLiteral("   ") + client_.errorString() + QStringLiteral("  scode = ") +
                     QString::number(number) + QStringLiteral("  source = tcpClient"));
    client_error_ = client_.errorString() + QStringLiteral(" (") + client_host_.trimmed() +
                    QLatin1Char(':') + client_port_text_.trimmed() + QLatin1Char(')');
    ShowClientError();
    hub_.Notify();
  });

  status_timer_.setInterval(kStatusIntervalMs);
  connect(&status_timer_, &QTimer::timeout, this, &DeviceLink::OnStatusTick);
  status_timer_.start();

  keep_alive_.setInterval(kKeepAliveIntervalMs);
  connect(&keep_alive_, &QTimer::timeout, this, [this] { SendByte(QByteArrayLiteral("^^^")); });

  reconnect_timer_.setInterval(kReconnectIntervalMs);
  connect(&reconnect_timer_, &QTimer::timeout, this, &DeviceLink::OnReconnectTick);

  UpdateNotice();
}

DeviceLink::~DeviceLink() { ShutDown(); }

void DeviceLink::SetCaption(const QString& text) {
  if (caption_ == text) return;
  caption_ = text;
  emit CaptionChanged(caption_);
}

// --- transport choice -----------------------------------------------------------------

void DeviceLink::SelectTransport(Transport t, bool remember) {
  transport_ = t;
  ClearLost();
  switch (t) {
    case Transport::kTcpServer:
      DisconnectClient();
      ClosePortByUser();
      port_box_.SetColours(port_box_.Foreground(), BoxColour::kWhite);
      menu_connect_ = QStringLiteral("Connect TCP/IP");
      menu_disconnect_ = QStringLiteral("Disconnect TCP/IP");
      break;
    case Transport::kSerial:
      DisconnectClient();
      StopListening();
      menu_connect_ = QStringLiteral("Open COM Port");
      menu_disconnect_ = QStringLiteral("Close COM Port");
      break;
    case Transport::kTcpClient:
      ClosePortByUser();
      StopListening();
      break;
  }
  if (remember) settings_.Set(u"ComMethod", static_cast<int>(t));
  CheckConnection();
  emit MenuCaptionsChanged();
  emit TransportChanged(t);
}

QCoro::Task<> DeviceLink::MenuConnect() {
  const auto op = scope_.Enter();
  switch (transport_) {
    case Transport::kSerial:
      co_await OpenPort();
      break;
    case Transport::kTcpServer:
      Listen();
      break;
    case Transport::kTcpClient:
      // The client has its own buttons; the menu does the same as them here, so the
      // menu always acts on the transport that carries the traffic.
      co_await ConnectClient();
      break;
  }
}

void DeviceLink::MenuDisconnect() {
  switch (transport_) {
    case Transport::kSerial:
      ClosePortByUser();
      break;
    case Transport::kTcpServer:
      StopListening();
      break;
    case Transport::kTcpClient:
      DisconnectClient();
      break;
  }
}

// --- serial port ----------------------------------------------------------------------

QString DeviceLink::SystemPortName(const QString& chosen) {
  const QString name = chosen.trimmed();
  if (!AllDigits(name)) return name;
#ifdef Q_OS_WIN
  return QStringLiteral("COM") + name;
#else
  return QStringLiteral("/dev/ttyS") + QString::number(name.toInt() - 1);
#endif
}

int DeviceLink::SpeedForOption(int index) {
  // The options read 9600, 19,200, 115,200, 57600 in index order.
  switch (index) {
    case 0:
      return 9600;
    case 1:
      return 19200;
    case 2:
      return 115200;
    case 3:
      return 57600;
    default:
      return 19200;
  }
}

QCoro::Task<> DeviceLink::SelectSpeedOption(int index) {
  const auto op = scope_.Enter();
  speed_ = SpeedForOption(index);
  if (!loading_) co_await OpenCOM();
}

QCoro::Task<bool> DeviceLink::OpenCOM() {
  const auto op = scope_.Enter();
  if (serial_.isOpen()) serial_.close();
  open_error_.clear();
  const QString system_name = SystemPortName(port_name_);
  serial_.setPortName(system_name);
  serial_.setBaudRate(speed_);
  serial_.setDataBits(QSerialPort::Data8);
  serial_.setParity(QSerialPort::NoParity);
  serial_.setStopBits(QSerialPort::OneStop);
  serial_.setFlowControl(QSerialPort::NoFlowControl);
  serial_.setReadBufferSize(0);
  bool opened = false;
  if (!port_name_.trimmed().isEmpty()) {
    // A lock left by a program that has ended must not keep the port shut, and one of a
    // program that runs means the port is taken: two programs reading one port would split
    // the monitor's answers between them.
    open_error_ = PortInUseText(port_name_.trimmed(), ClearStaleLocks(system_name));
    opened = open_error_.isEmpty() && serial_.open(QIODevice::ReadWrite);
    if (!opened && open_error_.isEmpty() && serial_.error() == QSerialPort::PermissionError) {
      // Locked meanwhile, or by a lock only the system could see: say by whom if we can.
      open_error_ = PortInUseText(port_name_.trimmed(), ClearStaleLocks(system_name));
    }
  }
  if (!opened) {
    serial_status_.SetText(port_name_.trimmed().isEmpty()
                               ? QStringLiteral("No port chosen")
                               : QStringLiteral("Error opening ") + serial_.portName() +
                                     QStringLiteral(": ") + serialErrorText());
    serial_status_.SetColours(BoxColour::kWhite, BoxColour::kRed);
    if (serial_.isOpen()) serial_.close();
    co_return false;
  }
  serial_status_.SetText(serial_.portName() + QStringLiteral(" open at ") +
                         QString::number(speed_) + QStringLiteral(" bit/s"));
  serial_status_.SetColours(BoxColour::kDefault, BoxColour::kDefault);
  // No handshake lines; a pseudo-terminal refuses them, which is harmless.
  serial_.setDataTerminalReady(false);
  serial_.setRequestToSend(false);
  // Qt 6.4 can hand over input that was waiting before the open.
  serial_.clear();
  serial_lost_ = false;
  ClearLost();
  reconnect_timer_.stop();
  port_box_.SetText(port_name_);
  port_box_.SetColours(BoxColour::kBlack, BoxColour::kGreen);
  emit SerialOpenChanged(true);
  CheckConnection();
  co_await Dly(500);
  if (!serial_.isOpen()) co_return false;
  SetCaption(BaseCaption() + QStringLiteral("COM Port # ") + port_name_ +
             QStringLiteral(" is now open."));
  co_return true;
}

QCoro::Task<bool> DeviceLink::OpenPort() {
  const auto op = scope_.Enter();
  const QString name = port_name_.trimmed();
  const bool bad_number = AllDigits(name) && (name.toInt() < 1 || name.toInt() > 64);
  if (name.isEmpty() || bad_number) {
    co_await prompter_.Message(
        QStringLiteral("No COM port selected. Try \"Find COM Port\" utility"));
    co_return false;
  }
  const bool opened = co_await OpenCOM();
  if (!opened) {
    co_await prompter_.Message(QStringLiteral("Error opening COM port"));
    co_return false;
  }
  port_box_.SetColours(BoxColour::kBlack, BoxColour::kGreen);
  port_closed_notice_shown_ = false;
  co_return true;
}

void DeviceLink::ClosePort() {
  if (!serial_.isOpen()) return;
  if (serial_lost_) {
    unwritten_bytes_ += serial_.bytesToWrite();
  } else {
    FlushBeforeClose(serial_, serial_.handle(), false);
  }
  serial_.close();
  emit SerialOpenChanged(false);
  CheckConnection();
}

void DeviceLink::ClosePortByUser() {
  // The person closed it: don't bring it back by ourselves.
  serial_lost_ = false;
  if (transport_ == Transport::kSerial) ClearLost();
  reconnect_timer_.stop();
  if (!serial_.isOpen()) return;
  port_box_.SetColours(BoxColour::kWhite, BoxColour::kRed);
  port_box_.SetText(port_name_);
  ClosePort();
  serial_status_.SetText(QStringLiteral("Closed"));
  serial_status_.SetColours(BoxColour::kDefault, BoxColour::kDefault);
  SetCaption(BaseCaption() + QStringLiteral("COM Port is Closed."));
}

void DeviceLink::OnSerialError(QSerialPort::SerialPortError error) {
  if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError) return;
  if (!serial_.isOpen()) return;
  // The other end went away (adapter pulled, pseudo-terminal closed). Qt keeps reporting
  // read errors for as long as the port stays open, so close it on the first one and
  // come back by ourselves when the port does.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!serial_.isOpen()) return;
        lost_port_system_name_ = serial_.portName();
        serial_status_.SetText(QStringLiteral("Lost ") + serial_.portName() + QStringLiteral(": ") +
                               serial_.errorString() +
                               QStringLiteral("; reopened when it is back"));
        serial_status_.SetColours(BoxColour::kWhite, BoxColour::kRed);
        port_box_.SetColours(BoxColour::kWhite, BoxColour::kRed);
        port_box_.SetText(port_name_);
        // Gone with the unit: nothing more can leave, so don't wait for it.
        serial_lost_ = true;
        if (transport_ == Transport::kSerial) {
          MarkLost(SystemPortName(port_name_) + QStringLiteral(" hung up (") +
                   serial_.errorString() + u')');
        }
        ClosePort();
        SetCaption(BaseCaption() + QStringLiteral("COM Port is Closed."));
        reconnect_timer_.start();
        hub_.Notify();
      },
      Qt::QueuedConnection);
}

void DeviceLink::OnReconnectTick() {
  if (!serial_lost_ || serial_.isOpen() || transport_ != Transport::kSerial) {
    if (!serial_lost_) reconnect_timer_.stop();
    return;
  }
  const QString system_name = SystemPortName(port_name_);
  const bool is_path = system_name.contains(QLatin1Char('/'));
  if (is_path && !QFileInfo::exists(system_name)) return;
  ReopenLostPort();
}

QCoro::Task<> DeviceLink::ReopenLostPort() {
  const auto op = scope_.Enter();
  reconnect_timer_.stop();
  const bool opened = co_await OpenCOM();
  if (!opened && serial_lost_) reconnect_timer_.start();
}

QCoro::Task<QStringList> DeviceLink::FindPort() {
  const auto op = scope_.Enter();
  found_ports_.clear();
  // The search always starts from a closed port and leaves it closed.
  ClosePortByUser();
  const auto ports = QSerialPortInfo::availablePorts();
  for (const QSerialPortInfo& info : ports) {
    co_await hub_.Yield();
    const bool usable = co_await TestPort(info.portName());
    if (usable && found_ports_.size() < kMaxFoundPorts) {
      found_ports_.append(info.portName());
      co_await hub_.Yield();
    }
  }
  co_return found_ports_;
}

QCoro::Task<bool> DeviceLink::TestPort(const QString& name) {
  const auto op = scope_.Enter();
  QSerialPort probe;
  const QString system_name = SystemPortName(name);
  probe.setPortName(system_name);
  co_await hub_.Yield();
  // A port another program holds is not tried: the trial would take its lock away.
  const bool taken = !PortInUseText(name, ClearStaleLocks(system_name)).isEmpty();
  const bool opened = !taken && probe.open(QIODevice::ReadWrite);
  co_await hub_.Yield();
  if (opened) probe.close();
  co_await hub_.Yield();
  co_return opened;
}

QCoro::Task<> DeviceLink::SelectFoundPort(const QString& name) {
  const auto op = scope_.Enter();
  port_name_ = name;
  settings_.Set(u"ComPort", name);
  port_box_.SetText(name);
  co_await prompter_.Message(QStringLiteral("Set to COM ") + name);
}

// --- TCP server -----------------------------------------------------------------------

int DeviceLink::ServerState() const {
  if (server_conn_) return SocketStateNumber(server_conn_->state());
  return server_.isListening() ? kSocketListening : kSocketClosed;
}

void DeviceLink::CloseServerConnection() {
  if (!server_conn_) return;
  QTcpSocket* old = server_conn_;
  server_conn_ = nullptr;
  old->disconnect(this);
  CheckConnection();
  if (old->state() == QAbstractSocket::ConnectedState) {
    FlushBeforeClose(*old, old->socketDescriptor(), true);
  }
  old->abort();
  old->deleteLater();
}

bool DeviceLink::StartListening() {
  server_.close();
  // A number past 65535 must not wrap round to some other port.
  bool number = false;
  const uint port = server_port_text_.trimmed().toUInt(&number);
  if (!number || port > 65535) return false;
  const QHostAddress address = server_address_.trimmed().isEmpty()
                                   ? QHostAddress(QHostAddress::Any)
                                   : QHostAddress(server_address_.trimmed());
  return server_.listen(address, static_cast<quint16>(port));
}

QString DeviceLink::ListenError() const {
  bool number = false;
  const uint port = server_port_text_.trimmed().toUInt(&number);
  if (!number || port > 65535) {
    return QStringLiteral("\"") + server_port_text_.trimmed() +
           QStringLiteral("\" is not a port number (1 to 65535)");
  }
  QString where = QStringLiteral("port ") + QString::number(port);
  if (!server_address_.trimmed().isEmpty()) where = server_address_.trimmed() + u' ' + where;
  return QStringLiteral("Cannot listen on ") + where + QStringLiteral(": ") + server_.errorString();
}

void DeviceLink::ShowClientError() {
  if (client_error_.isEmpty()) return;
  client_status_.SetText(QStringLiteral("Error: ") + client_error_);
  WinsockStateDisplay(kSocketError, &client_status_);
}

void DeviceLink::Listen() {
  CloseServerConnection();
  StartListening();
  keep_listening_ = true;
  if (ServerState() == kSocketListening) {
    server_status_.SetText(QStringLiteral("Listening"));
    WinsockStateDisplay(kSocketListening, &server_status_);
    disconnect_caption_ = QStringLiteral("Stop Listening");
    disconnect_enabled_ = true;
  } else {
    server_status_.SetText(ListenError());
    WinsockStateDisplay(kSocketError, &server_status_);
  }
  status_timer_.start();
  emit ServerButtonsChanged();
}

void DeviceLink::StopListening() {
  if (transport_ == Transport::kTcpServer) ClearLost();
  CloseServerConnection();
  server_.close();
  server_status_.SetText(QStringLiteral("Connection Closed"));
  keep_listening_ = false;
  disconnect_caption_ = QStringLiteral("Disconnect");
  WinsockStateDisplay(ServerState(), &server_status_);
  emit ServerButtonsChanged();
}

void DeviceLink::OnServerNewConnection() {
  while (QTcpSocket* next = server_.nextPendingConnection()) {
    // One connection only: a new peer replaces the previous one.
    CloseServerConnection();
    server_conn_ = next;
    connect(next, &QTcpSocket::readyRead, this, [this, next] { OnSocketReadyRead(next, true); });
    connect(next, &QTcpSocket::disconnected, this, [this, next] { OnServerPeerClosed(next); });
    connect(next, &QTcpSocket::errorOccurred, this, [this, next](QAbstractSocket::SocketError) {
      if (next == server_conn_ && next->state() != QAbstractSocket::ConnectedState) {
        if (transport_ == Transport::kTcpServer) {
          MarkLost(QStringLiteral("the monitor's connection ended (") + next->errorString() + u')');
        }
        CloseServerConnection();
      }
    });
    disconnect_enabled_ = true;
    if (transport_ == Transport::kTcpServer) ClearLost();
    SetCaption(QStringLiteral("Connected"));
    server_status_.SetText(QStringLiteral("Connected"));
    WinsockStateDisplay(kSocketConnected, &server_status_);
    emit ServerButtonsChanged();
    CheckConnection();
    hub_.Notify();
    // Bytes may have come in with the connection itself.
    if (next->bytesAvailable() > 0) OnSocketReadyRead(next, true);
  }
}

void DeviceLink::OnServerPeerClosed(QTcpSocket* socket) {
  if (socket != server_conn_) return;
  if (transport_ == Transport::kTcpServer) {
    MarkLost(QStringLiteral("the monitor closed its connection"));
  }
  if (!keep_listening_) {
    SetCaption(BaseCaption() + QStringLiteral("TCP Server Closed"));
    CloseServerConnection();
  } else {
    SetCaption(BaseCaption() + QStringLiteral("TCP Server Closing"));
    CloseServerConnection();
    if (!server_.isListening()) StartListening();
    server_status_.SetText(QStringLiteral("Listening"));
    WinsockStateDisplay(ServerState(), &server_status_);
  }
  hub_.Notify();
}

// --- TCP client -----------------------------------------------------------------------

int DeviceLink::ClientState() const { return SocketStateNumber(client_.state()); }

QCoro::Task<> DeviceLink::ConnectClient() {
  const auto op = scope_.Enter();
  CloseClient();
  client_error_.clear();
  bool number = false;
  const uint port = client_port_text_.trimmed().toUInt(&number);
  if (!number || port == 0 || port > 65535) {
    // Not a port: say so rather than connect to whatever the number wraps round to.
    client_error_ = QStringLiteral("\"") + client_port_text_.trimmed() +
                    QStringLiteral("\" is not a port number (1 to 65535)");
    ShowClientError();
    co_return;
  }
  client_.connectToHost(client_host_.trimmed(), static_cast<quint16>(port));
  co_await hub_.Yield();
  if (client_error_.isEmpty()) {
    client_status_.SetText(QStringLiteral("TCP state = ") + QString::number(ClientState()));
  }
  co_await Dly(500);
  WinsockStateDisplay(ClientState(), &client_status_);
  ShowClientError();
}

QCoro::Task<> DeviceLink::DisconnectClient() {
  const auto op = scope_.Enter();
  client_error_.clear();
  if (transport_ == Transport::kTcpClient) ClearLost();
  if (ClientState() > kSocketClosed) {
    CloseClient();
    co_await hub_.Yield();
  }
  client_status_.SetText(QStringLiteral("TCP state = ") + QString::number(ClientState()));
  co_await Dly(500);
  WinsockStateDisplay(ClientState(), &client_status_);
}

// --- sending and waiting --------------------------------------------------------------

bool DeviceLink::SendByte(const QByteArray& text) {
  QIODevice* device = nullptr;
  switch (transport_) {
    case Transport::kTcpServer:
      if (server_conn_ && ServerState() == kSocketConnected) device = server_conn_;
      break;
    case Transport::kTcpClient:
      if (ClientState() == kSocketConnected) device = &client_;
      break;
    case Transport::kSerial:
      if (serial_.isOpen()) {
        device = &serial_;
        break;
      }
      if (port_closed_notice_shown_) {
        emit CommunicationMenuWanted();
        return false;
      }
      port_closed_notice_shown_ = true;
      ReportPortNotOpened();
      return false;
  }
  if (!device) return false;
  emit BytesSent(text);
  QByteArray rest = text;
  if (device == &serial_ && serial_.bytesToWrite() == 0) {
    // Nothing is queued in the port object, so the bytes may go straight to the driver.
    // QSerialPort's own write switches its write notifier on and off around every piece,
    // waking the event loop several times for each one-byte acknowledgement. What the
    // driver does not take now is queued behind as usual.
    const qint64 done = WriteNow(serial_.handle(), text);
    if (done == text.size()) return true;
    if (done > 0) rest = text.mid(done);
  }
  if (device->write(rest) != rest.size()) {
    unwritten_bytes_ += rest.size();
    return false;
  }
  return true;
}

QCoro::Task<> DeviceLink::ReportPortNotOpened() {
  const auto op = scope_.Enter();
  co_await prompter_.Message(QStringLiteral(" The COM port is not opened."));
  emit CommunicationMenuWanted();
}

QCoro::Task<bool> DeviceLink::SendDataSafe(QByteArray text) {
  const auto op = scope_.Enter();
  if (transport_ == Transport::kTcpClient && ClientState() != kSocketConnected) {
    client_.abort();
    client_.connectToHost(client_host_.trimmed(),
                          static_cast<quint16>(client_port_text_.trimmed().toUInt()));
    co_await hub_.Yield();
    co_await Dly(12);
    // 12 ms is enough on a local network; a connection still on its way gets a little
    // longer before the text is given up.
    co_await hub_.Until(
        [this] {
          const int s = ClientState();
          return s != kSocketConnecting && s != kSocketResolvingHost && s != kSocketHostResolved;
        },
        hub_.clock().Now().addMSecs(3000));
    if (ClientState() != kSocketConnected) {
      co_await prompter_.Message(QStringLiteral("Error opening in send data safe routine"));
      co_return false;
    }
    emit BytesSent(text);
    if (client_.write(text) != text.size()) unwritten_bytes_ += text.size();
    terminal_.Append(QStringLiteral("tcp client reconnected"));
    co_return true;
  }
  SendByte(text);
  co_return true;
}

QCoro::Task<bool> DeviceLink::RxTimeOut(int seconds, QByteArray text1, QByteArray text2) {
  const auto op = scope_.Enter();
  SetReplyCapture(true);
  const QDateTime deadline = hub_.DeadlineSecond(seconds);
  const std::function<bool()> awaited = [&] {
    if (text1.isEmpty() && text2.isEmpty()) return !reply_buffer_.isEmpty();
    if (text2.isEmpty()) return reply_buffer_.contains(text1);
    if (text1.isEmpty() && !reply_buffer_.isEmpty()) return true;
    return reply_buffer_.contains(text1) || reply_buffer_.contains(text2);
  };
  const bool arrived = co_await Until(awaited, deadline);
  SetReplyCapture(false);
  co_return arrived;
}

QCoro::Task<bool> DeviceLink::Until(std::function<bool()> condition, QDateTime deadline) {
  // The hub is told when the link goes down, so a hang-up ends the wait at once.
  const std::function<bool()> settled = [&] { return condition() || !IsPortConnected(); };
  const bool ended = co_await hub_.Until(settled, deadline);
  // An answer that came just before the link went still counts.
  co_return ended&& condition();
}

bool DeviceLink::IsPortConnected() const {
  switch (transport_) {
    case Transport::kTcpServer:
      return ServerState() == kSocketConnected;
    case Transport::kTcpClient:
      return ClientState() == kSocketConnected;
    case Transport::kSerial:
      return serial_.isOpen();
  }
  return false;
}

void DeviceLink::SetReplyCapture(bool on) {
  reply_capture_ = on;
  if (on) ResumeHeldReads();
  hub_.Notify();
}

void DeviceLink::SetCommandByteExchange(bool on) {
  command_byte_exchange_ = on;
  if (on) ResumeHeldReads();
  hub_.Notify();
  if (!on) ReadHeldBytes();
}

void DeviceLink::SetAwaitingAck(bool on) {
  awaiting_ack_ = qMax(0, awaiting_ack_ + (on ? 1 : -1));
  if (on) {
    ResumeHeldReads();
    ReadHeldBytes();
  }
}

void DeviceLink::ReadHeldBytes() {
  // Bytes held back by the gate would otherwise wait for the next arrival.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (TcpGateHolds()) return;
        if (server_conn_ && server_conn_->bytesAvailable() > 0)
          OnSocketReadyRead(server_conn_, true);
        if (client_.bytesAvailable() > 0) OnSocketReadyRead(&client_, false);
      },
      Qt::QueuedConnection);
}

void DeviceLink::SetKeepAlive(bool on) {
  if (on) {
    keep_alive_.start();
  } else {
    keep_alive_.stop();
  }
}

void DeviceLink::SetHexDisplay(bool on) {
  hex_display_ = on;
  UpdateNotice();
}

void DeviceLink::UpdateNotice() {
  hex_notice_.Set(hex_display_
                      ? QStringLiteral("Received Data Displayed in HEX Format")
                      : QStringLiteral("Received Data Displayed in BINARY Format (May generate "
                                       "strange characters)"));
}

// --- receiving ------------------------------------------------------------------------

void DeviceLink::OnSerialReadyRead() {
  const QByteArray chunk = serial_.readAll();
  if (chunk.isEmpty()) return;
  HandleSerialChunk(chunk);
  MaybeHoldReads(chunk.size());
}

bool DeviceLink::ReadHoldAllowed() const {
  // Only a plain stream with nobody waiting for an answer: an exchange gets every byte the
  // moment it arrives.
  return serial_.isOpen() && !reply_capture_ && !command_byte_exchange_ && awaiting_ack_ == 0 &&
         !exchange_busy_ && !logger_running_ && !hub_.WatchesReceived();
}

void DeviceLink::MaybeHoldReads(qsizetype last_read) {
  // A stream far faster than a serial line (a pseudo-terminal with a simulator behind it)
  // fills the driver's small input buffer within the hold and would be slowed down to what
  // that buffer holds per hold: it is read as it comes.
  if (last_read >= kReadHoldMaxBytes) fast_stream_.setRemainingTime(kFastStreamMs);
  if (!ReadHoldAllowed() || !fast_stream_.hasExpired()) {
    EndReadHold(true);
    return;
  }
  // A stream that keeps coming is read every few milliseconds instead of at every piece
  // the driver hands over (as a UART's receive time-out or a USB adapter's latency timer
  // does): far fewer wake-ups for the same bytes. The port's own read notifier is paused
  // meanwhile; the bytes wait in the driver.
  if (!held_notifier_) {
    for (QSocketNotifier* n : serial_.findChildren<QSocketNotifier*>()) {
      if (n->type() == QSocketNotifier::Read && n->isEnabled() && n->socket() == serial_.handle()) {
        held_notifier_ = n;
        break;
      }
    }
  }
  if (!held_notifier_) return;
  // Reading from the port object switches its notifier back on; it goes off again here.
  held_notifier_->setEnabled(false);
  if (!read_hold_.isActive()) read_hold_.start();
}

void DeviceLink::ReadAfterHold() {
  read_hold_.stop();
  if (!held_notifier_ || !serial_.isOpen()) {
    EndReadHold(false);
    return;
  }
  // Whatever the port object still holds comes first, then what waits in the driver.
  QByteArray chunk;
  if (serial_.bytesAvailable() > 0) chunk = serial_.readAll();
  const int fd = int(serial_.handle());
  for (;;) {
    char buffer[16384];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      chunk.append(buffer, n);
      if (size_t(n) < sizeof buffer) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing more, or an error: an error is left for the port object to find and report
    // once its notifier is back.
    break;
  }
  if (chunk.isEmpty()) {
    EndReadHold(true);
    return;
  }
  HandleSerialChunk(chunk);
  MaybeHoldReads(chunk.size());
}

void DeviceLink::EndReadHold(bool resume_notifier) {
  read_hold_.stop();
  if (resume_notifier && held_notifier_ && serial_.isOpen()) held_notifier_->setEnabled(true);
  held_notifier_ = nullptr;
}

void DeviceLink::ResumeHeldReads() {
  if (!read_hold_.isActive()) return;
  // Someone now waits for an answer: what is held is read at once.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (read_hold_.isActive()) ReadAfterHold();
      },
      Qt::QueuedConnection);
}

void DeviceLink::HandleSerialChunk(const QByteArray& chunk) {
  emit BytesReceived(chunk);
  if (command_center_sink_) command_center_sink_(chunk);
  if (reply_capture_) {
    terminal_.Append(ToDisplay(chunk));
    reply_buffer_ += chunk;
    hub_.NotifyReceived();
    return;
  }
  HandleRealtimeChunk(chunk, true, false);
}

void DeviceLink::OnSocketReadyRead(QTcpSocket* socket, bool is_server) {
  if (!socket) return;
  if (is_server && socket != server_conn_) return;
  // While a command-byte exchange runs, small pieces are left queued in the socket and
  // read together once a whole answer's worth is waiting, unless a lone acknowledgement
  // is what the exchange waits for.
  if (TcpGateHolds() && socket->bytesAvailable() < kTcpGateBytes) return;
  if (reply_capture_) {
    if (!is_server && socket->state() != QAbstractSocket::ConnectedState) return;
    const QByteArray chunk = socket->readAll();
    if (chunk.isEmpty()) return;
    reply_buffer_ += chunk;
    emit BytesReceived(chunk);
    if (command_center_sink_) command_center_sink_(chunk);
    hub_.NotifyReceived();
    return;
  }
  const QByteArray chunk = socket->readAll();
  if (chunk.isEmpty()) return;
  emit BytesReceived(chunk);
  if (command_center_sink_) command_center_sink_(chunk);
  if (is_server) {
    server_status_.SetText(QStringLiteral("Connected"));
    if (chunk.contains("<EOP>")) socket->write("ok");
  }
  HandleRealtimeChunk(chunk, false, is_server);
}

void DeviceLink::CountReceived(qsizetype n) {
  received_count_ += n;
  if (received_count_ > kReceivedCountLimit) {
    received_count_ = 0;
    received_count_box_.SetText(QString());
    return;
  }
  received_count_box_.SetText(QString::number(received_count_));
}

void DeviceLink::HandleRealtimeChunk(const QByteArray& chunk, bool from_serial,
                                     bool server_hex_style) {
  CountReceived(chunk.size());
  const bool want_hex = hex_display_ && !logger_running_;
  const bool want_decimal = raw_tab_visible_;
  // The texts are built as Latin-1 bytes in one buffer each: no string per byte.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  QByteArray hex;
  QByteArray decimal;
  if (want_hex) hex.reserve(chunk.size() * 3);
  if (want_decimal) decimal.reserve(chunk.size() * 4);
  for (char c : chunk) {
    const auto b = static_cast<quint8>(c);
    current_byte_ = b;
    if (want_hex) {
      if (from_serial) {
        hex += ' ';
        if (b >= 16) hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
      } else {
        if (server_hex_style) hex += ' ';
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
        if (!server_hex_style) hex += ' ';
      }
    }
    if (want_decimal) {
      decimal += ' ';
      if (b >= 100) decimal += char('0' + b / 100);
      if (b >= 10) decimal += char('0' + b / 10 % 10);
      decimal += char('0' + b % 10);
    }
    if (byte_sink_) byte_sink_(b);
  }
  if (!logger_running_) terminal_.Append(ToDisplay(hex_display_ ? hex : chunk));
  if (want_decimal) decimal_view_.Append(ToDisplay(decimal));
  hub_.NotifyReceived();
}

void DeviceLink::OnStatusTick() {
  if (transport_ == Transport::kTcpServer && keep_listening_ && ServerState() != kSocketConnected) {
    server_status_.SetText(WinsockStateDisplay(ServerState(), &server_status_));
    if (!server_.isListening()) {
      CloseServerConnection();
      if (StartListening()) {
        server_status_.SetText(WinsockStateDisplay(ServerState(), &server_status_));
      } else {
        server_status_.SetText(ListenError());
        WinsockStateDisplay(kSocketError, &server_status_);
      }
    }
  }
  if (ServerState() == kSocketConnected) {
    server_status_.SetText(WinsockStateDisplay(kSocketConnected, &server_status_));
  }
  if (!client_error_.isEmpty() && ClientState() == kSocketClosed) {
    ShowClientError();
  } else {
    client_status_.SetText(WinsockStateDisplay(ClientState(), &client_status_));
  }
}

void DeviceLink::ShutDown() {
  hub_.ShutDown();
  status_timer_.stop();
  keep_alive_.stop();
  reconnect_timer_.stop();
  serial_lost_ = false;
  CloseServerConnection();
  server_.close();
  CloseClient();
  ClosePort();
}

void DeviceLink::CheckConnection() {
  const bool connected = IsPortConnected();
  if (connected == reported_connected_) return;
  reported_connected_ = connected;
  emit ConnectionChanged(connected);
  hub_.Notify();
}

void DeviceLink::MarkLost(const QString& what) {
  lost_ = true;
  lost_text_ = QStringLiteral("link lost: ") + what;
  emit LinkLost(lost_text_);
  hub_.Notify();
}

void DeviceLink::ClearLost() {
  lost_ = false;
  lost_text_.clear();
}

void DeviceLink::CloseClient() {
  closing_client_ = true;
  if (client_.state() == QAbstractSocket::ConnectedState) {
    FlushBeforeClose(client_, client_.socketDescriptor(), true);
  }
  client_.abort();
  closing_client_ = false;
}

void DeviceLink::FlushBeforeClose(QIODevice& device, qintptr descriptor, bool tcp) {
  // Closing must not throw away what was written: Qt hands bytes to the system from the
  // event loop, so a close right after a write would drop them. This waits (blocking, but
  // bounded) for Qt's buffer and then the system's queue to empty.
  QDeadlineTimer limit(kDrainTimeoutMs);
  while (device.bytesToWrite() > 0 && !limit.hasExpired()) {
    if (!device.waitForBytesWritten(static_cast<int>(qMax<qint64>(1, limit.remainingTime())))) {
      break;
    }
  }
  while (OsQueuedBytes(descriptor, tcp) > 0 && !limit.hasExpired()) QThread::msleep(1);
  const qint64 left = device.bytesToWrite() + OsQueuedBytes(descriptor, tcp);
  if (left > 0) unwritten_bytes_ += left;
}

qint64 DeviceLink::PendingBytes() const {
  qint64 pending = 0;
  if (serial_.isOpen()) pending += serial_.bytesToWrite() + OsQueuedBytes(serial_.handle(), false);
  if (client_.state() == QAbstractSocket::ConnectedState) {
    pending += client_.bytesToWrite() + OsQueuedBytes(client_.socketDescriptor(), true);
  }
  if (server_conn_ && server_conn_->state() == QAbstractSocket::ConnectedState) {
    pending += server_conn_->bytesToWrite() + OsQueuedBytes(server_conn_->socketDescriptor(), true);
  }
  return pending;
}

QCoro::Task<bool> DeviceLink::Drain(int timeout_ms) {
  const auto op = scope_.Enter();
  // Real time, not the tool's clock: this waits for the operating system, not the device.
  QDeadlineTimer limit(timeout_ms);
  while (PendingBytes() > 0 && !limit.hasExpired() && !lost_) {
    QTimer tick;
    tick.setSingleShot(true);
    tick.start(2);
    co_await qCoro(tick).waitForTimeout();
  }
  const qint64 left = PendingBytes();
  if (left > 0) unwritten_bytes_ += left;
  co_return unwritten_bytes_ == 0;
}

}  // namespace kym
