/*
 * Simulates gateway boards on loopback, answering configuration requests over UDP and TCP and
 * taking firmware uploads on a third, TCP, server. ReadUdp and AcceptDirect cut incoming bytes
 * into requests and pass each one to Answer. Answer logs it and emits RequestReceived. For "FIND"
 * it lists each board's record behind "IMIN". For "SETT" it overwrites the matching board's record
 * and may answer "SETC". For "FIRS" it arms the board for an upload. AcceptUpload hands the next
 * upload connection to an armed board, fills its upload_stream, and checks the four-byte
 * big-endian length header when the stream ends. Boards live in a std::vector, so pointers into it
 * hold only until the next AddBoard.
 */
#include "sim/gateway_boards.h"

#include <sys/socket.h>

#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

namespace sim {

namespace {

// Size of every board record, of each non-FIND request body, and of each answer body after its
// four-byte header. Answer drops any other length.
constexpr int kRecordSize = 159;

// Writes text into a fixed field of `size` bytes, cutting longer text and padding shorter text
// with NULs. For example, "secret" in the 8-byte field at 151 leaves bytes 157 and 158 zero.
// offset + size must stay within the record.
void PutText(QByteArray& record, int offset, int size, const QByteArray& text) {
  for (int i = 0; i < size; ++i) record[offset + i] = i < text.size() ? text[i] : '\0';
}

}  // namespace

// The MAC fills bytes 0 to 5, padded with zeros when shorter; everything else is fixed sample
// content. Ports are stored high byte first: 0x13,0x88 is 0x1388 = 5000 and 0x1F,0x93 is 0x1F93 =
// 8083. FindBoard later matches boards by these first six bytes.
QByteArray SampleBoardRecord(const QByteArray& mac) {
  QByteArray r(kRecordSize, '\0');
  for (int i = 0; i < 6; ++i) r[i] = i < mac.size() ? mac[i] : char(0);
  r[6] = 0;  // Client
  const char local[4] = {127, 0, 0, 1};
  const char subnet[4] = {char(255), char(255), char(255), 0};
  const char gateway[4] = {127, 0, 0, 1};
  for (int i = 0; i < 4; ++i) {
    r[7 + i] = local[i];
    r[11 + i] = subnet[i];
    r[15 + i] = gateway[i];
    r[21 + i] = local[i];
    r[46 + i] = local[i];
  }
  r[19] = char(0x13);  // port 5000
  r[20] = char(0x88);
  r[25] = char(0x1F);  // server port 8083
  r[26] = char(0x93);
  r[27] = char(0xFA);  // 19200
  r[28] = 8;
  r[29] = 0;
  r[30] = 1;
  r[31] = 0;
  r[32] = 0x0D;
  r[34] = 10;    // delimiter size 10
  r[36] = 100;   // delimiter time 100 ms
  // High byte first like the ports: 0x01,0x2C is 0x012C = 256 + 44 = 300.
  r[37] = 0x01;  // inactivity 300 s
  r[38] = 0x2C;
  r[39] = 1;  // serial debug off
  r[40] = 3;  // version 3.2
  r[41] = 2;
  r[42] = 0;  // static
  r[44] = 1;  // connected
  PutText(r, 50, 32, "gateway.example");
  r[82] = 1;
  r[83] = 0x2B;
  r[84] = 0x2B;
  r[85] = 0x2B;
  PutText(r, 86, 32, "pppuser");
  PutText(r, 118, 32, "ppppass");
  r[150] = 0;
  PutText(r, 151, 8, "secret");
  return r;
}

// The three sockets are children of this object and go with it. Nothing is bound until Listen is
// called.
GatewayBoards::GatewayBoards(QObject* parent)
    : QObject(parent),
      udp_(new QUdpSocket(this)),
      direct_server_(new QTcpServer(this)),
      upload_server_(new QTcpServer(this)) {
  connect(udp_, &QUdpSocket::readyRead, this, &GatewayBoards::ReadUdp);
  connect(direct_server_, &QTcpServer::newConnection, this, &GatewayBoards::AcceptDirect);
  connect(upload_server_, &QTcpServer::newConnection, this, &GatewayBoards::AcceptUpload);
}

GatewayBoards::~GatewayBoards() = default;

// The returned reference points into boards_ and can be invalidated by a later AddBoard when the
// vector grows, so set a board's options before adding the next one.
GatewayBoard& GatewayBoards::AddBoard(const QByteArray& mac) {
  GatewayBoard board;
  board.record = SampleBoardRecord(mac);
  boards_.push_back(board);
  return boards_.back();
}

// Linear search on the record's first six bytes. With duplicate MACs the first board wins, and an
// unmatched or wrong-length mac gives nullptr.
GatewayBoard* GatewayBoards::FindBoard(const QByteArray& mac) {
  for (GatewayBoard& board : boards_) {
    if (board.Mac() == mac) return &board;
  }
  return nullptr;
}

// The && chain stops at the first failure, so a failed UDP bind leaves both servers closed. A
// buffer size set before Listen is applied here, because the listening descriptor exists only once
// the server listens.
bool GatewayBoards::Listen(quint16 udp_port, quint16 tcp_port, quint16 upload_port) {
  const QHostAddress loopback(QHostAddress::LocalHost);
  const bool ok = udp_->bind(loopback, udp_port) && direct_server_->listen(loopback, tcp_port) &&
                  upload_server_->listen(loopback, upload_port);
  if (ok && upload_receive_buffer_ > 0) SetUploadReceiveBuffer(upload_receive_buffer_);
  return ok;
}

// Before Listen the descriptor is -1, so the size is only remembered and Listen applies it later.
void GatewayBoards::SetUploadReceiveBuffer(int bytes) {
  upload_receive_buffer_ = bytes;
  // Set on the listening socket, so that accepted connections start with it and announce
  // a window to match.
  const qintptr fd = upload_server_->socketDescriptor();
  if (bytes > 0 && fd >= 0) ::setsockopt(int(fd), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

quint16 GatewayBoards::udp_port() const { return udp_->localPort(); }
quint16 GatewayBoards::tcp_port() const { return direct_server_->serverPort(); }
quint16 GatewayBoards::upload_port() const { return upload_server_->serverPort(); }

// `direct` marks a TCP request. Each request is logged and signalled before it is parsed, even
// when it gets no answer.
QList<QByteArray> GatewayBoards::Answer(const QByteArray& request, bool direct) {
  requests_.append(request);
  emit RequestReceived(request);
  QList<QByteArray> answers;
  const QByteArray command = request.left(4);
  // Only the first four bytes are compared, so "FIND" followed by anything over UDP is still a
  // search. The junk answers go out ahead of every board's answer.
  if (command == "FIND") {
    if (send_short) answers.append(QByteArrayLiteral("IMIN") + QByteArray(20, '\x01'));
    if (send_foreign) answers.append(QByteArrayLiteral("XXXX") + QByteArray(kRecordSize, 'x'));
    for (const GatewayBoard& board : boards_) {
      answers.append(QByteArrayLiteral("IMIN") + board.record);
      if (answer_twice) answers.append(QByteArrayLiteral("IMIN") + board.record);
      // Over TCP only the first board in boards_ answers.
      if (direct) break;
    }
    return answers;
  }
  // Past FIND, a request must be exactly 4 + 159 = 163 bytes. Its target is chosen by the MAC in
  // the record's first six bytes. Other commands with a valid record and a known MAC are logged
  // but get no answer.
  if (request.size() != 4 + kRecordSize) return answers;  // a broken request gets nothing
  const QByteArray record = request.mid(4);
  GatewayBoard* board = FindBoard(record.left(6));
  if (!board) return answers;
  if (command == "SETT") {
    // The board keeps what it was sent, except what only it knows.
    QByteArray kept = record;
    // Bytes 40, 41 and 44 (version and connected in SampleBoardRecord) keep the board's own
    // values, whatever the request carried.
    kept[40] = board->record[40];
    kept[41] = board->record[41];
    kept[44] = board->record[44];
    board->record = kept;
    emit BoardSet(board->Mac());
    switch (board->set_reply) {
      case GatewayBoard::SetReply::kRecord:
        answers.append(QByteArrayLiteral("SETC") + board->record);
        break;
      case GatewayBoard::SetReply::kOtherMac: {
        QByteArray other = board->record;
        // Flipping bits in the last MAC byte (0x01 ^ 0x5A = 0x5B) makes the reply name a board
        // other than the one asked.
        other[5] = char(other[5] ^ 0x5A);
        answers.append(QByteArrayLiteral("SETC") + other);
        break;
      }
      case GatewayBoard::SetReply::kNone:
        break;
    }
  } else if (command == "FIRS") {
    // Arms the board for one upload connection and clears the results of any earlier upload.
    board->awaiting_upload = true;
    board->upload_stream.clear();
    board->upload_done = false;
    board->upload_length_ok = false;
  }
  return answers;
}

// Each datagram is one request. Every answer goes back as its own datagram to the sender's address
// and port.
void GatewayBoards::ReadUdp() {
  while (udp_->hasPendingDatagrams()) {
    const QNetworkDatagram datagram = udp_->receiveDatagram();
    for (const QByteArray& answer : Answer(datagram.data(), false)) {
      udp_->writeDatagram(answer, datagram.senderAddress(), quint16(datagram.senderPort()));
    }
  }
}

void GatewayBoards::AcceptDirect() {
  while (QTcpSocket* socket = direct_server_->nextPendingConnection()) {
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
      // Bytes that do not yet make a whole request are kept in a dynamic property on the socket,
      // so each connection buffers on its own between reads.
      QByteArray pending = socket->property("pending").toByteArray() + socket->readAll();
      // A request is "FIND" alone or a command with its record.
      while (pending.size() >= 4) {
        // For example, 167 pending bytes starting with "SETT" yield one 163-byte request, and the
        // 4 left over form a FIND if they spell it. A partial header that is not FIND waits for
        // more bytes.
        const int size = pending.startsWith("FIND") ? 4 : 4 + kRecordSize;
        if (pending.size() < size) break;
        const QByteArray request = pending.left(size);
        pending.remove(0, size);
        for (const QByteArray& answer : Answer(request, true)) socket->write(answer);
      }
      socket->setProperty("pending", pending);
    });
  }
}

void GatewayBoards::AcceptUpload() {
  while (QTcpSocket* socket = upload_server_->nextPendingConnection()) {
    // The upload belongs to the board that was last told "FIRS".
    GatewayBoard* target = nullptr;
    // No break, so when several boards are armed the connection goes to the one latest in boards_.
    // With none armed, the connection is aborted at once.
    for (GatewayBoard& board : boards_) {
      if (board.awaiting_upload) target = &board;
    }
    if (!target) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // Disarming here lets each "FIRS" admit only one upload connection.
    target->awaiting_upload = false;
    // A board's buffers are small: what it has not read stays with the sender.
    socket->setReadBufferSize(4096);
    // Both handlers capture the MAC, not the board pointer, and look the board up again on each
    // call, because the vector may have moved the board.
    const QByteArray mac = target->Mac();
    // upload_done makes finish run once per upload, even though both readyRead and disconnected
    // may call it. The header is a big-endian length: 00 00 01 00 is 256, so upload_length_ok
    // needs exactly 260 stream bytes. A stream under 4 bytes leaves it false.
    auto finish = [this, mac] {
      GatewayBoard* board = FindBoard(mac);
      if (!board || board->upload_done) return;
      board->upload_done = true;
      const QByteArray& s = board->upload_stream;
      if (s.size() >= 4) {
        const qint64 length = (qint64(quint8(s[0])) << 24) | (quint8(s[1]) << 16) |
                              (quint8(s[2]) << 8) | quint8(s[3]);
        board->upload_length_ok = length == s.size() - 4;
      }
      emit UploadEnded(mac);
    };
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, mac, finish] {
      GatewayBoard* board = FindBoard(mac);
      if (!board) return;
      QByteArray& s = board->upload_stream;
      // Once read_limit bytes are held, every later readyRead returns here. The fault and
      // completion checks then never run, and the connection stays open until the peer ends it.
      if (board->read_limit >= 0) {
        // Past its limit the board reads nothing more; the bytes stay queued.
        if (s.size() < board->read_limit) s += socket->read(board->read_limit - s.size());
        if (s.size() >= board->read_limit) return;
      } else {
        s += socket->readAll();
      }
      // The stream is cut to exactly fault_after bytes, even if one read brought more. The fault
      // is cleared so only this upload sees it. disconnect(this) drops the disconnected handler,
      // which is why deleteLater is called here. fault_after 0 fires on the first read and leaves
      // an empty stream.
      if (board->upload_fault != GatewayBoard::UploadFault::kNone &&
          s.size() >= board->fault_after) {
        s.truncate(board->fault_after);
        const bool reset = board->upload_fault == GatewayBoard::UploadFault::kReset;
        board->upload_fault = GatewayBoard::UploadFault::kNone;
        finish();
        socket->disconnect(this);
        if (reset) {
          // Linger 0: the close is a reset, as when the board reboots.
          const struct linger hard { 1, 0 };
          ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
          socket->abort();
        } else {
          socket->close();
        }
        socket->deleteLater();
        return;
      }
      // Completion fires once the bytes after the header reach the length. If more arrived, for
      // example 300 bytes after a header of 256, finish still runs but reports length-bad, since
      // it wants an exact match.
      if (s.size() >= 4) {
        const qint64 length = (qint64(quint8(s[0])) << 24) | (quint8(s[1]) << 16) |
                              (quint8(s[2]) << 8) | quint8(s[3]);
        // A board that has the whole image closes the connection itself.
        if (s.size() - 4 >= length) {
          finish();
          // The orderly close later emits disconnected, whose handler deletes the socket. Its
          // finish call then does nothing.
          socket->disconnectFromHost();
        }
      }
    });
    // A peer that closes before the stream is complete also ends the upload; the length check then
    // usually fails.
    connect(socket, &QTcpSocket::disconnected, this, [socket, finish] {
      finish();
      socket->deleteLater();
    });
  }
}

}  // namespace sim
