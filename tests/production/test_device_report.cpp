// The LMD-7720 device report: its text from the values read, and the report printed to a
// PDF and read back.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "private_servers.h"
#include "production/device_report.h"

using kym::production::ReportValues;

namespace {

// Every field is set, so no "(not read)" appears. The expected report shows prefix 18 with value
// 321 as 1800321, and 1030 thousandths as 1.030.
ReportValues FullValues() {
  ReportValues v;
  v.serial_prefix = 18;
  v.serial_value = 321;
  v.ct1_type = 3;
  v.ct1_range = 10;
  v.ct2_type = 4;
  v.ct2_range = 2;
  v.pt_type = 1;
  v.pt_range = 7;
  v.command_byte = 0xFD;
  v.firmware_thousandths = 1030;
  return v;
}

}  // namespace

// Checks the report text built from ReportValues and its PDF rendering. The last slot needs
// pdftotext and skips without it, except under CI.
class DeviceReportTest : public QObject {
  Q_OBJECT
 private slots:
  void ReportText();
  void CommandByteAndVersionTexts_data();
  void CommandByteAndVersionTexts();
  void UnreadValuesSaySo();
  void ReportPrintedToPdf();
};

// Compares the whole text, so any change of spacing, tabs or CRLF line ends in BuildDeviceReport
// fails here.
void DeviceReportTest::ReportText() {
  const QStringList captions = kym::production::WiringCaptions();
  QCOMPARE(captions.size(), 6);
  QVERIFY(captions.at(kym::production::kSpecialWiring).startsWith("Special configuration for:"));
  QVERIFY(captions.at(kym::production::kSpecialWiring).endsWith("."));
  const QString report =
      kym::production::BuildDeviceReport(FullValues(), "Wiring one", "Special: 3 x 20 A", true);
  QCOMPARE(report, QStringLiteral("              DEVICE REPORT  \r\n\r\n"
                                  "LMD-7720 Device serial number: \t1800321\r\n\r\n"
                                  "CH1 Configuration\t\tWiring one\r\n"
                                  "CT Type: \t\t3\r\n"
                                  "CT Range: \t\t10\r\n\r\n"
                                  "CH2 Configuration\t\tSpecial: 3 x 20 A\r\n"
                                  "CT Type: \t\t4\r\n"
                                  "CT Range: \t\t2\r\n\r\n"
                                  "PT Type: \t1\r\n"
                                  "PT Range: \t7\r\n\r\n"
                                  "Command Byte: \tFD\r\n"
                                  "Firmware Version: \t1.030\r\n"
                                  "XBee wireless option: \tYes\r\n"));
}

// Each row pairs a command byte with its expected text, and a thousandths count with its version
// text. F9 and 00 give empty text, and counts under 1000 have no leading zero, so 500 gives .500.
void DeviceReportTest::CommandByteAndVersionTexts_data() {
  QTest::addColumn<int>("byte");
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("thousandths");
  QTest::addColumn<QString>("version");
  QTest::newRow("FC") << 0xFC << "FC" << 1020 << "1.020";
  QTest::newRow("FF") << 0xFF << "FF" << 12345 << "12.345";
  QTest::newRow("F9 has no text") << 0xF9 << "" << 500 << ".500";
  QTest::newRow("00 has no text") << 0x00 << "" << 0 << ".000";
}

// Besides testing the two helpers, checks the byte text inside a full report built with the XBee
// flag false, which must end the report with No.
void DeviceReportTest::CommandByteAndVersionTexts() {
  QFETCH(int, byte);
  QFETCH(QString, text);
  QFETCH(int, thousandths);
  QFETCH(QString, version);
  QCOMPARE(kym::production::ReportCommandByteText(quint8(byte)), text);
  QCOMPARE(kym::production::FirmwareVersionText(thousandths), version);
  ReportValues v = FullValues();
  v.command_byte = quint8(byte);
  const QString report = kym::production::BuildDeviceReport(v, "a", "b", false);
  QVERIFY(report.contains(QStringLiteral("\r\nCommand Byte: \t") + text + QStringLiteral("\r\n")));
  QVERIFY(report.endsWith(QStringLiteral("XBee wireless option: \tNo\r\n")));
}

// A default ReportValues counts as unread. Setting only ct1_type shows CH1's type while its range
// still says (not read).
void DeviceReportTest::UnreadValuesSaySo() {
  ReportValues v;
  v.ct1_type = 3;
  const QString report = kym::production::BuildDeviceReport(v, "a", "b", false);
  QVERIFY(report.contains("serial number: \t(not read)\r\n"));
  QVERIFY(report.contains("CT Type: \t\t3\r\nCT Range: \t\t(not read)\r\n"));
  QVERIFY(report.contains("Command Byte: \t(not read)\r\n"));
  QVERIFY(report.contains("Firmware Version: \t(not read)\r\n"));
  // VersionThousandths ignores surrounding blanks and CRLF and scales 2.35 to 2350. Text with no
  // number gives nullopt.
  QCOMPARE(kym::production::VersionThousandths(" 2.35\r\n"), std::optional<int>(2350));
  QCOMPARE(kym::production::VersionThousandths("ver"), std::nullopt);
}

// The printer starts in landscape so that the later check proves PrintDeviceReport switches it to
// portrait.
void DeviceReportTest::ReportPrintedToPdf() {
  QTemporaryDir dir;
  const QString file = dir.filePath("report.pdf");
  {
    // The inner scope destroys the printer before pdftotext reads the file, so the PDF is complete
    // by then.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    printer.setPageOrientation(QPageLayout::Landscape);
    QVERIFY(kym::production::PrintDeviceReport(
        printer, kym::production::BuildDeviceReport(FullValues(), "Wiring one", "Two", true)));
    QCOMPARE(printer.pageLayout().orientation(), QPageLayout::Portrait);
  }
  const QString tool = kym::test::FindTool("pdftotext");
  if (tool.isEmpty()) {
    if (kym::test::UnderCi()) QFAIL("pdftotext is not installed");
    QSKIP("pdftotext is not installed (poppler-utils)");
  }
  QProcess p;
  // "-" makes pdftotext write the text to stdout.
  p.start(tool, {file, "-"});
  QVERIFY(p.waitForFinished(20000));
  const QString text = QString::fromUtf8(p.readAllStandardOutput());
  for (const char* expected :
       {"DEVICE REPORT", "LMD-7720 Device serial number:", "1800321", "CH1 Configuration",
        "Wiring one", "Firmware Version:", "1.030", "XBee wireless option:"}) {
    // Only fragments are checked, because text extraction may change the tabs and spacing.
    QVERIFY2(text.contains(QString::fromLatin1(expected)), expected);
  }
}

QTEST_MAIN(DeviceReportTest)
#include "test_device_report.moc"
