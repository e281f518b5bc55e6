// S19 files come from any build machine; no input may crash the parse, the relocation or the
// .fmw generation, and any .fmw text generated must read back as blocks.
//
// Inputs whose first byte is odd get their records' counts and checksums made right first, so
// that the search gets past the record checks into the parse and the rearrangement.
#include <cstddef>
#include <cstdint>

#include "core/text_model.h"
#include "firmware/bootloader_commands.h"
#include "firmware/firmware_image.h"
#include "firmware/fmw_file.h"

namespace {

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

QByteArray WithGoodSums(const QByteArray& text) {
  QList<QByteArray> lines = text.split('\n');
  for (QByteArray& line : lines) {
    if (line.endsWith('\r')) line.chop(1);
    if (line.size() < 6 || line[0] != 'S' || line.size() % 2 != 0) continue;
    QByteArray body = QByteArray::fromHex(line.mid(4, line.size() - 6));
    bool hex = true;
    for (qsizetype i = 4; i < line.size() - 2; ++i) hex = hex && Digit(line[i]) >= 0;
    if (!hex || body.size() > 254) continue;
    body.prepend(char(body.size() + 1));
    quint8 sum = 0;
    for (char c : body) sum += quint8(c);
    body.append(char(~sum));
    line = line.left(2) + body.toHex().toUpper();
  }
  return lines.join("\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  QByteArray text = QByteArray(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
  if (data[0] & 1) text = WithGoodSums(text);
  kym::TextModel log;
  kym::ParseOutcome parsed = kym::ParseS19(text, &log);
  if (!parsed.ok()) return 0;
  kym::ListingText(parsed.image);
  if (!kym::RelocateVectors(parsed.image, nullptr)) return 0;
  for (bool zadadure : {false, true}) {
    const kym::FmwOutcome fmw = kym::GenerateFmwText(parsed.image, zadadure, 48);
    if (fmw.ok() && !kym::ReadFmwBlocks(fmw.text).ok()) __builtin_trap();
  }
  return 0;
}
