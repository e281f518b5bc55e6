#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

namespace sim {

// One command as the monitor understood it from the wire.
struct Command {
  enum class Frame { kCaret, kCommandByte };
  Frame frame = Frame::kCaret;
  QByteArray group;     // "SYS", "RQS", "C05", "CHT", "TMP", "API"; "TOG", "SET", ... for
                        // command-byte frames ("" where the code follows the byte directly)
  QByteArray code;      // "TYP", "ALL", "_ON", ...; the unknown text when `known` is false
  QByteArray argument;  // without its terminator
  bool known = true;
  qint64 elapsed_ms = 0;  // when its last byte arrived (Monitor::ElapsedMs)
};

// Cuts the received byte stream into commands. Pieces of one command may arrive with long
// gaps (800 ms before "B89"), so a frame is only given up after kFrameTimeoutMs of quiet;
// an argument without a terminator ("TYP" value, "PKS600") ends at the next frame, a CR or
// LF, or kOpenArgumentIdleMs of quiet.
class FrameReader {
 public:
  static constexpr int kFrameTimeoutMs = 3000;
  static constexpr int kOpenArgumentIdleMs = 400;

  struct Event {
    enum class Kind { kAcknowledge, kCommand };
    Kind kind;
    Command command;
  };

  // 0 turns command-byte frames off (a KYM that only speaks caret frames).
  void SetCommandByte(quint8 byte) { command_byte_ = byte; }
  quint8 command_byte() const { return command_byte_; }

  QList<Event> Feed(const QByteArray& bytes, qint64 now_ms);
  // Ends a frame that has been quiet long enough; call from a timer.
  QList<Event> Expire(qint64 now_ms);
  // When Expire() next has something to do (nullopt: nothing pending).
  std::optional<qint64> NextDeadline() const;

 private:
  enum class State { kHunt, kCarets, kGroup, kCode, kArgument, kCbGroup, kCbCode, kCbArgument };
  enum class Arg { kNone, kFixed, kLine, kOpen };
  struct CaretCode {
    const char* group;
    const char* code;
    Arg arg;
    int width;  // for kFixed
  };
  struct CbCode {
    const char* group;
    const char* code;
    int argument_bytes;
  };
  static const CaretCode kCaretCodes[];
  static const CbCode kCbCodes[];

  void Step(char c, qint64 now, QList<Event>& out);
  void StartCaretFrame();
  void Finish(QList<Event>& out, bool known = true);
  void AcceptCode(const CbCode& entry, QList<Event>& out);
  void Reset();
  static bool IsChannelGroup(const QByteArray& group);

  quint8 command_byte_ = 0xFC;
  State state_ = State::kHunt;
  int carets_ = 0;
  int trailing_carets_ = 0;
  Arg arg_ = Arg::kNone;
  int arg_width_ = 0;
  int cb_argument_bytes_ = 0;
  Command current_;
  qint64 last_byte_ms_ = 0;
};

}  // namespace sim
