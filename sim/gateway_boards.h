#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QUdpSocket;

namespace sim {

// A WIZnet serial-to-Ethernet module as found in a Corvex gateway, as far as its
// configuration protocol goes. Its settings are kept as the 159 raw bytes the board sends.
struct GatewayBoard {
  enum class SetReply { kRecord, kOtherMac, kNone };
  enum class UploadFault { kNone, kCloseEarly, kReset };

  QByteArray record;  // 159 bytes
  SetReply set_reply = SetReply::kRecord;
  UploadFault upload_fault = UploadFault::kNone;
  qint64 fault_after = 0;  // stream bytes (header included) before the fault
  // Stream bytes the board takes before it stops reading for good; -1 takes them all.
  qint64 read_limit = -1;

  // What the upload server received for this board after its "FIRS".
  bool awaiting_upload = false;
  QByteArray upload_stream;
  bool upload_done = false;
  // The header's length matched the bytes that followed it.
  bool upload_length_ok = false;

  QByteArray Mac() const { return record.left(6); }
  QByteArray Firmware() const { return upload_stream.mid(4); }
};

// A record with sensible settings: mode Client, local IP 127.0.0.1, 19200 8N1, version 3.2.
QByteArray SampleBoardRecord(const QByteArray& mac);

// One or more gateway boards on loopback: a UDP socket for "FIND"/"SETT"/"FIRS", a TCP
// server for the same requests ("Direct IP Search", answered by the first board) and the
// firmware upload server. Only ever binds 127.0.0.1.
class GatewayBoards : public QObject {
  Q_OBJECT
 public:
  explicit GatewayBoards(QObject* parent = nullptr);
  ~GatewayBoards() override;

  GatewayBoard& AddBoard(const QByteArray& mac);
  std::vector<GatewayBoard>& boards() { return boards_; }
  GatewayBoard* FindBoard(const QByteArray& mac);

  // Port 0 picks a free one; the chosen ports are then in the accessors.
  bool Listen(quint16 udp_port = 0, quint16 tcp_port = 0, quint16 upload_port = 0);
  quint16 udp_port() const;
  quint16 tcp_port() const;
  quint16 upload_port() const;
  // A small receive buffer on the upload connections (bytes; 0: the system's), so that
  // what a board does not read soon stays queued on the sender's side.
  void SetUploadReceiveBuffer(int bytes);

  // Faults sent to the asker in front of every "FIND" answer: a datagram shorter than an
  // answer, and one with a foreign header.
  bool send_short = false;
  bool send_foreign = false;
  // Answer "FIND" twice per board (the same MAC seen twice).
  bool answer_twice = false;

  // Every request received, in order (UDP and TCP alike).
  const QList<QByteArray>& requests() const { return requests_; }

 signals:
  void RequestReceived(const QByteArray& request);
  void BoardSet(const QByteArray& mac);
  void UploadEnded(const QByteArray& mac);

 private:
  // The answers to one request, to go back the way it came.
  QList<QByteArray> Answer(const QByteArray& request, bool direct);
  void ReadUdp();
  void AcceptDirect();
  void AcceptUpload();

  std::vector<GatewayBoard> boards_;
  QUdpSocket* udp_;
  QTcpServer* direct_server_;
  QTcpServer* upload_server_;
  QList<QByteArray> requests_;
  int upload_receive_buffer_ = 0;
};

}  // namespace sim
