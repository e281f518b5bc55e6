#pragma once

#include <qcoro/qcorotask.h>

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/prompter.h"
#include "production/device_report.h"
#include "production/report_reader.h"
#include "ui/gui_prompter.h"

namespace kym {

// "Factory Settings": how the LMD-7720's two current channels are wired, whether it has
// the XBee radio, and the device report built from what was last read from the unit.
class FactoryWindow : public QWidget {
  Q_OBJECT
 public:
  using ValuesSource = std::function<production::ReportValues()>;
  // Chooses the printer of a report: the platform's print dialog unless replaced (tests
  // print to a PDF file). False when the person cancelled.
  using PrinterChoice = std::function<bool(QPrinter&)>;

  // `prompter` is the tool's: the window's boxes go over the window itself.
  FactoryWindow(Prompter& prompter, ValuesSource values, QWidget* parent = nullptr);

  void SetPrinterChoice(PrinterChoice choice) { choose_printer_ = std::move(choice); }
  // "Read from Unit": what the report says, read from the connected unit. The reader asks
  // through the prompter it is given and tells each step to `progress`.
  using UnitReader = std::function<QCoro::Task<production::ReportReading>(
      Prompter& prompter, production::ReadProgress progress)>;
  void SetUnitReader(UnitReader reader);
  QPushButton* readButton() const { return read_; }
  // The step of a reading, then its outcome.
  QLabel* readStatus() const { return read_status_; }
  // Report values read from the unit replace the main window's for the next reports.
  void SetReadValues(const production::ReportValues& values) { read_values_ = values; }
  bool reading() const { return reading_; }

  // "Read from Unit": reads the unit and shows the report made of what it gave.
  QCoro::Task<> ReadFromUnit_Click();

  QRadioButton* wiringOption(int channel, int index) const;
  QRadioButton* zigbeeOption(bool yes) const { return yes ? zigbee_yes_ : zigbee_no_; }
  QLineEdit* specialEntry() const { return special_entry_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* printButton() const { return print_; }
  QPlainTextEdit* reportBox() const { return report_; }

  // "Print": builds the report, then offers to print it. False when nothing was printed.
  QCoro::Task<bool> Print_Click();

 signals:
  // A "Read from Unit" ended; the report box shows what was read.
  void UnitRead();

 private:
  void SpecialChosen(int channel);
  void Ok_Click();
  QString Caption(int channel) const;
  production::ReportValues Values() const;
  void ShowReading(bool on);

  WindowPrompter prompter_;
  ValuesSource values_;
  std::optional<production::ReportValues> read_values_;
  PrinterChoice choose_printer_;
  QButtonGroup* wiring_[2] = {};
  QButtonGroup* zigbee_ = nullptr;
  QRadioButton* zigbee_yes_ = nullptr;
  QRadioButton* zigbee_no_ = nullptr;
  QLineEdit* special_entry_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* print_ = nullptr;
  QPushButton* read_ = nullptr;
  QLabel* read_status_ = nullptr;
  UnitReader reader_;
  bool reading_ = false;
  QPlainTextEdit* report_ = nullptr;
  int special_channel_ = 0;
};

}  // namespace kym
