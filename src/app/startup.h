#pragma once

#include <QString>

#include "core/settings_store.h"
#include "link/device_link.h"

namespace kym {

// What start-up reads from the settings for the boxes of the main window.
struct StartupValues {
  QString port_name;
  QString server_port;
  QString client_host;
  QString client_port;
  Transport transport = Transport::kSerial;
  int speed_option = 1;   // "19,200"
  int packet_format = 0;  // "PacketMode": index into the packet format list
  int model = 1;          // "Model": the monitor model chosen on the settings page
  QString rs232_baud;     // "RS232baud": kept, never applied; the port always starts at 19200
};

// Start-up of the main window, apart from the widgets: reads the stored settings into the
// link, selects the stored transport (closing the other endpoints; nothing is opened),
// sets 19200 bit/s and starts the chart file anew. Runs with the link's loading flag set.
StartupValues StartUp(DeviceLink& link, SettingsStore& settings);

// Closing the main window: every endpoint closed, the port and model choice saved.
void CloseDown(DeviceLink& link, SettingsStore& settings, int model);

// The chart file the voltage chart viewer reads, in the per-user data folder.
QString ChartFilePath();
bool WriteChartFile(const QString& path);

}  // namespace kym
