#pragma once

#include <QObject>
#include <QSerialPort>
#include <QString>

#include "core/prompter.h"
#include "core/settings_store.h"
#include "link/device_link.h"

namespace kym {

// The Command Center's second serial port (the "Control Port" frame), kept for jigs that
// sit beside the monitor. The chosen port is remembered under "ControlComPort".
class ControlPort : public QObject {
  Q_OBJECT
 public:
  ControlPort(DeviceLink& link, SettingsStore& settings, Prompter& prompter,
              QObject* parent = nullptr);

  // "Find Port": the ports the device link's search finds.
  QCoro::Task<QStringList> FindPort() { return link_.FindPort(); }
  // A click in the list: remember it; the caption to show.
  QString Select(const QString& port);
  QString Chosen() const;
  // "Open Port": closes the main window's port, then opens the chosen one.
  QCoro::Task<bool> OpenPort();
  void ClosePort();
  bool IsOpen() const { return port_.isOpen(); }
  QSerialPort& port() { return port_; }

 private:
  DeviceLink& link_;
  SettingsStore& settings_;
  Prompter& prompter_;
  QSerialPort port_;
  // Last: the operations of this object end here, while the rest still stands.
  OperationScope scope_{link_.hub()};
};

}  // namespace kym
