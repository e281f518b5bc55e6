/*
 * Turns values read from a unit into the plain-text device report and prints it. TakeSettings and
 * VersionThousandths fill a ReportValues from the unit's replies. BuildDeviceReport then formats
 * each field through ReportCommandByteText, FirmwareVersionText and the local Value helper,
 * writing kNotRead for anything not filled. PrintDeviceReport lays that text out on printer pages,
 * treating its tabs as tab stops. The report text is the only thing passed from building to
 * printing, so the print-out follows whatever string it is given.
 */
#include "production/device_report.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace kym::production {

QStringList WiringCaptions() {
  return {
      QStringLiteral("Two 200 A split-core CTs in series on COM and DUAL"),
      QStringLiteral("Two 100 A split-core CTs in series on COM and DUAL"),
      QStringLiteral("Two 60 A split-core CTs in series on COM and DUAL"),
      QStringLiteral("Small miniature CTs in parallel on COM and DUAL, 4.99 ohm resistor fitted "
                     "outside"),
      QStringLiteral("One or two large miniature CTs in parallel on COM and DUAL, 4.99 ohm "
                     "resistor fitted outside"),
      QStringLiteral("Special configuration for:                    ."),
  };
}

void TakeSettings(ReportValues& values, const protocol::SettingsRecord& record) {
  values.ct1_type = quint8(record.CtType(1));
  values.ct1_range = quint8(record.CtRange(1));
  values.ct2_type = quint8(record.CtType(2));
  values.ct2_range = quint8(record.CtRange(2));
  values.pt_type = quint8(record.Field(protocol::SettingsRecord::kPtType));
  values.pt_range = quint8(record.Field(protocol::SettingsRecord::kPtRange));
}

// Parses after trimming and rounds to the nearest thousandth: "1.02" gives 1020 and "2.350" gives
// 2350. Negative numbers and values above a million are refused, which keeps the product within
// int.
std::optional<int> VersionThousandths(const QString& version) {
  bool ok = false;
  const double value = version.trimmed().toDouble(&ok);
  if (!ok || value < 0 || value > 1e6) return std::nullopt;
  return int(std::lround(value * 1000));
}

QString ReportCommandByteText(quint8 byte) {
  switch (byte) {
    case 252:
      return QStringLiteral("FC");
    case 253:
      return QStringLiteral("FD");
    case 254:
      return QStringLiteral("FE");
    case 255:
      return QStringLiteral("FF");
    default:
      return {};
  }
}

// QString::number gives three fixed decimals, then a zero before the point is dropped: 500 becomes
// "0.500" then ".500", -500 becomes "-0.500" then "-.500", and 0 gives ".000".
QString FirmwareVersionText(int thousandths) {
  QString text = QString::number(thousandths * 0.001, 'f', 3);
  if (text.startsWith(QStringLiteral("0."))) text.remove(0, 1);
  if (text.startsWith(QStringLiteral("-0."))) text.remove(1, 1);
  return text;
}

namespace {

// Gives the read number, or kNotRead when the field was never filled.
template <typename T>
QString Value(const std::optional<T>& v) {
  return v ? QString::number(*v) : QString::fromLatin1(kNotRead);
}

}  // namespace

// Forwards to the optional overload with the choice always made, so the XBee line reads Yes or No.
QString BuildDeviceReport(const ReportValues& v, const QString& ch1_wiring,
                          const QString& ch2_wiring, bool zigbee) {
  return BuildDeviceReport(v, ch1_wiring, ch2_wiring, std::optional<bool>(zigbee));
}

QString BuildDeviceReport(const ReportValues& v, const QString& ch1_wiring,
                          const QString& ch2_wiring, std::optional<bool> zigbee) {
  const QString crlf = QStringLiteral("\r\n");
  const QString tab = QStringLiteral("\t");
  QString serial = QString::fromLatin1(kNotRead);
  // The serial is shown only when both halves were read. The value is zero-padded to five digits,
  // so prefix 12 and value 345 give "1200345".
  if (v.serial_prefix && v.serial_value) {
    serial = QString::number(*v.serial_prefix) +
             QString::number(*v.serial_value).rightJustified(5, QLatin1Char('0'));
  }
  QString report;
  report += QStringLiteral("              DEVICE REPORT  ") + crlf + crlf;
  report += QStringLiteral("LMD-7720 Device serial number: ") + tab + serial + crlf + crlf;
  report += QStringLiteral("CH1 Configuration") + tab + tab + ch1_wiring + crlf;
  report += QStringLiteral("CT Type: ") + tab + tab + Value(v.ct1_type) + crlf;
  report += QStringLiteral("CT Range: ") + tab + tab + Value(v.ct1_range) + crlf + crlf;
  report += QStringLiteral("CH2 Configuration") + tab + tab + ch2_wiring + crlf;
  report += QStringLiteral("CT Type: ") + tab + tab + Value(v.ct2_type) + crlf;
  report += QStringLiteral("CT Range: ") + tab + tab + Value(v.ct2_range) + crlf + crlf;
  report += QStringLiteral("PT Type: ") + tab + Value(v.pt_type) + crlf;
  report += QStringLiteral("PT Range: ") + tab + Value(v.pt_range) + crlf + crlf;
  report +=
      QStringLiteral("Command Byte: ") + tab +
      (v.command_byte ? ReportCommandByteText(*v.command_byte) : QString::fromLatin1(kNotRead)) +
      crlf;
  report += QStringLiteral("Firmware Version: ") + tab +
            (v.firmware_thousandths ? FirmwareVersionText(*v.firmware_thousandths)
                                    : QString::fromLatin1(kNotRead)) +
            crlf;
  report += QStringLiteral("XBee wireless option: ") + tab +
            (zigbee ? (*zigbee ? QStringLiteral("Yes") : QStringLiteral("No"))
                    : QString::fromLatin1(kZigbeeNotChosen)) +
            crlf;
  return report;
}

bool PrintDeviceReport(QPrinter& printer, const QString& report) {
  if (printer.pageLayout().orientation() != QPageLayout::Portrait) {
    printer.setPageOrientation(QPageLayout::Portrait);
  }
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  const QFont font(QStringLiteral("Arial"), 11);
  painter.setFont(font);
  const QFontMetricsF metrics(font, &printer);
  // The page rectangle is in device pixels at the printer's resolution, the same units the font
  // metrics were built for.
  const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
  const qreal tab_width = metrics.horizontalAdvance(QLatin1Char('x')) * 12;
  // One blank line first, as the paper leaves the printer.
  qreal y = metrics.lineSpacing() + metrics.ascent();
  // Carriage returns are dropped, so splitting on LF leaves no stray CR to be drawn at line ends.
  QString text = report;
  text.remove(QLatin1Char('\r'));
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    // The page-break test comes before drawing, so a line whose baseline would fall below the
    // printable height starts the next page. There the first baseline sits one ascent from the
    // top.
    if (y > page.height()) {
      if (!printer.newPage()) return false;
      y = metrics.ascent();
    }
    // Tab stops every twelve characters, as a report box shows them.
    qreal x = 0;
    const QStringList cells = line.split(QLatin1Char('\t'));
    for (int i = 0; i < cells.size(); ++i) {
      // Each tab moves x to the next multiple of tab_width strictly past it: with tab_width 120, x
      // 130 goes to 240 and x 240 goes to 360. "CH1 Configuration\t\tcaption" splits into three
      // cells; the empty middle one only advances a stop, so the caption lands two stops on.
      if (i > 0) x = (std::floor(x / tab_width) + 1) * tab_width;
      painter.drawText(QPointF(x, y), cells[i]);
      x += metrics.horizontalAdvance(cells[i]);
    }
    y += metrics.lineSpacing();
  }
  // Ending the painter gives the print's result, so a job that cannot be finished also returns
  // false.
  return painter.end();
}

}  // namespace kym::production
