/*
 * Turns the bytes the monitor receives into events. A caret frame is three or more carets, a
 * three-letter group and a code looked up in kCaretCodes, then an argument that is fixed-width,
 * runs to the line end, or stays open until idle. A command-byte frame starts with the configured
 * byte and walks through group, code and argument bytes from kCbCodes, acknowledging each step.
 * Step is one state machine over both kinds; Feed runs it over a chunk, the caller's clock drives
 * Expire to close frames that went quiet, and NextDeadline says when that is due. Frames that do
 * not match or are cut short still come out, marked unknown.
 */
#include "sim/frames.h"

#include <cctype>

namespace sim {

// Caret codes the monitor knows, by group ("C" stands for every "C" + two-digit channel).
const FrameReader::CaretCode FrameReader::kCaretCodes[] = {
    {"SYS", "RSTP", Arg::kNone, 0},  {"SYS", "RSW", Arg::kNone, 0},  {"SYS", "RBC", Arg::kNone, 0},
    {"SYS", "RBE", Arg::kNone, 0},   {"SYS", "RSTA", Arg::kNone, 0}, {"SYS", "RSTS", Arg::kNone, 0},
    {"SYS", "RSTC", Arg::kFixed, 2}, {"SYS", "RSP", Arg::kOpen, 0},  {"SYS", "BR1", Arg::kNone, 0},
    {"SYS", "BR3", Arg::kNone, 0},   {"SYS", "TPT", Arg::kFixed, 3}, {"SYS", "VRG", Arg::kFixed, 2},
    {"SYS", "PKT", Arg::kFixed, 2},  {"SYS", "IVL", Arg::kFixed, 3}, {"SYS", "_ON", Arg::kNone, 0},
    {"SYS", "OFF", Arg::kNone, 0},   {"SYS", "ZBR", Arg::kNone, 0},  {"SYS", "DFT", Arg::kNone, 0},
    {"SYS", "WAR", Arg::kLine, 0},   {"SYS", "WRR", Arg::kLine, 0},  {"SYS", "ZAR", Arg::kLine, 0},
    {"SYS", "ZRR", Arg::kLine, 0},   {"SYS", "HZ1", Arg::kNone, 0},  {"SYS", "HZ0", Arg::kNone, 0},
    {"SYS", "HDW", Arg::kFixed, 2},  {"SYS", "URL", Arg::kLine, 0},  {"SYS", "URE", Arg::kLine, 0},
    {"SYS", "URT", Arg::kLine, 0},   {"SYS", "URN", Arg::kLine, 0},  {"SYS", "URZ", Arg::kLine, 0},
    {"SYS", "URK", Arg::kLine, 0},   {"SYS", "DTM", Arg::kLine, 0},  {"SYS", "PKS", Arg::kOpen, 0},
    {"SYS", "BFF", Arg::kLine, 0},   {"SYS", "PKI", Arg::kLine, 0},  {"SYS", "FL10", Arg::kNone, 0},
    {"SYS", "FL11", Arg::kNone, 0},  {"SYS", "FL20", Arg::kNone, 0}, {"SYS", "FL21", Arg::kNone, 0},
    {"SYS", "ZA9", Arg::kNone, 0},   {"SYS", "ZA8", Arg::kNone, 0},  {"SYS", "END", Arg::kNone, 0},
    {"SYS", "TST1", Arg::kNone, 0},  {"SYS", "PH0", Arg::kNone, 0},  {"SYS", "KAS", Arg::kLine, 0},
    {"SYS", "KAI3", Arg::kNone, 0},  {"SYS", "BD10", Arg::kLine, 0}, {"SYS", "BD11", Arg::kLine, 0},
    {"SYS", "BTL", Arg::kFixed, 3},  {"SYS", "GSN", Arg::kNone, 0},  {"RQS", "ALL", Arg::kLine, 0},
    {"RQS", "URL", Arg::kNone, 0},   {"RQS", "URE", Arg::kNone, 0},  {"RQS", "URT", Arg::kNone, 0},
    {"RQS", "URN", Arg::kNone, 0},   {"RQS", "URZ", Arg::kNone, 0},  {"RQS", "URK", Arg::kLine, 0},
    {"RQS", "DTM", Arg::kNone, 0},   {"RQS", "SRN", Arg::kNone, 0},  {"RQS", "VR1", Arg::kNone, 0},
    {"RQS", "VR2", Arg::kNone, 0},   {"RQS", "PKS", Arg::kNone, 0},  {"RQS", "RTL", Arg::kNone, 0},
    {"RQS", "CMP", Arg::kNone, 0},   {"RQS", "BLV", Arg::kNone, 0},  {"RQS", "BD1", Arg::kNone, 0},
    {"C", "PHA", Arg::kNone, 0},     {"C", "PHB", Arg::kNone, 0},    {"C", "PHC", Arg::kNone, 0},
    {"C", "TYP", Arg::kOpen, 0},     {"C", "RNG", Arg::kFixed, 1},   {"CHT", "", Arg::kLine, 0},
    {"TMP", "ROW", Arg::kOpen, 0},   {"API", "SPK", Arg::kNone, 0},
};

// Command-byte frames: group (empty where the code follows the byte), code, argument bytes.
const FrameReader::CbCode FrameReader::kCbCodes[] =
    {
        {"TOG", "XTD", 0}, {"TOG", "OFF", 0}, {"TOG", "PLR", 0}, {"", "SPK", 0},
        {"", "BT1", 1},    {"SET", "IV3", 2}, {"SET", "OPT", 1}, {"SET", "PTT", 3},
        {"SET", "CT1", 8},  // "TYP" b(type) "RNG" b(range)
        {"SET", "TR6", 1}, {"SET", "HTP", 1}, {"SET", "MTE", 3}, {"SET", "RCV", 0},
        {"SET", "KCA", 1}, {"SET", "KCB", 1}, {"CAL", "ZST", 0}, {"CAL", "KST", 0},
        {"CAL", "OR1", 0}, {"CAL", "OR2", 0}, {"CAL", "O1+", 0}, {"CAL", "O2+", 0},
        {"CAL", "O1-", 0}, {"CAL", "O2-", 0}, {"CAL", "OSV", 0}, {"RQS", "REE", 0},
        {"RQS", "RLP", 0}, {"DNL", "DNM", 0}, {"BTL", "B88", 0},
};

// "C" plus two digits: "C07" passes and "CHT" does not, and a passing group's codes are looked up
// under the table's "C" rows.
bool FrameReader::IsChannelGroup(const QByteArray& group) {
  return group.size() == 3 && group[0] == 'C' && std::isdigit(uchar(group[1])) &&
         std::isdigit(uchar(group[2]));
}

QList<FrameReader::Event> FrameReader::Feed(const QByteArray& bytes, qint64 now_ms) {
  // Timeouts are checked before the new bytes, so a frame that went quiet closes instead of
  // swallowing them. Every byte of the chunk then gets now_ms as its time.
  QList<Event> out = Expire(now_ms);
  for (char c : bytes) {
    last_byte_ms_ = now_ms;
    Step(c, now_ms, out);
  }
  return out;
}

QList<FrameReader::Event> FrameReader::Expire(qint64 now_ms) {
  QList<Event> out;
  if (state_ == State::kHunt) return out;
  const qint64 quiet = now_ms - last_byte_ms_;
  // An open argument has no terminator: idling is how it ends, and the frame counts as complete.
  if (state_ == State::kArgument && arg_ == Arg::kOpen && quiet >= kOpenArgumentIdleMs) {
    Finish(out);
  } else if (quiet >= kFrameTimeoutMs) {
    if (state_ == State::kGroup && current_.group.isEmpty()) {
      Finish(out);  // a lone "^^^", as the bootloader keep-alive sends it
    } else if (state_ == State::kCarets || state_ == State::kCbGroup) {
      Reset();  // stray carets, or a lone command byte (already acknowledged)
    } else {
      Finish(out, false);  // a frame cut short
    }
  }
  return out;
}

// Says when Expire would next act, counted from the last byte's time; there is no deadline while
// hunting.
std::optional<qint64> FrameReader::NextDeadline() const {
  if (state_ == State::kHunt) return std::nullopt;
  if (state_ == State::kArgument && arg_ == Arg::kOpen) return last_byte_ms_ + kOpenArgumentIdleMs;
  return last_byte_ms_ + kFrameTimeoutMs;
}

// A command-byte code is complete: acknowledge it, then take its argument bytes, if any.
void FrameReader::AcceptCode(const CbCode& entry, QList<Event>& out) {
  // The code gets one acknowledgement as a whole; argument bytes later get one each.
  out.append({Event::Kind::kAcknowledge, {}});
  cb_argument_bytes_ = entry.argument_bytes;
  if (cb_argument_bytes_ == 0) {
    Finish(out);
  } else {
    state_ = State::kCbArgument;
  }
}

// arg_, arg_width_ and cb_argument_bytes_ are left alone, since each is set again before the state
// that reads it.
void FrameReader::Reset() {
  state_ = State::kHunt;
  carets_ = 0;
  trailing_carets_ = 0;
  current_ = Command{};
}

void FrameReader::StartCaretFrame() {
  Reset();
  state_ = State::kGroup;
  // Starting the count at three lets the group state count on toward six.
  carets_ = 3;
}

void FrameReader::Finish(QList<Event>& out, bool known) {
  current_.known = known;
  // The command carries its last byte's time, not the time a timeout noticed it.
  current_.elapsed_ms = last_byte_ms_;
  out.append({Event::Kind::kCommand, current_});
  Reset();
}

void FrameReader::Step(char c, qint64 now, QList<Event>& out) {
  const auto byte = uchar(c);
  switch (state_) {
    case State::kHunt:
      if (c == '^') {
        carets_ = 1;
        state_ = State::kCarets;
      } else if (command_byte_ != 0 && byte == command_byte_) {
        current_ = Command{};
        current_.frame = Command::Frame::kCommandByte;
        state_ = State::kCbGroup;
        out.append({Event::Kind::kAcknowledge, {}});
      }
      return;

    case State::kCarets:
      if (c == '^') {
        if (++carets_ == 3) StartCaretFrame();
        return;
      }
      // When fewer than three carets are followed by another byte, that byte is read again from
      // the hunt state, so "^^" followed by the command byte still opens a command-byte frame.
      Reset();
      Step(c, now, out);
      return;

    case State::kGroup:
      if (c == '^') {
        // A caret after group letters is handled at the end of Step. With no letters yet, five
        // carets make one bare frame, which Expire closes.
        if (!current_.group.isEmpty()) break;  // a new frame cuts this one short
        // More carets than three are tolerated; six in a row are two bare frames.
        if (++carets_ == 6) {
          Finish(out);
          StartCaretFrame();
        }
        return;
      }
      current_.group += c;
      if (current_.group.size() < 3) return;
      // "CHT" takes a line argument straight after the group, with no code.
      if (current_.group == "CHT") {
        arg_ = Arg::kLine;
        state_ = State::kArgument;
        return;
      }
      if (IsChannelGroup(current_.group)) {
        state_ = State::kCode;
        return;
      }
      for (const CaretCode& entry : kCaretCodes) {
        if (current_.group == entry.group) {
          state_ = State::kCode;
          return;
        }
      }
      // A three-letter group not in the table, such as "^^^XYZ", ends the frame at once as
      // unknown.
      Finish(out, false);
      return;

    case State::kCode: {
      if (c == '^') break;
      current_.code += c;
      // The code grows one character at a time and the first exact match wins. For "^^^C05RNG3",
      // group C05 uses the "C" rows, "R" and "RN" are prefixes, "RNG" takes one fixed character,
      // and "3" finishes the frame.
      const QByteArray table_group = IsChannelGroup(current_.group) ? "C" : current_.group;
      bool any_prefix = false;
      for (const CaretCode& entry : kCaretCodes) {
        if (table_group != entry.group) continue;
        const QByteArray code(entry.code);
        if (code == current_.code) {
          arg_ = entry.arg;
          arg_width_ = entry.width;
          if (arg_ == Arg::kNone) {
            Finish(out);
          } else {
            state_ = State::kArgument;
          }
          return;
        }
        any_prefix = any_prefix || code.startsWith(current_.code);
      }
      // A code that no longer starts any table code ends the frame as unknown, without waiting for
      // more bytes.
      if (!any_prefix) Finish(out, false);
      return;
    }

    case State::kArgument:
      if (c == '^') {
        // A caret ends an open argument, and it is fed again so it can start the next frame.
        if (arg_ == Arg::kOpen) {
          Finish(out);
          Step(c, now, out);
          return;
        }
        // A line may hold a caret; three in a row are the next frame.
        if (++trailing_carets_ == 3) {
          // The two earlier carets were already appended and are removed here. The frame is
          // reported as cut short and unknown, and the third caret begins the new frame.
          current_.argument.chop(2);
          Finish(out, false);
          StartCaretFrame();
          return;
        }
        current_.argument += c;
        return;
      }
      trailing_carets_ = 0;
      // CR or LF ends line and open arguments and is not stored. The LF of a CR LF then reaches
      // the hunt state, which drops it unless it is the command byte. Fixed arguments take CR and
      // LF as data until the width is reached.
      if ((c == '\r' || c == '\n') && arg_ != Arg::kFixed) {
        Finish(out);
        return;
      }
      current_.argument += c;
      if (arg_ == Arg::kFixed && current_.argument.size() == arg_width_) Finish(out);
      return;

    case State::kCbGroup: {
      current_.code += c;  // the group collects here until it is known
      bool any_prefix = false;
      for (const CbCode& entry : kCbCodes) {
        // Rows with no group, such as "SPK", match the collected bytes as a whole code. Grouped
        // rows move on to the code state and acknowledge the group.
        const QByteArray direct = entry.group[0] == '\0' ? QByteArray(entry.code) : QByteArray();
        const QByteArray group(entry.group);
        if (!direct.isEmpty() && direct == current_.code) {
          AcceptCode(entry, out);
          return;
        }
        if (!group.isEmpty() && group == current_.code) {
          current_.group = current_.code;
          current_.code.clear();
          state_ = State::kCbCode;
          out.append({Event::Kind::kAcknowledge, {}});
          return;
        }
        any_prefix = any_prefix || (!direct.isEmpty() && direct.startsWith(current_.code)) ||
                     (!group.isEmpty() && group.startsWith(current_.code));
      }
      if (!any_prefix) {
        // Not a frame after all (the tool's packet acknowledge, or another unit's byte).
        const QByteArray seen = current_.code;
        Reset();
        // Only the collected bytes are replayed from the hunt state, not the command byte, so a
        // caret among them can still start a caret frame.
        for (char again : seen) Step(again, now, out);
      }
      return;
    }

    case State::kCbCode:
      current_.code += c;
      // Codes are three characters; after three with no match in this group, the frame ends as
      // unknown.
      if (current_.code.size() < 3) return;
      for (const CbCode& entry : kCbCodes) {
        if (current_.group == entry.group && current_.code == entry.code) {
          AcceptCode(entry, out);
          return;
        }
      }
      Finish(out, false);
      return;

    case State::kCbArgument:
      current_.argument += c;
      // Each argument byte is acknowledged, so "SET" "CT1" draws eleven acknowledgements: one each
      // for the command byte, the group and the code, and eight for the argument.
      out.append({Event::Kind::kAcknowledge, {}});
      if (current_.argument.size() >= cb_argument_bytes_) Finish(out);
      return;
  }
  // A caret inside a group or code: drop what we have and start over on it.
  Finish(out, false);
  // Reached by the breaks above: the caret that cut the frame counts as the first of the next one.
  carets_ = 1;
  state_ = State::kCarets;
}

}  // namespace sim
