#include "calibration/calibration_state.h"

namespace kym::calibration {

CalibrationState::CalibrationState(DeviceLink& link, const StreamParser* parser, QObject* parent)
    : QObject(parent), link_(link), parser_(parser) {
  // Emitted before the chunk takes either road, so the parser still shows where it was.
  connect(&link_, &DeviceLink::BytesReceived, this, &CalibrationState::OnChunk);
}

void CalibrationState::SetStep(int step) {
  step_ = step;
  step_text_tail_.clear();
  emit StepChanged(step);
}

QByteArray CalibrationState::UnitText(const QByteArray& chunk, const StreamParser* parser) {
  if (parser) return parser->OutsidePackets(chunk);
  // Without the link's parser: a parser that has seen nothing yet.
  struct NoDecoders final : StreamParser::Decoders {
    void DisplayKYMData(const StreamParser::Packet&, int) override {}
    void DisplayDataZAZ(const StreamParser::Packet&, int) override {}
  };
  static NoDecoders none;
  static const StreamParser fresh(none);
  return fresh.OutsidePackets(chunk);
}

void CalibrationState::OnChunk(const QByteArray& chunk) {
  if (chunk.isEmpty()) return;
  last_byte_ = static_cast<quint8>(chunk.back());
  const QByteArray text = UnitText(chunk, parser_);
  if (!text.isEmpty()) {
    if (static_cast<quint8>(text.back()) == kAcknowledge) ack_seen_ = true;
    unit_text_ += text;
    if (unit_text_.size() > kUnitTextCap) unit_text_.remove(0, unit_text_.size() - kUnitTextCap / 2);
    if (in_progress_ && (step_ == 1 || step_ == 2)) {
      // The report may come in two reads: the last text byte of the previous one is kept.
      if ((step_text_tail_ + text).contains("33")) step_ack_ = true;
      step_text_tail_ = text.right(1);
    }
  }
  link_.hub().NotifyReceived();
}

}  // namespace kym::calibration
