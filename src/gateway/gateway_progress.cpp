#include "gateway/gateway_progress.h"

#include <QTcpSocket>

#include "gateway/gateway_answer.h"
#include "gateway/gateway_controller.h"

namespace kym::gateway {

namespace {

constexpr qint64 kPiece = 1024;
// Pieces are handed to the socket while less than this waits in its buffer, so a large
// file is never held in memory at once.
constexpr qint64 kQueueLimit = 64 * 1024;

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
  connect(&connect_timer_, &QTimer::timeout, this, &GatewayProgress::UploadFailed);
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
  auto* socket = new QTcpSocket(this);
  socket_ = socket;
  connect(socket, &QTcpSocket::connected, this, &GatewayProgress::SendFile);
  connect(socket, &QTcpSocket::bytesWritten, this, &GatewayProgress::UploadWritten);
  connect(socket, &QTcpSocket::errorOccurred, this, [this] {
    if (upload_running_) UploadFailed();
  });
  connect(socket, &QTcpSocket::disconnected, this, [this] {
    // A board that closes before it has every byte has not got the firmware.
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
    UploadFailed();
    return;
  }
  const qint64 n = file_.size();
  if (n > qint64(0xFFFFFFFF)) {
    UploadFailed();
    return;
  }
  remaining_ = n;
  counting_bytes_ = true;
  progress_timer_.stop();
  bar_maximum_ = n;
  bar_value_ = 0;
  emit Changed();
  const char header[4] = {char((n >> 24) & 0xFF), char((n >> 16) & 0xFF), char((n >> 8) & 0xFF),
                          char(n & 0xFF)};
  header_left_ = 4;
  socket_->write(header, 4);
  Pump();
}

void GatewayProgress::Pump() {
  if (!socket_ || !upload_running_) return;
  while (remaining_ > 0 && socket_->bytesToWrite() < kQueueLimit) {
    const QByteArray piece = file_.read(qMin(kPiece, remaining_));
    if (piece.isEmpty()) {
      UploadFailed();
      return;
    }
    socket_->write(piece);
    remaining_ -= piece.size();
    ++pieces_sent_;
  }
  if (remaining_ == 0 && socket_->bytesToWrite() == 0) {
    // Every byte is with the operating system: from here the board's close is the end.
    file_.close();
    upload_running_ = false;
    finish_timer_.start();
  }
}

void GatewayProgress::UploadWritten(qint64 bytes) {
  const qint64 header = qMin(header_left_, bytes);
  header_left_ -= header;
  bar_value_ = qMin(bar_maximum_, bar_value_ + bytes - header);
  emit Changed();
  Pump();
}

void GatewayProgress::UploadFailed() {
  if (!upload_running_ && controller_.state() != kUploading) return;
  upload_running_ = false;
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

void GatewayProgress::DropSocket(bool graceful) {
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
