/*
 * Turns a hexadecimal memory dump, given as text, into a readable report of the monitor's flag
 * bytes. ViewFlags parses the text into a byte image that starts at kDumpFirstAddress, takes the
 * kFlagBytes bytes from kFirstFlagAddress on, and writes each byte's value followed by one line
 * per bit, named from the two tables. On failure it returns no text and a message instead.
 */
#include "logger/flags_viewer.h"

#include <QList>
#include <cctype>

#include "protocol/hex_byte.h"

namespace kym::logger {
namespace {

// One name per flag byte, in the order the bytes lie in the dump, matching the rows of kBits.
constexpr const char* kNames[kFlagBytes] = {"Flags02", "Flags01", "Flags00", "Flags0",
                                            "Flags1",  "Flags2",  "Flags3",  "Flags4",
                                            "Flags5",  "Flags6",  "Flags7"};

// Eight per flag byte, bit 0 first.
constexpr const char* kBits[kFlagBytes][8] = {
    {"Logger memory wrapped", "Logger write in progress", "Logger pointer reloaded",
     "Logger memory reset requested", "Second memory chip present", "Third memory chip present",
     "Fourth memory chip present", "Logger memory test failed"},
    {"Storage interval changed", "Power interrupted since last record", "Record pending",
     "Record time reached", "Interval timer running", "Interval timer reloaded",
     "Clock set since last record", "Clock not set"},
    {"Download requested", "Download running", "Download waiting for acknowledge",
     "Download block repeated", "Download header sent", "Download ended", "Memory size requested",
     "Download aborted"},
    {"Serial receive byte waiting", "Serial receive overrun", "Serial transmit busy",
     "Command byte seen", "Command group taken", "Command code taken", "Command argument pending",
     "Command acknowledged"},
    {"Real-time output on", "Real-time packet due", "Real-time packet sending",
     "Packet acknowledge awaited", "Packet acknowledge missed", "Extended packet format",
     "Polarity toggled", "Posting mode on"},
    {"Channel 1 energy counting", "Channel 2 energy counting", "Channel 1 reversed",
     "Channel 2 reversed", "Channel 1 over range", "Channel 2 over range",
     "Channel 1 below threshold", "Channel 2 below threshold"},
    {"AUX1 pulse seen", "AUX2 pulse seen", "AUX3 pulse seen", "AUX4 pulse seen", "AUX5 pulse seen",
     "AUX input debounce running", "AUX counters saved", "AUX counters restored"},
    {"Metering engine ready", "Metering engine reset", "Metering calibration loaded",
     "Metering calibration changed", "Line frequency 50 Hz", "Line voltage present",
     "Line voltage low", "Line voltage high"},
    {"Settings loaded from EEPROM", "Settings changed", "Settings write pending",
     "EEPROM write in progress", "EEPROM write failed", "Default settings in use", "CT type set",
     "PT values set"},
    {"Alarm output on", "Alarm muted", "Mute timer running", "Threshold alarm armed",
     "Threshold exceeded", "Demand interval ended", "Demand reset requested",
     "Display refresh due"},
    {"Watchdog reset occurred", "Brown-out reset occurred", "Power-up reset occurred",
     "Bootloader requested", "Firmware checksum good", "Test mode on", "Factory mode on", "Spare"},
};

}  // namespace

FlagsView ViewFlags(const QByteArray& dump) {
  QList<quint8> image;
  QByteArray digits;
  // Digits pair up into bytes, e.g. "1F 0a" gives 31 and 10, and "1F0A" also gives two bytes; a
  // separator may only come between pairs, so "1 F" is refused.
  for (char c : dump) {
    if (std::isxdigit(uchar(c))) {
      digits += c;
      if (digits.size() == 2) {
        image.append(quint8(protocol::HexByteValue(digits)));
        digits.clear();
      }
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') {
      if (!digits.isEmpty())
        return {{}, QStringLiteral("The dump holds a single hexadecimal digit.")};
    } else {
      return {{}, QStringLiteral("The dump holds something other than hexadecimal pairs.")};
    }
  }
  // A dump whose last digit has no partner is refused the same way.
  if (!digits.isEmpty()) return {{}, QStringLiteral("The dump holds a single hexadecimal digit.")};
  // last is the address of the final flag byte; because the image begins at kDumpFirstAddress, it
  // must hold more than last - kDumpFirstAddress bytes to reach it.
  const int last = kFirstFlagAddress + kFlagBytes - 1;
  if (image.size() <= last - kDumpFirstAddress) {
    return {{}, QStringLiteral("The dump ends before address %1.").arg(last)};
  }
  QString text;
  for (int f = 0; f < kFlagBytes; ++f) {
    // A flag byte's place in the image is its address less the dump's first address.
    const quint8 value = image[kFirstFlagAddress - kDumpFirstAddress + f];
    text += QLatin1String(kNames[f]) + QStringLiteral("  ") + QString::number(value) +
            QStringLiteral("\r\n");
    for (int bit = 0; bit < 8; ++bit) {
      // Each bit is shown as 0 or 1, bit 0 first; e.g. a value of 5 shows bits 0 and 2 set.
      text += QStringLiteral("Bit %1\t  %2   \t").arg(bit).arg((value >> bit) & 1) +
              QLatin1String(kBits[f][bit]) + QStringLiteral("\r\n");
    }
  }
  return {text, {}};
}

}  // namespace kym::logger
