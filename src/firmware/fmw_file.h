#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include "firmware/bootloader_commands.h"
#include "firmware/firmware_image.h"

namespace kym {

// "KYM_" + type letter + " Firmware " + major + "." + minor + ".fmw"; a type letter that
// cannot stand in a file name (a double quote, a slash or backslash, a control character, ...)
// becomes "n", as does an empty major or minor.
QString FmwFileName(const VersionInfo& version);

// Header, each command's hex closed by "W" (the quit command without), then ">". Before the
// rearrangement.
QByteArray FmwTextFromCommands(const VersionInfo& version,
                               const QList<BootloaderCommand>& commands);

struct FmwOutcome {
  QByteArray text;
  QString error;  // empty when the text is good to write
  bool ok() const { return error.isEmpty(); }
};

// Puts the jump-table writes, the first writes of page 0 and (not for the ZAdadure device)
// the last erase of page 2 where the bootloader needs them. The markers are the encoded sync,
// erase and write commands at the given offset.
FmwOutcome RearrangeFmwText(QByteArray text, bool zadadure, int offset);

// Commands, text and rearrangement for a relocated image.
FmwOutcome GenerateFmwText(const FirmwareImage& image, bool zadadure, int offset);

struct FmwBlocks {
  QList<QByteArray> blocks;  // block 0 is the text before the first "W"
  QString error;
  bool ok() const { return error.isEmpty(); }
};

inline constexpr int kMaxFmwBlocks = 62001;

// Reads the blocks of a multi-channel .fmw file for replay: text after the first "<" of each
// field, "W" starts a block, hex pairs are bytes, ">" ends.
FmwBlocks ReadFmwBlocks(QByteArrayView file_text);

// Checks that replayed blocks form one whole bootloader sequence: the start letter ("I" or
// "J"), the sync, erase and write commands (each write carrying as many data bytes as its
// header says), and the quit command last. The command encoding is read from the file's own
// sync command. Returns an error text, empty when the sequence is whole.
QString CheckFmwCommands(const QList<QByteArray>& blocks);

// Checks that a whole sequence's start letter is the chosen processor's: "I" for the
// communication processor, "J" for the metering engine. Returns an error text, empty when
// they match.
QString CheckFmwTarget(const QList<QByteArray>& blocks, bool engine);

// Reads a multi-channel .fmw file from disk and checks all of it (every block and the command
// sequence) before any of it goes to a device.
FmwBlocks ReadFmwFile(const QString& path);

// Writes `text` as raw bytes to `path`, replacing a file of that name only once the new one is
// complete. Returns an error text, empty on success.
QString WriteRawFile(const QString& path, QByteArrayView text);

}  // namespace kym
