/*
 * Builds the split-core CT reference text and moves a 48-channel CtPlan to and from CSV. ToCsv
 * writes the heading row and one row per channel, quoting fields through CsvField. FromCsv splits
 * the text with ParseCsv, then checks the headings, the row count and every channel number before
 * it copies anything into the caller's plan. Save writes through QSaveFile, so the target is
 * replaced only on a successful commit, and Load rejects non-files and oversized files before
 * parsing.
 */
#include "protocol/ct_tools.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace kym::protocol {
namespace {

// The note is an empty string when the arrangement has none; CtReferenceText then leaves off the
// fourth column.
struct CtArrangement {
  const char* arrangement;
  const char* terminals;
  const char* setting;
  const char* note;
};

// Seven arrangements, listed in the order the reference text shows them.
constexpr CtArrangement kCtReference[] = {
    {"A single 60 A split-core CT on one channel only", "Terminals: COM & SINGLE",
     "Type:100  Range:5", ""},
    {"A single 100 A split-core CT on one channel only", "Terminals: COM & SINGLE",
     "Type:167  Range:5", ""},
    {"A single 200 A split-core CT on one channel only", "Terminals: COM & SINGLE",
     "Type:167  Range:4", ""},
    {"Two 60 A split-core CTs on a single channel", "Terminals: COM & DUAL", "Type:100  Range:4",
     "Connected in series"},
    {"Two 100 A split-core CTs on a single channel", "Terminals: COM & DUAL", "Type:167  Range:4",
     "Connected in series"},
    {"Two 200 A split-core CTs on a single channel", "Terminals: COM & DUAL", "Type:167  Range:3",
     "Connected in series"},
    {"Two 400 A split-core CTs on a single channel", "Terminals: COM & DUAL", "Type:167  Range:2",
     "Connected in series"},
};

// 1024 × 1024 = 1,048,576 bytes, checked in Load before anything is read.
constexpr qint64 kMaxPlanFileBytes = 1024 * 1024;

// Quotes a field only when it holds a comma, a quote or a line end, and doubles any inner quotes:
// ab"c becomes "ab""c" and 5,A becomes "5,A".
QByteArray CsvField(const QString& text) {
  QByteArray field = text.toUtf8();
  if (field.contains(',') || field.contains('"') || field.contains('\n') || field.contains('\r')) {
    field.replace("\"", "\"\"");
    field = '"' + field + '"';
  }
  return field;
}

// Splits CSV text into rows of fields; quoted fields may hold commas, quotes and line ends.
bool ParseCsv(const QByteArray& csv, QList<QStringList>& rows) {
  // field_started lets a line that ends in a comma, or holds only an empty quoted field, still
  // produce a row with its last empty field.
  QStringList row;
  QByteArray field;
  bool quoted = false;
  bool field_started = false;
  for (qsizetype i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (quoted) {
      if (c == '"') {
        // Inside quotes, a doubled quote stands for one literal quote, and a single quote closes
        // the field.
        if (i + 1 < csv.size() && csv[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
      continue;
    }
    // A quote opens a quoted field only before any character of the field has been gathered; later
    // it is an ordinary character.
    if (c == '"' && field.isEmpty()) {
      quoted = true;
      field_started = true;
    } else if (c == ',') {
      row << QString::fromUtf8(field);
      field.clear();
      field_started = true;
    } else if (c == '\r' || c == '\n') {
      // CR LF counts as one line end. Each line end closes a row, so a blank line yields a row
      // holding one empty field.
      if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') ++i;
      row << QString::fromUtf8(field);
      rows << row;
      row.clear();
      field.clear();
      field_started = false;
    } else {
      field += c;
      field_started = true;
    }
  }
  // Text that ends inside quotes is rejected as a whole.
  if (quoted) return false;
  // A last line without a line end still becomes a row, while text ending in a line end adds none:
  // "a,b" and "a,b\r\n" both give one row.
  if (field_started || !field.isEmpty()) {
    row << QString::fromUtf8(field);
    rows << row;
  }
  return true;
}

}  // namespace

QString CtReferenceText() {
  // The heading, then an empty entry that join turns into a blank line.
  QStringList lines{QStringLiteral("Split-Core CT setting for CH1 and CH2 only!"), QString()};
  for (const CtArrangement& a : kCtReference) {
    QString line = QString::fromLatin1(a.arrangement) + u'\t' + QString::fromLatin1(a.terminals) +
                   u'\t' + QString::fromLatin1(a.setting);
    // Checks the first character, so only a non-empty note is appended.
    if (*a.note) line += u'\t' + QString::fromLatin1(a.note);
    lines << line;
  }
  return lines.join(u'\n');
}

QStringList CtPlan::Headings() {
  // FromCsv compares the first row with this list exactly, including case and spacing.
  return {QStringLiteral("CH"),    QStringLiteral("CT Type"),   QStringLiteral("CT Range"),
          QStringLiteral("Phase"), QStringLiteral("CT Adjust"), QStringLiteral("Use POL")};
}

QByteArray CtPlan::ToCsv() const {
  QByteArray csv;
  QByteArrayList heading;
  for (const QString& h : Headings()) heading << CsvField(h);
  csv += heading.join(',') + "\r\n";
  for (int row = 1; row <= kChannels; ++row) {
    // The channel column is written from the row number, never from Cell, which has no column 0.
    QByteArrayList fields{QByteArray::number(row)};
    for (int column = 1; column < kColumns; ++column) fields << CsvField(Cell(row, column));
    csv += fields.join(',') + "\r\n";
  }
  return csv;
}

bool CtPlan::FromCsv(const QByteArray& csv, CtPlan& plan, QString& error) {
  QList<QStringList> rows;
  // Blank trailing lines are dropped next, so a file ending in extra line breaks still counts as
  // 49 rows.
  if (!ParseCsv(csv, rows)) {
    error = QStringLiteral("The file ends inside a quoted field.");
    return false;
  }
  while (!rows.isEmpty() && rows.last() == QStringList{QString()}) rows.removeLast();
  if (rows.isEmpty() || rows.first() != Headings()) {
    error = QStringLiteral("The first line must be the headings: ") +
            Headings().join(QStringLiteral(","));
    return false;
  }
  // The heading plus 48 channel lines makes 49 rows.
  if (rows.size() != kChannels + 1) {
    error =
        QStringLiteral("Expected %1 channel lines, found %2.").arg(kChannels).arg(rows.size() - 1);
    return false;
  }
  // Reading into a separate plan means that a fault found at any row leaves the caller's plan
  // unchanged.
  CtPlan read;
  for (int row = 1; row <= kChannels; ++row) {
    const QStringList& fields = rows.at(row);
    if (fields.size() != kColumns || fields.first().trimmed() != QString::number(row)) {
      error =
          QStringLiteral("Line %1 must hold channel %2 and five settings.").arg(row + 1).arg(row);
      return false;
    }
    for (int column = 1; column < kColumns; ++column) read.SetCell(row, column, fields.at(column));
  }
  plan = read;
  return true;
}

bool CtPlan::Save(const QString& path, QString& error) const {
  const QFileInfo info(path);
  // An existing directory or other non-file is refused before QSaveFile is created.
  if (info.exists() && !info.isFile()) {
    error = path + QStringLiteral(" is not a regular file; nothing was written.");
    return false;
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    error = QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + file.errorString();
    return false;
  }
  file.write(ToCsv());
  // Before commit succeeds the existing file is left in place; errorString supplies the reason.
  if (!file.commit()) {
    error = QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + file.errorString();
    return false;
  }
  return true;
}

bool CtPlan::Load(const QString& path, CtPlan& plan, QString& error) {
  QFile file(path);
  // The isFile check turns away directories and missing paths before open is tried.
  if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
    error = QStringLiteral("Cannot read ") + path;
    return false;
  }
  // The size is checked before readAll, so an oversized file is never loaded into memory.
  if (file.size() > kMaxPlanFileBytes) {
    error = path + QStringLiteral(" is too large for a CT plan.");
    return false;
  }
  return FromCsv(file.readAll(), plan, error);
}

}  // namespace kym::protocol
