// The real-time stream parser and decoders on arbitrary bytes: the first byte picks the
// receive chunk length the parser sees (619 or not), the rest is the stream.
#include <QDateTime>
#include <cstddef>
#include <cstdint>

#include "realtime/csv_log.h"
#include "realtime/packet_decoder.h"
#include "realtime/realtime_values.h"
#include "realtime/stream_parser.h"

namespace {

struct Road final : kym::StreamParser::Decoders, kym::PacketDecoder::Hooks {
  kym::RealtimeValues values;
  kym::PacketDecoder decoder{values, *this};
  kym::StreamParser parser{*this};

  void DisplayKYMData(const kym::StreamParser::Packet& p, int length) override {
    if (decoder.DisplayKYMData(p, length) != kym::PacketDecoder::Outcome::kAccepted) return;
    const QByteArray line = kym::CsvLog::DataLine(values, QDateTime(QDate(2024, 1, 1), QTime()));
    if (line.count(',') != kym::CsvLog::kColumns - 1) __builtin_trap();
  }
  void DisplayDataZAZ(const kym::StreamParser::Packet& p, int length) override {
    decoder.DisplayDataZAZ(p, length);
  }
  void SendAcknowledge() override {}
  void Beep() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Road road;
  road.parser.SetLastChunkLength(data[0] & 1 ? 619 : qsizetype(size));
  for (size_t i = 1; i < size; ++i) {
    road.parser.ProcessByte(data[i]);
    if (road.parser.packetIndex() >= kym::StreamParser::kSlots) __builtin_trap();
  }
  return 0;
}
