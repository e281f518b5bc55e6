#pragma once

#include "core/waits.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>

#include "gateway/board_fields.h"
#include "gateway/gateway_answer.h"

class QTcpSocket;
class QUdpSocket;

namespace kym {
class SettingsStore;
class WaitHub;
}  // namespace kym

namespace kym::gateway {

// Where the gateway conversation goes. Every address and port is a setting so that tests
// and the simulator stay on loopback.
struct GatewayEndpoints {
  QString broadcast = QStringLiteral("255.255.255.255");
  quint16 udp_port = 1460;
  quint16 local_port = 5001;
  quint16 tcp_port = 1461;
  quint16 upload_port = 1470;

  static GatewayEndpoints FromSettings(const SettingsStore& settings);
};

// How long the direct TCP connection ("Direct IP Search") may take to come up and carry
// the request before the operation fails.
inline constexpr int kDirectWaitMs = 5000;

// The gateway window's state without the widgets: its UDP socket and direct TCP
// connection, `GatewayState`, the board list and the working record. The desktop window
// and kymctl both drive it.
class GatewayController : public QObject {
  Q_OBJECT
 public:
  GatewayController(GatewayEndpoints endpoints, WaitHub& hub, QObject* parent = nullptr);
  ~GatewayController() override;

  const GatewayEndpoints& endpoints() const { return endpoints_; }
  // Binds the UDP socket to the local port; on failure returns the reason.
  QString Bind();

  // "Direct IP Search": requests go by TCP to this host instead of the broadcast.
  void SetDirect(bool on, const QString& host);
  bool direct() const { return direct_; }
  const QString& direct_host() const { return direct_host_; }

  int state() const { return state_; }
  void SetState(int state);

  const BoardList& boards() const { return boards_; }
  // Copies the board into the working record; false when that MAC is not listed.
  bool Select(const QString& mac);
  bool HasSelection() const { return has_selection_; }
  const BoardRecord& working() const { return working_; }

  // Search: empties the list, state 1, sends "FIND".
  void StartSearch();
  // Save Settings: packs the fields; a failed check returns its message and sends nothing.
  // Otherwise state 2 and "SETT" + record go out.
  QString StartSet(const BoardFields& fields);
  // Upgrade Firmware after the file was chosen: checks the board's address and the file,
  // sets state 4, sends "FIRS" + record (over the direct connection: waits until it is
  // written, at most kDirectWaitMs) and names the upload host. Returns an error text, or
  // empty when the progress window should now run the upload.
  // `local_ip` is the board's "Local IP" as shown; empty means the working record's.
  QCoro::Task<QString> StartUpload(QString path, QString local_ip = {});
  const QString& firmware_path() const { return firmware_path_; }
  const QString& upload_host() const { return upload_host_; }

  // Closes the direct connection (when the progress window returns).
  void CloseDirect();

  // One datagram or message as received; public for the fuzz target and tests.
  void TakeAnswer(QByteArrayView message);

 signals:
  void BoardAdded(const QString& mac);
  void BoardUpdated(const QString& mac);
  void StateChanged(int state);
  void BoardsCleared();

 private:
  void Send(const QByteArray& message);
  void ReadDatagrams();
  void ReadDirect();

  GatewayEndpoints endpoints_;
  WaitHub& hub_;
  QUdpSocket* udp_;
  QPointer<QTcpSocket> direct_socket_;
  AnswerStream direct_stream_;
  bool direct_ = false;
  QString direct_host_;
  int state_ = kIdle;
  BoardList boards_;
  BoardRecord working_;
  bool has_selection_ = false;
  QString firmware_path_;
  QString upload_host_;
  // Last: the operations of this object end here, while the rest still stands.
  OperationScope scope_{hub_};
};

}  // namespace kym::gateway
