#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace kym {

// The byte offset K of older-monitor (LMD-7720, LMD-7710) .fmw files unless the settings say
// otherwise. It must match the files in circulation.
inline constexpr int kDefaultOldFmwOffset = 0;

// The image of an older-monitor .fmw: every byte up to the second double quote, quotes
// dropped, each decoded as (b - k) mod 256.
QByteArray ReadShiftedFmw(QByteArrayView raw, int k);

// The three spellings the older monitors' files come with: ".fmw", ".FMW", ".Fmw".
bool HasOldFmwExtension(const QString& path);

// The file name without folder and without its last four characters, + ".bin".
QString DecodedBinName(const QString& chosen_path);

// The save dialog's initial name: the path up to and including the dot of its first ".fmw"
// (lower case) followed by "bin"; "*.bin" when there is none.
QString SaveDialogInitialName(const QString& chosen_path);

struct DecodeOutcome {
  QString bin_path;
  QString error;
  bool ok() const { return error.isEmpty(); }
};

// Decodes the staged copy of `chosen_path` into "Dcd.bin" in `staging_folder` and into the
// .bin named after the chosen file in `bin_folder`.
DecodeOutcome Decode(const QString& chosen_path, const QString& staged_path,
                     const QString& bin_folder, const QString& staging_folder, int k);

}  // namespace kym
