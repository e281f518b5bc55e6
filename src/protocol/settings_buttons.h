#pragma once

#include <QStringView>
#include <QtGlobal>
#include <span>
#include <string_view>

namespace kym::protocol {

// The value boxes of the settings page.
enum class Box : quint8 {
  kCtType,
  kCtRange,
  kPtType,
  kPtRange,
  kPacketInterval,
  kUrlText,
  kKeyNumber,
  kWifiResetTimer,
  kWifiMissingCount,
  kCom2ResetTimer,
  kCom2MissingCount,
  kPulseCounter,
  kWattSecChannel,
  kSensor,
  kChunkSize,
  kFreeLine1,
  kFreeLine2,
  kDateTime,
  // LMD-7720
  kLmdCtType,
  kLmdCtRange,
  kLmdInterval,
  kThreshold,
  kMuteTime,
  kSerialNumber,
  kNone,
};
constexpr int kBoxCount = static_cast<int>(Box::kNone);

struct BoxRow {
  Box box;
  std::string_view label;
  std::string_view initial;
};
std::span<const BoxRow> Boxes();
const BoxRow& BoxInfo(Box box);

// What a button does besides writing its catalogue command.
enum class Action : quint8 {
  kCommand,       // the command, with the value its rule builds
  kReadWrite,     // WRITE: `command`; READ: `read_command`; READ is selected afterwards
  kKey,           // "Key#:"
  kReadSettings,  // the whole configuration, decoded into the settings text window
  kSetTime,
  kReadChunk,
  kPreset,    // the web-service preset
  kFreeLine,  // the text of the free command line, unchanged
  kLmdCt,
  kLmdPt,
  kLmdOption,
  kLmdInterval,
  kLmdThreshold,
  kLmdPosting,
  kLmdMute,
  kLmdReceive,
  kLmdToggle,
  kLmdSendPacket,
};

// How a button turns its box or choice into the command's value.
enum class Value : quint8 {
  kNone,
  kChannel,         // the channel list, for the "C" commands
  kCtTypeAsTyped,   // the box text as typed (1..255)
  kCtRange,         // "0" (1..9)
  kPtType,          // "000" (1..255)
  kPtRange,         // "00" (1..9)
  kPacketFormat,    // the packet-format list index, "00"
  kPacketInterval,  // "000"
  kBoxText,         // the box text as typed
  kByteBoxText,     // the box text as typed, when its value is 0..255
  kNumber,          // the box value as a plain integer
  kNumber00,        // the box value, "00"
  kFrequency,       // "HZ1" for "50Hz", else "HZ0"
  kHardware,        // module digit and XBee digit
  kUrlText,
  kChunkSize,
};

struct ButtonRow {
  int index;  // the handler index of the 40 indexed buttons; -1 for the others
  std::string_view caption;
  Action action;
  std::string_view command;       // catalogue id
  std::string_view read_command;  // READ side of the URL/key/token buttons
  Value value;
  Box box;          // the value box (kymctl's VALUE goes here)
  int pause_after;  // ms after the last piece
};

// The indexed buttons (0..39, in index order) and the page's other buttons.
std::span<const ButtonRow> SettingsButtons();
const ButtonRow* ButtonByIndex(int index);
// By caption as on the page; an indexed button whose caption repeats ("SET") is named
// with its index ("SET#32"). nullptr when there is no such button or the caption alone
// does not say which one.
const ButtonRow* ButtonByCaption(QStringView caption);

// The packet-format list; index = format number, 1 selected at start.
std::span<const std::string_view> PacketFormatNames();
constexpr int kInitialPacketFormat = 1;
// The communication-module options of the hardware-options "SET" button.
std::span<const std::string_view> ModuleOptionNames();
// The posting-mode choices of the LMD-7720.
std::span<const std::string_view> PostingModeNames();
// The monitor models of the settings page, by their stored index ("Model").
std::span<const std::string_view> ModelNames();

}  // namespace kym::protocol
