/*
 * Runs the listening socket and the single accepted peer held in server_conn_. Listen and
 * StopListening are the user's actions; OnServerNewConnection swaps in each new peer, and
 * OnServerPeerClosed handles a peer leaving, restarting the listener when keep_listening_ is set.
 * ServerState reads the peer's state if there is a peer, and otherwise the listener's.
 */
#include <QHostAddress>

#include "link/device_link.h"
#include "link/socket_state.h"

// The TCP server: listening, the one peer it keeps, and what happens when that peer goes.
namespace kym {

int DeviceLink::ServerState() const {
  if (server_conn_) return SocketStateNumber(server_conn_->state());
  return server_.isListening() ? kSocketListening : kSocketClosed;
}

// server_conn_ is cleared and the old socket's signals to this object are cut before the abort, so
// the abort cannot re-enter this socket's handlers, and CheckConnection already sees no peer;
// deleteLater frees the socket later, from the event loop.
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
  // An empty port text fails toUInt and is refused here; an empty address text means every
  // interface.
  if (!number || port > 65535) return false;
  const QHostAddress address = server_address_.trimmed().isEmpty()
                                   ? QHostAddress(QHostAddress::Any)
                                   : QHostAddress(server_address_.trimmed());
  return server_.listen(address, static_cast<quint16>(port));
}

// Builds its message from the same port text as StartListening: a bad number gets the range text,
// otherwise the address (if any) and port come before Qt's error, e.g. "Cannot listen on port
// 5000: " followed by the error string.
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

void DeviceLink::Listen() {
  CloseServerConnection();
  StartListening();
  keep_listening_ = true;
  // The peer was closed above, so ServerState reports Listening here only if the listen call
  // succeeded.
  if (ServerState() == kSocketListening) {
    view_.server_status.SetText(QStringLiteral("Listening"));
    WinsockStateDisplay(kSocketListening, &view_.server_status);
    view_.disconnect_caption = QStringLiteral("Stop Listening");
    view_.disconnect_enabled = true;
  } else {
    view_.server_status.SetText(ListenError());
    WinsockStateDisplay(kSocketError, &view_.server_status);
  }
  status_timer_.start();
  emit ServerButtonsChanged();
}

void DeviceLink::StopListening() {
  if (transport_ == Transport::kTcpServer) ClearLost();
  CloseServerConnection();
  server_.close();
  view_.server_status.SetText(QStringLiteral("Connection Closed"));
  keep_listening_ = false;
  view_.disconnect_caption = QStringLiteral("Disconnect");
  WinsockStateDisplay(ServerState(), &view_.server_status);
  emit ServerButtonsChanged();
}

void DeviceLink::OnServerNewConnection() {
  // Loops until no connection is pending, so when several peers arrive together only the last one
  // is kept.
  while (QTcpSocket* next = server_.nextPendingConnection()) {
    // One connection only: a new peer replaces the previous one.
    CloseServerConnection();
    server_conn_ = next;
    connect(next, &QTcpSocket::readyRead, this, [this, next] { OnSocketReadyRead(next, true); });
    connect(next, &QTcpSocket::disconnected, this, [this, next] { OnServerPeerClosed(next); });
    connect(next, &QTcpSocket::errorOccurred, this, [this, next](QAbstractSocket::SocketError) {
      // Errors are ignored on a peer that is still connected and on one that has already been
      // replaced.
      if (next == server_conn_ && next->state() != QAbstractSocket::ConnectedState) {
        if (transport_ == Transport::kTcpServer) {
          MarkLost(QStringLiteral("the monitor's connection ended (") + next->errorString() + u')');
        }
        CloseServerConnection();
      }
    });
    view_.disconnect_enabled = true;
    if (transport_ == Transport::kTcpServer) ClearLost();
    SetCaption(QStringLiteral("Connected"));
    view_.server_status.SetText(QStringLiteral("Connected"));
    WinsockStateDisplay(kSocketConnected, &view_.server_status);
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
  // Either way the peer is dropped; with keep_listening_ set, the listener is restarted if it
  // stopped, and the box takes its colours from ServerState, which shows Listening only if that
  // restart worked.
  if (!keep_listening_) {
    SetCaption(BaseCaption() + QStringLiteral("TCP Server Closed"));
    CloseServerConnection();
  } else {
    SetCaption(BaseCaption() + QStringLiteral("TCP Server Closing"));
    CloseServerConnection();
    if (!server_.isListening()) StartListening();
    view_.server_status.SetText(QStringLiteral("Listening"));
    WinsockStateDisplay(ServerState(), &view_.server_status);
  }
  hub_.Notify();
}

}  // namespace kym
