// The logger's block receiver on arbitrary bytes, behind the stream parser in logger mode:
// the first byte is the blocks-between-acknowledgement value, the rest is what the unit
// sent. Only the command byte and 0xFD may go back, and every record line has its columns.
#include <QDateTime>
#include <cstddef>
#include <cstdint>

#include "logger/logger_blocks.h"
#include "realtime/stream_parser.h"

namespace {

struct NoPackets final : kym::StreamParser::Decoders {
  void DisplayKYMData(const kym::StreamParser::Packet&, int) override { __builtin_trap(); }
  void DisplayDataZAZ(const kym::StreamParser::Packet&, int) override { __builtin_trap(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  using kym::logger::BlockReceiver;
  NoPackets none;
  kym::StreamParser parser(none);
  BlockReceiver receiver(
      BlockReceiver::Sinks{[](quint8 b) {
                             if (b != 0xFC && b != 0xFD) __builtin_trap();
                           },
                           [](const QByteArray& text) {
                             for (const QByteArray& line : text.split('\n')) {
                               if (line.size() > 16 && line[2] == '/' &&
                                   line.count(',') != 1 + 3 * kym::logger::kChannels) {
                                 __builtin_trap();
                               }
                             }
                           }},
      data[0], 0xFC, QDateTime(QDate(2024, 1, 1), QTime(12, 0)));
  parser.SetLoggerMode([&receiver](quint8 b) { receiver.Feed(b); });
  for (size_t i = 1; i < size; ++i) parser.ProcessByte(data[i]);
  if (receiver.recordsReceived() > 65535) __builtin_trap();
  return 0;
}
