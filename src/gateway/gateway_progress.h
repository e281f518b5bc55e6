#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QTcpSocket;

namespace kym::gateway {

class GatewayController;

// The progress window's workings (its label, bar, "OK" and three timers) and the firmware
// upload it runs; the desktop shows it, kymctl waits for `Ended`.
class GatewayProgress : public QObject {
  Q_OBJECT
 public:
  static constexpr int kFinishMs = 3000;
  // The upload connection must come up within this time.
  static constexpr int kConnectMs = 5000;
  // An upload whose bytes the board stops taking for this long has failed.
  static constexpr int kStallMs = 10000;

  explicit GatewayProgress(GatewayController& controller, QObject* parent = nullptr);
  ~GatewayProgress() override;

  // ShowMsg: starts the display for the controller's current state.
  void ShowMsg();
  // "OK": state 0; the window closes.
  void Ok();

  const QString& label() const { return label_; }
  qint64 bar_value() const { return bar_value_; }
  qint64 bar_maximum() const { return bar_maximum_; }
  bool bar_visible() const { return bar_visible_; }
  bool ok_visible() const { return ok_visible_; }
  bool running() const { return !ok_visible_; }
  // The upload's pieces of file data handed to the socket (tests).
  int pieces_sent() const { return pieces_sent_; }
  // Why the last upload failed, in a sentence; empty after a success.
  const QString& failure_reason() const { return failure_reason_; }
  void SetStallLimitMs(int ms) { stall_ms_ = ms; }

 signals:
  void Changed();
  // The operation ended with this result text; "OK" is shown.
  void Ended(const QString& text);
  void Closed();

 private:
  void CloseWindow(int state);
  void ProgressTick();
  void StartUploadConnection();
  void SendFile();
  void Pump();
  // Bytes of the stream the board has acknowledged, and what the upload does about it.
  qint64 StreamTaken() const;
  void CheckTaken();
  void UploadFailed(const QString& reason = {});
  void UploadFinished();
  // Gracefully after a complete upload, at once after a failure.
  void DropSocket(bool graceful = false);
  void CloseQueueDescriptor();

  GatewayController& controller_;
  QTimer end_timer_;
  QTimer progress_timer_;
  QTimer finish_timer_;
  QTimer connect_timer_;
  QTimer taken_timer_;
  QString label_;
  qint64 bar_value_ = 0;
  qint64 bar_maximum_ = 10;
  bool bar_visible_ = false;
  bool ok_visible_ = true;
  bool upload_running_ = false;
  bool counting_bytes_ = false;
  QPointer<QTcpSocket> socket_;
  // The upload connection's own descriptor, kept to read its send queue (-1: none).
  int queue_fd_ = -1;
  QFile file_;
  qint64 remaining_ = 0;
  qint64 stream_size_ = 0;
  qint64 last_taken_ = 0;
  QElapsedTimer since_taken_;
  int stall_ms_ = kStallMs;
  int pieces_sent_ = 0;
  QString failure_reason_;
};

}  // namespace kym::gateway
