/*
 * Drives a second QSerialPort at 19200 baud, 8 data bits, no parity, one stop bit and no flow
 * control, using the port name stored in settings under ControlComPort. OpenPort first closes the
 * main link's port and any open control port. It then refuses an empty choice, or a number outside
 * 1 to 64, with a message.
 */
#include "modules/control_port.h"

namespace kym {

ControlPort::ControlPort(DeviceLink& link, SettingsStore& settings, Prompter& prompter,
                         QObject* parent)
    : QObject(parent), link_(link), settings_(settings), prompter_(prompter) {}

QString ControlPort::Select(const QString& port) {
  settings_.Set(u"ControlComPort", port);
  return QStringLiteral("Set to COM ") + port;
}

QString ControlPort::Chosen() const { return settings_.Get(u"ControlComPort"); }

QCoro::Task<bool> ControlPort::OpenPort() {
  const auto op = scope_.Enter();
  link_.ClosePort();
  const QString chosen = Chosen().trimmed();
  bool numeric = false;
  const int number = chosen.toInt(&numeric);
  // A name that is not a number passes this check unchanged; "0" or "65" is refused.
  if (chosen.isEmpty() || (numeric && (number < 1 || number > 64))) {
    co_await prompter_.Message(
        QStringLiteral("No COM port selected. Try \"Find COM Port\" utility"));
    co_return false;
  }
  ClosePort();
  port_.setPortName(DeviceLink::SystemPortName(chosen));
  port_.setBaudRate(19200);
  port_.setDataBits(QSerialPort::Data8);
  port_.setParity(QSerialPort::NoParity);
  port_.setStopBits(QSerialPort::OneStop);
  port_.setFlowControl(QSerialPort::NoFlowControl);
  if (!port_.open(QIODevice::ReadWrite)) {
    co_await prompter_.Message(QStringLiteral("Cannot open ") + chosen + QStringLiteral(": ") +
                               port_.errorString());
    co_return false;
  }
  co_return true;
}

void ControlPort::ClosePort() {
  if (!port_.isOpen()) return;
  // Pending output gets up to the link's drain time-out before the port closes.
  port_.waitForBytesWritten(DeviceLink::kDrainTimeoutMs);
  port_.close();
}

}  // namespace kym
