#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <array>
#include <optional>

#include "sim/kym_device.h"
#include "sim/monitor.h"

namespace sim {

// The KYM's two bootloaders (communication processor and metering engine) as they sit behind
// the monitor's link. "^^^SYS" "BTL" + "B89" or "B87" hands the link from the firmware to one
// of them; it then takes the start letter ("I" COM, "J" engine), the encoded sync, erase,
// write and quit commands, answers each with one byte, and keeps a flash image per processor.
// The command encoding is undone here with the offset constant, written from the wire
// description and not from the tool's encoder.
class Bootloader : public QObject {
  Q_OBJECT
 public:
  enum class Processor { kCom, kEng };
  // What the firmware answers to the tool's probes before the bootloader is entered.
  enum class Generation {
    kCurrent,        // "CMP" 1, "BLV" 2, "BD1" 55
    kOldBootloader,  // "BLV" answered "ER"
    kOlderFirmware,  // before 2.13: "CMP", "BLV" and "BD1" answered "ER"
    kBaud115200,     // "BD1" answered 9
  };
  enum class Fault {
    kSilent,    // the command gets no answer
    kWrongAck,  // answered with a byte other than the acknowledgement
    kHangUp,    // the link drops when the command arrives
  };
  struct Step {
    enum class Kind { kStart, kSync, kStepSync, kErase, kWrite, kQuit, kRead, kUnknown };
    Kind kind = Kind::kUnknown;
    int page = 0;
    int address = 0;
    QByteArray data;  // writes: the decoded data bytes; start: the letter; unknown: the byte
  };

  static constexpr int kDefaultOffset = 48;
  // Bytes one erase command clears from its address on (four 32-byte records).
  static constexpr int kEraseSize = 128;
  // What never-erased flash holds: the previous firmware, so a missed erase shows.
  static constexpr char kOldFirmwareByte = 0x5A;

  Bootloader(Monitor& monitor, KymDevice& device, QObject* parent = nullptr);

  void SetOffset(int offset) { offset_ = offset & 0xFF; }
  int offset() const { return offset_; }
  void SetGeneration(Generation generation);
  // On "B89" the unit first switches its link speed: it says so ("Wait ...") and drops the
  // link for `down_ms`, `drop_after_ms` after saying it.
  void SetBaudChange(bool on, int drop_after_ms = 50, int down_ms = 400) {
    baud_change_ = on;
    drop_after_ms_ = drop_after_ms;
    down_ms_ = down_ms;
  }
  // Each answer waits this long, plus the wire time of the command at `baud` (0: none).
  void SetLatency(int ms) { latency_ms_ = ms; }
  void SetWirePacing(int baud) { pacing_baud_ = baud; }
  // Sum of every delay put in front of an answer so far: as asked for, and as it turned out
  // (from a command's last byte to its answer going out, timer lateness included).
  qint64 ImposedMs() const { return imposed_ms_; }
  double MeasuredAnswerMs() const { return measured_ns_ / 1e6; }
  // The step-by-step entry waits for "OK" after "^^^" and "SYS" as well as after "BTL".
  void SetPieceAnswers(bool on) { piece_answers_ = on; }
  // `index` counts the commands since the start letter (start 0, sync 1, ...).
  void SetFault(Fault fault, int index) { faults_[index] = fault; }
  void ClearFaults() { faults_.clear(); }

  // Already in a bootloader, as when the person entered it before the tool was started.
  void Enter(Processor processor);
  bool IsActive() const { return active_.has_value(); }
  std::optional<Processor> ActiveProcessor() const { return active_; }

  // --- what was flashed ---------------------------------------------------------------
  quint8 FlashByte(Processor processor, int page, int address) const;
  // Every byte programmed since it was last erased: (page << 16 | address) -> value.
  const QMap<quint32, quint8>& Programmed(Processor processor) const {
    return programmed_[int(processor)];
  }
  const QList<Step>& Steps() const { return steps_; }
  // "B89", "B87" and the older unit's "B88", in arrival order.
  const QList<QByteArray>& Entries() const { return entries_; }
  int Quits() const { return quits_; }
  // Writes the flash of both processors as raw 64 KiB files per page into `folder`.
  bool DumpFlash(const QString& folder) const;

  // The answer byte: the one whose encoding is 252.
  quint8 AcknowledgeByte() const;
  quint8 Decode(quint8 byte) const;

 signals:
  void Entered(sim::Bootloader::Processor processor);
  void StepDone(const sim::Bootloader::Step& step);
  void Left(sim::Bootloader::Processor processor);

 private:
  enum class State { kStart, kSync, kStepSync, kCommand, kErase, kWriteHeader, kWriteData, kRead };

  void OnCommand(const Command& command);
  void OnBytes(const QByteArray& bytes);
  void ScanFirmwarePieces(const QByteArray& bytes);
  void Take(quint8 byte);
  void Finish(const Step& step);
  void Respond(const QByteArray& bytes);
  void Leave();
  QByteArray& Page(Processor processor, int page);

  Monitor& monitor_;
  KymDevice& device_;
  int offset_ = kDefaultOffset;
  bool baud_change_ = false;
  int drop_after_ms_ = 50;
  int down_ms_ = 400;
  int latency_ms_ = 0;
  int pacing_baud_ = 0;
  double wire_carry_ms_ = 0;
  qint64 imposed_ms_ = 0;
  QElapsedTimer answer_clock_;
  qint64 answer_asked_ns_ = -1;
  qint64 measured_ns_ = 0;
  bool piece_answers_ = false;
  QHash<int, Fault> faults_;

  std::optional<Processor> active_;
  State state_ = State::kStart;
  QByteArray args_;
  int data_length_ = 0;
  int command_index_ = 0;
  int command_bytes_ = 0;  // bytes of the command being received, for the wire time
  Step pending_;
  QByteArray firmware_tail_;  // the last bytes the firmware saw, for the "BTL" answer
  bool skip_chunk_ = false;

  std::array<QHash<int, QByteArray>, 2> flash_;
  std::array<QMap<quint32, quint8>, 2> programmed_;
  QList<Step> steps_;
  QList<QByteArray> entries_;
  int quits_ = 0;
};

}  // namespace sim
