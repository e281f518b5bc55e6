#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "sim/pty_port.h"

namespace sim {

// One piece of what the tool wrote, as it arrived.
struct ReceivedChunk {
  qint64 elapsed_ms;  // since the Monitor was created (Monitor::ElapsedMs)
  QDateTime at;
  QByteArray bytes;
};

// The monitor's end of the one link to the tool: a pseudo-terminal, a TCP server the tool
// connects to, or a TCP client that connects to the tool's server (as a monitor's network
// module does). It records every byte received with its arrival time, answers scripted
// triggers, and plays the link faults a real unit shows: hanging up, coming back, going
// silent, answering late, and bytes trickling in pieces.
//
// The simulated device itself (KymDevice) sits on top and answers through Answer()/Emit(),
// so the faults apply to it too. A test that drives the bytes by hand uses Send().
class Monitor : public QObject {
  Q_OBJECT
 public:
  enum class Mode { kNone, kPty, kTcpServer, kTcpClient };
  static constexpr int kReconnectIntervalMs = 300;
  // Scripted triggers are short; older unmatched bytes are let go so a long run stays small.
  static constexpr qsizetype kMaxScriptBuffer = 64 * 1024;
  // What was exchanged is kept for tests to look at, within these bounds, so a run of
  // hours at any rate stays small: past them the oldest half goes.
  static constexpr qsizetype kMaxKeptSent = 4 * 1024 * 1024;
  static constexpr qsizetype kMaxKeptChunks = 16 * 1024;

  explicit Monitor(QObject* parent = nullptr);
  ~Monitor() override;

  // --- transports ---------------------------------------------------------------------
  // Creates a pty and returns its slave path (empty on failure, see LastError). With
  // `link_path` a symlink there always points at the current slave, so a person or a test
  // can open one stable name across HangUp()/ComeBack().
  QString ServePty(const QString& link_path = {});
  QString PtyPath() const { return pty_.SlavePath(); }
  // The tool's line speed on the pty; 0 over TCP.
  int LineSpeed() const { return mode_ == Mode::kPty ? pty_.LineSpeed() : 0; }
  QString LinkPath() const { return link_path_; }

  // Listens on 127.0.0.1; port 0 picks a free one (see TcpPort). One peer at a time: a
  // new connection replaces the previous one, as the monitor's module does.
  bool ListenTcp(quint16 port = 0);
  quint16 TcpPort() const { return tcp_port_; }

  // Connects to the tool's TCP server. Only loopback hosts unless SetAllowRemote(true).
  // With `reconnect` the connection is retried while it is down (until HangUp()).
  bool ConnectTcp(const QString& host, quint16 port, bool reconnect = false);
  void SetAllowRemote(bool allow) { allow_remote_ = allow; }

  Mode mode() const { return mode_; }
  bool IsConnected() const;
  QString LastError() const { return last_error_; }

  // Drops the link: closes the pty master, drops the TCP peer and stops listening, or
  // disconnects the client and stops retrying.
  void HangUp();
  // Brings the link back: a new pty (symlink repointed), listening again on the same port,
  // or connecting again. Returns false when that fails.
  bool ComeBack();
  // Ends every transport for good.
  void Close();

  // --- sending ------------------------------------------------------------------------
  // Explicit sends (by a test or a driver): always go out, whatever SetSilent says.
  void Send(const QByteArray& bytes);
  void SendPieces(const QList<QByteArray>& pieces, int gap_ms);
  void SendInPieces(const QByteArray& bytes, int piece_size, int gap_ms);

  // The device's answers: nothing goes out while silent; SetDelay adds to `delay_ms`.
  void Answer(const QByteArray& bytes, int delay_ms = 0);
  // Unsolicited output (real-time packets): suppressed while silent, never delayed. The
  // pieces go out back to back with `gap_ms` between them; nothing else is interleaved.
  void Emit(const QList<QByteArray>& pieces, int gap_ms = 0);

  // Going silent also drops every answer and piece still waiting to go out.
  void SetSilent(bool silent);
  bool IsSilent() const { return silent_; }
  void SetDelay(int ms) { delay_ms_ = ms; }

  // --- scripted replies ---------------------------------------------------------------
  // When the bytes received since the last match contain `trigger`, answer after
  // `delay_ms` (plus SetDelay). Everything up to the end of the match is then consumed.
  void AddReply(const QByteArray& trigger, const QByteArray& answer, int delay_ms = 0);
  void ClearReplies();

  // --- what was exchanged -------------------------------------------------------------
  // The most recent chunks received and bytes sent (see kMaxKeptChunks, kMaxKeptSent).
  const QList<ReceivedChunk>& Received() const { return received_; }
  QByteArray ReceivedBytes() const;
  void ClearReceived() { received_.clear(); }
  QByteArray SentBytes() const { return sent_; }
  void ClearSent() { sent_.clear(); }
  // Bytes handed to the link but not yet taken by it (pty only; 0 otherwise).
  qsizetype PendingBytes() const { return mode_ == Mode::kPty ? pty_.PendingBytes() : 0; }
  qint64 ElapsedMs() const { return clock_.elapsed(); }

 signals:
  void BytesReceived(const QByteArray& bytes);
  void BytesSent(const QByteArray& bytes);
  void PeerConnected();
  void PeerDisconnected();

 private:
  struct ScriptedReply {
    QByteArray trigger;
    QByteArray answer;
    int delay_ms;
  };
  struct OutPiece {
    QByteArray bytes;
    int wait_before_ms;
    quint64 epoch;
  };

  void DropPending();
  void OnReceived(const QByteArray& bytes);
  void RunScript();
  void Enqueue(const QList<QByteArray>& pieces, int gap_ms);
  void Drain();
  void Write(const QByteArray& bytes);
  void AdoptSocket(QTcpSocket* socket);
  void DropSocket();
  void OnServerConnection();
  void StartClient();
  void ScheduleReconnect();
  bool RepointLink();
  bool IsAllowedHost(const QString& host) const;

  Mode mode_ = Mode::kNone;
  PtyPort pty_;
  QString link_path_;
  QTcpServer server_;
  quint16 tcp_port_ = 0;
  QPointer<QTcpSocket> socket_;
  QString client_host_;
  bool reconnect_ = false;
  bool hung_up_ = false;
  bool allow_remote_ = false;
  QTimer reconnect_timer_;
  QString last_error_;

  bool silent_ = false;
  int delay_ms_ = 0;
  // Bumped on every hang-up and silence so that answers scheduled for the old link are dropped.
  quint64 epoch_ = 0;
  QList<OutPiece> out_;
  bool front_waited_ = false;
  QTimer out_timer_;

  QList<ScriptedReply> replies_;
  QByteArray script_buffer_;

  QElapsedTimer clock_;
  QList<ReceivedChunk> received_;
  QByteArray sent_;
};

}  // namespace sim
