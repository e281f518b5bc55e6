/*
 * Turns an older-monitor .fmw into a raw .bin image and works out the names it is saved under.
 * Decode reads the staged copy and unshifts it with ReadShiftedFmw. It then writes the same image
 * twice through WriteRawFile: first as Dcd.bin in the staging folder, then under the chosen file's
 * name in the bin folder.
 */
#include "firmware/old_fmw.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "firmware/fmw_file.h"

namespace kym {

QByteArray ReadShiftedFmw(QByteArrayView raw, int k) {
  QByteArray image;
  image.reserve(raw.size());
  int quotes = 0;
  // With k = 3, byte 0x44 becomes 0x41 and 0x01 wraps to 0xFE; bytes after the second quote are
  // never read.
  for (char c : raw) {
    if (c == '"') {
      if (++quotes == 2) break;
      continue;
    }
    image.append(char(quint8((quint8(c) - k) & 0xFF)));
  }
  return image;
}

bool HasOldFmwExtension(const QString& path) {
  return path.endsWith(QStringLiteral(".fmw")) || path.endsWith(QStringLiteral(".FMW")) ||
         path.endsWith(QStringLiteral(".Fmw"));
}

QString DecodedBinName(const QString& chosen_path) {
  // For "/fw/Main.fmw" this gives "Main.bin".
  return QFileInfo(chosen_path).fileName().chopped(4) + QStringLiteral(".bin");
}

QString SaveDialogInitialName(const QString& chosen_path) {
  // "/fw/a.fmw" gives "/fw/a.bin", while "/fw/A.FMW" finds nothing and gives "*.bin".
  const qsizetype dot = chosen_path.indexOf(QStringLiteral(".fmw"));
  return dot < 0 ? QStringLiteral("*.bin") : chosen_path.left(dot + 1) + QStringLiteral("bin");
}

DecodeOutcome Decode(const QString& chosen_path, const QString& staged_path,
                     const QString& bin_folder, const QString& staging_folder, int k) {
  DecodeOutcome out;
  QFile staged(staged_path);
  if (!staged.open(QIODevice::ReadOnly)) {
    out.error = QStringLiteral("Cannot read %1: %2").arg(staged_path, staged.errorString());
    return out;
  }
  const QByteArray image = ReadShiftedFmw(staged.readAll(), k);
  const QString dcd = QDir(staging_folder).filePath(QStringLiteral("Dcd.bin"));
  const QString bin = QDir(bin_folder).filePath(DecodedBinName(chosen_path));
  // The .bin is written only when Dcd.bin succeeded, and bin_path is set only when both writes
  // succeeded, so ok() and bin_path agree.
  out.error = WriteRawFile(dcd, image);
  if (out.error.isEmpty()) out.error = WriteRawFile(bin, image);
  if (out.error.isEmpty()) out.bin_path = bin;
  return out;
}

}  // namespace kym
