/*
 * LmdUnit parses what one unit hears on the line: Feed takes a single byte and walks a state
 * machine from the command byte through three-letter words and raw value bytes, returning the
 * unit's answer, while TakeCommand hands over each completed command once. LmdLine owns the units
 * and feeds every byte from the Monitor first to the optional logger tap and then to each unit in
 * order, sending their answers back. It starts and stops real-time streaming when a unit takes
 * "TOG", and builds packets from the first unit's cells and currents. A packet is held back while
 * any unit is inside a frame, the logger is busy, or the tool sent command bytes within the last
 * second.
 */
#include "sim/lmd_unit.h"

#include <cstdlib>

namespace sim {
namespace {

constexpr char kAck = char(0xFC);
// Value that "OR1"/"OR2" writes back into a channel's offset; it is also the offset a unit starts
// with.
constexpr int kReferenceOffset = 128;

}  // namespace

// The three-letter words each state takes.
const QList<QByteArray>& LmdUnit::WordsFor(State state) const {
  static const QList<QByteArray> kGroup{"CAL", "SET", "TOG"};
  static const QList<QByteArray> kGroupWithLogger{"CAL", "SET", "TOG", "DNL"};
  static const QList<QByteArray> kLogger{"DNM", "DN2"};
  static const QList<QByteArray> kTog{"XTD", "OFF"};
  static const QList<QByteArray> kSet{"KCA", "KCB"};
  static const QList<QByteArray> kCal{"MEM", "FIN", "ZST", "KST", "OR1", "OR2",
                                      "O1+", "O1-", "O2+", "O2-", "OSV"};
  static const QList<QByteArray> kMem{"RED", "WRI"};
  static const QList<QByteArray> kRed{"RED"};
  static const QList<QByteArray> kWri{"WRI"};
  // Idle and the value-taking states have no words: Feed returns before any lookup in those
  // states.
  static const QList<QByteArray> kNone;
  switch (state) {
    case State::kGroup:
      // Without a logger "DNL" is not a prefix of any group word, so the frame is dropped at its
      // first letter.
      return has_logger_ ? kGroupWithLogger : kGroup;
    case State::kLoggerCode:
      return kLogger;
    case State::kSetCode:
      return kSet;
    case State::kTogCode:
      return kTog;
    case State::kCalCode:
      return kCal;
    case State::kMemOp:
      return kMem;
    case State::kReadFinal:
      return kRed;
    case State::kWriteFinal:
      return kWri;
    default:
      return kNone;
  }
}

LmdUnit::LmdUnit(quint8 command_byte) : command_byte_(command_byte) {
  // Fills each cell with a*7+3, wrapping at 256 (cell 40 holds 283 - 256 = 27). So unless they are
  // set, cells 21 and 22 give serial number 157*256+150 = 40342, and cell 23 gives device id 164.
  for (int a = 0; a < kCells; ++a) cells_[a] = quint8(a * 7 + 3);
  cells_[kZigbeeCell] = 0;
}

int LmdUnit::CurrentFiftieths(int channel) const {
  const int i = channel - 1;
  // Example with channel 1's defaults: load 10, offset 128, best 140 give 10 + 12*2 = 34, i.e.
  // 0.68 A. At the best offset only the load shows.
  return load_.at(i) + std::abs(offset_.at(i) - best_.at(i)) * kCurrentPerStep;
}

QByteArray LmdUnit::Ack() {
  // piece_ counts every acknowledgement since the command byte, swallowed ones included: 0 is the
  // command byte, 1 the group word. The final answers in OnWord bypass Ack, so they are neither
  // counted nor dropped.
  const int piece = piece_++;
  if (fault_ == Fault::kMissingAck && piece == fault_piece_) return {};
  return QByteArray(1, kAck);
}

void LmdUnit::Leave() {
  word_.clear();
  // In calibration mode a finished or dropped frame returns to kCalCode, where bare codes are
  // taken without a new command byte.
  state_ = in_cal_ ? State::kCalCode : State::kIdle;
}

void LmdUnit::GiveUp() {
  // Calibration mode survives silence; every other state is reset.
  if (state_ != State::kCalCode) Leave();
}

QByteArray LmdUnit::Feed(char c) {
  if (fault_ == Fault::kSilent) return {};
  const auto b = quint8(c);
  // Frames and words start only at a word boundary in these states, so inside an address, data or
  // value byte the same bytes are plain data.
  const bool word_start = word_.isEmpty() && (state_ == State::kIdle || state_ == State::kGroup ||
                                              state_ == State::kCalCode);
  // Its own command byte restarts the frame even in the middle of the group state, and it resets
  // the piece count that the fault uses.
  if (word_start && b == command_byte_) {
    piece_ = 0;
    state_ = State::kGroup;
    return Ack();
  }
  if (word_start && IsCommandByte(b)) {
    // Another unit's frame: this one stops listening.
    in_cal_ = false;
    // in_cal_ is cleared first so that Leave goes to idle rather than back to calibration codes.
    Leave();
    return {};
  }
  switch (state_) {
    case State::kIdle:
      return {};
    case State::kSetValue:
    case State::kReadAddress:
    case State::kWriteAddress:
    case State::kWriteData:
      return OnByte(b);
    default:
      break;
  }
  word_ += c;
  const QList<QByteArray>& words = WordsFor(state_);
  bool prefix = false;
  // A byte is kept only while word_ still begins some accepted word: "CA" survives in the group
  // state, "CX" drops the frame.
  for (const QByteArray& w : words) prefix = prefix || w.startsWith(word_);
  if (!prefix) {
    // Not a command after all: drop the frame (calibration mode stays).
    Leave();
    return {};
  }
  // "C" and "CA" get no answer; only the third letter completes and acknowledges a word.
  if (word_.size() < 3) return {};
  return OnWord();
}

QByteArray LmdUnit::OnWord() {
  const QByteArray word = std::exchange(word_, QByteArray());
  switch (state_) {
    case State::kGroup:
      if (word == "CAL") {
        in_cal_ = true;
        state_ = State::kCalCode;
      } else if (word == "TOG") {
        state_ = State::kTogCode;
      } else if (word == "DNL") {
        state_ = State::kLoggerCode;
      } else {
        state_ = State::kSetCode;
      }
      return Ack();
    case State::kTogCode:
      // LmdLine reads this back through TakeCommand to start or stop streaming.
      taken_ = "TOG " + word;
      Leave();
      return Ack();
    case State::kLoggerCode:
      // The logger answers from here on.
      taken_ = "DNL " + word;
      Leave();
      return Ack();
    case State::kSetCode:
      // Kept until the value byte arrives, where it decides special_.
      special_pending_ = word == "KCB";
      state_ = State::kSetValue;
      return Ack();
    case State::kCalCode: {
      if (word == "MEM") {
        state_ = State::kMemOp;
        return Ack();
      }
      taken_ = "CAL " + word;
      // "OR1"/"OR2" take the channel from the third letter and "O1+" etc. from the second.
      // Example: "O2-" moves channel 2 from 128 to 127, but at 0 it stays 0.
      if (word[0] == 'O' && word != "OSV") {
        const int i = word[1] == 'R' ? word[2] - '1' : word[1] - '1';
        int& offset = offset_.at(i);
        if (word[1] == 'R') offset = kReferenceOffset;
        if (word[2] == '+') offset = qMin(255, offset + 1);
        if (word[2] == '-') offset = qMax(0, offset - 1);
      } else if (word == "OSV") {
        saved_ = offset_;
      }
      // Every code except "MEM" ends calibration mode, so each further code needs a new "CAL"
      // frame. Memory reads and writes instead return to kCalCode.
      in_cal_ = false;
      state_ = State::kIdle;
      return Ack();
    }
    case State::kMemOp:
      state_ = word == "RED" ? State::kReadAddress : State::kWriteAddress;
      return Ack();
    case State::kReadFinal:
      taken_ = "MEM RED";
      state_ = State::kCalCode;
      // This answer does not go through Ack, so kMissingAck never removes it.
      if (fault_ == Fault::kNoDataByte) return QByteArray(1, kAck);
      return QByteArray(1, char(cells_[address_])) + kAck;
    case State::kWriteFinal:
      taken_ = "MEM WRI";
      cells_[address_] = data_;
      state_ = State::kCalCode;
      return "DAT";
    default:
      Leave();
      return {};
  }
}

QByteArray LmdUnit::OnByte(quint8 b) {
  switch (state_) {
    case State::kSetValue: {
      QByteArray answer = Ack();
      // Only 0xFC..0xFF replace the command byte; a lower value is still acknowledged and reported
      // as taken, but changes nothing.
      if (b >= 0xFC) {
        command_byte_ = b;
        special_ = special_pending_;
      }
      taken_ = special_pending_ ? "SET KCB" : "SET KCA";
      // Set directly rather than through Leave, so this frame ends in idle even when in_cal_ is
      // set.
      state_ = State::kIdle;
      return answer;
    }
    case State::kReadAddress:
      address_ = b;
      state_ = State::kReadFinal;
      return Ack();
    case State::kWriteAddress:
      address_ = b;
      state_ = State::kWriteData;
      return Ack();
    case State::kWriteData:
      data_ = b;
      state_ = State::kWriteFinal;
      return Ack();
    default:
      return {};
  }
}

// --- the shared line ----------------------------------------------------------------------

LmdLine::LmdLine(Monitor& monitor, QObject* parent) : QObject(parent), monitor_(monitor) {
  connect(&monitor_, &Monitor::BytesReceived, this, &LmdLine::OnBytes);
  // Restarted by every received chunk, so half-read frames are given up only after 3000 ms with no
  // byte at all.
  quiet_timer_.setSingleShot(true);
  quiet_timer_.setInterval(kQuietGiveUpMs);
  connect(&quiet_timer_, &QTimer::timeout, this, [this] {
    for (auto& unit : units_) unit->GiveUp();
  });
  // One packet a second until SetIntervalMs; nothing streams until "TOG XTD" or StartRealtime.
  stream_timer_.setInterval(1000);
  connect(&stream_timer_, &QTimer::timeout, this, &LmdLine::SendOnePacket);
}

void LmdLine::SetLogger(Logger logger) {
  logger_ = std::move(logger);
  // Only the first unit accepts "DNL". AddUnit applies the same rule when that unit arrives later,
  // so the call order does not matter.
  if (!units_.empty()) units_.front()->SetLogger(bool(logger_.take));
}

LmdUnit& LmdLine::AddUnit(quint8 command_byte) {
  units_.push_back(std::make_unique<LmdUnit>(command_byte));
  if (units_.size() == 1) units_.front()->SetLogger(bool(logger_.take));
  return *units_.back();
}

void LmdLine::OnBytes(const QByteArray& bytes) {
  // The tool answers each packet with 0xFC. The units hear it like any byte (it may be a
  // command byte after all), but it does not hold the stream back as a command does.
  if (!packet_clock_.isValid() || packet_clock_.elapsed() > kAckWindowMs) awaiting_acks_ = 0;
  qsizetype acks = 0;
  while (acks < awaiting_acks_ && acks < bytes.size() && quint8(bytes[acks]) == 0xFC) ++acks;
  awaiting_acks_ -= int(acks);
  if (acks < bytes.size()) command_clock_.start();
  quiet_timer_.start();
  for (char c : bytes) {
    // One byte at a time: a request and what follows it may come in one piece.
    if (logger_.take && logger_.take(QByteArray(1, c))) continue;
    for (auto& unit : units_) {
      const QByteArray answer = unit->Feed(c);
      if (!answer.isEmpty()) monitor_.Answer(answer);
      const QByteArray taken = unit->TakeCommand();
      if (taken.isEmpty()) continue;
      // Any unit's "TOG" switches the one shared stream.
      if (taken == "TOG XTD") StartRealtime();
      if (taken == "TOG OFF") StopRealtime();
      emit CommandTaken(unit->command_byte(), taken);
    }
  }
}

void LmdLine::SendOnePacket() {
  if (units_.empty()) return;
  if (logger_.busy && logger_.busy()) return;
  // A packet in the middle of an exchange would land in the tool's reply buffer.
  for (auto& unit : units_) {
    if (!unit->Idle()) return;
  }
  // Example: a command byte 400 ms ago holds this packet; the timer's next tick tries again.
  if (command_clock_.isValid() && command_clock_.elapsed() < kQuietBeforePacketMs) return;
  const LmdUnit& first = *units_.front();
  // Grows by the interval in whole seconds, but at least 1: 250 ms adds 1, 5000 ms adds 5.
  seconds_ += qMax(1, stream_timer_.interval() / 1000);
  PacketValues v;
  v.voltage_tenths = 1200;
  v.seconds = seconds_;
  v.serial_number = quint16(first.Cell(21) | (first.Cell(22) << 8));
  v.device_id = first.Cell(23);
  for (int ch = 1; ch <= 2; ++ch) {
    v.current_fiftieths[ch - 1] = quint16(first.CurrentFiftieths(ch));
    // Watts of the current at 120 V, for the counters to grow by.
    counters_[ch - 1] += quint64(first.CurrentFiftieths(ch) * 120 / 50);
    v.absolute_ws[ch - 1] = counters_[ch - 1];
  }
  monitor_.Emit({BuildPacket(kind_, v)});
  // Multi-record packets get no 0xFC answer, so only the other kinds are counted for OnBytes to
  // match.
  if (kind_ != PacketKind::kMultiRecord) {
    ++awaiting_acks_;
    packet_clock_.start();
  }
}

}  // namespace sim
