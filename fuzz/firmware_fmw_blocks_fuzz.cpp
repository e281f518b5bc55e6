// The .fmw reader used by Upload: any file either reads as blocks within the list's limit or
// is refused.
#include <cstddef>
#include <cstdint>

#include "firmware/fmw_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray text =
      QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  const kym::FmwBlocks read = kym::ReadFmwBlocks(text);
  if (read.ok() == read.blocks.isEmpty() || read.blocks.size() > kym::kMaxFmwBlocks) {
    __builtin_trap();
  }
  return 0;
}
