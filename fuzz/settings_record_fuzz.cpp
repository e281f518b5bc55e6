// The settings record comes from whatever is on the other end of the link; no reply may
// crash the decoder, and every field must come out as a byte value.
#include <cstddef>
#include <cstdint>

#include "protocol/settings_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray reply(reinterpret_cast<const char*>(data), qsizetype(size));
  // As the read-back takes it: the record's own line, up to its CR LF.
  const qsizetype end = reply.indexOf("\r\n");
  const auto record = kym::protocol::SettingsRecord::Decode(end < 0 ? reply : reply.left(end));
  for (int k = 0; k < kym::protocol::SettingsRecord::kFieldCount; ++k) {
    if (record.Field(k) < 0 || record.Field(k) > 255) __builtin_trap();
  }
  for (int channel = 1; channel <= 48; ++channel) {
    if (record.CtRange(channel) > 15 || record.CtRangeText(channel).size() > 1) __builtin_trap();
  }
  if (record.DisplayLines().size() < 61) __builtin_trap();
  return 0;
}
