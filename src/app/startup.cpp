/*
 * Reads the stored settings into StartupValues, replacing out-of-range choices with defaults, and
 * pushes them into the DeviceLink. It then rewrites the chart file. All of this happens between
 * SetLoading(true) and SetLoading(false). CloseDown shuts the link and saves the port name and
 * model.
 */
#include "app/startup.h"

#include <QFile>

namespace kym {

QString ChartFilePath() { return SettingsStore::DataFolder() + QStringLiteral("/Test.xml"); }

bool WriteChartFile(const QString& path) {
  // Any old file is removed before the single header record is written again.
  QFile::remove(path);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // One quoted text record: the opening line of the chart element.
  const QByteArray record =
      "\"<chart caption='Voltage chart' xAxisName='Time' yAxisName='Volts' "
      "numberPrefix=''>\"\r\n";
  // Success requires the whole record to have been written.
  return file.write(record) == record.size();
}

StartupValues StartUp(DeviceLink& link, SettingsStore& settings) {
  link.SetLoading(true);
  StartupValues values;
  values.port_name = settings.Get(u"ComPort");
  values.server_port = settings.Get(u"TCPport");
  values.client_host = settings.Get(u"ClientRemoteHost");
  values.client_port = settings.Get(u"ClientRemotePort");
  const int method = settings.GetInt(u"ComMethod");
  // Only 0, 1 and 2 map to a Transport. Any other stored number falls back to serial.
  values.transport =
      (method >= 0 && method <= 2) ? static_cast<Transport>(method) : Transport::kSerial;
  // A stored value that is no list index falls back to the default choice.
  const int packet_mode = settings.GetInt(u"PacketMode");
  values.packet_format = (packet_mode >= 0 && packet_mode <= 14) ? packet_mode : 0;
  const int model = settings.GetInt(u"Model");
  // Only model 0 or 1 is taken, and anything else becomes 1.
  values.model = (model == 0 || model == 1) ? model : 1;
  values.rs232_baud = settings.Get(u"RS232baud");

  link.SetPortName(values.port_name);
  link.SetServerPort(values.server_port);
  link.SetServerAddress(settings.Get(u"TCPlistenHost"));
  link.SetClientAddress(values.client_host, values.client_port);
  link.SelectTransport(values.transport, false);
  // speed_option is not read from the settings, so the link always gets the speed for option 1.
  link.SetSpeed(DeviceLink::SpeedForOption(values.speed_option));

  // The result is not checked, so start-up goes on even when the chart file cannot be written.
  WriteChartFile(ChartFilePath());
  link.SetLoading(false);
  return values;
}

void CloseDown(DeviceLink& link, SettingsStore& settings, int model) {
  link.ShutDown();
  // The port name saved is whatever the link holds now, not the value read at start-up.
  settings.Set(u"ComPort", link.portName());
  settings.Set(u"Model", model);
}

}  // namespace kym
