/*
 * Builds the bootloader command sequence from a firmware image. Address texts become bytes, and
 * every command but the start letter is encoded by subtracting the offset and swapping nibbles.
 * FirmwareToHex then renders the bytes as hex text.
 */
#include "firmware/bootloader_commands.h"

#include "firmware/hex_digits.h"

namespace kym {

namespace {

// Page, high and low byte of an address text: slot 0 addresses have no page byte.
QByteArray AddressBytes(const QByteArray& address, bool paged) {
  QByteArray bytes;
  // A zero page byte stands in for slot 0, so unpaged and paged addresses share one layout.
  if (!paged) bytes.append('\0');
  // Each pair of hex digits gives one byte; an odd trailing digit is dropped.
  for (qsizetype i = 0; i + 1 < address.size(); i += 2) {
    bytes.append(char(hex::PairValue(address, i)));
  }
  return bytes;
}

}  // namespace

QByteArray EncodeString(QByteArrayView text, int offset) {
  QByteArray out(text.size(), Qt::Uninitialized);
  for (qsizetype i = 0; i < text.size(); ++i) {
    // With offset 48, 'X' (88) becomes 40 (0x28), then 0x82 after the swap.
    const quint8 shifted = quint8((quint8(text[i]) - offset) & 0xFF);
    out[i] = char(quint8((shifted << 4) | (shifted >> 4)));
  }
  return out;
}

void FirmwareToHex(QByteArrayView command, QByteArray& out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const qsizetype start = out.size();
  out.resize(start + 2 * command.size());
  char* p = out.data() + start;
  for (char c : command) {
    *p++ = kDigits[quint8(c) >> 4];
    *p++ = kDigits[quint8(c) & 0x0F];
  }
}

QList<BootloaderCommand> BuildCommandList(const FirmwareImage& image, bool zadadure, int offset) {
  using Kind = BootloaderCommand::Kind;
  QList<BootloaderCommand> commands;
  commands.append({Kind::kStart, QByteArray(zadadure ? "J" : "I"), {}, -1, {}});
  commands.append({Kind::kSync, EncodeString(QByteArray(1, char(252)), offset), {}, -1, {}});
  // Slots run from 0 through paged_slots inclusive, and all erases come before any write.
  for (int s = 0; s <= image.paged_slots; ++s) {
    for (const QByteArray& block : image.page_slots[s].erase_blocks) {
      commands.append(
          {Kind::kErase, EncodeString('E' + AddressBytes(block, s > 0), offset), {}, s, block});
    }
  }
  for (int s = 0; s <= image.paged_slots; ++s) {
    for (const ImageRecord& record : image.page_slots[s].records) {
      const QByteArray header =
          'W' + AddressBytes(record.address, s > 0) + char(quint8(record.data_length));
      commands.append({Kind::kWrite, EncodeString(header, offset),
                       EncodeString(record.DataBytes(), offset), s, record.address});
    }
  }
  commands.append({Kind::kQuit, EncodeString("X", offset), {}, -1, {}});
  return commands;
}

}  // namespace kym
