#include <QFileInfo>
#include <QSerialPortInfo>

#include "link/device_link.h"
#include "link/serial_lock.h"

// The serial port: opening and closing, the hang-up and the reopening when the port is
// back, the port search, and reading it.
namespace kym {

namespace {
bool AllDigits(const QString& text) {
  if (text.isEmpty()) return false;
  for (QChar c : text) {
    if (!c.isDigit()) return false;
  }
  return true;
}
}  // namespace

QString DeviceLink::SystemPortName(const QString& chosen) {
  const QString name = chosen.trimmed();
  if (!AllDigits(name)) return name;
#ifdef Q_OS_WIN
  return QStringLiteral("COM") + name;
#else
  return QStringLiteral("/dev/ttyS") + QString::number(name.toInt() - 1);
#endif
}

int DeviceLink::SpeedForOption(int index) {
  // The options read 9600, 19,200, 115,200, 57600 in index order.
  switch (index) {
    case 0:
      return 9600;
    case 1:
      return 19200;
    case 2:
      return 115200;
    case 3:
      return 57600;
    default:
      return 19200;
  }
}

QCoro::Task<> DeviceLink::SelectSpeedOption(int index) {
  const auto op = scope_.Enter();
  speed_ = SpeedForOption(index);
  if (!loading_) co_await OpenCOM();
}

QCoro::Task<bool> DeviceLink::OpenCOM() {
  const auto op = scope_.Enter();
  if (serial_.isOpen()) serial_.close();
  open_error_.clear();
  const QString system_name = SystemPortName(port_name_);
  serial_.setPortName(system_name);
  serial_.setBaudRate(speed_);
  serial_.setDataBits(QSerialPort::Data8);
  serial_.setParity(QSerialPort::NoParity);
  serial_.setStopBits(QSerialPort::OneStop);
  serial_.setFlowControl(QSerialPort::NoFlowControl);
  serial_.setReadBufferSize(0);
  bool opened = false;
  if (!port_name_.trimmed().isEmpty()) {
    // A lock left by a program that has ended must not keep the port shut, and one of a
    // program that runs means the port is taken: two programs reading one port would split
    // the monitor's answers between them.
    open_error_ = PortInUseText(port_name_.trimmed(), ClearStaleLocks(system_name));
    opened = open_error_.isEmpty() && serial_.open(QIODevice::ReadWrite);
    if (!opened && open_error_.isEmpty() && serial_.error() == QSerialPort::PermissionError) {
      // Locked meanwhile, or by a lock only the system could see: say by whom if we can.
      open_error_ = PortInUseText(port_name_.trimmed(), ClearStaleLocks(system_name));
    }
  }
  if (!opened) {
    view_.serial_status.SetText(port_name_.trimmed().isEmpty()
                                    ? QStringLiteral("No port chosen")
                                    : QStringLiteral("Error opening ") + serial_.portName() +
                                          QStringLiteral(": ") + serialErrorText());
    view_.serial_status.SetColours(BoxColour::kWhite, BoxColour::kRed);
    if (serial_.isOpen()) serial_.close();
    co_return false;
  }
  view_.serial_status.SetText(serial_.portName() + QStringLiteral(" open at ") +
                              QString::number(speed_) + QStringLiteral(" bit/s"));
  view_.serial_status.SetColours(BoxColour::kDefault, BoxColour::kDefault);
  // No handshake lines; a pseudo-terminal refuses them, which is harmless.
  serial_.setDataTerminalReady(false);
  serial_.setRequestToSend(false);
  // Qt 6.4 can hand over input that was waiting before the open.
  serial_.clear();
  serial_lost_ = false;
  ClearLost();
  reconnect_timer_.stop();
  view_.port_box.SetText(port_name_);
  view_.port_box.SetColours(BoxColour::kBlack, BoxColour::kGreen);
  emit SerialOpenChanged(true);
  CheckConnection();
  co_await Dly(500);
  if (!serial_.isOpen()) co_return false;
  SetCaption(BaseCaption() + QStringLiteral("COM Port # ") + port_name_ +
             QStringLiteral(" is now open."));
  co_return true;
}

QCoro::Task<bool> DeviceLink::OpenPort() {
  const auto op = scope_.Enter();
  const QString name = port_name_.trimmed();
  const bool bad_number = AllDigits(name) && (name.toInt() < 1 || name.toInt() > 64);
  if (name.isEmpty() || bad_number) {
    co_await prompter_.Message(
        QStringLiteral("No COM port selected. Try \"Find COM Port\" utility"));
    co_return false;
  }
  const bool opened = co_await OpenCOM();
  if (!opened) {
    co_await prompter_.Message(QStringLiteral("Error opening COM port"));
    co_return false;
  }
  view_.port_box.SetColours(BoxColour::kBlack, BoxColour::kGreen);
  port_closed_notice_shown_ = false;
  co_return true;
}

void DeviceLink::ClosePort() {
  if (!serial_.isOpen()) return;
  if (serial_lost_) {
    unwritten_bytes_ += serial_.bytesToWrite();
  } else {
    FlushBeforeClose(serial_, serial_.handle(), false);
  }
  serial_.close();
  emit SerialOpenChanged(false);
  CheckConnection();
}

void DeviceLink::ClosePortByUser() {
  // The person closed it: don't bring it back by ourselves.
  serial_lost_ = false;
  if (transport_ == Transport::kSerial) ClearLost();
  reconnect_timer_.stop();
  if (!serial_.isOpen()) return;
  view_.port_box.SetColours(BoxColour::kWhite, BoxColour::kRed);
  view_.port_box.SetText(port_name_);
  ClosePort();
  view_.serial_status.SetText(QStringLiteral("Closed"));
  view_.serial_status.SetColours(BoxColour::kDefault, BoxColour::kDefault);
  SetCaption(BaseCaption() + QStringLiteral("COM Port is Closed."));
}

void DeviceLink::OnSerialError(QSerialPort::SerialPortError error) {
  if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError) return;
  if (!serial_.isOpen()) return;
  // The other end went away (adapter pulled, pseudo-terminal closed). Qt keeps reporting
  // read errors for as long as the port stays open, so close it on the first one and
  // come back by ourselves when the port does.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!serial_.isOpen()) return;
        lost_port_system_name_ = serial_.portName();
        view_.serial_status.SetText(QStringLiteral("Lost ") + serial_.portName() +
                                    QStringLiteral(": ") + serial_.errorString() +
                                    QStringLiteral("; reopened when it is back"));
        view_.serial_status.SetColours(BoxColour::kWhite, BoxColour::kRed);
        view_.port_box.SetColours(BoxColour::kWhite, BoxColour::kRed);
        view_.port_box.SetText(port_name_);
        // Gone with the unit: nothing more can leave, so don't wait for it.
        serial_lost_ = true;
        if (transport_ == Transport::kSerial) {
          MarkLost(SystemPortName(port_name_) + QStringLiteral(" hung up (") +
                   serial_.errorString() + u')');
        }
        ClosePort();
        SetCaption(BaseCaption() + QStringLiteral("COM Port is Closed."));
        reconnect_timer_.start();
        hub_.Notify();
      },
      Qt::QueuedConnection);
}

void DeviceLink::OnReconnectTick() {
  if (!serial_lost_ || serial_.isOpen() || transport_ != Transport::kSerial) {
    if (!serial_lost_) reconnect_timer_.stop();
    return;
  }
  const QString system_name = SystemPortName(port_name_);
  const bool is_path = system_name.contains(QLatin1Char('/'));
  if (is_path && !QFileInfo::exists(system_name)) return;
  ReopenLostPort();
}

QCoro::Task<> DeviceLink::ReopenLostPort() {
  const auto op = scope_.Enter();
  reconnect_timer_.stop();
  const bool opened = co_await OpenCOM();
  if (!opened && serial_lost_) reconnect_timer_.start();
}

QCoro::Task<QStringList> DeviceLink::FindPort() {
  const auto op = scope_.Enter();
  found_ports_.clear();
  // The search always starts from a closed port and leaves it closed.
  ClosePortByUser();
  const auto ports = QSerialPortInfo::availablePorts();
  for (const QSerialPortInfo& info : ports) {
    co_await hub_.Yield();
    const bool usable = co_await TestPort(info.portName());
    if (usable && found_ports_.size() < kMaxFoundPorts) {
      found_ports_.append(info.portName());
      co_await hub_.Yield();
    }
  }
  co_return found_ports_;
}

QCoro::Task<bool> DeviceLink::TestPort(const QString& name) {
  const auto op = scope_.Enter();
  QSerialPort probe;
  const QString system_name = SystemPortName(name);
  probe.setPortName(system_name);
  co_await hub_.Yield();
  // A port another program holds is not tried: the trial would take its lock away.
  const bool taken = !PortInUseText(name, ClearStaleLocks(system_name)).isEmpty();
  const bool opened = !taken && probe.open(QIODevice::ReadWrite);
  co_await hub_.Yield();
  if (opened) probe.close();
  co_await hub_.Yield();
  co_return opened;
}

QCoro::Task<> DeviceLink::SelectFoundPort(const QString& name) {
  const auto op = scope_.Enter();
  port_name_ = name;
  settings_.Set(u"ComPort", name);
  view_.port_box.SetText(name);
  co_await prompter_.Message(QStringLiteral("Set to COM ") + name);
}

void DeviceLink::OnSerialReadyRead() {
  const QByteArray chunk = serial_.readAll();
  if (chunk.isEmpty()) return;
  HandleSerialChunk(chunk);
  gathering_.AfterRead(chunk.size());
}

bool DeviceLink::ReadHoldAllowed() const {
  // Only a plain stream with nobody waiting for an answer: an exchange gets every byte the
  // moment it arrives.
  return serial_.isOpen() && !reply_capture_ && !command_byte_exchange_ && awaiting_ack_ == 0 &&
         !exchange_busy_ && !logger_running_ && !hub_.WatchesReceived();
}

}  // namespace kym
