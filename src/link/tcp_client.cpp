/*
 * Drives the client socket that connects out to a monitor: WatchClient wires its signals,
 * ConnectClient and DisconnectClient carry out the user's actions, and CloseClient ends the
 * connection. Errors are kept in client_error_, and ShowClientError paints them over the status
 * box after each step, so a later state text does not hide them. closing_client_ marks closes made
 * by this code, so that the stateChanged handler does not report them as losses.
 */
#include "link/device_link.h"
#include "link/socket_state.h"

// The TCP client: connecting to a monitor's network module, its errors, and the close.
namespace kym {

void DeviceLink::WatchClient() {
  connect(&client_, &QTcpSocket::readyRead, this, [this] { OnSocketReadyRead(&client_, false); });
  connect(&client_, &QTcpSocket::connected, this, [this] {
    client_error_.clear();
    view_.client_status.SetText(QStringLiteral("Connected"));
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
    view_.terminal.Append(QStringLiteral(" Error number ") + QString::number(number) +
                          QStringLiteral("   ") + client_.errorString() +
                          QStringLiteral("  scode = ") + QString::number(number) +
                          QStringLiteral("  source = tcpClient"));
    client_error_ = client_.errorString() + QStringLiteral(" (") + client_host_.trimmed() +
                    QLatin1Char(':') + client_port_text_.trimmed() + QLatin1Char(')');
    ShowClientError();
    hub_.Notify();
  });
}

int DeviceLink::ClientState() const { return SocketStateNumber(client_.state()); }

QCoro::Task<> DeviceLink::ConnectClient() {
  const auto op = scope_.Enter();
  CloseClient();
  client_error_.clear();
  bool number = false;
  // toUInt fails on text such as "-1" or "abc", and 0 is refused, so the accepted range is 1 to
  // 65535; "70000" parses but fails the upper bound.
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
  // After one yield, the interim "TCP state = N" text is written only if no error has been
  // recorded; half a second later the state's name and colours replace it, and any error is
  // painted again over them.
  if (client_error_.isEmpty()) {
    view_.client_status.SetText(QStringLiteral("TCP state = ") + QString::number(ClientState()));
  }
  co_await Dly(500);
  WinsockStateDisplay(ClientState(), &view_.client_status);
  ShowClientError();
}

QCoro::Task<> DeviceLink::DisconnectClient() {
  const auto op = scope_.Enter();
  client_error_.clear();
  if (transport_ == Transport::kTcpClient) ClearLost();
  // Any state above closed counts, e.g. connecting (6) as well as connected (7).
  if (ClientState() > kSocketClosed) {
    CloseClient();
    co_await hub_.Yield();
  }
  view_.client_status.SetText(QStringLiteral("TCP state = ") + QString::number(ClientState()));
  co_await Dly(500);
  WinsockStateDisplay(ClientState(), &view_.client_status);
}

void DeviceLink::ShowClientError() {
  if (client_error_.isEmpty()) return;
  view_.client_status.SetText(QStringLiteral("Error: ") + client_error_);
  WinsockStateDisplay(kSocketError, &view_.client_status);
}

void DeviceLink::CloseClient() {
  // The flag stays raised through the flush and the abort, so the stateChanged handler sees the
  // drop as this code's own and marks nothing lost; only a connected socket is flushed first.
  closing_client_ = true;
  if (client_.state() == QAbstractSocket::ConnectedState) {
    FlushBeforeClose(client_, client_.socketDescriptor(), true);
  }
  client_.abort();
  closing_client_ = false;
}

}  // namespace kym
