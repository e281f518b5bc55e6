#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

namespace kym::test {

// The whole file; empty when it cannot be read.
inline QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file's lines without their line ends (LF or CR LF); no last empty line.
inline QList<QByteArray> FileLines(const QString& path) {
  QList<QByteArray> lines = ReadFile(path).split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  for (QByteArray& line : lines) {
    if (line.endsWith('\r')) line.chop(1);
  }
  return lines;
}

}  // namespace kym::test
