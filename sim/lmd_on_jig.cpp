/*
 * Simulates a two-channel meter on a test jig behind a Monitor link. Received bytes pass one at a
 * time through a state machine that, after the command byte, reads three-letter words for
 * calibration (zeroing, a stepped gain routine, memory cell read and write), the AUX constant,
 * requests and stream toggling. SetPattern powers the unit and chooses the load current and the
 * AUX input fed. A repeating timer streams multi-record packets whose counters grow by the
 * corrected watts, but only while powered, streaming, not zeroing and quiet on the link. Delayed
 * steps capture epoch_, so a power cycle cancels them.
 */
#include "sim/lmd_on_jig.h"

#include <cmath>
#include <utility>

#include "sim/packets.h"

namespace sim {
namespace {

// Bit of the jig pattern that powers the unit; SetPattern compares it with powered_.
constexpr quint8 kPowerBit = 0x20;
// The AUX input each jig pattern feeds (1-based), 0 for none.
int AuxInputFor(quint8 pattern) {
  switch (pattern) {
    case 48:
      return 1;
    case 160:
      return 2;
    case 96:
      return 3;
    case 40:
      return 4;
    case 34:
      return 5;
    // Any other pattern, including one with only the power bit set, feeds no AUX input, so
    // AuxWatts gives 0 for every input.
    default:
      return 0;
  }
}

}  // namespace

LmdOnJig::LmdOnJig(Monitor& line, quint8 command_byte, QObject* parent)
    : QObject(parent), line_(line), command_byte_(command_byte) {
  // Cells start as a*7+3, wrapping modulo 256, so each read returns a distinct known value; cell
  // 24 is then cleared.
  for (int a = 0; a < int(cells_.size()); ++a) cells_[a] = quint8(a * 7 + 3);
  cells_[24] = 0;
  connect(&line_, &Monitor::BytesReceived, this, &LmdOnJig::OnBytes);
  stream_timer_.setInterval(timing_.stream_ms);
  connect(&stream_timer_, &QTimer::timeout, this, &LmdOnJig::SendPacket);
  // The timer runs from construction; SendPacket itself drops ticks while unpowered or not
  // streaming.
  stream_timer_.start();
}

void LmdOnJig::SetTiming(const Timing& timing) {
  timing_ = timing;
  // Clamped to at least 1 ms here, unlike the constructor, which uses stream_ms as given.
  stream_timer_.setInterval(qMax(1, timing_.stream_ms));
}

void LmdOnJig::SetErrors(double gain1, double gain2, double offset1_w, double offset2_w,
                         double volts) {
  gain_error_ = {gain1, gain2};
  offset_w_ = {offset1_w, offset2_w};
  volt_error_ = volts;
}

void LmdOnJig::SetPattern(quint8 pattern) {
  pattern_ = pattern;
  const bool on = (pattern & kPowerBit) != 0;
  // Only a change of the power bit resets state; a new pattern with the same power state changes
  // just the load and the AUX input.
  if (on == powered_) return;
  powered_ = on;
  // Off and on again: whatever was under way is gone; the calibration in its memory stays.
  ++epoch_;
  // epoch_ was bumped first, so pending zeroing and gain-step timers do nothing when they fire.
  Leave();
  zeroing_ = false;
  gain_mode_ = false;
  gain_step_ = 0;
  streaming_ = on;
}

double LmdOnJig::Amps() const {
  if (!powered_) return 0;
  if (pattern_ == 37) return kAmps2400;
  if (pattern_ == 33) return kAmps24000;
  return 0;
}

double LmdOnJig::Raw(int channel) const {
  const int i = channel - 1;
  // E.g. 20 A at 120 V with gain error 0.01 and offset 5 W gives 2400 × 1.01 + 5 = 2429 W.
  return Amps() * line_volts_ * (1 + gain_error_[i]) + offset_w_[i];
}

double LmdOnJig::RawVolts() const { return line_volts_ * (1 + volt_error_); }

double LmdOnJig::Watts(int channel) const {
  const int i = channel - 1;
  // Floored at 0, so the counters built from it never shrink.
  return qMax(0.0, (Raw(channel) - zero_w_[i]) * gain_[i]);
}

double LmdOnJig::Volts() const { return RawVolts() * volt_gain_; }

double LmdOnJig::AuxWatts(int aux) const {
  if (!powered_ || AuxInputFor(pattern_) != aux) return 0;
  const quint8 constant = fault_ == Fault::kAuxStuck ? stuck_aux_constant_ : aux_constant_;
  // The constant set by SET AUX is scaled against aux_ideal_; with the stuck fault the stored
  // constant is ignored.
  return aux_reference_w_ * constant / aux_ideal_;
}

void LmdOnJig::Take(const QString& command) {
  commands_ << command;
  emit CommandTaken(command);
}

void LmdOnJig::OnBytes(const QByteArray& bytes) {
  for (char c : bytes) Feed(quint8(c));
}

void LmdOnJig::Feed(quint8 b) {
  // While off or zeroing, every byte is dropped, the command byte included.
  if (!powered_ || zeroing_) return;
  // Timestamped so SendPacket waits quiet_ms after the last byte of a frame.
  if (state_ != State::kIdle) since_frame_byte_.start();
  // The command byte opens a frame only at a word boundary in the idle, group or calibration
  // state; elsewhere the same value is taken as data.
  const bool word_start = word_.isEmpty() && (state_ == State::kIdle || state_ == State::kGroup ||
                                              state_ == State::kCal);
  if (word_start && b == command_byte_) {
    state_ = State::kGroup;
    since_frame_byte_.start();
    Ack();
    return;
  }
  switch (state_) {
    case State::kIdle:
      // Outside a frame, 'N' advances the gain routine: steps 1 and 2 report after step_ms, and
      // the third completes at once.
      if (b == 'N' && gain_mode_) {
        ++gain_step_;
        Take(QStringLiteral("N"));
        const int step = gain_step_;
        const quint64 epoch = epoch_;
        if (step <= 2) {
          QTimer::singleShot(timing_.step_ms, this, [this, step, epoch] {
            if (epoch == epoch_) StepDone(step);
          });
        } else {
          StepDone(step);
        }
      }
      return;
    case State::kMemAddress:
      address_ = b;
      // A read goes straight to the final word; a write first takes one data byte.
      state_ = mem_read_ ? State::kMemFinal : State::kMemData;
      Ack();
      return;
    case State::kMemData:
      data_ = b;
      state_ = State::kMemFinal;
      Ack();
      return;
    case State::kSetValue:
      aux_constant_ = b;
      Take(QStringLiteral("SET AUX %1").arg(b));
      Leave();
      Ack();
      return;
    default:
      break;
  }
  // Bytes are gathered into three-byte words; idle bytes never get here because the idle case
  // returns.
  word_ += char(b);
  if (word_.size() < 3) return;
  OnWord(std::exchange(word_, QByteArray()));
}

void LmdOnJig::OnWord(const QByteArray& word) {
  const State state = state_;
  auto unknown = [this] { Leave(); };
  // An unrecognised word calls Leave without an acknowledgement.
  switch (state) {
    case State::kGroup:
      if (word == "CAL") {
        state_ = State::kCal;
      } else if (word == "SET") {
        state_ = State::kSet;
      } else if (word == "RQS") {
        state_ = State::kRqs;
      } else if (word == "TOG") {
        state_ = State::kTog;
      } else {
        return unknown();
      }
      return Ack();
    case State::kCal:
      if (word == "MEM") {
        state_ = State::kMemOp;
        return Ack();
      }
      if (word == "ZST") {
        Take(QStringLiteral("CAL ZST"));
        Leave();
        Ack();
        // From here Feed and SendPacket ignore everything until the timer records both raw
        // readings as zero; with kZeroNeverEnds that lasts until a power cycle.
        zeroing_ = true;
        if (fault_ == Fault::kZeroNeverEnds) return;
        QTimer::singleShot(timing_.zero_ms, this, [this, epoch = epoch_] {
          if (epoch != epoch_) return;
          zero_w_ = {Raw(1), Raw(2)};
          zeroing_ = false;
          zeroed_ = true;
        });
        return;
      }
      if (word == "KST") {
        Take(QStringLiteral("CAL KST"));
        gain_mode_ = true;
        gain_step_ = 0;
        Leave();
        return Ack();
      }
      if (word == "FIN") {
        Leave();
        return Ack();
      }
      return unknown();
    case State::kMemOp:
      if (word != "RED" && word != "WRI") return unknown();
      mem_read_ = word == "RED";
      state_ = State::kMemAddress;
      return Ack();
    case State::kMemFinal:
      if (mem_read_ && word == "RED") {
        Take(QStringLiteral("MEM RED %1").arg(address_));
        // The state stays in calibration, so more CAL words may follow without a new command byte.
        line_.Answer(QByteArray(1, char(cells_[address_])) + char(0xFC));
        state_ = State::kCal;
        return;
      }
      if (!mem_read_ && word == "WRI") {
        cells_[address_] = data_;
        Take(QStringLiteral("MEM WRI %1 %2").arg(address_).arg(data_));
        line_.Answer("DAT");
        Leave();  // the end of a write ends calibration mode
        return;
      }
      return unknown();
    case State::kSet:
      if (word != "AUX") return unknown();
      state_ = State::kSetValue;
      return Ack();
    case State::kRqs:
      if (word == "RLP") {
        Take(QStringLiteral("RQS RLP"));
        Leave();
        line_.Answer(QByteArray(1, char(aux_constant_)) + char(0xFC));
        return;
      }
      if (word == "REE") {
        Take(QStringLiteral("RQS REE"));
        Leave();
        return Ack();
      }
      return unknown();
    case State::kTog:
      if (word == "XTD") streaming_ = true;
      if (word == "OFF") streaming_ = false;
      // Only XTD and OFF are accepted; any other word leaves without an acknowledgement.
      if (word != "XTD" && word != "OFF") return unknown();
      Take(QStringLiteral("TOG ") + QString::fromLatin1(word));
      Leave();
      return Ack();
    default:
      return unknown();
  }
}

void LmdOnJig::StepDone(int step) {
  if (!gain_mode_) return;
  // Steps 1 and 2 store raw samples of both channels; step 2 also takes the volts gain mapping the
  // raw voltage onto 120 V.
  if (step <= 2) {
    samples_[step - 1] = {Raw(1), Raw(2)};
    if (step == 2) volt_gain_candidate_ = 120.0 / RawVolts();
    if (fault_ != Fault::kStepUnreported) line_.Answer("33\r\n");
    return;
  }
  gain_mode_ = false;
  if (fault_ == Fault::kGainStuck) return;
  // Two points: the unit takes its references as 2400 W and 24000 W.
  for (int i = 0; i < 2; ++i) {
    const double span = samples_[1][i] - samples_[0][i];
    // E.g. samples 2450 W and 24250 W give a span of 21800 and a gain of about 0.9908; a span of
    // zero or less keeps the previous gain.
    if (span > 0) gain_[i] = 21600.0 / span;
  }
  volt_gain_ = volt_gain_candidate_;
  gain_calibrated_ = true;
}

void LmdOnJig::SendPacket() {
  if (!powered_ || !streaming_ || zeroing_) return;
  // Nothing in the middle of a frame: it would land in the tool's reply.
  const bool in_frame = state_ != State::kIdle && !(state_ == State::kGroup && word_.isEmpty());
  if (in_frame) return;
  if (since_frame_byte_.isValid() && since_frame_byte_.elapsed() < timing_.quiet_ms) return;
  ++seconds_;
  PacketValues v;
  // Rounded to tenths: 120.04 V is sent as 1200.
  v.voltage_tenths = quint16(std::lround(Volts() * 10));
  v.seconds = seconds_;
  // With the default cells, 150 | 157 << 8 gives serial 40342.
  v.serial_number = quint16(cells_[21] | (cells_[22] << 8));
  v.device_id = cells_[23];
  // One second a packet: each counter grows by the whole watts shown.
  for (int ch = 1; ch <= 2; ++ch) counters_[ch - 1] += quint64(std::llround(Watts(ch)));
  // AUX counters fill slots 2 to 6 after the two channels, and all seven go into the packet.
  for (int aux = 1; aux <= 5; ++aux) counters_[1 + aux] += quint64(std::llround(AuxWatts(aux)));
  for (int s = 0; s < 7; ++s) v.absolute_ws[s] = counters_[s];
  line_.Emit({BuildPacket(PacketKind::kMultiRecord, v)});
  ++packets_;
}

}  // namespace sim
