/*
 * Carries the simulated device's link over a pseudo-terminal, a TCP server or a TCP client, one at
 * a time, since each transport setter calls Close first. Incoming bytes enter OnReceived, are kept
 * with their arrival times, matched against scripted replies by RunScript and then emitted as
 * BytesReceived. Outgoing bytes go through Enqueue into the out_ queue, which Drain writes piece
 * by piece, pausing on out_timer_ where a piece asks for it. Each queued piece and delayed Answer
 * carries the epoch_ it was made in, and DropPending bumps epoch_ on hang-up or silence so they
 * are discarded.
 */
#include "sim/monitor.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <cstdio>

namespace sim {

Monitor::Monitor(QObject* parent) : QObject(parent) {
  clock_.start();
  connect(&pty_, &PtyPort::BytesReceived, this, &Monitor::OnReceived);
  connect(&server_, &QTcpServer::newConnection, this, &Monitor::OnServerConnection);
  out_timer_.setSingleShot(true);
  // A timeout marks the front piece's pause as served, so Drain writes it instead of waiting
  // again.
  connect(&out_timer_, &QTimer::timeout, this, [this] {
    front_waited_ = true;
    Drain();
  });
  reconnect_timer_.setSingleShot(true);
  reconnect_timer_.setInterval(kReconnectIntervalMs);
  connect(&reconnect_timer_, &QTimer::timeout, this, &Monitor::StartClient);
}

Monitor::~Monitor() {
  Close();
  if (!link_path_.isEmpty()) QFile::remove(link_path_);
}

// --- transports ------------------------------------------------------------------------

QString Monitor::ServePty(const QString& link_path) {
  // On failure last_error_ says why and the returned path is empty.
  Close();
  mode_ = Mode::kPty;
  link_path_ = link_path;
  hung_up_ = false;
  if (!pty_.Open(&last_error_)) return {};
  if (!RepointLink()) return {};
  return pty_.SlavePath();
}

bool Monitor::RepointLink() {
  if (link_path_.isEmpty()) return true;
  // Build the new link beside the old one and rename it over, so a reader never finds the
  // name missing.
  const QString temp = link_path_ + QStringLiteral(".new");
  QFile::remove(temp);
  if (!QFile::link(pty_.SlavePath(), temp)) {
    last_error_ = QStringLiteral("cannot create link %1").arg(temp);
    return false;
  }
  // If the rename fails the old link stays as it was and the temporary one is removed.
  if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(link_path_).constData()) !=
      0) {
    QFile::remove(temp);
    last_error_ = QStringLiteral("cannot replace link %1").arg(link_path_);
    return false;
  }
  return true;
}

bool Monitor::ListenTcp(quint16 port) {
  Close();
  mode_ = Mode::kTcpServer;
  hung_up_ = false;
  if (!server_.listen(QHostAddress::LocalHost, port)) {
    last_error_ = server_.errorString();
    return false;
  }
  // With port 0 the real port is read back here for TcpPort and for ComeBack.
  tcp_port_ = server_.serverPort();
  return true;
}

bool Monitor::IsAllowedHost(const QString& host) const {
  if (allow_remote_) return true;
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

bool Monitor::ConnectTcp(const QString& host, quint16 port, bool reconnect) {
  Close();
  if (!IsAllowedHost(host)) {
    last_error_ = QStringLiteral("refusing non-loopback host %1").arg(host);
    return false;
  }
  mode_ = Mode::kTcpClient;
  client_host_ = host;
  tcp_port_ = port;
  reconnect_ = reconnect;
  hung_up_ = false;
  // Connecting is asynchronous, so true only means it was started; a failure shows in LastError
  // and, with reconnect, leads to another try.
  StartClient();
  return true;
}

void Monitor::StartClient() {
  // Returning when hung up makes a reconnect timer that fires after HangUp do nothing.
  if (mode_ != Mode::kTcpClient || hung_up_) return;
  DropSocket();
  auto* socket = new QTcpSocket(this);
  AdoptSocket(socket);
  connect(socket, &QTcpSocket::connected, this, &Monitor::PeerConnected);
  connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError) {
    last_error_ = socket->errorString();
    // Only an error that leaves the socket unconnected, such as a refused connection, schedules
    // the next try, kReconnectIntervalMs later.
    if (socket->state() == QAbstractSocket::UnconnectedState) ScheduleReconnect();
  });
  socket->connectToHost(client_host_, tcp_port_);
}

void Monitor::ScheduleReconnect() {
  if (mode_ == Mode::kTcpClient && reconnect_ && !hung_up_) reconnect_timer_.start();
}

void Monitor::OnServerConnection() {
  // Each pending connection replaces the one before, so when several arrive at once only the last
  // is kept.
  while (QTcpSocket* incoming = server_.nextPendingConnection()) {
    DropSocket();
    AdoptSocket(incoming);
    emit PeerConnected();
  }
}

void Monitor::AdoptSocket(QTcpSocket* socket) {
  socket->setParent(this);
  socket_ = socket;
  // Both handlers check the socket is still socket_, so late signals from a replaced socket are
  // ignored.
  connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
    if (socket == socket_) OnReceived(socket->readAll());
  });
  connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
    if (socket != socket_) return;
    emit PeerDisconnected();
    ScheduleReconnect();
  });
}

void Monitor::DropSocket() {
  if (!socket_) return;
  QTcpSocket* old = socket_;
  socket_ = nullptr;
  // Connections to this object go before abort, so dropping a socket emits no PeerDisconnected by
  // itself; deleteLater lets this run inside one of the socket's own handlers.
  old->disconnect(this);
  old->abort();
  old->deleteLater();
}

bool Monitor::IsConnected() const {
  switch (mode_) {
    case Mode::kPty:
      return pty_.IsOpen();
    case Mode::kTcpServer:
    case Mode::kTcpClient:
      return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
    case Mode::kNone:
      break;
  }
  return false;
}

void Monitor::HangUp() {
  // hung_up_ is set first so StartClient and ScheduleReconnect refuse to restart the link.
  hung_up_ = true;
  DropPending();
  reconnect_timer_.stop();
  // Read before closing, so PeerDisconnected is emitted only when a TCP peer was really connected.
  const bool had_peer = IsConnected();
  switch (mode_) {
    case Mode::kPty:
      pty_.Close();
      break;
    case Mode::kTcpServer:
      server_.close();
      [[fallthrough]];
    case Mode::kTcpClient:
      DropSocket();
      if (had_peer) emit PeerDisconnected();
      break;
    case Mode::kNone:
      break;
  }
}

bool Monitor::ComeBack() {
  // A link still up is hung up first, so ComeBack yields a new pty or a fresh listen. After Close
  // the mode is kNone and this returns false.
  if (IsConnected() || server_.isListening()) HangUp();
  hung_up_ = false;
  switch (mode_) {
    case Mode::kPty:
      return pty_.Open(&last_error_) && RepointLink();
    case Mode::kTcpServer:
      if (!server_.listen(QHostAddress::LocalHost, tcp_port_)) {
        last_error_ = server_.errorString();
        return false;
      }
      return true;
    case Mode::kTcpClient:
      StartClient();
      return true;
    case Mode::kNone:
      break;
  }
  return false;
}

void Monitor::DropPending() {
  // Raising epoch_ makes Drain drop the pieces queued so far and makes any Answer timer already
  // running discard its bytes.
  ++epoch_;
  out_.clear();
  out_timer_.stop();
  front_waited_ = false;
}

void Monitor::SetSilent(bool silent) {
  silent_ = silent;
  if (silent) DropPending();
}

void Monitor::Close() {
  HangUp();
  mode_ = Mode::kNone;
  reconnect_ = false;
}

// --- sending ---------------------------------------------------------------------------

void Monitor::Send(const QByteArray& bytes) { Enqueue({bytes}, 0); }

void Monitor::SendPieces(const QList<QByteArray>& pieces, int gap_ms) { Enqueue(pieces, gap_ms); }

void Monitor::SendInPieces(const QByteArray& bytes, int piece_size, int gap_ms) {
  QList<QByteArray> pieces;
  // A size below 1 counts as 1; 10 bytes in pieces of 4 go out as 4, 4 and 2, with gap_ms before
  // the second and third.
  const int size = qMax(1, piece_size);
  for (qsizetype at = 0; at < bytes.size(); at += size) pieces.append(bytes.mid(at, size));
  Enqueue(pieces, gap_ms);
}

void Monitor::Answer(const QByteArray& bytes, int delay_ms) {
  if (silent_) return;
  // The per-call delay and SetDelay add up; a sum of zero or less sends at once.
  const int wait = delay_ms + delay_ms_;
  if (wait <= 0) {
    Enqueue({bytes}, 0);
    return;
  }
  // The epoch is captured so an answer scheduled before a hang-up or silence is dropped when its
  // timer fires; silence is checked again then as well.
  const quint64 epoch = epoch_;
  QTimer::singleShot(wait, Qt::PreciseTimer, this, [this, bytes, epoch] {
    if (epoch == epoch_ && !silent_) Enqueue({bytes}, 0);
  });
}

void Monitor::Emit(const QList<QByteArray>& pieces, int gap_ms) {
  if (!silent_) Enqueue(pieces, gap_ms);
}

void Monitor::Enqueue(const QList<QByteArray>& pieces, int gap_ms) {
  bool first = true;
  for (const QByteArray& piece : pieces) {
    if (piece.isEmpty()) continue;
    // The first piece of a call waits nothing and each later one waits gap_ms, so gaps separate
    // the pieces of one call but not separate calls.
    out_.append({piece, first ? 0 : gap_ms, epoch_});
    first = false;
  }
  // While out_timer_ runs a pause is pending, and new pieces wait behind it in order.
  if (!out_timer_.isActive()) Drain();
}

void Monitor::Drain() {
  while (!out_.isEmpty()) {
    OutPiece& front = out_.first();
    if (front.epoch != epoch_) {
      out_.removeFirst();
      continue;
    }
    // A piece with a pause starts the timer and stops draining; the timer handler sets
    // front_waited_ and drains again, which writes it.
    if (front.wait_before_ms > 0 && !front_waited_) {
      out_timer_.start(front.wait_before_ms);
      return;
    }
    front_waited_ = false;
    const QByteArray bytes = out_.takeFirst().bytes;
    Write(bytes);
  }
}

void Monitor::Write(const QByteArray& bytes) {
  // Bytes for a closed pty, an unconnected socket or no transport are dropped and neither logged
  // in sent_ nor emitted.
  switch (mode_) {
    case Mode::kPty:
      if (!pty_.IsOpen()) return;
      pty_.Write(bytes);
      break;
    case Mode::kTcpServer:
    case Mode::kTcpClient:
      if (!IsConnected()) return;
      socket_->write(bytes);
      break;
    case Mode::kNone:
      return;
  }
  sent_ += bytes;
  // Past kMaxKeptSent the log is cut to its newest half, 2 MiB, so trimming happens rarely rather
  // than on every write.
  if (sent_.size() > kMaxKeptSent) sent_.remove(0, sent_.size() - kMaxKeptSent / 2);
  emit BytesSent(bytes);
}

// --- receiving -------------------------------------------------------------------------

void Monitor::OnReceived(const QByteArray& bytes) {
  if (bytes.isEmpty()) return;
  // At kMaxKeptChunks (16384) chunks the oldest 8192 go.
  if (received_.size() >= kMaxKeptChunks) received_.remove(0, kMaxKeptChunks / 2);
  received_.append({clock_.elapsed(), QDateTime::currentDateTime(), bytes});
  script_buffer_ += bytes;
  if (script_buffer_.size() > kMaxScriptBuffer) {
    script_buffer_.remove(0, script_buffer_.size() - kMaxScriptBuffer);
  }
  // The script runs before BytesReceived is emitted, so an undelayed scripted answer is queued
  // ahead of anything a listener sends in reply to the same bytes.
  RunScript();
  emit BytesReceived(bytes);
}

QByteArray Monitor::ReceivedBytes() const {
  QByteArray all;
  for (const ReceivedChunk& chunk : received_) all += chunk.bytes;
  return all;
}

void Monitor::AddReply(const QByteArray& trigger, const QByteArray& answer, int delay_ms) {
  replies_.append({trigger, answer, delay_ms});
  // Running at once lets a new trigger match bytes already buffered.
  RunScript();
}

void Monitor::ClearReplies() {
  replies_.clear();
  script_buffer_.clear();
}

void Monitor::RunScript() {
  // With no replies the buffer is emptied, so bytes received then never match a trigger added
  // later.
  if (replies_.isEmpty()) {
    script_buffer_.clear();
    return;
  }
  // Answer matches in the order they were received: the trigger that ends first wins.
  for (;;) {
    const ScriptedReply* best = nullptr;
    qsizetype best_end = -1;
    for (const ScriptedReply& reply : replies_) {
      if (reply.trigger.isEmpty()) continue;
      const qsizetype at = script_buffer_.indexOf(reply.trigger);
      if (at < 0) continue;
      const qsizetype end = at + reply.trigger.size();
      // The strict comparison keeps the earlier-added reply when two matches end at the same byte.
      // For "xABCy" with triggers "BC" and "AB", "AB" ends first and wins; the buffer becomes "Cy"
      // and "BC" no longer matches.
      if (!best || end < best_end) {
        best = &reply;
        best_end = end;
      }
    }
    if (!best) return;
    script_buffer_.remove(0, best_end);
    // The answer goes through Answer, so silence and SetDelay apply; the loop then looks again for
    // matches in what remains.
    Answer(best->answer, best->delay_ms);
  }
}

}  // namespace sim
