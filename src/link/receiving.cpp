#include "link/device_link.h"

// The two roads received bytes take: into the reply buffer while an exchange captures
// replies, else to the real-time parser (and the views). Over TCP a command-byte exchange
// leaves small pieces in the socket until a whole answer's worth is there (the gate).
namespace kym {

void DeviceLink::HandleSerialChunk(const QByteArray& chunk) {
  emit BytesReceived(chunk);
  if (command_center_sink_) command_center_sink_(chunk);
  if (reply_capture_) {
    view_.terminal.Append(QString::fromLatin1(chunk));
    reply_buffer_ += chunk;
    hub_.NotifyReceived();
    return;
  }
  HandleRealtimeChunk(chunk, LinkView::HexStyle::kSerial);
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
    view_.server_status.SetText(QStringLiteral("Connected"));
    if (chunk.contains("<EOP>")) socket->write("ok");
  }
  HandleRealtimeChunk(chunk, is_server ? LinkView::HexStyle::kServer : LinkView::HexStyle::kClient);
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

void DeviceLink::CountReceived(qsizetype n) {
  received_count_ += n;
  if (received_count_ > kReceivedCountLimit) {
    received_count_ = 0;
    view_.received_count_box.SetText(QString());
    return;
  }
  view_.received_count_box.SetText(QString::number(received_count_));
}

void DeviceLink::HandleRealtimeChunk(const QByteArray& chunk, LinkView::HexStyle style) {
  CountReceived(chunk.size());
  for (char c : chunk) {
    const auto b = static_cast<quint8>(c);
    current_byte_ = b;
    if (byte_sink_) byte_sink_(b);
  }
  view_.ShowRealtimeChunk(chunk, style, hex_display_, raw_tab_visible_, !logger_running_);
  hub_.NotifyReceived();
}

}  // namespace kym
