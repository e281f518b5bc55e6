// "Print Label": the unit's replies read and checked, the label's lines, the label drawn
// into a PDF and read back as text, and the row in the embedded database.
#include <QDate>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "link/device_link.h"
#include "modules/wifly_setup.h"
#include "private_servers.h"
#include "production/label.h"
#include "production/label_station.h"
#include "production/production_db.h"
#include "run_task.h"
#include "scripted_prompter.h"
#include "sim/kym_device.h"
#include "sim/monitor.h"

using kym::production::LabelStation;
using kym::test::RunTask;
using kym::test::ScriptedPrompter;

namespace {

using Outcome = LabelStation::Outcome;

// The tool's side and one simulated KYM on a pseudo-terminal.
struct Rig {
  // Members are built in declaration order, so the hub gets an already built clock and the device
  // an already built monitor. The link and the station are made in the body because they need the
  // settings, prompter and hub that come before them.
  Rig() : hub(clock), device(monitor) {
    // The station holds the link it is given, so the link must exist first.
    link = std::make_unique<kym::DeviceLink>(settings, prompter, hub);
    station = std::make_unique<LabelStation>(*link, prompter, settings);
    link->SelectTransport(kym::Transport::kSerial, false);
    link->SetPortName(monitor.ServePty());
    // An empty task result counts as not opened; every test checks `opened` before it talks to the
    // simulated unit.
    opened = RunTask(link->OpenCOM()).value_or(false);
    // Deleting the SQLite file means each Rig starts with no recorded rows, so tests that expect
    // `Rows()` to be empty are not upset by earlier tests or runs.
    QFile::remove(kym::production::DbSettings::FromStore(settings).SqliteFile());
  }
  // The destructor body runs before any member is destroyed, so the link shuts down while the
  // monitor and device still exist.
  ~Rig() { link->ShutDown(); }

  // `kBusy` stands in for a task that gives no value. No test in this file expects `kBusy`, so an
  // empty result fails the comparison.
  Outcome Print() { return RunTask(station->PrintLabel()).value_or(Outcome::kBusy); }

  // The rows of the embedded database: "Serial|COMVer|Wifi|Xbee|Ethernet".
  QStringList Rows() {
    QStringList rows;
    const QString file = kym::production::DbSettings::FromStore(settings).SqliteFile();
    // With no file there is nothing to open, and an empty list is how the tests see that nothing
    // was recorded.
    if (!QFile::exists(file)) return rows;
    {
      // The connection is named "r" so it does not clash with the default connection. The inner
      // block destroys this handle before `removeDatabase` below, which Qt requires for a
      // connection that is no longer in use.
      QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("r"));
      db.setDatabaseName(file);
      if (db.open()) {
        // Date is read as a sixth field, so each row ends with the date;
        // PrintsAndRecordsAgainstTheUnit compares that with `Today()`.
        QSqlQuery q(QStringLiteral("SELECT Serial, COMVer, Wifi, Xbee, Ethernet, Date FROM "
                                   "tblKYMInfo"),
                    db);
        // Each table row becomes one string, in the order the query returns them.
        while (q.next()) {
          rows << QStringList{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                              q.value(3).toString(), q.value(4).toString(), q.value(5).toString()}
                      .join(QLatin1Char('|'));
        }
      }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("r"));
    return rows;
  }

  kym::SystemClock clock;
  kym::WaitHub hub;
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  sim::Monitor monitor;
  sim::KymDevice device;
  std::unique_ptr<kym::DeviceLink> link;
  std::unique_ptr<LabelStation> station;
  bool opened = false;
};

// Uses the same yyyy-MM-dd form as the date column the rows are compared against.
QString Today() { return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")); }

// pdftotext's text of a PDF, or why there is none.
QString PdfText(const QString& file, QString& why) {
  const QString tool = kym::test::FindTool(QStringLiteral("pdftotext"));
  // An empty tool path means pdftotext was not found; the reason goes into `why` and the caller
  // decides whether to skip or fail.
  if (tool.isEmpty()) {
    why = QStringLiteral("pdftotext is not installed (poppler-utils)");
    return {};
  }
  QProcess p;
  // `-layout` keeps each label line on its own text line, and "-" sends the text to standard
  // output, which is read below.
  p.start(tool, {QStringLiteral("-layout"), file, QStringLiteral("-")});
  p.waitForFinished(20000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace

class LabelTest : public QObject {
  Q_OBJECT
 private slots:
  void SerialReply_data();
  void SerialReply();
  void WiFiVersion_data();
  void WiFiVersion();
  void VersionReply_data();
  void VersionReply();
  void LabelLinesAndSizes();
  void LabelPdfHoldsTheLines();
  void PrintsAndRecordsAgainstTheUnit();
  void NoPrinterChosenOnlyTellsSo();
  void UncheckedRepliesPrintNothing_data();
  void UncheckedRepliesPrintNothing();
  void DeclinedSummaryPrintsNothing();
  void PrinterChoiceAsksUnlessRechoosing();
};

// A reply is accepted only if it is digits. It is padded with leading zeros to eight characters
// and keeps only its last ten. An empty `serial` column means `SerialFromReply` gave no value.
void LabelTest::SerialReply_data() {
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<QString>("serial");  // empty: refused
  // "      1234" loses its blanks and is padded to eight digits: "00001234".
  QTest::newRow("blanks then 1234") << QByteArray("      1234") << "00001234";
  QTest::newRow("with its line end") << QByteArray("01612345\r\n") << "01612345";
  // Only the last line counts: "  77" gives "00000077".
  QTest::newRow("echo line first") << QByteArray("RQSSRN\r\n  77\r\n") << "00000077";
  // Twenty digits are cut to the last ten, "1234567890", which is longer than eight and so is not
  // padded.
  QTest::newRow("last ten only") << QByteArray("99999999991234567890") << "1234567890";
  QTest::newRow("letters") << QByteArray("12A4\r\n") << "";
  QTest::newRow("a quote") << QByteArray("12'4") << "";
  QTest::newRow("nothing") << QByteArray("") << "";
  QTest::newRow("blanks only") << QByteArray("     \r\n") << "";
}

void LabelTest::SerialReply() {
  QFETCH(QByteArray, reply);
  QFETCH(QString, serial);
  // No value is mapped to an empty string, so refusals compare equal to the empty `serial` cell.
  const std::optional<QString> got = kym::production::SerialFromReply(reply);
  QCOMPARE(got.value_or(QString()), serial);
}

void LabelTest::WiFiVersion_data() {
  QTest::addColumn<QString>("terminal");
  QTest::addColumn<QString>("fallback");
  QTest::addColumn<QString>("version");
  // The three digits after "wifly7-" are read as a version with two decimals: "441" gives "4.41".
  QTest::newRow("wifly7-441") << "<2.31> ver\r\nwifly7-441.img"
                              << ""
                              << "4.41";
  // With two matches the first wins, "245" gives "2.45", and the fallback "3.00" is not used.
  QTest::newRow("first of two") << "wifly7-245 wifly7-441"
                                << "3.00"
                                << "2.45";
  // With no match the fallback is returned as given. With neither a match nor a fallback the
  // result is "0.00", and "wifly7-abc" counts as no match.
  QTest::newRow("none: the tool's") << "nothing here"
                                    << "2.38"
                                    << "2.38";
  QTest::newRow("none at all") << ""
                               << ""
                               << "0.00";
  QTest::newRow("no digits after it") << "wifly7-abc"
                                      << ""
                                      << "0.00";
}

void LabelTest::WiFiVersion() {
  QFETCH(QString, terminal);
  QFETCH(QString, fallback);
  QFETCH(QString, version);
  QCOMPARE(kym::production::WiFiVersionFromTerminal(terminal, fallback), version);
}

// A version is the last six characters of the reply's last line, trimmed; the label shows
// its first four.
void LabelTest::VersionReply_data() {
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<QString>("stored");
  QTest::addColumn<QString>("printed");
  // The last six characters of "COM version 1.0300" are "1.0300". That is stored whole, and the
  // label shows "1.03".
  QTest::newRow("words before it") << QByteArray("COM version 1.0300") << "1.0300"
                                   << "  COM ver: 1.03";
  QTest::newRow("with its line end") << QByteArray("COM version 1.0300\r\n") << "1.0300"
                                     << "  COM ver: 1.03";
  // Only the last line is read, so the version comes from "ENG version 0.9901". The label line
  // still reads "COM ver".
  QTest::newRow("echo line first") << QByteArray("^^^RQSVR1\r\nENG version 0.9901\r\n") << "0.9901"
                                   << "  COM ver: 0.99";
  // The last six characters of "  2.35 " are " 2.35 ", which trims to "2.35". It has only four
  // characters, so the label shows all of it.
  QTest::newRow("short, blanks round it") << QByteArray("  2.35 \r\n") << "2.35"
                                          << "  COM ver: 2.35";
  // An empty version still gives the label line with its prefix and nothing after it.
  QTest::newRow("nothing") << QByteArray("\r\n") << ""
                           << "  COM ver: ";
}

void LabelTest::VersionReply() {
  QFETCH(QByteArray, reply);
  QFETCH(QString, stored);
  QFETCH(QString, printed);
  const QString version = kym::production::VersionFromReply(reply);
  QCOMPARE(version, stored);
  kym::production::UnitRecord unit;
  unit.com_version = version;
  QCOMPARE(kym::production::LabelLines(unit).at(3).text, printed);
}

void LabelTest::LabelLinesAndSizes() {
  // The fields are serial, COM version, ENG version, WiFi version and date. The expected lines
  // below show each field in that place.
  kym::production::UnitRecord unit{QStringLiteral("00001234"), QStringLiteral("2.35b7"),
                                   QStringLiteral("1.2"), QStringLiteral("4.41"),
                                   QStringLiteral("2026-03-07")};
  const QList<kym::production::LabelLine> lines = kym::production::LabelLines(unit);
  QStringList texts;
  QList<int> sizes;
  for (const auto& line : lines) {
    texts << line.text;
    sizes << line.points;
  }
  // The leading blanks are part of each line's text. The COM version "2.35b7" appears as "2.35".
  QCOMPARE(texts, QStringList({"   Kestrova Monitor", "  MODEL: KYM-W", "  SN: 00001234",
                               "  COM ver: 2.35", "  ENG ver: 1.2", "  WiFi ver: 4.41",
                               "  2026-03-07", "  Norvalis Research Inc"}));
  QCOMPARE(sizes, QList<int>({7, 8, 7, 6, 6, 6, 6, 5}));
}

void LabelTest::LabelPdfHoldsTheLines() {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("label.pdf"));
  {
    QPrinter printer(QPrinter::HighResolution);
    kym::production::SetUpLabelPdf(printer, file);
    kym::production::UnitRecord unit{QStringLiteral("00001234"), QStringLiteral("2.35b7"),
                                     QStringLiteral("1.20"), QStringLiteral("4.41"),
                                     QStringLiteral("2026-03-07")};
    QVERIFY(kym::production::PrintLabel(printer, kym::production::LabelLines(unit)));
  }
  QString why;
  const QString text = PdfText(file, why);
  if (!why.isEmpty()) {
    // `QFAIL` returns from the test, so under CI a missing tool fails the test; elsewhere it is
    // skipped.
    if (kym::test::UnderCi()) QFAIL(qPrintable(why));
    QSKIP(qPrintable(why));
  }
  // Every line is on the label, in order, and nothing ran off its one inch.
  QStringList lines;
  // The `-layout` output is indented and has blank lines; trimming and dropping blank lines leaves
  // only the text and its order to compare.
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    if (!line.trimmed().isEmpty()) lines << line.trimmed();
  }
  QCOMPARE(lines,
           QStringList({"Kestrova Monitor", "MODEL: KYM-W", "SN: 00001234", "COM ver: 2.35",
                        "ENG ver: 1.20", "WiFi ver: 4.41", "2026-03-07", "Norvalis Research Inc"}));
  QProcess info;
  info.start(kym::test::FindTool(QStringLiteral("pdfinfo")), {file});
  info.waitForFinished(20000);
  // 72 x 72 points is one inch by one inch at 72 points per inch.
  QVERIFY(info.readAllStandardOutput().contains("72 x 72 pts"));
}

void LabelTest::PrintsAndRecordsAgainstTheUnit() {
  Rig rig;
  QVERIFY(rig.opened);
  // "      1234" is the reply to the serial request, which becomes "00001234" as in SerialReply.
  rig.device.SetInfoAnswer("SRN", "      1234");
  rig.device.SetVersions("2.35b7", "1.20");
  QTemporaryDir dir;
  const QString pdf = dir.filePath(QStringLiteral("label.pdf"));
  rig.station->SetPdfOutput(pdf);
  // These three options come back in the row as Wifi 1, Xbee 0 and Ethernet 3, which gives
  // "|1|0|3|" below.
  rig.station->SetOptions(1, 0, 3);
  // "wifly7-441" in this text gives the WiFi version 4.41, parsed as in WiFiVersion.
  rig.station->SetCommandCenterText([] { return QStringLiteral("ver\r\nwifly7-441\r\n"); });
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo,
                      QStringLiteral("SN=00001234\r\nCOMver=2.35b7\r\nENGver=1.20\r\nWifiVer "
                                     "=4.41\r\n\r\nWould you like to print? (y/n)"));
  QCOMPARE(rig.Print(), Outcome::kRecorded);
  QVERIFY(rig.prompter.AllSeen());
  // 330 is the same step a successful `ProductionDatabase::Record` returns in the database test.
  QCOMPARE(rig.station->step(), 330);
  QCOMPARE(kym::WiFiVersion(), QStringLiteral("4.41"));
  // The version is cut on the label only.
  QCOMPARE(rig.Rows(), QStringList{QStringLiteral("00001234|2.35b7|1|0|3|") + Today()});
  QString why;
  const QString text = PdfText(pdf, why);
  // Without pdftotext the PDF text checks are left out, but the print and row checks above still
  // ran.
  if (why.isEmpty()) {
    QVERIFY(text.contains(QStringLiteral("SN: 00001234")));
    // The "\n" right after "2.35" shows that nothing of "b7" follows on the label line.
    QVERIFY(text.contains(QStringLiteral("COM ver: 2.35\n")));
    QVERIFY(text.contains(QStringLiteral("WiFi ver: 4.41")));
  }
  // The same unit labelled again: a second row, not a refusal.
  QFile::remove(pdf);
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo, QStringLiteral("SN=00001234"));
  QCOMPARE(rig.Print(), Outcome::kRecorded);
  // Labelling the same serial twice adds a row rather than replacing the first one.
  QCOMPARE(rig.Rows().size(), 2);
}

void LabelTest::NoPrinterChosenOnlyTellsSo() {
  Rig rig;
  QVERIFY(rig.opened);
  QSignalSpy wanted(rig.station.get(), &LabelStation::SelectPrinterWanted);
  rig.prompter.ExpectMessage(
      QStringLiteral("Error!   No label printer has been selected.\r\nSelect a 1x1 label "
                     "printer and try again."));
  QCOMPARE(rig.Print(), Outcome::kNoPrinter);
  QCOMPARE(wanted.count(), 1);
  // The short wait lets any bytes already sent reach the monitor. None arrive, so the missing
  // printer is found before the unit is asked anything.
  QTest::qWait(100);
  QVERIFY(rig.monitor.ReceivedBytes().isEmpty());
  QVERIFY(rig.Rows().isEmpty());
}

void LabelTest::UncheckedRepliesPrintNothing_data() {
  QTest::addColumn<QByteArray>("serial");
  QTest::addColumn<QByteArray>("com");
  QTest::addColumn<QString>("named");
  QTest::newRow("serial with letters")
      << QByteArray("12AB") << QByteArray("2.35") << "the serial number";
  QTest::newRow("no COM version") << QByteArray("1234") << QByteArray("") << "the COM version";
  // With both replies wrong, the message names both items, joined by ", ".
  QTest::newRow("neither") << QByteArray("") << QByteArray("  ")
                           << "the serial number (digits), the COM version";
}

void LabelTest::UncheckedRepliesPrintNothing() {
  QFETCH(QByteArray, serial);
  QFETCH(QByteArray, com);
  QFETCH(QString, named);
  Rig rig;
  QVERIFY(rig.opened);
  rig.device.SetInfoAnswer("SRN", serial);
  rig.device.SetVersions(com, "1.20");
  QTemporaryDir dir;
  rig.station->SetPdfOutput(dir.filePath(QStringLiteral("label.pdf")));
  rig.prompter.ExpectMessage(QStringLiteral("The unit did not give ") + named);
  QCOMPARE(rig.Print(), Outcome::kBadReply);
  QVERIFY(rig.prompter.AllSeen());
  // No PDF and no row: a reply that fails its check stops the run before drawing and before
  // recording.
  QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("label.pdf"))));
  QVERIFY(rig.Rows().isEmpty());
}

void LabelTest::DeclinedSummaryPrintsNothing() {
  Rig rig;
  QVERIFY(rig.opened);
  QTemporaryDir dir;
  rig.station->SetPdfOutput(dir.filePath(QStringLiteral("label.pdf")));
  // Answering No to the summary leaves no file and no row.
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo, QStringLiteral("Would you like to print?"),
                      kym::Answer::kNo);
  QCOMPARE(rig.Print(), Outcome::kDeclined);
  QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("label.pdf"))));
  QVERIFY(rig.Rows().isEmpty());
}

void LabelTest::PrinterChoiceAsksUnlessRechoosing() {
  Rig rig;
  QSignalSpy names(rig.station.get(), &LabelStation::PrinterNameChanged);
  const QString question = QStringLiteral(
      "Lab1 has been selected to print the 1x1 inch label. Do you want to change your "
      "selection?");
  // Yes: the list stays for another choice, which is then taken without asking.
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo, question, kym::Answer::kYes);
  // True means the user chose to change. The name is then cleared and `rechoosing()` is set, so
  // the next choice, Lab2, is taken with no question and returns false.
  QCOMPARE(RunTask(rig.station->ChoosePrinter(QStringLiteral("Lab1"))), std::optional(true));
  QVERIFY(rig.station->rechoosing());
  QVERIFY(rig.station->printerName().isEmpty());
  QCOMPARE(RunTask(rig.station->ChoosePrinter(QStringLiteral("Lab2"))), std::optional(false));
  QCOMPARE(rig.station->printerName(), QStringLiteral("Lab2"));
  QVERIFY(!rig.station->rechoosing());
  // No: the choice stands.
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo, question, kym::Answer::kNo);
  QCOMPARE(RunTask(rig.station->ChoosePrinter(QStringLiteral("Lab1"))), std::optional(false));
  QCOMPARE(rig.station->printerName(), QStringLiteral("Lab1"));
  // Over the three calls, the name changes twice.
  QCOMPARE(names.count(), 2);
  QVERIFY(rig.prompter.AllSeen());
}

QTEST_MAIN(LabelTest)
#include "test_label.moc"
