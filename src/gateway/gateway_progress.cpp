#include "gateway/gateway_progress.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTcpSocket>

#include "gateway/gateway_answer.h"
#include "gateway/gateway_controller.h"

namespace kym::gateway {

namespace {

constexpr qint64 kPiece = 1024;
// Pieces are handed to the socket while less than this waits in its buffer, so a large
// file is never held in memory at once.
constexpr qint64 kQueueLimit = 64 * 1024;
// How often the socket's send queue is looked at while the board takes the stream.
constexpr int kTakenTickMs = 50;

// Bytes the system still holds for the socket: not yet sent, or sent and not yet
// acknowledged by the board.
qint64 SystemQueue(int fd) {
  if (fd < 0) return 0;
  int queued = 0;
  if (::ioctl(fd, SIOCOUTQ, &queued) != 0) return 0;
  return queued;
}

// The board closed its side with a FIN (not a reset): the connection waits for our close.
bool PeerClosedInOrder(int fd) {
  if (fd < 0) return false;
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
  return info.tcpi_state == TCP_CLOSE_WAIT;
}

}  // namespace

GatewayProgress::GatewayProgress(GatewayController& controller, QObject* parent)
    : QObject(parent), controller_(controller) {
  end_timer_.setSingleShot(true);
  finish_timer_.setSingleShot(true);
  finish_timer_.setInterval(kFinishMs);
  connect_timer_.setSingleShot(true);
  connect_timer_.setInterval(kConnectMs);
  connect(&end_timer_, &QTimer::timeout, this, [this] { CloseWindow(controller_.state()); });
  connect(&progress_timer_, &QTimer::timeout, this, &GatewayProgress::ProgressTick);
  connect(&finish_timer_, &QTimer::timeout, this, &GatewayProgress::UploadFinished);
  connect(&connect_timer_, &QTimer::timeout, this, [this] {
    UploadFailed(QStringLiteral("The board's upload port did not answer within %1 s.")
                     .arg(kConnectMs / 1000));
  });
  taken_timer_.setInterval(kTakenTickMs);
  connect(&taken_timer_, &QTimer::timeout, this, &GatewayProgress::CheckTaken);
}

GatewayProgress::~GatewayProgress() { DropSocket(); }

void GatewayProgress::ShowMsg() {
  const int state = controller_.state();
  int end_ms = 0;
  switch (state) {
    case kSearching:
      label_ = QStringLiteral("Processing ... ");
      end_ms = 1000;
      break;
    case kSetting:
      label_ = QStringLiteral("Processing ...");
      end_ms = 1000;
      break;
    case kUploading:
      label_ = QStringLiteral("Processing ...");
      break;
    case kUploadFinished:
      label_ = QStringLiteral("Waiting ...");
      end_ms = 100;
      break;
    default:
      CloseWindow(state);
      return;
  }
  ok_visible_ = false;
  bar_visible_ = true;
  bar_maximum_ = 10;
  bar_value_ = 0;
  counting_bytes_ = false;
  // Without an end timer (the upload) the bar still moves until the data starts.
  progress_timer_.start(end_ms > 0 ? end_ms / 10 : 100);
  if (end_ms > 0) end_timer_.start(end_ms);
  emit Changed();
  if (state == kUploading) StartUploadConnection();
}

void GatewayProgress::Ok() {
  controller_.SetState(kIdle);
  emit Closed();
}

void GatewayProgress::CloseWindow(int state) {
  end_timer_.stop();
  progress_timer_.stop();
  finish_timer_.stop();
  connect_timer_.stop();
  taken_timer_.stop();
  bar_visible_ = false;
  ok_visible_ = true;
  switch (state) {
    case kSearching:
      label_ = controller_.boards().empty() ? QStringLiteral("No search result")
                                            : QStringLiteral("Complete searching");
      break;
    case kSetting:
      label_ = QStringLiteral("Fail to set");
      break;
    case kSetConfirmed:
      label_ = QStringLiteral("Complete setting");
      break;
    case kUploading:
      label_ = QStringLiteral("Fail to upload");
      break;
    case kUploadFinished:
      label_ = QStringLiteral("Complete uploading");
      break;
    default:
      label_ = QStringLiteral("Invalid state");
      break;
  }
  emit Changed();
  emit Ended(label_);
}

void GatewayProgress::ProgressTick() {
  if (counting_bytes_) return;
  if (bar_value_ < bar_maximum_) {
    ++bar_value_;
    emit Changed();
  }
}

void GatewayProgress::StartUploadConnection() {
  DropSocket();
  upload_running_ = true;
  pieces_sent_ = 0;
  stream_size_ = 0;
  failure_reason_.clear();
  auto* socket = new QTcpSocket(this);
  socket_ = socket;
  connect(socket, &QTcpSocket::connected, this, &GatewayProgress::SendFile);
  connect(socket, &QTcpSocket::bytesWritten, this, &GatewayProgress::Pump);
  connect(socket, &QTcpSocket::errorOccurred, this,
          [this, socket](QAbstractSocket::SocketError error) {
            if (!upload_running_) return;
            if (error != QAbstractSocket::RemoteHostClosedError) {
              UploadFailed(socket->errorString());
              return;
            }
            // A board that closes in good order may have taken the last bytes just before:
            // the connection's queue still tells. A reset empties the queue, so only what
            // was seen before it counts then.
            if (PeerClosedInOrder(queue_fd_)) CheckTaken();
            if (upload_running_) UploadFailed();
          });
  connect(socket, &QTcpSocket::disconnected, this, [this] {
    // Until the board has acknowledged every byte, its close or reset means it has not got
    // the firmware; afterwards the close is how it says it is done.
    if (upload_running_) {
      UploadFailed();
    } else if (controller_.state() == kUploading && !ok_visible_) {
      UploadFinished();
    }
  });
  connect_timer_.start();
  socket->connectToHost(controller_.upload_host(), controller_.endpoints().upload_port);
}

void GatewayProgress::SendFile() {
  connect_timer_.stop();
  file_.setFileName(controller_.firmware_path());
  if (!file_.open(QIODevice::ReadOnly)) {
    UploadFailed(file_.errorString());
    return;
  }
  const qint64 n = file_.size();
  if (n > qint64(0xFFFFFFFF)) {
    UploadFailed(QStringLiteral("The file is larger than 4 GiB."));
    return;
  }
  // Qt closes its descriptor as soon as the board closes; a second one on the same
  // connection keeps the send queue readable until this side is done with it.
  CloseQueueDescriptor();
  queue_fd_ = ::fcntl(int(socket_->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
  remaining_ = n;
  stream_size_ = n + 4;
  last_taken_ = 0;
  counting_bytes_ = true;
  progress_timer_.stop();
  bar_maximum_ = n;
  bar_value_ = 0;
  emit Changed();
  const char header[4] = {char((n >> 24) & 0xFF), char((n >> 16) & 0xFF), char((n >> 8) & 0xFF),
                          char(n & 0xFF)};
  socket_->write(header, 4);
  since_taken_.start();
  taken_timer_.start();
  Pump();
}

void GatewayProgress::Pump() {
  if (!socket_ || !upload_running_) return;
  while (remaining_ > 0 && socket_->bytesToWrite() < kQueueLimit) {
    const QByteArray piece = file_.read(qMin(kPiece, remaining_));
    if (piece.isEmpty()) {
      UploadFailed(QStringLiteral("The file could not be read to its end: ") + file_.errorString());
      return;
    }
    socket_->write(piece);
    remaining_ -= piece.size();
    ++pieces_sent_;
  }
  if (remaining_ == 0) file_.close();
}

qint64 GatewayProgress::StreamTaken() const {
  if (!socket_) return last_taken_;
  const qint64 queued = remaining_ + socket_->bytesToWrite() + SystemQueue(queue_fd_);
  return qMax<qint64>(0, stream_size_ - queued);
}

void GatewayProgress::CheckTaken() {
  if (!socket_ || !upload_running_) {
    taken_timer_.stop();
    return;
  }
  const qint64 taken = StreamTaken();
  if (taken != last_taken_) {
    last_taken_ = taken;
    since_taken_.restart();
    bar_value_ = qBound<qint64>(0, taken - 4, bar_maximum_);
    emit Changed();
  }
  if (taken == stream_size_) {
    // The board has acknowledged every byte: from here its close, or the finish timer, is
    // the end.
    taken_timer_.stop();
    upload_running_ = false;
    finish_timer_.start();
    return;
  }
  if (since_taken_.elapsed() >= stall_ms_) {
    UploadFailed(QStringLiteral("The board stopped reading: it took %1 of %2 bytes and then "
                                "nothing for %3 s.")
                     .arg(taken)
                     .arg(stream_size_)
                     .arg(double(stall_ms_) / 1000.0));
  }
}

void GatewayProgress::UploadFailed(const QString& reason) {
  if (!upload_running_ && controller_.state() != kUploading) return;
  // The first reason stands.
  if (failure_reason_.isEmpty()) {
    if (!reason.isEmpty()) {
      failure_reason_ = reason;
    } else if (stream_size_ > 0) {
      // A reset connection's queue says nothing any more: the last look at a live one counts.
      failure_reason_ =
          QStringLiteral("The board closed the connection after taking %1 of %2 bytes.")
              .arg(last_taken_)
              .arg(stream_size_);
    } else {
      failure_reason_ = QStringLiteral("The board closed the connection.");
    }
  }
  upload_running_ = false;
  taken_timer_.stop();
  file_.close();
  DropSocket();
  CloseWindow(kUploading);
}

void GatewayProgress::UploadFinished() {
  if (ok_visible_) return;
  finish_timer_.stop();
  DropSocket(true);
  controller_.SetState(kUploadFinished);
  ShowMsg();
}

void GatewayProgress::CloseQueueDescriptor() {
  if (queue_fd_ >= 0) ::close(queue_fd_);
  queue_fd_ = -1;
}

void GatewayProgress::DropSocket(bool graceful) {
  CloseQueueDescriptor();
  if (!socket_) return;
  QTcpSocket* socket = socket_;
  socket_ = nullptr;
  socket->disconnect(this);
  if (graceful) {
    socket->disconnectFromHost();
  } else {
    socket->abort();
  }
  socket->deleteLater();
}

}  // namespace kym::gateway
