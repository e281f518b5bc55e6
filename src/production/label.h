#pragma once

#include <QByteArray>
#include <QList>
#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>
#include <QString>
#include <optional>

namespace kym::production {

// The 1 x 1 inch label roll of the line's label printer, looked up by this name among the
// queue's papers: by size alone several of them match.
constexpr char kLabelPaperName[] = "30332 1 in x 1 in";
constexpr char kPaperMissingMessage[] = "Selected paper not supported by printer";

// One labelled unit.
struct UnitRecord {
  QString serial;       // eight digits
  QString com_version;  // as the unit gave it
  QString eng_version;
  QString wifi_version;  // "0.00"
  QString date;          // "yyyy-mm-dd"
};

struct LabelLine {
  QString text;
  int points;
};

// The label's eight lines with their font sizes.
QList<LabelLine> LabelLines(const UnitRecord& unit);

// The unit's serial-number reply: its last line, the last ten characters of it trimmed,
// padded to eight digits. Nothing when that is not a number.
std::optional<QString> SerialFromReply(const QByteArray& reply);
// A version reply: the last six characters of its last line, trimmed ("COM version
// 1.0300" -> "1.0300"); empty when the unit said nothing.
QString VersionFromReply(const QByteArray& reply);
// The WiFly version in the Command Center's terminal text: the three digits that follow
// "wifly7" and one separator ("wifly7-441" -> "4.41"). Without them, `fallback` (the
// version the tool last set up), else "0.00".
QString WiFiVersionFromTerminal(const QString& terminal, const QString& fallback);

// The paper called `name` (any case) among the queue's papers.
std::optional<QPageSize> FindPaper(const QPrinterInfo& printer, const QString& name);

// Draws the lines down the label, starting at its top left corner.
void DrawLabel(QPainter& painter, const QList<LabelLine>& lines);

// Prints one label on `printer`, whose paper has been chosen. False when no page could be
// started.
bool PrintLabel(QPrinter& printer, const QList<LabelLine>& lines);
// A PDF file of the label's own size.
void SetUpLabelPdf(QPrinter& printer, const QString& file);

}  // namespace kym::production
