#pragma once

#include <QPrinter>
#include <QString>
#include <QStringList>
#include <optional>

#include "protocol/settings_record.h"

namespace kym::production {

// The six wirings a current channel of an LMD-7720 can leave the factory with; the last
// is the special configuration, whose caption the operator types.
QStringList WiringCaptions();
constexpr int kSpecialWiring = 5;
constexpr char kSpecialEntryPrefill[] = "Special Configuration:    ";

// What the report says about the unit, as last read from it: settings read-back for the
// CT and PT values, memory cells for the serial number, the command byte in use, the
// firmware version. Whatever was not read yet is reported as "(not read)".
struct ReportValues {
  std::optional<quint8> serial_prefix;
  std::optional<quint16> serial_value;
  std::optional<quint8> ct1_type;
  std::optional<quint8> ct1_range;
  std::optional<quint8> ct2_type;
  std::optional<quint8> ct2_range;
  std::optional<quint8> pt_type;
  std::optional<quint8> pt_range;
  std::optional<quint8> command_byte;
  std::optional<int> firmware_thousandths;
};

constexpr char kNotRead[] = "(not read)";
constexpr char kZigbeeMissing[] = "Enter Zigbee option";

// The CT and PT values of channels 1 and 2 from a settings read-back.
void TakeSettings(ReportValues& values, const protocol::SettingsRecord& record);
// A version reply ("1.02", "2.350") in thousandths; nothing when it is not a number.
std::optional<int> VersionThousandths(const QString& version);

// "FC".."FF" for 252..255; empty for any other byte.
QString ReportCommandByteText(quint8 byte);
// Thousandths as "##.000": 1020 -> "1.020", 500 -> ".500".
QString FirmwareVersionText(int thousandths);

// The report box's text, lines ending with CR LF.
QString BuildDeviceReport(const ReportValues& values, const QString& ch1_wiring,
                          const QString& ch2_wiring, bool zigbee);
// The same before the XBee option was chosen: that line says so.
QString BuildDeviceReport(const ReportValues& values, const QString& ch1_wiring,
                          const QString& ch2_wiring, std::optional<bool> zigbee);
constexpr char kZigbeeNotChosen[] = "(not chosen)";

// Prints the report in portrait on `printer` (a queue or a PDF file). False when the
// printer could not start a page.
bool PrintDeviceReport(QPrinter& printer, const QString& report);

}  // namespace kym::production
