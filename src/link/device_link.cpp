/*
 * DeviceLink carries traffic over one transport at a time: a serial port, a TCP server's accepted
 * connection, or a TCP client. SelectTransport switches between them, and the view_ fields hold
 * the captions and status texts the window shows. Sends go through SendByte, and any bytes that
 * fail to go out are added to unwritten_bytes_, which Drain later reports on. Connection changes
 * and losses are passed to the WaitHub through Notify, so waiting operations can wake. A status
 * timer polls the sockets for the object's whole life.
 */
#include "link/device_link.h"

#include <qcoro/qcorotimer.h>

#include <QDeadlineTimer>
#include <QTimer>

#include "link/drain.h"
#include "link/socket_state.h"

// The link as a whole: the transport choice, sending, the connection's state, and the
// drain before close. Each transport has its own file beside this one.
namespace kym {

// gathering_ takes chunks from serial_. It may hold reads back only while ReadHoldAllowed allows
// it, ends when the port is about to close, and resumes whenever the hub reports a watched
// receive.
DeviceLink::DeviceLink(SettingsStore& settings, Prompter& prompter, WaitHub& hub, QObject* parent)
    : QObject(parent),
      settings_(settings),
      prompter_(prompter),
      hub_(hub),
      gathering_(
          serial_, [this] { return ReadHoldAllowed(); },
          [this](const QByteArray& chunk) { HandleSerialChunk(chunk); }) {
  connect(&serial_, &QSerialPort::readyRead, this, &DeviceLink::OnSerialReadyRead);
  connect(&serial_, &QIODevice::aboutToClose, this, [this] { gathering_.End(false); });
  connect(&hub_, &WaitHub::ReceivedWatched, this, [this] { gathering_.Resume(); });
  connect(&serial_, &QSerialPort::errorOccurred, this, &DeviceLink::OnSerialError);

  connect(&server_, &QTcpServer::newConnection, this, &DeviceLink::OnServerNewConnection);

  WatchClient();

  status_timer_.setInterval(kStatusIntervalMs);
  connect(&status_timer_, &QTimer::timeout, this, &DeviceLink::OnStatusTick);
  // Only the status timer starts here. The keep-alive timer starts through SetKeepAlive, and the
  // reconnect timer is only set up here.
  status_timer_.start();

  keep_alive_.setInterval(kKeepAliveIntervalMs);
  // The keep-alive goes through SendByte, so it follows whichever transport is current and meets
  // the same not-connected handling as any other send.
  connect(&keep_alive_, &QTimer::timeout, this, [this] { SendByte(QByteArrayLiteral("^^^")); });

  reconnect_timer_.setInterval(kReconnectIntervalMs);
  connect(&reconnect_timer_, &QTimer::timeout, this, &DeviceLink::OnReconnectTick);

  view_.ShowHexNotice(hex_display_);
}

DeviceLink::~DeviceLink() { ShutDown(); }

void DeviceLink::SetCaption(const QString& text) {
  if (view_.caption == text) return;
  view_.caption = text;
  emit CaptionChanged(view_.caption);
}

// --- transport choice -----------------------------------------------------------------

void DeviceLink::SelectTransport(Transport t, bool remember) {
  // Each case closes the other two transports, so only the chosen one stays live. Choosing the
  // client leaves the menu captions as they were.
  transport_ = t;
  ClearLost();
  switch (t) {
    case Transport::kTcpServer:
      DisconnectClient();
      ClosePortByUser();
      view_.port_box.SetColours(view_.port_box.Foreground(), BoxColour::kWhite);
      view_.menu_connect = QStringLiteral("Connect TCP/IP");
      view_.menu_disconnect = QStringLiteral("Disconnect TCP/IP");
      break;
    case Transport::kSerial:
      DisconnectClient();
      StopListening();
      view_.menu_connect = QStringLiteral("Open COM Port");
      view_.menu_disconnect = QStringLiteral("Close COM Port");
      break;
    case Transport::kTcpClient:
      ClosePortByUser();
      StopListening();
      break;
  }
  if (remember) settings_.Set(u"ComMethod", static_cast<int>(t));
  // Checking the connection after the switch reports any change in whether the new transport is
  // connected.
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

// --- sending and the connection's state -------------------------------------------------

bool DeviceLink::SendByte(const QByteArray& text) {
  // device stays null when the chosen transport is not connected, and the text is then dropped
  // with false.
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
      // The first send to a closed port starts the notice coroutine without awaiting it. Later
      // sends only ask for the communication menu.
      if (port_closed_notice_shown_) {
        emit CommunicationMenuWanted();
        return false;
      }
      port_closed_notice_shown_ = true;
      ReportPortNotOpened();
      return false;
  }
  if (!device) return false;
  // BytesSent is emitted before any write, so listeners see the text even when the write later
  // falls short.
  emit BytesSent(text);
  QByteArray rest = text;
  if (device == &serial_ && serial_.bytesToWrite() == 0) {
    // Nothing is queued in the port object, so the bytes may go straight to the driver.
    // QSerialPort's own write switches its write notifier on and off around every piece,
    // waking the event loop several times for each one-byte acknowledgement. What the
    // driver does not take now is queued behind as usual.
    const qint64 done = drain::WriteNow(serial_.handle(), text);
    if (done == text.size()) return true;
    // For example, if the driver takes 6 of 10 bytes, only the last 4 are queued through
    // QSerialPort. When the driver takes nothing, the whole text is queued.
    if (done > 0) rest = text.mid(done);
  }
  if (device->write(rest) != rest.size()) {
    // All of rest is counted as unwritten, not just the part the write missed.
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
    // The old socket is aborted first, so any half-open attempt is dropped before the new connect
    // starts.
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
    // On the reconnect path the text is written straight to client_, without going through
    // SendByte's checks.
    if (client_.write(text) != text.size()) unwritten_bytes_ += text.size();
    view_.terminal.Append(QStringLiteral("tcp client reconnected"));
    co_return true;
  }
  // SendByte's result is ignored here, so this path returns true even when nothing was sent.
  SendByte(text);
  co_return true;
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

void DeviceLink::SetKeepAlive(bool on) {
  if (on) {
    keep_alive_.start();
  } else {
    keep_alive_.stop();
  }
}

void DeviceLink::SetHexDisplay(bool on) {
  hex_display_ = on;
  view_.ShowHexNotice(on);
}

void DeviceLink::OnStatusTick() {
  // While the server should be listening but has no peer, the status is refreshed each tick. If
  // listening has stopped, the old connection is dropped and listening is tried again, and
  // ListenError is shown when that fails.
  if (transport_ == Transport::kTcpServer && keep_listening_ && ServerState() != kSocketConnected) {
    view_.server_status.SetText(WinsockStateDisplay(ServerState(), &view_.server_status));
    if (!server_.isListening()) {
      CloseServerConnection();
      if (StartListening()) {
        view_.server_status.SetText(WinsockStateDisplay(ServerState(), &view_.server_status));
      } else {
        view_.server_status.SetText(ListenError());
        WinsockStateDisplay(kSocketError, &view_.server_status);
      }
    }
  }
  if (ServerState() == kSocketConnected) {
    view_.server_status.SetText(WinsockStateDisplay(kSocketConnected, &view_.server_status));
  }
  // A client error is shown only once the socket is closed. Until then the live socket state is
  // shown.
  if (!client_error_.isEmpty() && ClientState() == kSocketClosed) {
    ShowClientError();
  } else {
    view_.client_status.SetText(WinsockStateDisplay(ClientState(), &view_.client_status));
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

// reported_connected_ holds the last value sent out, so repeated calls emit ConnectionChanged and
// notify the hub only when the value actually changes.
void DeviceLink::CheckConnection() {
  const bool connected = IsPortConnected();
  if (connected == reported_connected_) return;
  reported_connected_ = connected;
  emit ConnectionChanged(connected);
  hub_.Notify();
}

void DeviceLink::MarkLost(const QString& what) {
  // Setting lost_ also ends any Drain loop that is running.
  lost_ = true;
  lost_text_ = QStringLiteral("link lost: ") + what;
  emit LinkLost(lost_text_);
  hub_.Notify();
}

void DeviceLink::ClearLost() {
  lost_ = false;
  lost_text_.clear();
}

void DeviceLink::FlushBeforeClose(QIODevice& device, qintptr descriptor, bool tcp) {
  // Whatever the drain helper reports as not flushed within kDrainTimeoutMs is added to
  // unwritten_bytes_.
  unwritten_bytes_ += drain::FlushBeforeClose(device, descriptor, tcp, kDrainTimeoutMs);
}

qint64 DeviceLink::PendingBytes() const {
  // Every open transport is counted, not only the current one, in both Qt's buffer and the
  // system's queue.
  qint64 pending = 0;
  if (serial_.isOpen())
    pending += serial_.bytesToWrite() + drain::OsQueuedBytes(serial_.handle(), false);
  if (client_.state() == QAbstractSocket::ConnectedState) {
    pending += client_.bytesToWrite() + drain::OsQueuedBytes(client_.socketDescriptor(), true);
  }
  if (server_conn_ && server_conn_->state() == QAbstractSocket::ConnectedState) {
    pending +=
        server_conn_->bytesToWrite() + drain::OsQueuedBytes(server_conn_->socketDescriptor(), true);
  }
  return pending;
}

// Polls every 2 ms until nothing is pending, the time runs out, or the link is lost. Bytes still
// queued at the end are added to unwritten_bytes_. The result counts earlier failed writes too:
// with a 500 ms limit and 300 bytes still queued, it returns false.
QCoro::Task<bool> DeviceLink::Drain(int timeout_ms) {
  const auto op = scope_.Enter();
  // Real time, not the tool's clock: this waits for the operating system, not the device.
  QDeadlineTimer limit(timeout_ms);
  while (PendingBytes() > 0 && !limit.hasExpired() && !lost_) {
    // A new single-shot timer is made on each pass, so no timer is left running after the loop
    // exits.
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
