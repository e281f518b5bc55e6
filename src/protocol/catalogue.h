#pragma once

#include <QtGlobal>
#include <array>
#include <span>
#include <string_view>

namespace kym::protocol {

// One step of a command as it goes on the wire. Commands are written as separate pieces
// with fixed pauses between them, never as one string: monitors in the field were built
// for exactly that pacing.
enum class Op : quint8 {
  kEnd,            // no more steps
  kSend,           // `text`
  kValue,          // `text` + the argument value + `suffix`, as one write
  kValue2,         // `text` + the second argument value + `suffix`, as one write
  kValueChars,     // the argument value one character per write, yielding between them
  kPause,          // `n` ms
  kYield,          // let the event loop run once
  kClearReply,     // empty the reply buffer (what follows is awaited)
  kEnterSys,       // "^^^" p 100 "SYS" p 100
  kChanCmd,        // "^^^" p 40 "C" + channel ("00")
  kChannel,        // "C" + channel ("00") alone
  kRequestPrefix,  // "^^^" p 20 "RQS" p 80
  kCommandByte,    // the command byte; `n` = retries when acknowledged
  kByte,           // the fixed byte `n`
  kArgByte,        // argument byte number `n`
};

struct Step {
  Op op = Op::kEnd;
  std::string_view text{};
  std::string_view suffix{};
  int n = 0;
  // An acknowledged piece: the reply buffer is cleared first and the monitor must answer
  // with 0xFC within `ack_seconds` (a whole-second deadline).
  int ack_seconds = 0;
};

constexpr int kMaxSteps = 24;
using Script = std::array<Step, kMaxSteps>;

struct CatalogueEntry {
  std::string_view id;       // how the tool names the command ("SYS RSTP", "CB SET CT1")
  std::string_view purpose;  // caption or meaning
  Script script;
};

// Caret group SYS, group RQS, the other caret groups, and the command-byte frames.
std::span<const CatalogueEntry> SysCommands();
std::span<const CatalogueEntry> RequestCommands();
std::span<const CatalogueEntry> OtherCaretCommands();
std::span<const CatalogueEntry> CommandByteCommands();

// The entry with this id in any of the four tables; nullptr when there is none.
const CatalogueEntry* FindCommand(std::string_view id);

// --- step builders, for the tables ------------------------------------------------------
constexpr Step S(std::string_view text) { return {Op::kSend, text}; }
constexpr Step SAck(std::string_view text, int seconds) {
  return {Op::kSend, text, {}, 0, seconds};
}
constexpr Step V(std::string_view prefix = {}, std::string_view suffix = {}) {
  return {Op::kValue, prefix, suffix};
}
constexpr Step V2(std::string_view prefix = {}, std::string_view suffix = {}) {
  return {Op::kValue2, prefix, suffix};
}
constexpr Step P(int ms) { return {Op::kPause, {}, {}, ms}; }
constexpr Step Y() { return {Op::kYield}; }
constexpr Step ClearReply() { return {Op::kClearReply}; }
constexpr Step EnterSys() { return {Op::kEnterSys}; }
constexpr Step ChanCmd() { return {Op::kChanCmd}; }
constexpr Step Chan() { return {Op::kChannel}; }
constexpr Step RequestPrefix() { return {Op::kRequestPrefix}; }
constexpr Step Cb() { return {Op::kCommandByte}; }
constexpr Step CbAck(int seconds, int retries) {
  return {Op::kCommandByte, {}, {}, retries, seconds};
}
constexpr Step B(int value) { return {Op::kByte, {}, {}, value}; }
constexpr Step Arg(int index) { return {Op::kArgByte, {}, {}, index}; }
constexpr Step ArgAck(int index, int seconds) { return {Op::kArgByte, {}, {}, index, seconds}; }
constexpr Step ValueChars() { return {Op::kValueChars}; }

}  // namespace kym::protocol
