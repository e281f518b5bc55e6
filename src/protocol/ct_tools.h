#pragma once

#include <QString>
#include <QStringList>
#include <array>

namespace kym::protocol {

// The split-core CT reference for channels 1 and 2 of the LMD-7720/7710: the heading, an
// empty line and one TAB-separated line per CT arrangement.
QString CtReferenceText();

// A CT plan of 48 channels as the CT settings grid keeps it: per channel the texts of
// "CT Type", "CT Range", "Phase", "CT Adjust" and "Use POL". Edited locally, never sent.
class CtPlan {
 public:
  static constexpr int kChannels = 48;
  static constexpr int kColumns = 6;  // "CH" and the five settings
  static QStringList Headings();

  // Row 1..48, column 1..5 (column 0 is the channel number and is not editable).
  const QString& Cell(int row, int column) const { return cells_.at(row - 1).at(column - 1); }
  void SetCell(int row, int column, const QString& text) {
    cells_.at(row - 1).at(column - 1) = text;
  }

  // CSV with the grid's headings as its first row, then one row per channel.
  QByteArray ToCsv() const;
  // Reads a plan written by ToCsv (or a spreadsheet). On any fault returns false with the
  // reason in `error` and leaves `plan` untouched.
  static bool FromCsv(const QByteArray& csv, CtPlan& plan, QString& error);

  // Saves to `path` through a temporary file; refuses a path that exists and is not a
  // regular file.
  bool Save(const QString& path, QString& error) const;
  static bool Load(const QString& path, CtPlan& plan, QString& error);

 private:
  std::array<std::array<QString, kColumns - 1>, kChannels> cells_;
};

}  // namespace kym::protocol
