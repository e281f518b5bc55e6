/*
 * Holds the settings page's fixed tables (value boxes, button catalogue and choice lists) and the
 * lookups over them. Each table is a constexpr array in this unit handed out as a span, so callers
 * read the static rows in place. BoxInfo indexes kBoxes directly by the Box value, which the
 * static_asserts tie to the enum's order. Buttons are found by a linear search on their handler
 * index or on their caption as shown on the page.
 */
#include "protocol/settings_buttons.h"

#include <QString>

namespace kym::protocol {
namespace {

// Holds one row per Box in enum order: the box, its label on the page, and the text the box starts
// with, which is empty for most boxes.
constexpr BoxRow kBoxes[] = {
    {Box::kCtType, "CT type", "100"},
    {Box::kCtRange, "CT range", ""},
    {Box::kPtType, "PT type", ""},
    {Box::kPtRange, "PT range", ""},
    {Box::kPacketInterval, "Packet interval", ""},
    {Box::kUrlText, "URL / key / token", "/index.php/lmdEngine/kestrova"},
    {Box::kKeyNumber, "Key number", ""},
    {Box::kWifiResetTimer, "Wifi reset timer", ""},
    {Box::kWifiMissingCount, "Wifi missing responses", ""},
    {Box::kCom2ResetTimer, "COM2 reset timer", ""},
    {Box::kCom2MissingCount, "COM2 missing responses", ""},
    {Box::kPulseCounter, "Pulse counter", ""},
    {Box::kWattSecChannel, "Watt-sec channel", ""},
    {Box::kSensor, "1-wire sensor", ""},
    {Box::kChunkSize, "Chunk size", ""},
    {Box::kFreeLine1, "Command line 1", ""},
    {Box::kFreeLine2, "Command line 2", ""},
    {Box::kDateTime, "Date/time", "yy,mm,dd,hh,MM,ss"},
    {Box::kLmdCtType, "LMD-7720 CT type", ""},
    {Box::kLmdCtRange, "LMD-7720 CT range", ""},
    {Box::kLmdInterval, "LMD-7720 interval", ""},
    {Box::kThreshold, "Trigger threshold", ""},
    {Box::kMuteTime, "Mute time (min)", ""},
    {Box::kSerialNumber, "Serial number", ""},
};
// Adding a Box without a row here, or a row without a Box, fails to compile.
static_assert(std::size(kBoxes) == kBoxCount);
// Checks that each row's box equals its position, so kBoxes[box] is that box's row.
constexpr bool BoxesInOrder() {
  for (int i = 0; i < kBoxCount; ++i) {
    if (static_cast<int>(kBoxes[i].box) != i) return false;
  }
  return true;
}
static_assert(BoxesInOrder(), "BoxInfo() looks rows up by their box");

using A = Action;
using Vl = Value;
using Bx = Box;

// Columns are handler index, caption, action, catalogue command, read command (read/write rows
// only), value rule, value box, and pause in ms after the last piece. Rows 0..39 carry their own
// index, in order. The other rows have -1 and can be found only by caption. Captions repeat: "SET"
// appears at 32 and 33, and "Send" appears once for each free line.
constexpr ButtonRow kButtons[] = {
    {0, "Reset Pulses", A::kCommand, "SYS RSTP", {}, Vl::kNone, Bx::kNone, 0},
    {1, "RST Wifi", A::kCommand, "SYS RSW", {}, Vl::kNone, Bx::kNone, 0},
    {2, "Reboot COM", A::kCommand, "SYS RBC", {}, Vl::kNone, Bx::kNone, 0},
    {3, "Chan", A::kCommand, "C", {}, Vl::kChannel, Bx::kNone, 0},
    {4, "PHA", A::kCommand, "C PHA", {}, Vl::kChannel, Bx::kNone, 0},
    {5, "PHB", A::kCommand, "C PHB", {}, Vl::kChannel, Bx::kNone, 0},
    {6, "PHC", A::kCommand, "C PHC", {}, Vl::kChannel, Bx::kNone, 0},
    {7, "CT type (TYP)", A::kCommand, "C TYP", {}, Vl::kCtTypeAsTyped, Bx::kCtType, 0},
    {8, "CT range (RNG)", A::kCommand, "C RNG", {}, Vl::kCtRange, Bx::kCtRange, 0},
    {9, "Reset All", A::kCommand, "SYS RSTA", {}, Vl::kNone, Bx::kNone, 0},
    {10, "Enter Bridge", A::kCommand, "SYS BR1", {}, Vl::kNone, Bx::kNone, 0},
    {11, "PT Typ", A::kCommand, "SYS TPT", {}, Vl::kPtType, Bx::kPtType, 0},
    {12, "PT Rng", A::kCommand, "SYS VRG", {}, Vl::kPtRange, Bx::kPtRange, 0},
    {13, "Packet Format", A::kCommand, "SYS PKT", {}, Vl::kPacketFormat, Bx::kNone, 0},
    {14, "URL", A::kReadWrite, "SYS URL", "RQS URL", Vl::kUrlText, Bx::kUrlText, 0},
    {15, "URL Ext", A::kReadWrite, "SYS URE", "RQS URE", Vl::kUrlText, Bx::kUrlText, 0},
    {16, "Token/Key1", A::kReadWrite, "SYS URT", "RQS URT", Vl::kUrlText, Bx::kUrlText, 0},
    {17, "RST ZigBee", A::kCommand, "SYS ZBR", {}, Vl::kNone, Bx::kNone, 0},
    {18, "Start RT", A::kCommand, "SYS _ON", {}, Vl::kNone, Bx::kNone, 0},
    {19, "Stop RT", A::kCommand, "SYS OFF", {}, Vl::kNone, Bx::kNone, 0},
    {20,
     "Packet Interval",
     A::kCommand,
     "SYS IVL",
     {},
     Vl::kPacketInterval,
     Bx::kPacketInterval,
     0},
    {21, "BTL COM", A::kCommand, "SYS BTL B89", {}, Vl::kNone, Bx::kNone, 0},
    {22, "BTL ENG", A::kCommand, "SYS BTL B87", {}, Vl::kNone, Bx::kNone, 0},
    {23, "Default CT/PT Settings", A::kCommand, "SYS DFT", {}, Vl::kNone, Bx::kNone, 0},
    {24, "Read 1-wire #", A::kCommand, "TMP ROW", {}, Vl::kBoxText, Bx::kSensor, 0},
    {25, "Reset Pulse Counter #:", A::kCommand, "SYS RSP", {}, Vl::kNumber, Bx::kPulseCounter, 0},
    {26, "Node", A::kReadWrite, "SYS URN", "RQS URN", Vl::kUrlText, Bx::kUrlText, 0},
    {27, "Reset Seconds", A::kCommand, "SYS RSTS", {}, Vl::kNone, Bx::kNone, 0},
    {28,
     "Reset Watt-Sec for CH#:",
     A::kCommand,
     "SYS RSTC",
     {},
     Vl::kNumber00,
     Bx::kWattSecChannel,
     0},
    {29, "Reboot ENG", A::kCommand, "SYS RBE", {}, Vl::kNone, Bx::kNone, 0},
    {30, "WAR", A::kCommand, "SYS WAR", {}, Vl::kByteBoxText, Bx::kWifiResetTimer, 0},
    {31, "WRR", A::kCommand, "SYS WRR", {}, Vl::kByteBoxText, Bx::kWifiMissingCount, 0},
    {32, "SET", A::kCommand, "SYS HZ", {}, Vl::kFrequency, Bx::kNone, 0},
    {33, "SET", A::kCommand, "SYS HDW", {}, Vl::kHardware, Bx::kNone, 0},
    {34, "ZAR", A::kCommand, "SYS ZAR", {}, Vl::kByteBoxText, Bx::kCom2ResetTimer, 0},
    {35, "ZRR", A::kCommand, "SYS ZRR", {}, Vl::kByteBoxText, Bx::kCom2MissingCount, 0},
    {36, "Read Settings", A::kReadSettings, "RQS ALL", {}, Vl::kNone, Bx::kNone, 0},
    {37, "Key#:", A::kKey, "SYS URK", "RQS URK", Vl::kNone, Bx::kKeyNumber, 0},
    {38, "Token2 (long)", A::kReadWrite, "SYS URZ", "RQS URZ", Vl::kUrlText, Bx::kUrlText, 0},
    {39, "Enter BR3", A::kCommand, "SYS BR3", {}, Vl::kNone, Bx::kNone, 0},

    {-1, "Reset All Counters", A::kCommand, "SYS RSTA", {}, Vl::kNone, Bx::kNone, 0},
    {-1, "Start Real-time", A::kCommand, "SYS _ON", {}, Vl::kNone, Bx::kNone, 0},
    {-1, "Stop Real-Time", A::kCommand, "SYS OFF", {}, Vl::kNone, Bx::kNone, 0},
    {-1, "Send One Packet", A::kCommand, "API SPK", {}, Vl::kNone, Bx::kNone, 0},
    {-1, "Read SN", A::kCommand, "RQS SRN", {}, Vl::kNone, Bx::kNone, 0},
    {-1, "Set Time", A::kSetTime, "SYS DTM", {}, Vl::kNone, Bx::kDateTime, 0},
    {-1, "Read Time", A::kCommand, "RQS DTM", {}, Vl::kNone, Bx::kNone, 0},
    {-1, "Read Chunk Sz", A::kReadChunk, "RQS PKS", {}, Vl::kNone, Bx::kChunkSize, 0},
    {-1, "SET CHUNK TO PACKET SIZE", A::kCommand, "SYS PKS", {}, Vl::kNumber, Bx::kChunkSize, 0},
    {-1, "Send", A::kFreeLine, {}, {}, Vl::kNone, Bx::kFreeLine1, 20},
    {-1, "Send", A::kFreeLine, {}, {}, Vl::kNone, Bx::kFreeLine2, 20},
    {-1, "BFF 2045", A::kCommand, "SYS BFF2045", {}, Vl::kNone, Bx::kNone, 20},
    {-1, "PKI 200", A::kCommand, "SYS PKI200", {}, Vl::kNone, Bx::kNone, 20},
    {-1, "FL10", A::kCommand, "SYS FL10", {}, Vl::kNone, Bx::kNone, 20},
    {-1, "FL11", A::kCommand, "SYS FL11", {}, Vl::kNone, Bx::kNone, 20},
    {-1, "FL20", A::kCommand, "SYS FL20", {}, Vl::kNone, Bx::kNone, 20},
    {-1, "FL21", A::kCommand, "SYS FL21", {}, Vl::kNone, Bx::kNone, 20},
    {-1, "COM Ver", A::kCommand, "RQS VR1", {}, Vl::kNone, Bx::kNone, 20},
    {-1, "ENG Ver", A::kCommand, "RQS VR2", {}, Vl::kNone, Bx::kNone, 20},
    {-1, "Start Test", A::kCommand, "SYS ZA9", {}, Vl::kNone, Bx::kNone, 20},
    {-1, "End Test", A::kCommand, "SYS END", {}, Vl::kNone, Bx::kNone, 20},
    {-1, "TST1", A::kCommand, "SYS TST1", {}, Vl::kNone, Bx::kNone, 20},
    {-1, "PH0", A::kCommand, "SYS PH0", {}, Vl::kNone, Bx::kNone, 20},
    {-1, "alive", A::kCommand, "SYS KAS", {}, Vl::kNone, Bx::kNone, 20},
    {-1, "alive =3", A::kCommand, "SYS KAI3", {}, Vl::kNone, Bx::kNone, 20},
    {-1, "PKS 2025", A::kCommand, "SYS PKS2045", {}, Vl::kNone, Bx::kNone, 20},
    {-1, "19200 Baud", A::kCommand, "SYS BD10", {}, Vl::kNone, Bx::kNone, 20},
    {-1, "115200 Baud", A::kCommand, "SYS BD11", {}, Vl::kNone, Bx::kNone, 20},
    {-1, "FC", A::kCommand, "FC", {}, Vl::kNone, Bx::kNone, 0},
    {-1, "PRESET", A::kPreset, {}, {}, Vl::kNone, Bx::kNone, 0},

    {-1, "SET CT1", A::kLmdCt, "CB SET CT1", {}, Vl::kNone, Bx::kLmdCtType, 0},
    {-1, "SET PTT", A::kLmdPt, "CB SET PTT", {}, Vl::kNone, Bx::kNone, 0},
    {-1, "SET OPT", A::kLmdOption, "CB SET OPT", {}, Vl::kNone, Bx::kNone, 0},
    {-1, "SET IV3", A::kLmdInterval, "CB SET IV3", {}, Vl::kNone, Bx::kLmdInterval, 0},
    {-1, "SET TR6", A::kLmdThreshold, "CB SET TR6", {}, Vl::kNone, Bx::kThreshold, 0},
    {-1, "SET HTP", A::kLmdPosting, "CB SET HTP", {}, Vl::kNone, Bx::kNone, 0},
    {-1, "SET MTE", A::kLmdMute, "CB SET MTE", {}, Vl::kNone, Bx::kMuteTime, 0},
    {-1, "Mute LMD-7720", A::kLmdReceive, "CB SET RCV", {}, Vl::kNone, Bx::kNone, 0},
    {-1, "TOG PLR", A::kLmdToggle, "CB TOG PLR", {}, Vl::kNone, Bx::kNone, 0},
    {-1, "SPK", A::kLmdSendPacket, "CB SPK", {}, Vl::kNone, Bx::kNone, 0},
};

// Each position equals the number in parentheses, so the selected list index is the format number
// the kPacketFormat rule sends as two digits.
constexpr std::string_view kPacketFormats[] = {
    "List format (00)",
    "Binary Multi-Devices (01)",
    "Undefined (02)",
    "HTTP Get format (03)",
    "Test... single value (04)",
    "Binary 48 NET (05)",
    "SEG post (06)",
    "Binary 48 ABS (07)",
    "Binary 32 NET (08)",
    "ThingSpeak(09)",
    "Format 10(10)",
    "Format 11(11)",
    "Format 12(12)",
    "Cosm(13)",
    "New SEG(14)",
};

constexpr std::string_view kModules[] = {"No Com1 Modules", "Wifly", "Old Wiz", "New Wiz", "HF"};

constexpr std::string_view kPostingModes[] = {"Mode 0", "Mode 1", "Mode 2"};
constexpr std::string_view kModels[] = {"LMD-7720", "KYM"};

}  // namespace

// Each span views static storage and stays valid for the whole run.
std::span<const BoxRow> Boxes() { return kBoxes; }
// Precondition: box must be one of the kBoxCount real boxes; Box::kNone equals kBoxCount and has
// no row.
const BoxRow& BoxInfo(Box box) { return kBoxes[static_cast<int>(box)]; }

std::span<const ButtonRow> SettingsButtons() { return kButtons; }

// Returns the first row that carries index, or nullptr when no row does.
const ButtonRow* ButtonByIndex(int index) {
  for (const ButtonRow& row : kButtons) {
    if (row.index == index) return &row;
  }
  return nullptr;
}

// An indexed caption such as "SET#32" splits at its last '#': hash is 3, "32" parses, and row 32's
// caption "SET" matches the text before the '#'. Captions that merely contain '#' fall through to
// the exact match below. "Read 1-wire #" leaves an empty number and "Reset Pulse Counter #:"
// leaves ":", and neither parses.
const ButtonRow* ButtonByCaption(QStringView caption) {
  const qsizetype hash = caption.lastIndexOf(u'#');
  // hash > 0 requires some caption text before the '#'.
  if (hash > 0) {
    bool ok = false;
    const int index = caption.mid(hash + 1).toInt(&ok);
    const ButtonRow* row = ok ? ButtonByIndex(index) : nullptr;
    // The index must agree with the caption, so "PHA#3" yields nothing rather than button 3, whose
    // caption is "Chan".
    if (row && caption.left(hash) == QLatin1String(row->caption.data(), row->caption.size())) {
      return row;
    }
  }
  // Exact match over all rows. When the first match is indexed, any later match makes the caption
  // ambiguous and gives nullptr, so plain "SET" names neither 32 nor 33. A later repeat after an
  // unindexed first match keeps that first row.
  const ButtonRow* found = nullptr;
  for (const ButtonRow& row : kButtons) {
    if (caption != QLatin1String(row.caption.data(), row.caption.size())) continue;
    // The two "Send" buttons differ only in their line: the first is meant.
    if (found && found->index >= 0) return nullptr;
    if (!found) found = &row;
  }
  return found;
}

// These use the same static-span form as Boxes(), with each list in its declared order.
std::span<const std::string_view> PacketFormatNames() { return kPacketFormats; }
std::span<const std::string_view> ModuleOptionNames() { return kModules; }
std::span<const std::string_view> PostingModeNames() { return kPostingModes; }
std::span<const std::string_view> ModelNames() { return kModels; }

}  // namespace kym::protocol
