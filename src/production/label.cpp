/*
 * Builds the text of the 1 x 1 inch unit label from a unit's replies and draws it on a printer or
 * a PDF page. The reply parsers share LastLine, so only the final line the unit sent counts.
 * LabelLines turns a UnitRecord into lines with their font sizes, and DrawLabel stacks those lines
 * from the top left. PrintLabel expects a printer whose paper is already set, either through
 * FindPaper or through SetUpLabelPdf.
 */
#include "production/label.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

namespace kym::production {

// Version strings are cut to their first four characters, so "1.0300" prints as "1.03".
QList<LabelLine> LabelLines(const UnitRecord& unit) {
  return {
      {QStringLiteral("   Kestrova Monitor"), 7},
      {QStringLiteral("  MODEL: KYM-W"), 8},
      {QStringLiteral("  SN: ") + unit.serial, 7},
      {QStringLiteral("  COM ver: ") + unit.com_version.left(4), 6},
      {QStringLiteral("  ENG ver: ") + unit.eng_version.left(4), 6},
      {QStringLiteral("  WiFi ver: ") + unit.wifi_version, 6},
      {QStringLiteral("  ") + unit.date, 6},
      {QStringLiteral("  Norvalis Research Inc"), 5},
  };
}

namespace {

// The reply's last line, without its line end.
QByteArray LastLine(QByteArray reply) {
  while (reply.endsWith('\n') || reply.endsWith('\r')) reply.chop(1);
  // Trailing line ends are chopped first, so the search finds the break before the last non-empty
  // line: "OK\r\n1234\r\n" gives "1234". A reply with no break is returned whole.
  const qsizetype at = qMax(reply.lastIndexOf('\n'), reply.lastIndexOf('\r'));
  return at >= 0 ? reply.mid(at + 1) : reply;
}

}  // namespace

std::optional<QString> SerialFromReply(const QByteArray& reply) {
  const QString text = QString::fromLatin1(LastLine(reply).right(10)).trimmed();
  if (text.isEmpty()) return std::nullopt;
  for (QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
  }
  // Only digits pass. Shorter numbers are zero-padded on the left ("345" gives "00000345"), while
  // nine or ten digits are kept as they are.
  return text.rightJustified(8, QLatin1Char('0'));
}

QString VersionFromReply(const QByteArray& reply) {
  // The unit may put words before the number ("COM version 1.0300"): the version is the
  // last six characters.
  return QString::fromLatin1(LastLine(reply).right(6)).trimmed();
}

QString WiFiVersionFromTerminal(const QString& terminal, const QString& fallback) {
  const qsizetype at = terminal.indexOf(QStringLiteral("wifly7"));
  if (at >= 0) {
    // The offset of seven skips the six letters of "wifly7" and one separator character.
    // "wifly7-035" gives 35 × 0.01, printed as "0.35".
    const QString digits = terminal.mid(at + 7, 3);
    bool ok = digits.size() == 3;
    for (QChar c : digits) ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (ok) return QString::number(digits.toInt() * 0.01, 'f', 2);
  }
  if (!fallback.trimmed().isEmpty()) return fallback.trimmed();
  return QStringLiteral("0.00");
}

std::optional<QPageSize> FindPaper(const QPrinterInfo& printer, const QString& name) {
  for (const QPageSize& size : printer.supportedPageSizes()) {
    if (size.name().toUpper() == name.toUpper()) return size;
  }
  return std::nullopt;
}

void DrawLabel(QPainter& painter, const QList<LabelLine>& lines) {
  qreal y = 0;
  for (const LabelLine& line : lines) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(line.points);
    painter.setFont(font);
    // Metrics are taken for the painter's device, so point sizes match the printer's or the PDF's
    // resolution.
    const QFontMetricsF metrics(font, painter.device());
    y += metrics.ascent();
    painter.drawText(QPointF(0, y), line.text);
    y += metrics.descent() + metrics.leading();
  }
}

bool PrintLabel(QPrinter& printer, const QList<LabelLine>& lines) {
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  DrawLabel(painter, lines);
  return painter.end();
}

void SetUpLabelPdf(QPrinter& printer, const QString& file) {
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(file);
  // Sets a custom page of exactly one inch square that carries the label paper's name. Zero
  // margins and full page make drawing start at the paper's corner.
  printer.setPageSize(QPageSize(QSizeF(1, 1), QPageSize::Inch, QString::fromLatin1(kLabelPaperName),
                                QPageSize::ExactMatch));
  printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
  printer.setFullPage(true);
}

}  // namespace kym::production
