// The production tab and the factory window in the desktop tool, against simulated units.
// With KYM_SCREENSHOTS=DIR each is also saved there as a PNG.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QMenuBar>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "private_servers.h"
#include "process_run.h"
#include "run_task.h"
#include "scripted_prompter.h"
#include "sim/kym_device.h"
#include "sim/lmd_unit.h"
#include "sim/monitor.h"
#include "ui/factory_window.h"
#include "ui/main_window.h"
#include "ui/production_frame.h"

using kym::test::ScriptedPrompter;

namespace {

using KymctlRun = kym::test::ProcessRun;
using kym::test::RunKymctl;

void Screenshot(QWidget* w, const QString& name) {
  const QString dir = qEnvironmentVariable("KYM_SCREENSHOTS");
  if (dir.isEmpty()) return;
  QTest::qWait(200);
  w->grab().save(dir + u'/' + name + QStringLiteral(".png"));
}

// Runs kymctl without blocking the event loop, so the in-process units keep answering.
QString WithoutCr(QString text) { return text.remove(QLatin1Char('\r')); }

// The main window with an LMD-7720 (command byte FC) on a pseudo-terminal.
struct Desk {
  explicit Desk(bool open = true) : device(monitor), line(monitor) {
    QSettings(QSettings::IniFormat, QSettings::UserScope, "KYMdisplay", "KYMdisplay").clear();
    device.SetCommandByte(0);
    line.AddUnit(0xFC);
    window = std::make_unique<kym::MainWindow>(settings, hub, &prompter);
    pty = monitor.ServePty();
    window->UseSerialPort(pty, open);
    opened = open && QTest::qWaitFor([&] { return window->link().IsSerialOpen(); });
    tabs = window->tabs();
    for (int i = 0; i < tabs->count(); ++i) {
      if (tabs->tabText(i) == QStringLiteral("Production")) {
        page = tabs->widget(i);
        frame = qobject_cast<kym::ProductionFrame*>(kym::MainWindow::PageOf(page));
      }
    }
  }
  kym::FactoryWindow* OpenFactory() {
    for (QAction* action : window->menuBar()->actions()) {
      if (action->text() == QStringLiteral("Factory")) action->trigger();
    }
    return window->findChild<kym::FactoryWindow*>();
  }

  kym::SystemClock clock;
  kym::WaitHub hub{clock};
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  sim::Monitor monitor;
  sim::KymDevice device;
  sim::LmdLine line;
  std::unique_ptr<kym::MainWindow> window;
  QString pty;
  QTabWidget* tabs = nullptr;
  QWidget* page = nullptr;  // the tab: the frame in its scroll area
  kym::ProductionFrame* frame = nullptr;
  bool opened = false;
};

}  // namespace

class ProductionWindowsTest : public QObject {
  Q_OBJECT
 private slots:
  // No print queue anywhere: the scheduler named here does not exist.
  void initTestCase() {
    qputenv("CUPS_SERVER", QDir::temp().filePath("kym-no-cups/cups.sock").toLocal8Bit());
  }
  void ProductionTabProgramsAndCounts();
  void PrintLabelWithoutPrinterFocusesSelectPrinter();
  void NoQueueSaysSoAndOffersAPdfFile();
  void FactoryWindowReportToPdf();
  void ReadFromUnitGivesKymctlsReport();
  void UnreadValuesAreNamedAndAskedAbout();
};

void ProductionWindowsTest::ProductionTabProgramsAndCounts() {
  Desk d;
  QVERIFY(d.opened);
  QVERIFY(d.frame);
  d.tabs->setCurrentWidget(d.page);
  d.window->resize(1366, 768);
  d.window->show();
  // The tab leaves the window fitting a laptop screen.
  QVERIFY(d.frame->minimumSizeHint().width() <= 1366);
  QVERIFY(d.window->minimumSizeHint().height() <= 768);
  d.prompter.ExpectMessage("Wait for Yellow LED to go out then cycle the power to test SN");
  d.frame->programButton()->click();
  QTRY_VERIFY(d.prompter.AllSeen());
  QCOMPARE(d.frame->counterBox()->text(), QStringLiteral("1"));
  QVERIFY(d.frame->logBox()->toPlainText().startsWith("Serial Number Programmed = "));
  QTRY_VERIFY(d.line.unit(0).Cell(23) != 0);
  d.prompter.Expect(ScriptedPrompter::Kind::kOkCancel, "Backing up the counter number");
  d.frame->advanceButton()->click();
  QTRY_COMPARE(d.frame->counterBox()->text(), QStringLiteral("2"));
  Screenshot(d.window.get(), "production-tab");
}

void ProductionWindowsTest::PrintLabelWithoutPrinterFocusesSelectPrinter() {
  Desk d;
  QVERIFY(d.opened);
  d.tabs->setCurrentWidget(d.page);
  d.window->show();
  QApplication::setActiveWindow(d.window.get());
  d.prompter.ExpectMessage("Error!   No label printer has been selected.");
  d.frame->printLabelButton()->click();
  QTRY_VERIFY(d.prompter.AllSeen());
  QTRY_VERIFY(d.frame->selectPrinterButton()->hasFocus());
}

// "Select Printer" on a computer without a print queue: an empty list would say nothing, so
// the frame says why and how to add a queue, and offers the labels as a PDF file.
void ProductionWindowsTest::NoQueueSaysSoAndOffersAPdfFile() {
  Desk d;
  QVERIFY(d.opened);
  d.tabs->setCurrentWidget(d.page);
  d.window->show();
  d.frame->selectPrinterButton()->click();
  QVERIFY(!d.frame->printerList()->isVisible());
  QVERIFY(d.frame->printerNote()->isVisible());
  QVERIFY(d.frame->printerNote()->text().startsWith("No print queue was found on this computer."));
  QVERIFY(d.frame->printerNote()->text().contains("CUPS queue"));
  QVERIFY(d.frame->pdfButton()->isVisible());
  Screenshot(d.window.get(), "no-print-queue");

  QTemporaryDir dir;
  const QString pdf = dir.filePath("label.pdf");
  d.prompter.Expect(ScriptedPrompter::Kind::kSaveFile, "Label to PDF File", kym::Answer::kYes, pdf);
  d.frame->pdfButton()->click();
  QTRY_COMPARE(d.frame->printerNameBox()->text(), QStringLiteral("PDF file: ") + pdf);
  QVERIFY(!d.frame->printerNote()->isVisible());

  d.prompter.Expect(ScriptedPrompter::Kind::kYesNo, "Would you like to print? (y/n)");
  d.frame->printLabelButton()->click();
  QTRY_VERIFY(d.prompter.AllSeen());
  QTRY_VERIFY(QFile(pdf).size() > 0);
  QTRY_VERIFY(d.frame->printLabelButton()->isEnabled());
  // The next label into the same file asks first.
  const QDateTime written = QFileInfo(pdf).lastModified();
  d.prompter.Expect(ScriptedPrompter::Kind::kYesNo, "Would you like to print? (y/n)");
  d.prompter.Expect(ScriptedPrompter::Kind::kYesNo, pdf + " exists. Replace it", kym::Answer::kNo);
  d.frame->printLabelButton()->click();
  QTRY_VERIFY(d.prompter.AllSeen());
  QTRY_VERIFY(d.frame->printLabelButton()->isEnabled());
  QCOMPARE(QFileInfo(pdf).lastModified(), written);
}

void ProductionWindowsTest::FactoryWindowReportToPdf() {
  Desk d;
  QVERIFY(d.opened);
  kym::FactoryWindow* factory = d.OpenFactory();
  QVERIFY(factory);
  QVERIFY(factory->isVisible());
  QCOMPARE(factory->windowTitle(), QStringLiteral("Factory Settings"));
  QVERIFY(factory->frameGeometry().width() <= 1366 && factory->frameGeometry().height() <= 768);

  // No XBee choice yet: only the message.
  d.prompter.ExpectMessage("Enter Zigbee option");
  QVERIFY(!kym::test::RunTask(factory->Print_Click()).value_or(true));

  // A special configuration typed for channel 2.
  factory->wiringOption(1, 1)->click();
  factory->wiringOption(2, 5)->click();
  QVERIFY(factory->specialEntry()->isVisible());
  QVERIFY(factory->okButton()->isVisible());
  QCOMPARE(factory->specialEntry()->text(), QStringLiteral("Special Configuration:    "));
  factory->specialEntry()->setText("Special Configuration:    3 x 20 A in parallel");
  factory->okButton()->click();
  QVERIFY(!factory->specialEntry()->isVisible());
  QVERIFY(factory->reportBox()->isVisible());
  factory->zigbeeOption(true)->click();

  QTemporaryDir dir;
  const QString pdf = dir.filePath("report.pdf");
  factory->SetPrinterChoice([pdf](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    return true;
  });
  d.prompter.Expect(ScriptedPrompter::Kind::kYesNo, "Not read from the unit: Serial number");
  d.prompter.Expect(ScriptedPrompter::Kind::kYesNo, "Print Now?");
  QVERIFY(kym::test::RunTask(factory->Print_Click()).value_or(false));
  const QString report = factory->reportBox()->toPlainText();
  QVERIFY(report.contains("CH1 Configuration\t\tTwo 100 A split-core CTs"));
  QVERIFY(report.contains("CH2 Configuration\t\tSpecial Configuration:    3 x 20 A in parallel"));
  QVERIFY(report.contains("LMD-7720 Device serial number: \t(not read)"));
  QVERIFY(report.contains("XBee wireless option: \tYes"));
  QVERIFY(QFile(pdf).size() > 0);
  Screenshot(factory, "factory-window");

  // Read from the unit: the report then shows its cells.
  d.line.unit(0).SetCell(21, 0x39);
  d.line.unit(0).SetCell(22, 0x30);
  d.line.unit(0).SetCell(23, 18);
  QVERIFY(factory->readButton()->isVisible());
  QSignalSpy unit_read(factory, &kym::FactoryWindow::UnitRead);
  factory->readButton()->click();
  QVERIFY(unit_read.wait(30000));
  QVERIFY2(factory->reportBox()->toPlainText().contains("serial number: \t1812345"),
           qPrintable(factory->reportBox()->toPlainText()));
  d.prompter.Expect(ScriptedPrompter::Kind::kYesNo, "Print Now?", kym::Answer::kNo);
  QVERIFY(!kym::test::RunTask(factory->Print_Click()).value_or(true));
  QVERIFY(d.prompter.AllSeen());
}

// "Read from Unit" reads what kymctl's "report print" reads: the window's report is the
// text kymctl prints for the same unit, with every value read.
void ProductionWindowsTest::ReadFromUnitGivesKymctlsReport() {
  Desk d(false);
  d.line.unit(0).SetCell(21, 0x39);
  d.line.unit(0).SetCell(22, 0x30);
  d.line.unit(0).SetCell(23, 18);
  QTemporaryDir dir;
  const KymctlRun kymctl = RunKymctl({"--serial", d.pty, "report", "print", "--ch1", "2", "--ch2",
                                      "0", "--zigbee", "yes", "--pdf", dir.filePath("k.pdf")});
  QVERIFY2(kymctl.exit_code == 0, kymctl.err.constData());
  const QString expected = QString::fromLocal8Bit(kymctl.out);
  QVERIFY(expected.contains("DEVICE REPORT"));
  QVERIFY2(!expected.contains("(not read)"), qPrintable(expected));

  d.window->UseSerialPort(d.pty, true);
  QTRY_VERIFY(d.window->link().IsSerialOpen());
  kym::FactoryWindow* factory = d.OpenFactory();
  QVERIFY(factory);
  factory->wiringOption(1, 2)->click();
  factory->wiringOption(2, 0)->click();
  factory->zigbeeOption(true)->click();
  QSignalSpy unit_read(factory, &kym::FactoryWindow::UnitRead);
  factory->readButton()->click();
  // The steps show while the unit is read, and the report is not printed from half of it.
  QVERIFY(!factory->printButton()->isEnabled());
  QVERIFY(factory->readStatus()->text().startsWith("Reading"));
  QVERIFY(unit_read.wait(30000));
  QCOMPARE(WithoutCr(factory->reportBox()->toPlainText()).split(u'\n'),
           WithoutCr(expected).split(u'\n'));
  QVERIFY(factory->printButton()->isEnabled());
  QCOMPARE(factory->readStatus()->text(),
           QStringLiteral("Read from the unit: every value of the report."));
  QVERIFY(d.prompter.AllSeen());
  Screenshot(factory, "factory-read-from-unit");

  // Every value read: "Print" asks only "Print Now?".
  d.prompter.Expect(ScriptedPrompter::Kind::kYesNo, "Print Now?", kym::Answer::kNo);
  QVERIFY(!kym::test::RunTask(factory->Print_Click()).value_or(true));
  QVERIFY(d.prompter.AllSeen());
}

// A unit whose memory cells do not answer: the reading names each value it did not get and
// why, and "Print" asks before a report with "(not read)" in it goes to the printer.
void ProductionWindowsTest::UnreadValuesAreNamedAndAskedAbout() {
  Desk d;
  QVERIFY(d.opened);
  d.line.unit(0).SetFault(sim::LmdUnit::Fault::kSilent);
  kym::FactoryWindow* factory = d.OpenFactory();
  QVERIFY(factory);
  factory->wiringOption(1, 0)->click();
  factory->wiringOption(2, 0)->click();
  factory->zigbeeOption(false)->click();
  d.prompter.ExpectMessage(
      "These values could not be read from the unit:\r\nSerial number: memory cell 21: no "
      "answer (Time Out Error) to frames opened with FC\r\nCommand byte: the unit did not answer "
      "frames opened with FC");
  QSignalSpy unit_read(factory, &kym::FactoryWindow::UnitRead);
  factory->readButton()->click();
  QVERIFY(unit_read.wait(30000));
  QTRY_VERIFY(d.prompter.AllSeen());
  QCOMPARE(factory->readStatus()->text(),
           QStringLiteral("Read from the unit: 2 of the report's values not read."));
  const QString report = factory->reportBox()->toPlainText();
  QVERIFY(report.contains("LMD-7720 Device serial number: \t(not read)"));
  QVERIFY(report.contains("Firmware Version: \t2.350"));
  QVERIFY(!report.contains("CT Type: \t\t(not read)"));

  QTemporaryDir dir;
  const QString pdf = dir.filePath("report.pdf");
  factory->SetPrinterChoice([pdf](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    return true;
  });
  d.prompter.Expect(ScriptedPrompter::Kind::kYesNo,
                    "Not read from the unit: Serial number; Command byte.\r\nThe report shows "
                    "\"(not read)\" for them. Print it anyway?",
                    kym::Answer::kNo);
  QVERIFY(!kym::test::RunTask(factory->Print_Click()).value_or(true));
  QVERIFY(!QFile::exists(pdf));
  // Asked again and answered Yes: then "Print Now?" as ever.
  d.prompter.Expect(ScriptedPrompter::Kind::kYesNo, "Print it anyway?");
  d.prompter.Expect(ScriptedPrompter::Kind::kYesNo, "Print Now?");
  QVERIFY(kym::test::RunTask(factory->Print_Click()).value_or(false));
  QVERIFY(QFile(pdf).size() > 0);
  QVERIFY(d.prompter.AllSeen());
}

QTEST_MAIN(ProductionWindowsTest)
#include "test_production_windows.moc"
