#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "sim/monitor.h"
#include "sim/packets.h"

namespace sim {

// One LMD-7720 as it answers on its RS-232 line: 256 memory cells behind "CAL" "MEM",
// its command byte ("SET" "KCA"/"KCB" change it), and the zero offsets of its two current
// channels ("CAL" "OR1"/"O1+"/"O1-"/"OR2"/"O2+"/"O2-"/"OSV"), and "TOG" "XTD"/"OFF". Every accepted
// piece is answered with 0xFC; the final "RED" of a read with the data byte and 0xFC; the final
// "WRI" of a write with "DAT". A unit with a data logger also takes its requests, "DNL"
// "DNM" and "DNL" "DN2"; their answers and what follows are the logger's (sim/logger_7720.h).
class LmdUnit {
 public:
  enum class Fault {
    kNone,
    kSilent,      // answers nothing at all
    kMissingAck,  // piece number `fault_piece` of each frame (0 = the command byte) unanswered
    kNoDataByte,  // the final "RED" gets 0xFC without the data byte
  };
  static constexpr int kCells = 256;
  static constexpr int kZigbeeCell = 24;
  // What each offset step away from the lowest reading adds, in the packet's 0.02 A units.
  static constexpr int kCurrentPerStep = 2;

  explicit LmdUnit(quint8 command_byte);

  quint8 command_byte() const { return command_byte_; }
  // Whether the last change of the byte came with "KCB".
  bool special_byte() const { return special_; }
  quint8 Cell(int address) const { return cells_.at(address); }
  void SetCell(int address, quint8 value) { cells_.at(address) = value; }

  // Whether the unit has a data logger whose requests it takes.
  void SetLogger(bool has_logger) { has_logger_ = has_logger; }

  void SetFault(Fault fault, int piece = 0) {
    fault_ = fault;
    fault_piece_ = piece;
  }

  // Zero offsets of channel 1 and 2: the current register, the saved one, and where the
  // reading is lowest. The current shown is load + |offset - best| steps.
  int Offset(int channel) const { return offset_.at(channel - 1); }
  int SavedOffset(int channel) const { return saved_.at(channel - 1); }
  void SetOffset(int channel, int value) { offset_.at(channel - 1) = value; }
  void SetBestOffset(int channel, int value) { best_.at(channel - 1) = value; }
  void SetLoad(int channel, int fiftieths) { load_.at(channel - 1) = fiftieths; }
  // The channel current the packets carry, in 0.02 A.
  int CurrentFiftieths(int channel) const;

  // Takes one byte from the line; returns what the unit answers (possibly nothing).
  QByteArray Feed(char c);
  // Not inside one of its frames (it may still be in calibration mode).
  bool Idle() const {
    return state_ == State::kIdle || state_ == State::kCalCode ||
           (state_ == State::kGroup && word_.isEmpty());
  }
  // The command the last Feed completed ("MEM RED", "CAL O1+", "SET KCB"), then empty.
  QByteArray TakeCommand() { return std::exchange(taken_, QByteArray()); }
  // Quiet line for a while: a frame cut short is given up.
  void GiveUp();
  // Bytes that open some unit's frame on a shared line; a unit stops listening at another's.
  static bool IsCommandByte(quint8 b) { return b == 0xF9 || b >= 0xFC; }

 private:
  enum class State {
    kIdle,
    kGroup,       // after the command byte: "CAL", "SET", "TOG" (or the logger's "DNL")
    kLoggerCode,  // "DNM" / "DN2"
    kTogCode,     // "XTD" / "OFF": real-time packets on and off
    kSetCode,     // "KCA" / "KCB"
    kSetValue,    // the new command byte
    kCalCode,     // in calibration mode: "MEM", offset codes, "FIN", "ZST", "KST"
    kMemOp,       // "RED" / "WRI"
    kReadAddress,
    kReadFinal,  // "RED"
    kWriteAddress,
    kWriteData,
    kWriteFinal,  // "WRI"
  };
  const QList<QByteArray>& WordsFor(State state) const;
  // The piece is complete: 0xFC unless a fault swallows it.
  QByteArray Ack();
  QByteArray OnWord();
  QByteArray OnByte(quint8 b);
  void Leave();

  quint8 command_byte_;
  bool special_ = false;
  bool has_logger_ = false;
  std::array<quint8, kCells> cells_{};
  Fault fault_ = Fault::kNone;
  int fault_piece_ = 0;
  int piece_ = 0;
  State state_ = State::kIdle;
  bool in_cal_ = false;
  QByteArray word_;
  bool special_pending_ = false;
  quint8 address_ = 0;
  quint8 data_ = 0;
  std::array<int, 2> offset_{128, 128};
  std::array<int, 2> saved_{128, 128};
  std::array<int, 2> best_{140, 110};
  std::array<int, 2> load_{10, 10};
  QByteArray taken_;
};

// Several LMD-7720 units sharing one RS-232 line through an active multiplexer: every
// unit hears every byte and answers only inside its own frames. The first unit streams
// real-time packets whose channel 1 and 2 currents show its zero offsets.
class LmdLine : public QObject {
  Q_OBJECT
 public:
  static constexpr int kQuietGiveUpMs = 3000;
  // No packet goes out this soon after a command byte or piece from the tool.
  static constexpr int kQuietBeforePacketMs = 1000;
  // An 0xFC this long after the last packet is a command byte, not the packet's answer.
  static constexpr int kAckWindowMs = 3000;

  explicit LmdLine(Monitor& monitor, QObject* parent = nullptr);

  LmdUnit& AddUnit(quint8 command_byte);
  LmdUnit& unit(int index) { return *units_.at(index); }
  int unitCount() const { return int(units_.size()); }

  void SetPacketKind(PacketKind kind) { kind_ = kind; }
  void SetIntervalMs(int ms) { stream_timer_.setInterval(qMax(1, ms)); }
  void StartRealtime() { stream_timer_.start(); }
  void StopRealtime() { stream_timer_.stop(); }
  void SendOnePacket();

  // The first unit's data logger: it sees every byte first and keeps those it takes from
  // the units' frame readers; no packet goes out while it is busy.
  struct Logger {
    std::function<bool(const QByteArray&)> take;
    std::function<bool()> busy;
  };
  void SetLogger(Logger logger);

 signals:
  // A unit took a whole command ("MEM RED", "SET KCA", "CAL O1+", ...).
  void CommandTaken(quint8 command_byte, const QByteArray& command);

 private:
  void OnBytes(const QByteArray& bytes);

  Monitor& monitor_;
  std::vector<std::unique_ptr<LmdUnit>> units_;
  Logger logger_;
  QTimer quiet_timer_;
  QElapsedTimer command_clock_;
  QElapsedTimer packet_clock_;
  int awaiting_acks_ = 0;
  QTimer stream_timer_;
  PacketKind kind_ = PacketKind::k48Checked;
  quint32 seconds_ = 0;
  std::array<quint64, 48> counters_{};
};

}  // namespace sim
