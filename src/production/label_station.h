#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QStringList>
#include <functional>

#include "core/prompter.h"
#include "core/settings_store.h"
#include "link/device_link.h"
#include "production/label.h"
#include "production/production_db.h"

namespace kym::production {

constexpr char kNoPrinterMessage[] =
    "Error!   No label printer has been selected.\r\nSelect a 1x1 label printer and try again.";

// The end of a KYM's production: the label printer choice, then "Print Label", which asks
// the unit for its serial number and versions, prints the 1 x 1 inch label and records the
// unit as one row of the production database.
class LabelStation : public QObject {
  Q_OBJECT
 public:
  enum class Outcome {
    kRecorded,
    kNoPrinter,    // no label printer chosen
    kBusy,         // another exchange holds the link
    kBadReply,     // the unit's serial number or a version missing
    kDeclined,     // the person answered No to the summary
    kNoPaper,      // the queue has no label paper
    kPrintFailed,  // the printer could not be started
    kNotRecorded,  // printed, but the database refused the row
  };

  LabelStation(DeviceLink& link, Prompter& prompter, SettingsStore& settings,
               QObject* parent = nullptr);

  // "Select Printer": every print queue, and the default one to preselect.
  static QStringList PrinterNames();
  static QString DefaultPrinterName();
  // A choice in the printer list. True when the list stays shown for another choice.
  QCoro::Task<bool> ChoosePrinter(QString name);
  QString printerName() const { return printer_name_; }
  // kymctl names the queue on its command line: no question. A queue replaces a PDF file
  // chosen before.
  void SetPrinterName(const QString& name);
  bool rechoosing() const { return rechoosing_; }

  // Prints to a PDF file of the label's size instead of a queue (kymctl --pdf, the desktop's
  // "Label to PDF File"). An existing file is replaced only when `may_replace` (the person
  // has been asked already) or once asked before the label is printed; each later label
  // asks again.
  void SetPdfOutput(const QString& file, bool may_replace = false);
  QString pdfOutput() const { return pdf_file_; }
  // The WiFi, XBee and Ethernet values of the row.
  void SetOptions(int wifi, int xbee, int ethernet);
  // Where the Command Center's terminal text comes from (the WiFly version is in it).
  void SetCommandCenterText(std::function<QString()> text) {
    command_center_text_ = std::move(text);
  }

  QCoro::Task<Outcome> PrintLabel();

  // The step "Print Label" reached, as its error messages name it.
  int step() const { return step_; }
  const UnitRecord& lastUnit() const { return unit_; }
  QString databaseName() const { return DbSettings::FromStore(settings_).Describe(); }

 signals:
  void PrinterNameChanged(const QString& name);
  void PrinterListHidden();
  // The person is to press "Select Printer" first.
  void SelectPrinterWanted();

 private:
  QCoro::Task<QByteArray> Ask(QByteArray request);
  QCoro::Task<> Fail(int number, QString detail = {});

  DeviceLink& link_;
  Prompter& prompter_;
  SettingsStore& settings_;
  QString printer_name_;
  bool rechoosing_ = false;
  QString pdf_file_;
  bool pdf_may_replace_ = false;
  int wifi_ = 0;
  int xbee_ = 0;
  int ethernet_ = 0;
  std::function<QString()> command_center_text_;
  int step_ = 0;
  UnitRecord unit_;
  // Last: the operations of this object end here, while the rest still stands.
  OperationScope scope_{link_.hub()};
};

}  // namespace kym::production
