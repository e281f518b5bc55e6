#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include "firmware/firmware_image.h"

namespace kym {

// The offset the bootloader's command encoding subtracts unless the settings say otherwise.
inline constexpr int kDefaultEncodeOffset = 48;

// Byte-wise transform of a bootloader command: subtract the offset (mod 256), swap nibbles.
QByteArray EncodeString(QByteArrayView text, int offset);
// Each byte as two upper-case hex digits, appended to `out`.
void FirmwareToHex(QByteArrayView command, QByteArray& out);

struct BootloaderCommand {
  enum class Kind { kStart, kSync, kErase, kWrite, kQuit };
  Kind kind;
  QByteArray bytes;    // as sent: the start command plain, every other command encoded
  QByteArray data;     // write commands only: the encoded data bytes sent after the header
  int slot = -1;       // erase and write: the page slot
  QByteArray address;  // erase and write: the block's or record's address text
};

// The whole bootloader sequence for an image: start ("I", or "J" for the ZAdadure device),
// sync, every erase block (slot 0 first), every record's write, quit.
QList<BootloaderCommand> BuildCommandList(const FirmwareImage& image, bool zadadure, int offset);

}  // namespace kym
