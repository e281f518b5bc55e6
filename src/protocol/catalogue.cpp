/*
 * Holds the command catalogue: four constant tables whose entries each give an id, a caption and a
 * script of wire steps built with the header's builders. The accessors hand out each table as a
 * span, and FindCommand searches them by id. Unlisted script slots take Step's defaults, whose op
 * is kEnd, so each script stops where its braces close. The longest here, CB SET CT1, uses 17 of
 * the 24 slots.
 */
#include "protocol/catalogue.h"

namespace kym::protocol {
namespace {

// SYS commands. Most start with the EnterSys prefix and send each word as its own write. Rows
// spelled as one string, such as "^^^SYSPKS600", go out in a single write with no pauses. SYS RBC
// sends its three pieces separately but with no pause between them. A V() with no prefix, as in
// SYS HZ, sends the argument alone, so the caller supplies the whole word. In URK, V2 sends the
// second argument after a 10 ms pause, ended by "\r\n".
constexpr CatalogueEntry kSys[] = {
    {"SYS RSTP", "Reset Pulses", {EnterSys(), S("RSTP")}},
    {"SYS RSW", "RST Wifi", {EnterSys(), S("RSW")}},
    {"SYS RBC", "Reboot COM", {S("^^^"), S("SYS"), S("RBC")}},
    {"SYS RBE", "Reboot ENG", {EnterSys(), S("RBE")}},
    {"SYS RSTA", "Reset All", {EnterSys(), S("RSTA")}},
    {"SYS RSTS", "Reset Seconds", {EnterSys(), S("RSTS")}},
    {"SYS RSTC", "Reset Watt-Sec for CH#:", {EnterSys(), V("RSTC")}},
    {"SYS RSP", "Reset Pulse Counter #:", {EnterSys(), V("RSP")}},
    {"SYS BR1", "Enter Bridge", {EnterSys(), S("BR1")}},
    {"SYS BR3", "Enter BR3", {EnterSys(), S("BR3")}},
    {"SYS TPT", "PT Typ", {EnterSys(), S("TPT"), P(100), V()}},
    {"SYS VRG", "PT Rng", {EnterSys(), S("VRG"), P(100), V()}},
    {"SYS PKT", "Packet Format", {EnterSys(), S("PKT"), P(100), V()}},
    {"SYS IVL", "Packet Interval", {EnterSys(), S("IVL"), P(100), V()}},
    {"SYS _ON", "Start RT", {EnterSys(), S("_ON")}},
    {"SYS OFF", "Stop RT", {EnterSys(), S("OFF")}},
    {"SYS ZBR", "RST ZigBee", {EnterSys(), S("ZBR")}},
    // The final piece of this button is empty; it is written all the same.
    {"SYS DFT", "Default CT/PT Settings", {EnterSys(), S("DFT"), S("")}},
    {"SYS WAR", "WAR", {EnterSys(), V("WAR", "\r\n")}},
    {"SYS WRR", "WRR", {EnterSys(), V("WRR", "\r\n")}},
    {"SYS ZAR", "ZAR", {EnterSys(), V("ZAR", "\r\n")}},
    {"SYS ZRR", "ZRR", {EnterSys(), V("ZRR", "\r\n")}},
    {"SYS HZ", "SET (line frequency): HZ1 or HZ0", {EnterSys(), V()}},
    {"SYS HDW", "SET (hardware options)", {EnterSys(), V("HDW")}},
    {"SYS URL", "URL", {EnterSys(), S("URL"), P(100), V(), P(100), S("\r")}},
    {"SYS URE", "URL Ext", {EnterSys(), S("URE"), P(100), V(), P(100), S("\r")}},
    {"SYS URT", "Token/Key1", {EnterSys(), S("URT"), P(100), V(), P(100), S("\r")}},
    {"SYS URN", "Node", {EnterSys(), S("URN"), P(100), V(), P(100), S("\r")}},
    {"SYS URZ", "Token2 (long)", {EnterSys(), S("URZ"), P(100), V(), P(100), S("\r")}},
    {"SYS URK", "Key#:", {EnterSys(), V("URK"), P(10), V2({}, "\r\n")}},
    {"SYS DTM",
     "Set Time",
     {S("^^^"), Y(), S("SYS"), Y(), S("DTM"), ValueChars(), S("\r"), S("\r")}},
    {"SYS PKS", "SET CHUNK TO PACKET SIZE", {V("^^^SYSPKS", "\r\n")}},
    {"SYS PKS600", "packet/chunk size 600", {S("^^^SYSPKS600")}},
    {"SYS BFF2045", "BFF 2045", {S("^^^SYSBFF2045\r")}},
    {"SYS PKI200", "PKI 200", {S("^^^SYSPKI200\r")}},
    {"SYS FL10", "FL10", {S("^^^SYSFL10")}},
    {"SYS FL11", "FL11", {S("^^^SYSFL11")}},
    {"SYS FL20", "FL20", {S("^^^SYSFL20")}},
    {"SYS FL21", "FL21", {S("^^^SYSFL21")}},
    {"SYS ZA9", "Start Test", {S("^^^SYSZA9")}},
    {"SYS END", "End Test", {S("^^^SYSEND"), P(140), S("^^^SYSZA8")}},
    {"SYS TST1", "TST1", {S("^^^SYSTST1")}},
    {"SYS PH0", "PH0", {S("^^^SYSPH0")}},
    {"SYS KAS", "alive", {S("^^^SYSKAS alive \r")}},
    {"SYS KAI3", "alive =3", {S("^^^SYSKAI3")}},
    {"SYS PKS2045", "PKS 2025 (writes 2045)", {S("^^^SYSPKS2045\r\n")}},
    {"SYS BD10", "19200 Baud", {S("^^^SYSBD10\r\n")}},
    {"SYS BD11", "115200 Baud", {S("^^^SYSBD11\r\n")}},
    {"SYS BTL B89", "BTL COM", {EnterSys(), S("BTL"), P(800), S("B89")}},
    {"SYS BTL B87", "BTL ENG", {EnterSys(), S("BTL"), P(800), S("B87")}},
    {"SYS OFF once", "Wi-Fi firmware update: stop", {S("^^^SYSOFF")}},
    {"SYS GSN once", "Wi-Fi firmware update: GSN", {S("^^^SYSGSN")}},
    {"SYS RBC once", "Wi-Fi firmware update: reboot", {S("^^^SYSRBC")}},
    {"SYS BR1 once", "Wi-Fi firmware update: bridge", {S("^^^SYSBR1")}},
};

// RQS requests. RQS ALL clears the reply buffer after "ALL" and before the line end, so only what
// arrives after that is awaited. The READ rows share RequestPrefix, and several rows send the
// caret as a piece of its own.
constexpr CatalogueEntry kRequests[] = {
    {"RQS ALL", "all settings", {S("^^^RQS"), S("ALL"), ClearReply(), S("\r\n")}},
    {"RQS URL", "URL (READ)", {RequestPrefix(), S("URL")}},
    {"RQS URE", "URL Ext (READ)", {RequestPrefix(), S("URE")}},
    {"RQS URT", "Token/Key1 (READ)", {RequestPrefix(), S("URT")}},
    {"RQS URN", "Node (READ)", {RequestPrefix(), S("URN")}},
    {"RQS URZ", "Token2 (long) (READ)", {RequestPrefix(), S("URZ")}},
    {"RQS URK", "Key#: (READ)", {RequestPrefix(), V("URK", "\r\n")}},
    {"RQS DTM", "Read Time", {S("^^^"), S("RQS"), S("DTM")}},
    {"RQS SRN", "Read SN", {S("^^^RQSSRN")}},
    {"RQS VR1", "COM Ver", {S("^^^RQSVR1")}},
    {"RQS VR2", "ENG Ver", {S("^^^RQSVR2")}},
    {"RQS PKS", "Read Chunk Sz", {S("^^^RQSPKS")}},
    {"RQS RTL", "real-time state", {S("^^^"), S("RQSRTL")}},
    {"RQS CMP", "communication processor", {S("^^^"), S("RQSCMP")}},
    {"RQS BLV", "bootloader version", {S("^^^"), S("RQSBLV")}},
    {"RQS BD1", "baud rate", {S("^^^"), S("RQSBD1")}},
};

// Other caret groups. The C rows address the channel through ChanCmd before their own word, and C
// RNG uses 1 and 2 ms pauses where its neighbours use 40 and 100. Chan sends only the channel
// part, with no caret.
constexpr CatalogueEntry kOtherCaret[] = {
    {"C PHA", "PHA", {ChanCmd(), P(40), S("PHA")}},
    {"C PHB", "PHB", {ChanCmd(), P(40), S("PHB")}},
    {"C PHC", "PHC", {ChanCmd(), P(40), S("PHC")}},
    {"C TYP", "CT type (TYP)", {ChanCmd(), P(40), S("TYP"), P(100), V()}},
    {"C RNG", "CT range (RNG)", {ChanCmd(), P(1), S("RNG"), P(2), V()}},
    {"C", "Chan", {Chan()}},
    {"CHT", "polarity of a channel", {V("^^^CHT", "\r\n")}},
    {"TMP ROW", "Read 1-wire #", {S("^^^TMP"), P(20), V("ROW")}},
    {"API SPK", "Send One Packet", {S("^^^API"), S("SPK")}},
    {"^^^", "keep-alive of the bootloader procedure", {S("^^^")}},
};

// The deadline of every acknowledged piece in the MTE and MEM rows below.
constexpr int kAck = 2;  // seconds for an acknowledged piece unless its exchange says more

// Command-byte frames. Cb writes the command byte, Arg(n) the caller's argument byte n, and B a
// fixed byte. In CB SET IV3 Arg(0) goes first, so an interval of 300 (0x012C) is sent as 0x2C and
// then 0x01. In the MTE and MEM rows, each acknowledged piece clears the reply buffer and waits up
// to kAck seconds for the answer, and CbAck allows one retry. CB SET RCV opens with a fixed byte
// instead of the command byte, and CT1 ends with a SYS RSTA between 1 s pauses.
constexpr CatalogueEntry kCommandByte[] = {
    {"CB TOG XTD", "start real-time packets", {Cb(), P(100), S("TOG"), P(40), S("XTD"), P(40)}},
    {"CB TOG OFF", "stop real-time packets", {Cb(), P(240), S("TOG"), P(40), S("OFF"), P(40)}},
    {"CB TOG PLR", "toggle PLR", {Cb(), P(100), S("TOG"), P(40), S("PLR"), P(40)}},
    {"CB SPK", "send one packet", {Cb(), P(20), S("SPK")}},
    {"CB SET IV3",
     "16-bit interval, low byte first",
     {Cb(), P(10), S("SET"), P(2), S("IV3"), P(2), Arg(0), P(2), Arg(1)}},
    {"CB SET OPT",
     "option byte",
     {Cb(), P(800), S("SET"), P(200), S("OPT"), P(200), Arg(0), P(200)}},
    {"CB SET PTT",
     "PT type and range",
     {Cb(), P(80), S("SET"), P(20), S("PTT"), P(20), P(40), S("PTR"), P(40), P(1000), EnterSys(),
      S("RSTA"), P(1000)}},
    {"CB SET CT1",
     "CT type and range",
     {Cb(), P(210), S("SET"), P(20), S("CT1"), P(20), S("TYP"), P(20), Arg(0), P(40), S("RNG"),
      P(40), Arg(1), P(1000), EnterSys(), S("RSTA"), P(1000)}},
    {"CB SET TR6",
     "packet trigger threshold",
     {Cb(), P(40), S("SET"), P(40), S("TR6"), P(40), Arg(0)}},
    {"CB SET HTP", "posting mode", {Cb(), P(80), S("SET"), P(20), S("HTP"), P(20), Arg(0), P(20)}},
    {"CB SET MTE",
     "mute time",
     {CbAck(kAck, 1), SAck("SET", kAck), SAck("MTE", kAck), Arg(0), P(5), Arg(1), P(5), Arg(2),
      P(5)}},
    {"CB SET RCV", "Mute LMD-7720", {B(0xFC), P(200), S("SET"), P(100), S("RCV"), P(100)}},
    {"CB SET KCA",
     "new command byte (Save)",
     {Cb(), P(40), S("SET"), P(20), S("KCA"), P(20), Arg(0), P(20)}},
    {"CB SET KCB",
     "new command byte (Save Special)",
     {Cb(), P(40), S("SET"), P(20), S("KCB"), P(20), Arg(0), P(20)}},
    {"CB CAL MEM RED",
     "read one memory byte",
     {CbAck(kAck, 1), SAck("CAL", kAck), SAck("MEM", kAck), SAck("RED", kAck), ArgAck(0, kAck),
      S("RED")}},
    {"CB CAL MEM WRI",
     "write one memory byte",
     {CbAck(kAck, 1), SAck("CAL", kAck), SAck("MEM", kAck), SAck("WRI", kAck), Arg(0), P(20),
      Arg(1), P(40), SAck("WRI", kAck)}},
    {"CB CAL ZST", "start offset calibration", {Cb(), S("CAL"), S("ZST")}},
    {"CB CAL KST", "start gain calibration step", {Cb(), S("CAL"), S("KST")}},
    {"CB CAL OR1", "offset preset, channel 1", {Cb(), P(130), S("CAL"), P(40), S("OR1")}},
    {"CB CAL OR2", "offset preset, channel 2", {Cb(), P(130), S("CAL"), P(40), S("OR2")}},
    {"CB CAL O1+", "offset up, channel 1", {Cb(), P(130), S("CAL"), P(40), S("O1+")}},
    {"CB CAL O2+", "offset up, channel 2", {Cb(), P(130), S("CAL"), P(40), S("O2+")}},
    {"CB CAL O1-", "offset down, channel 1", {Cb(), P(130), S("CAL"), P(40), S("O1-")}},
    {"CB CAL O2-", "offset down, channel 2", {Cb(), P(130), S("CAL"), P(40), S("O2-")}},
    {"CB CAL OSV", "offset save", {Cb(), P(130), S("CAL"), P(40), S("OSV")}},
    {"CB RQS REE", "Data Logger Mem Reset", {Cb(), S("RQS"), S("REE")}},
    {"CB RQS RLP", "request the logger pointer", {Cb(), P(80), S("RQS"), P(20), S("RLP"), P(200)}},
    {"CB DNL DNM", "memory-chip read-out", {Cb(), S("DNL"), S("DNM")}},
    {"CB BT1", "pass-through to the XBee module", {Cb(), S("BT1"), B(5)}},
    {"CB BTL B88", "bootload request of the older unit", {Cb(), S("BTL"), S("B88")}},
    {"FC", "FC", {B(0xFC)}},
};

}  // namespace

// Each span views a table with static storage, so pointers into it stay valid for the whole run.
std::span<const CatalogueEntry> SysCommands() { return kSys; }
std::span<const CatalogueEntry> RequestCommands() { return kRequests; }
std::span<const CatalogueEntry> OtherCaretCommands() { return kOtherCaret; }
std::span<const CatalogueEntry> CommandByteCommands() { return kCommandByte; }

// Searches the tables in the order SYS, RQS, other caret, command byte, and returns the first
// exact match. The comparison is case-sensitive, so "sys rstp" finds nothing.
const CatalogueEntry* FindCommand(std::string_view id) {
  for (auto table :
       {SysCommands(), RequestCommands(), OtherCaretCommands(), CommandByteCommands()}) {
    for (const CatalogueEntry& entry : table) {
      if (entry.id == id) return &entry;
    }
  }
  return nullptr;
}

}  // namespace kym::protocol
