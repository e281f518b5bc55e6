#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <functional>

#include "core/text_model.h"
#include "core/waits.h"

namespace kym::calibration {

// The relay jig on the Command Center's control port, 9600 8N1. A pattern goes out as one
// byte and the jig echoes that byte once its relays have switched; a jig that is off or
// unplugged must not let a run calibrate against the wrong load, so no echo is a failure.
class RelayJig : public QObject {
  Q_OBJECT
 public:
  static constexpr int kBaud = 9600;
  static constexpr int kEchoTimeoutMs = 1000;
  static constexpr qsizetype kBufferCap = 4096;

  RelayJig(QSerialPort& port, WaitHub& hub, QObject* parent = nullptr);

  // Opens `name` (a device path or port name) at 9600 8N1; the error text on failure.
  QString OpenControlCOM(const QString& name);
  void CloseControlCOM();
  bool IsOpen() const { return port_.isOpen(); }

  // Sets the relays: true once the jig has echoed the pattern. Gives up early (false) as
  // soon as `stop` says so or the jig's line goes away.
  QCoro::Task<bool> RelayCommand(quint8 pattern, std::function<bool()> stop = {});
  // Forgets the relay state the tool last set; the jig is not written to.
  int ClearRelayControls();
  quint8 pattern() const { return pattern_; }

  // Everything the jig sent, as text, and the bytes themselves.
  TextModel& controlLog() { return control_log_; }
  const QByteArray& controlBuffer() const { return control_buffer_; }

 signals:
  void PatternChanged(quint8 pattern);
  void OpenChanged(bool open);

 private:
  void OnReadyRead();
  void OnError(QSerialPort::SerialPortError error);

  QSerialPort& port_;
  WaitHub& hub_;
  QByteArray control_buffer_;
  TextModel control_log_;
  quint8 pattern_ = 0;
  // Last: the operations of this object end here, while the rest still stands.
  OperationScope scope_{hub_};
};

}  // namespace kym::calibration
