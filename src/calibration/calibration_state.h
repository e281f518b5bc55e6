#pragma once

#include <QByteArray>
#include <QObject>
#include <optional>

#include "link/device_link.h"
#include "realtime/stream_parser.h"

namespace kym::calibration {

// What the unit has told the tool about a calibration in progress, fed with every chunk
// the link receives: the step number and its acknowledgement (the unit reports the end of
// gain steps 1 and 2 with a text holding "33"), the last byte received, and the unit's AUX
// constant as last read back. Shared by the manual buttons and the automated run.
class CalibrationState : public QObject {
  Q_OBJECT
 public:
  static constexpr quint8 kAcknowledge = 0xFC;
  static constexpr qsizetype kUnitTextCap = 4096;

  // `parser` (may be null) is the real-time parser fed from the same link: bytes it is
  // collecting into a packet are not the unit's text, so they cannot acknowledge a step.
  CalibrationState(DeviceLink& link, const StreamParser* parser, QObject* parent = nullptr);

  bool inProgress() const { return in_progress_; }
  void SetInProgress(bool on) { in_progress_ = on; }
  int step() const { return step_; }
  void SetStep(int step);
  bool stepAcknowledged() const { return step_ack_; }
  void ClearStepAcknowledge() {
    step_ack_ = false;
    step_text_tail_.clear();
  }

  // The last byte received, and whether the unit's own text (packets left out) has ended
  // with the acknowledge byte since the last clear: a packet arriving right after it cannot
  // hide it, and a packet byte of the same value does not count.
  quint8 lastByte() const { return last_byte_; }
  bool acknowledgeSeen() const { return ack_seen_; }
  void ClearLastByte() {
    last_byte_ = 0;
    ack_seen_ = false;
  }

  // What the unit said outside packets since the last clear (capped).
  const QByteArray& unitText() const { return unit_text_; }
  void ClearUnitText() { unit_text_.clear(); }

  std::optional<quint8> auxConstant() const { return aux_constant_; }
  void SetAuxConstant(std::optional<quint8> value) { aux_constant_ = value; }

  // The text of `chunk` that is not packet content, given the parser's state before it.
  static QByteArray UnitText(const QByteArray& chunk, const StreamParser* parser);

 signals:
  void StepChanged(int step);

 private:
  void OnChunk(const QByteArray& chunk);

  DeviceLink& link_;
  const StreamParser* parser_;
  bool in_progress_ = false;
  int step_ = 0;
  bool step_ack_ = false;
  QByteArray step_text_tail_;
  quint8 last_byte_ = 0;
  bool ack_seen_ = false;
  QByteArray unit_text_;
  std::optional<quint8> aux_constant_;
};

}  // namespace kym::calibration
