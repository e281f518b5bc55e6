/*
 * Talks to the relay jig over its own serial port: one byte written is a relay pattern, and the
 * jig confirms it by echoing that byte. Incoming bytes collect in a capped buffer and a text log,
 * and each arrival notifies the wait hub so a pending RelayCommand can wake and look for the echo.
 * A read or resource error closes the port from the event loop; opening, closing and each
 * confirmed pattern are signalled.
 */
#include "calibration/relay_jig.h"

#include "link/device_link.h"

namespace kym::calibration {

RelayJig::RelayJig(QSerialPort& port, WaitHub& hub, QObject* parent)
    : QObject(parent), port_(port), hub_(hub) {
  connect(&port_, &QSerialPort::readyRead, this, &RelayJig::OnReadyRead);
  connect(&port_, &QSerialPort::errorOccurred, this, &RelayJig::OnError);
}

void RelayJig::OnError(QSerialPort::SerialPortError error) {
  // Only these two errors are taken as the line being gone; the rest are ignored.
  if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError) return;
  // The jig's line went away (cable pulled): nothing more can reach it, and Qt would go on
  // reporting the error for as long as the port stays open. Closed from the event loop.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // The port may already be closed by CloseControlCOM or an earlier queued call.
        if (!port_.isOpen()) return;
        port_.close();
        emit OpenChanged(false);
        // Wakes pending waits so a RelayCommand sees the closed port at once.
        hub_.Notify();
      },
      Qt::QueuedConnection);
}

QString RelayJig::OpenControlCOM(const QString& name) {
  CloseControlCOM();
  if (name.trimmed().isEmpty()) return QStringLiteral("No control port chosen");
  port_.setPortName(DeviceLink::SystemPortName(name.trimmed()));
  port_.setBaudRate(kBaud);
  port_.setDataBits(QSerialPort::Data8);
  port_.setParity(QSerialPort::NoParity);
  port_.setStopBits(QSerialPort::OneStop);
  port_.setFlowControl(QSerialPort::NoFlowControl);
  if (!port_.open(QIODevice::ReadWrite)) {
    return QStringLiteral("Cannot open ") + name + QStringLiteral(": ") + port_.errorString();
  }
  // Bytes from an earlier session cannot be taken for an echo.
  control_buffer_.clear();
  emit OpenChanged(true);
  return {};
}

void RelayJig::CloseControlCOM() {
  if (!port_.isOpen()) return;
  // What was written reaches the jig before the port goes.
  port_.waitForBytesWritten(DeviceLink::kDrainTimeoutMs);
  port_.close();
  emit OpenChanged(false);
}

QCoro::Task<bool> RelayJig::RelayCommand(quint8 pattern, std::function<bool()> stop) {
  const auto op = scope_.Enter();
  if (!port_.isOpen()) co_return false;
  // Cleared before the write, so only an echo of this byte is found.
  control_buffer_.clear();
  const char byte = static_cast<char>(pattern);
  if (port_.write(&byte, 1) != 1) co_return false;
  const QDateTime deadline = hub_.clock().Now().addMSecs(kEchoTimeoutMs);
  // `stop` is taken by reference to the parameter, which lives until this coroutine returns after
  // the await.
  const std::function<bool()> over = [this, byte, &stop] {
    if (control_buffer_.contains(byte)) return true;
    if (!port_.isOpen()) return true;
    return stop && stop();
  };
  co_await hub_.Until(over, deadline);
  // Deadline, closed port or stop without the echo: false, and pattern_ keeps its old value.
  if (!control_buffer_.contains(byte)) co_return false;
  pattern_ = pattern;
  emit PatternChanged(pattern);
  co_return true;
}

int RelayJig::ClearRelayControls() {
  pattern_ = 0;
  emit PatternChanged(0);
  // Only the tracked pattern is reset; nothing is written to the jig.
  return 0;
}

void RelayJig::OnReadyRead() {
  const QByteArray chunk = port_.readAll();
  if (chunk.isEmpty()) return;
  control_buffer_ += chunk;
  // Past kBufferCap, the oldest kBufferCap / 2 bytes are dropped.
  if (control_buffer_.size() > kBufferCap) control_buffer_.remove(0, kBufferCap / 2);
  control_log_.Append(QString::fromLatin1(chunk));
  hub_.NotifyReceived();
}

}  // namespace kym::calibration
