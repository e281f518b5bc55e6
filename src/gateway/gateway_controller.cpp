/*
 * Drives the gateway window's exchanges with the boards: searching, setting one board's record and
 * starting a firmware upload. Requests go out through Send, either as a UDP broadcast or, in
 * direct mode, over a new TCP connection per request. Answers from both paths end in TakeAnswer,
 * which parses them against state_ and updates boards_ and working_. working_ is the selected
 * board's record: Select copies it from the list, StartSet packs edits into it, and a matching
 * SETC answer replaces it.
 */
#include "gateway/gateway_controller.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>

#include "core/settings_store.h"
#include "core/waits.h"

namespace kym::gateway {

namespace {

quint16 PortSetting(const SettingsStore& settings, const char* key, quint16 fallback) {
  bool ok = false;
  const int value = settings.Get(QString::fromLatin1(key)).toInt(&ok);
  // A missing, unparsable or zero value, or one above 65535 such as "70000", falls back.
  return ok && value > 0 && value <= 65535 ? quint16(value) : fallback;
}

}  // namespace

GatewayEndpoints GatewayEndpoints::FromSettings(const SettingsStore& settings) {
  GatewayEndpoints e;
  const QString broadcast = settings.Get(u"GatewayBroadcast").trimmed();
  // A blank setting keeps the default broadcast address.
  if (!broadcast.isEmpty()) e.broadcast = broadcast;
  e.udp_port = PortSetting(settings, "GatewayPort", e.udp_port);
  e.local_port = PortSetting(settings, "GatewayLocalPort", e.local_port);
  e.tcp_port = PortSetting(settings, "GatewayTcpPort", e.tcp_port);
  e.upload_port = PortSetting(settings, "GatewayUploadPort", e.upload_port);
  return e;
}

GatewayController::GatewayController(GatewayEndpoints endpoints, WaitHub& hub, QObject* parent)
    : QObject(parent), endpoints_(std::move(endpoints)), hub_(hub), udp_(new QUdpSocket(this)) {
  connect(udp_, &QUdpSocket::readyRead, this, &GatewayController::ReadDatagrams);
}

GatewayController::~GatewayController() { CloseDirect(); }

QString GatewayController::Bind() {
  // Once bound, later calls return success without rebinding.
  if (udp_->state() == QAbstractSocket::BoundState) return {};
  if (!udp_->bind(QHostAddress::AnyIPv4, endpoints_.local_port)) {
    return QStringLiteral("Cannot listen on UDP port %1: %2")
        .arg(endpoints_.local_port)
        .arg(udp_->errorString());
  }
  return {};
}

void GatewayController::SetDirect(bool on, const QString& host) {
  // Takes effect on the next Send; an open direct connection stays until then.
  direct_ = on;
  direct_host_ = host.trimmed();
}

void GatewayController::SetState(int state) {
  if (state_ == state) return;
  state_ = state;
  emit StateChanged(state);
}

bool GatewayController::Select(const QString& mac) {
  const BoardRecord* board = boards_.Find(mac);
  if (!board) return false;
  // This is a copy, so edits packed into working_ leave the listed record unchanged until the
  // board confirms.
  working_ = *board;
  has_selection_ = true;
  return true;
}

void GatewayController::StartSearch() {
  boards_.Clear();
  has_selection_ = false;
  emit BoardsCleared();
  // The state changes before FIND goes out, so IMIN answers that arrive at once are accepted.
  SetState(kSearching);
  Send(FindMessage());
}

QString GatewayController::StartSet(const BoardFields& fields) {
  if (!has_selection_) return QStringLiteral("no board selected");
  const PackResult packed = PackFields(fields, working_);
  if (!packed.error.isEmpty()) return packed.error;
  // working_ changes only after packing succeeded.
  working_ = packed.record;
  SetState(kSetting);
  Send(SetMessage(working_));
  return {};
}

QCoro::Task<QString> GatewayController::StartUpload(QString path, QString local_ip) {
  const auto op = scope_.Enter();
  if (!has_selection_) co_return QStringLiteral("no board selected");
  local_ip = local_ip.trimmed();
  // An empty address defaults to the selected board's own local IP.
  if (local_ip.isEmpty()) local_ip = AddressText(working_.local_ip);
  if (!IsAddressText(local_ip)) co_return QStringLiteral("Invalid IP Address.");
  const QFileInfo file(path);
  if (!file.exists() || !file.isFile()) co_return QStringLiteral("No existing ") + path;
  // The length goes out in four bytes.
  if (file.size() > qint64(0xFFFFFFFF)) {
    co_return QStringLiteral("The file is too large for the gateway (over 4 GiB): ") + path;
  }
  firmware_path_ = path;
  SetState(kUploading);
  Send(FirmwareStartMessage(working_));
  if (direct_) {
    // Named locals: temporaries inside a co_await expression are not safe with g++ 12.
    const std::function<bool()> done = [this] {
      const QTcpSocket* socket = direct_socket_;
      return !socket || socket->state() == QAbstractSocket::UnconnectedState ||
             (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() == 0);
    };
    const QDateTime deadline = hub_.clock().Now().addMSecs(kDirectWaitMs);
    const bool finished = co_await hub_.Until(done, deadline);
    const QTcpSocket* socket = direct_socket_;
    // A passed deadline, a missing socket or a disconnected one counts as failure and returns the
    // window to idle.
    if (!finished || !socket || socket->state() != QAbstractSocket::ConnectedState) {
      SetState(kIdle);
      co_return QStringLiteral("Fail to upload");
    }
  }
  // In UDP mode no wait happens, and the upload host is the given or defaulted local IP.
  upload_host_ = direct_ ? direct_host_ : local_ip;
  co_return QString();
}

void GatewayController::CloseDirect() {
  if (!direct_socket_) return;
  QTcpSocket* socket = direct_socket_;
  // The pointer is cleared and the socket's signals are detached first, so its late disconnected
  // or readyRead signals reach no handler; deleteLater lets this run while the socket is still
  // emitting.
  direct_socket_ = nullptr;
  socket->disconnect(this);
  socket->disconnectFromHost();
  socket->deleteLater();
}

void GatewayController::Send(const QByteArray& message) {
  if (!direct_) {
    udp_->writeDatagram(message, QHostAddress(endpoints_.broadcast), endpoints_.udp_port);
    return;
  }
  // Each request opens its own connection; the request goes out once it is up.
  CloseDirect();
  // A fresh stream drops any partial answer left from the previous connection.
  direct_stream_ = AnswerStream();
  auto* socket = new QTcpSocket(this);
  direct_socket_ = socket;
  // The message is captured by value and written only once the connection is up.
  connect(socket, &QTcpSocket::connected, this, [this, socket, message] {
    socket->write(message);
    hub_.Notify();
  });
  connect(socket, &QTcpSocket::readyRead, this, &GatewayController::ReadDirect);
  connect(socket, &QTcpSocket::bytesWritten, this, [this] { hub_.Notify(); });
  connect(socket, &QTcpSocket::errorOccurred, this, [this] { hub_.Notify(); });
  connect(socket, &QTcpSocket::disconnected, this, [this] { hub_.Notify(); });
  socket->connectToHost(direct_host_, endpoints_.tcp_port);
}

void GatewayController::ReadDatagrams() {
  while (udp_->hasPendingDatagrams()) {
    const QNetworkDatagram datagram = udp_->receiveDatagram();
    // Each datagram is one whole message, so no stream splitting is needed.
    TakeAnswer(datagram.data());
  }
}

void GatewayController::ReadDirect() {
  if (!direct_socket_) return;
  for (const QByteArray& message : direct_stream_.Take(direct_socket_->readAll())) {
    TakeAnswer(message);
  }
}

void GatewayController::TakeAnswer(QByteArrayView message) {
  const auto answer = ParseAnswer(state_, message);
  if (!answer) return;
  const BoardRecord& record = answer->record;
  if (answer->kind == Answer::kSearchAnswer) {
    // BoardAdd: one row per MAC; the first row is selected each time a board is added.
    if (!boards_.Add(record)) return;
    // working_ is overwritten with the first row's record on every new board.
    Select(boards_.at(0).MacText());
    emit BoardAdded(record.MacText());
    return;
  }
  // BoardUpdate: only the board being set confirms.
  if (!has_selection_ || record.mac != working_.mac) return;
  // The board's own record replaces both the list row and working_.
  boards_.Replace(record);
  working_ = record;
  SetState(kSetConfirmed);
  emit BoardUpdated(record.MacText());
}

}  // namespace kym::gateway
