// Older-monitor .fmw decoding: the first byte picks K, the rest is the file.
#include <cstddef>
#include <cstdint>

#include "firmware/old_fmw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const QByteArray raw =
      QByteArray::fromRawData(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
  const QByteArray image = kym::ReadShiftedFmw(raw, data[0]);
  if (image.size() > raw.size()) __builtin_trap();
  return 0;
}
