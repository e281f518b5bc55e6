#include "calibration/calibration_state.h"

namespace kym::calibration {

CalibrationState::CalibrationState(DeviceLink& link, const StreamParser* parser, QObject* parent)
    : QObject(parent), link_(link), parser_(parser) {
  // Emitted before the chunk takes either road, so the parser still shows where it was.
  connect(&link_, &DeviceLink::BytesReceived, this, &CalibrationState::OnChunk);
}

void CalibrationState::SetStep(int step) {
  step_ = step;
  emit StepChanged(step);
}

QByteArray CalibrationState::UnitText(const QByteArray& chunk, const StreamParser* parser) {
  QByteArray text = chunk;
  if (parser && (parser->collectingMultiRecord() || parser->collectingMultiChannel())) {
    const int left = parser->packetLength() - parser->packetIndex();
    text = text.mid(qMax(0, left));
  }
  // A packet header starts binary content up to the end of the chunk.
  const qsizetype header = text.indexOf(QByteArrayLiteral("\xFE\xFF"));
  if (header >= 0) text.truncate(header);
  return text;
}

void CalibrationState::OnChunk(const QByteArray& chunk) {
  if (chunk.isEmpty()) return;
  last_byte_ = static_cast<quint8>(chunk.back());
  if (last_byte_ == kAcknowledge) ack_seen_ = true;
  if (in_progress_ && (step_ == 1 || step_ == 2)) {
    const QByteArray text = UnitText(chunk, parser_);
    if (text.size() > 1 && text.contains("33")) step_ack_ = true;
  }
  link_.hub().Notify();
}

}  // namespace kym::calibration
