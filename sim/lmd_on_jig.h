#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <array>

#include "sim/monitor.h"

namespace sim {

// An LMD-7720 on the production relay jig. The jig's pattern powers it (bit 0x20; 0 is
// off and it stops streaming) and applies the reference loads at the true line voltage:
// 37 draws 20 A on both channels (2400 W at 120 V), 33 draws 200 A (24000 W), and 48, 160,
// 96, 40, 34 put the AUX reference on AUX inputs 1..5. The unit streams multi-record
// packets whose P1, P2, V and AUX powers follow its own calibration:
//   - "CAL" "ZST": zeroes both channels at the present load; it says nothing while it
//     works, then answers a lone command byte with 0xFC;
//   - "CAL" "KST", then "N" three times: steps 1 and 2 sample the 2400 W and 24000 W
//     references and end with "33"; step 3 sets the gains (and the volt gain, to 120 V);
//   - "SET" "AUX" b: the AUX constant; "RQS" "RLP" answers it (the byte, then 0xFC);
//   - "RQS" "REE": data logger reset; "CAL" "MEM" "WRI"/"RED": memory cells;
//     "TOG" "XTD"/"OFF": streaming on and off (a unit that powers up streams).
class LmdOnJig : public QObject {
  Q_OBJECT
 public:
  enum class Fault {
    kNone,
    kZeroNeverEnds,   // "ZST" never finishes: no 0xFC ever again
    kStepUnreported,  // the gain steps end without "33"
    kGainStuck,       // step 3 leaves the gains as they were
    kAuxStuck,        // takes and reads back a new AUX constant, but reads as with the old
  };
  // Real-time durations; tests shrink them together with their clock.
  struct Timing {
    int stream_ms = 250;
    int zero_ms = 6000;
    int step_ms = 3000;
    int quiet_ms = 300;  // no packet this soon after a byte of a frame
  };
  static constexpr double kAmps2400 = 20.0;
  static constexpr double kAmps24000 = 200.0;

  LmdOnJig(Monitor& line, quint8 command_byte = 0xFC, QObject* parent = nullptr);

  void SetTiming(const Timing& timing);
  void SetFault(Fault fault) {
    fault_ = fault;
    stuck_aux_constant_ = aux_constant_;
  }
  // The unit's errors before it is calibrated: channel gain errors (0.02 = reads 2 % high),
  // channel offsets in watts, volt gain error.
  void SetErrors(double gain1, double gain2, double offset1_w, double offset2_w, double volts);
  void SetLineVolts(double volts) { line_volts_ = volts; }
  void SetAuxReference(double watts) { aux_reference_w_ = watts; }
  // The AUX constant at which the unit's AUX powers read true.
  void SetAuxIdealConstant(double constant) { aux_ideal_ = constant; }

  // The jig's relays.
  void SetPattern(quint8 pattern);
  bool powered() const { return powered_; }

  // What the unit shows now.
  double Watts(int channel) const;
  double Volts() const;
  double AuxWatts(int aux) const;
  quint8 auxConstant() const { return aux_constant_; }
  void SetAuxConstant(quint8 value) { aux_constant_ = value; }
  quint8 Cell(int address) const { return cells_.at(address); }
  bool zeroed() const { return zeroed_; }
  bool gainCalibrated() const { return gain_calibrated_; }
  // The commands taken, in order: "CAL ZST", "CAL KST", "N", "SET AUX 173", "RQS RLP", ...
  const QStringList& commands() const { return commands_; }
  int packetsSent() const { return packets_; }

 signals:
  void CommandTaken(const QString& command);

 private:
  enum class State {
    kIdle,
    kGroup,
    kCal,
    kMemOp,
    kMemAddress,
    kMemData,
    kMemFinal,
    kSet,
    kSetValue,
    kRqs,
    kTog
  };
  void OnBytes(const QByteArray& bytes);
  void Feed(quint8 b);
  void OnWord(const QByteArray& word);
  void Ack() { line_.Answer(QByteArray(1, char(0xFC))); }
  void Take(const QString& command);
  void Leave() {
    state_ = State::kIdle;
    word_.clear();
  }
  void StepDone(int step);
  void SendPacket();
  double Amps() const;
  double Raw(int channel) const;
  double RawVolts() const;

  Monitor& line_;
  quint8 command_byte_;
  Timing timing_;
  Fault fault_ = Fault::kNone;
  double line_volts_ = 120.0;
  std::array<double, 2> gain_error_{0.02, -0.015};
  std::array<double, 2> offset_w_{9.0, 6.0};
  double volt_error_ = 0.01;
  double aux_reference_w_ = 1440.0;
  double aux_ideal_ = 172.8;

  quint8 pattern_ = 0;
  bool powered_ = false;
  bool streaming_ = false;
  bool zeroing_ = false;
  bool zeroed_ = false;
  bool gain_mode_ = false;
  bool gain_calibrated_ = false;
  int gain_step_ = 0;
  std::array<double, 2> zero_w_{0, 0};
  std::array<double, 2> gain_{1, 1};
  double volt_gain_ = 1.0;
  double volt_gain_candidate_ = 1.0;
  std::array<std::array<double, 2>, 2> samples_{};
  quint8 aux_constant_ = 144;
  quint8 stuck_aux_constant_ = 144;
  std::array<quint8, 256> cells_{};

  State state_ = State::kIdle;
  QByteArray word_;
  quint8 address_ = 0;
  quint8 data_ = 0;
  bool mem_read_ = false;
  quint64 epoch_ = 0;  // a power cycle ends what was under way
  QTimer stream_timer_;
  QElapsedTimer since_frame_byte_;
  quint32 seconds_ = 1000;
  std::array<quint64, 7> counters_{};
  QStringList commands_;
  int packets_ = 0;
};

}  // namespace sim
