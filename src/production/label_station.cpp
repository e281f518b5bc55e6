/*
 * Runs label printing at the end of production: choosing a print queue or a PDF file, querying the
 * unit, printing its label and recording it in the production database. The printer name and the
 * PDF file are alternatives, and a non-empty value in either setter clears the other. PrintLabel
 * is one coroutine that holds the link's exchange turn only while it sends its three requests,
 * then works from the replies alone. It advances step_ as it goes, so Fail and the database result
 * can name where it stopped. Each coroutine enters scope_ for as long as it runs.
 */
#include "production/label_station.h"

#include <QFileInfo>
#include <QPrinter>
#include <QPrinterInfo>

#include "modules/wifly_setup.h"
#include "protocol/command_sender.h"

namespace kym::production {
namespace {

// Our own error numbers for failures that come with none.
constexpr int kPrinterMissing = 1;
// Fail shows these as "Error N"; the database path passes its own error numbers instead.
constexpr int kPrinterFailed = 2;

}  // namespace

LabelStation::LabelStation(DeviceLink& link, Prompter& prompter, SettingsStore& settings,
                           QObject* parent)
    : QObject(parent), link_(link), prompter_(prompter), settings_(settings) {}

QStringList LabelStation::PrinterNames() { return QPrinterInfo::availablePrinterNames(); }

QString LabelStation::DefaultPrinterName() { return QPrinterInfo::defaultPrinterName(); }

QCoro::Task<bool> LabelStation::ChoosePrinter(QString name) {
  const auto op = scope_.Enter();
  // The first choice only asks a question. A Yes sets rechoosing_ and keeps the list open, so the
  // next choice skips the question and is taken.
  if (!rechoosing_) {
    const bool change = co_await prompter_.AskYesNo(
        name +
        QStringLiteral(" has been selected to print the 1x1 inch label. Do you want to change "
                       "your selection?"));
    if (change) {
      rechoosing_ = true;
      co_return true;
    }
  }
  rechoosing_ = false;
  SetPrinterName(name);
  emit PrinterListHidden();
  co_return false;
}

void LabelStation::SetPrinterName(const QString& name) {
  printer_name_ = name;
  // Only a non-empty name drops the PDF file; an empty name leaves the PDF output as it was.
  if (!name.isEmpty()) pdf_file_.clear();
  emit PrinterNameChanged(name);
}

void LabelStation::SetPdfOutput(const QString& file, bool may_replace) {
  pdf_file_ = file;
  pdf_may_replace_ = may_replace;
  if (!file.isEmpty()) printer_name_.clear();
}

void LabelStation::SetOptions(int wifi, int xbee, int ethernet) {
  wifi_ = wifi;
  xbee_ = xbee;
  ethernet_ = ethernet;
}

// One request: its reply, up to its line end or two seconds.
QCoro::Task<QByteArray> LabelStation::Ask(QByteArray request) {
  const auto op = scope_.Enter();
  // The buffer is emptied before sending, so the returned bytes belong to this request only.
  link_.ClearReplyBuffer();
  link_.SendByte(request);
  DeviceLink* link = &link_;
  // The wait's result is not checked. After the deadline the reply is whatever arrived, possibly
  // partial or empty, and the reply parsers decide what it is worth.
  co_await link_.hub().Until([link] { return link->replyBuffer().contains('\n'); },
                             link_.hub().DeadlineSecond(2));
  co_return link_.replyBuffer();
}

QCoro::Task<> LabelStation::Fail(int number, QString detail) {
  const auto op = scope_.Enter();
  QString text = QStringLiteral("Error ") + QString::number(number) +
                 QStringLiteral(" at location ") + QString::number(step_);
  if (!detail.isEmpty()) text += QStringLiteral("\r\n") + detail;
  co_await prompter_.Message(text);
}

QCoro::Task<LabelStation::Outcome> LabelStation::PrintLabel() {
  const auto op = scope_.Enter();
  step_ = 100;
  emit PrinterListHidden();
  if (printer_name_.isEmpty() && pdf_file_.isEmpty()) {
    emit SelectPrinterWanted();
    co_await prompter_.Message(QString::fromLatin1(kNoPrinterMessage));
    co_return Outcome::kNoPrinter;
  }
  // Without the exchange turn another exchange holds the link, so nothing is sent.
  auto turn = link_.TakeExchangeTurn();
  if (!turn) co_return Outcome::kBusy;

  UnitRecord unit;
  QByteArray serial_reply, com_reply, eng_reply;
  {
    // The flags live only inside this block, so they are undone before the turn is released below.
    protocol::ExchangeFlags flags(link_, false);
    step_ = 110;
    serial_reply = co_await Ask("^^^RQSSRN");
    step_ = 120;
    com_reply = co_await Ask("^^^RQSVR1");
    eng_reply = co_await Ask("^^^RQSVR2");
  }
  turn.Release();
  // The hub may have shut down during the awaits; in that case nothing further is done.
  if (link_.hub().IsShutDown()) co_return Outcome::kBusy;

  // Nothing is printed or recorded for a unit that did not say who it is.
  QStringList missing;
  const std::optional<QString> serial = SerialFromReply(serial_reply);
  if (!serial) missing << QStringLiteral("the serial number (digits)");
  unit.com_version = VersionFromReply(com_reply);
  if (unit.com_version.isEmpty()) missing << QStringLiteral("the COM version");
  unit.eng_version = VersionFromReply(eng_reply);
  if (unit.eng_version.isEmpty()) missing << QStringLiteral("the ENG version");
  if (!missing.isEmpty()) {
    co_await prompter_.Message(QStringLiteral("The unit did not give ") +
                               missing.join(QStringLiteral(", ")) +
                               QStringLiteral(". Nothing was printed or recorded."));
    co_return Outcome::kBadReply;
  }
  unit.serial = *serial;
  // A version found in the terminal text wins; otherwise the shared value from WiFiVersion is
  // used. Writing the result back keeps later labels and set-ups reading the same version.
  unit.wifi_version = WiFiVersionFromTerminal(
      command_center_text_ ? command_center_text_() : QString(), WiFiVersion());
  SetWiFiVersion(unit.wifi_version);

  // The unit is stored before the question, so lastUnit holds the replies even when the person
  // declines. The date is added only after a Yes.
  unit_ = unit;
  step_ = 130;
  const QString crlf = QStringLiteral("\r\n");
  const bool print = co_await prompter_.AskYesNo(
      QStringLiteral("SN=") + unit.serial + crlf + QStringLiteral("COMver=") + unit.com_version +
      crlf + QStringLiteral("ENGver=") + unit.eng_version + crlf + QStringLiteral("WifiVer =") +
      unit.wifi_version + crlf + crlf + QStringLiteral("Would you like to print? (y/n)"));
  if (!print) co_return Outcome::kDeclined;

  step_ = 140;
  unit.date = link_.hub().clock().Now().date().toString(QStringLiteral("yyyy-MM-dd"));
  unit_ = unit;

  step_ = 150;
  QPrinter printer(QPrinter::HighResolution);
  if (!pdf_file_.isEmpty()) {
    const QFileInfo existing(pdf_file_);
    // A symlink, or any path that is not a regular file, is refused rather than written through.
    // An existing regular file is replaced only with consent given earlier or asked for now.
    if (existing.exists() || existing.isSymLink()) {
      if (!existing.isFile() || existing.isSymLink()) {
        co_await prompter_.Message(pdf_file_ +
                                   QStringLiteral(" is not a regular file; choose another name."));
        co_return Outcome::kPrintFailed;
      }
      if (!pdf_may_replace_) {
        const bool replace = co_await prompter_.AskYesNo(
            pdf_file_ + QStringLiteral(" exists. Replace it with the label of ") + unit.serial +
            QStringLiteral("?"));
        if (!replace) co_return Outcome::kDeclined;
      }
    }
    // The next label into the same file asks again.
    pdf_may_replace_ = false;
    SetUpLabelPdf(printer, pdf_file_);
  } else {
    const QPrinterInfo info = QPrinterInfo::printerInfo(printer_name_);
    if (info.isNull()) {
      co_await Fail(kPrinterMissing, QStringLiteral("No print queue named ") + printer_name_);
      co_return Outcome::kPrintFailed;
    }
    // The label paper is looked up by name because several of the queue's papers match it by size.
    const std::optional<QPageSize> paper = FindPaper(info, QString::fromLatin1(kLabelPaperName));
    if (!paper) {
      co_await prompter_.Message(QString::fromLatin1(kPaperMissingMessage));
      co_return Outcome::kNoPaper;
    }
    printer.setPrinterName(printer_name_);
    printer.setPageSize(*paper);
    printer.setFullPage(true);
    printer.setDocName(QStringLiteral("KYM label ") + unit.serial);
  }

  step_ = 200;
  if (!production::PrintLabel(printer, LabelLines(unit))) {
    co_await Fail(kPrinterFailed, QStringLiteral("The label printer could not be started."));
    co_return Outcome::kPrintFailed;
  }
  step_ = 210;

  ProductionRow row;
  row.serial = unit.serial;
  row.date = unit.date;
  row.wifi = wifi_;
  row.xbee = xbee_;
  row.ethernet = ethernet_;
  row.com_version = unit.com_version;
  row.eng_version = unit.eng_version;
  row.wifi_version = unit.wifi_version;
  const ProductionDatabase database(DbSettings::FromStore(settings_));
  const ProductionDatabase::Result result = database.Record(row);
  // The database's step replaces the station's, so a failure message names the database stage that
  // was reached.
  step_ = result.step;
  if (!result.ok) {
    co_await Fail(result.error_number,
                  result.error_text + crlf +
                      QStringLiteral("The label was printed but the unit was not recorded."));
    co_return Outcome::kNotRecorded;
  }
  co_return Outcome::kRecorded;
}

}  // namespace kym::production
