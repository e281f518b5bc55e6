// Gateway answers as they arrive from the network: any datagram, in every state, and the
// same bytes as a TCP stream cut anywhere.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "gateway/board_fields.h"
#include "gateway/gateway_answer.h"

using kym::gateway::BoardRecord;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  kym::gateway::BoardList boards;
  for (int state = 0; state <= 5; ++state) {
    const auto answer = kym::gateway::ParseAnswer(state, bytes);
    if (!answer) continue;
    if ((answer->kind == kym::gateway::Answer::kSearchAnswer) != (state == 1)) std::abort();
    const BoardRecord& record = answer->record;
    // Whatever a board sends, encoding it gives a whole record that reads back the same.
    const QByteArray encoded = record.Encode();
    if (encoded.size() != BoardRecord::kSize) std::abort();
    if (BoardRecord::Decode(encoded) != record) std::abort();
    boards.Add(record);
    if (boards.Add(record)) std::abort();  // one row per MAC
    boards.Replace(record);
    const auto packed = kym::gateway::PackFields(kym::gateway::ShowRecord(record), record);
    (void)kym::gateway::RecordToJson(packed.record);
  }
  kym::gateway::AnswerStream stream;
  const qsizetype cut = size ? qsizetype(data[0]) % (bytes.size() + 1) : 0;
  for (const QByteArray& message : stream.Take(bytes.left(cut))) {
    if (message.size() != kym::gateway::kMessageSize) std::abort();
  }
  for (const QByteArray& message : stream.Take(bytes.mid(cut))) {
    if (message.size() != kym::gateway::kMessageSize) std::abort();
  }
  return 0;
}
