/*
 * Builds a window where a person picks each of two channels' wiring from one shared caption list,
 * answers a yes/no radio question, and gets a device report that can be printed. Report values
 * come from the ValuesSource given at construction until SetReadValues stores a unit reading; from
 * then on Values() returns that reading. Picking the special wiring option swaps the report box
 * for an entry line and OK, which renames that option's button so its text becomes the channel's
 * caption. ReadFromUnit_Click and Print_Click are coroutines that check a QPointer before going on
 * after an await, since the window can be destroyed while they wait.
 */
#include "ui/factory_window.h"

#include <qcoro/qcorotask.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPrintDialog>
#include <QVBoxLayout>

namespace kym {

FactoryWindow::FactoryWindow(Prompter& prompter, ValuesSource values, QWidget* parent)
    : QWidget(parent, Qt::Window), prompter_(prompter, this), values_(std::move(values)) {
  setWindowTitle(QStringLiteral("Factory Settings"));
  // The default printer choice runs a modal print dialog over this window; SetPrinterChoice
  // replaces it.
  choose_printer_ = [this](QPrinter& printer) {
    QPrintDialog dialog(&printer, this);
    return dialog.exec() == QDialog::Accepted;
  };
  auto* top = new QVBoxLayout(this);
  auto* channels = new QHBoxLayout;
  const QStringList captions = production::WiringCaptions();
  for (int ch = 0; ch < 2; ++ch) {
    auto* frame = new QGroupBox(ch == 0 ? QStringLiteral("CH1") : QStringLiteral("CH2"));
    auto* column = new QVBoxLayout(frame);
    // Button ids are caption indices, so the button with id kSpecialWiring is the special option
    // in both groups.
    wiring_[ch] = new QButtonGroup(this);
    for (int i = 0; i < captions.size(); ++i) {
      auto* option = new QRadioButton(captions.at(i));
      wiring_[ch]->addButton(option, i);
      column->addWidget(option);
    }
    // ch is captured by value and is 0-based, the same index SpecialChosen stores and Ok_Click
    // uses.
    connect(wiring_[ch], &QButtonGroup::idClicked, this, [this, ch](int id) {
      if (id == production::kSpecialWiring) SpecialChosen(ch);
    });
    channels->addWidget(frame);
  }
  top->addLayout(channels);

  auto* row = new QHBoxLayout;
  auto* zigbee_frame = new QGroupBox(QStringLiteral("zigbee"));
  auto* zigbee_row = new QHBoxLayout(zigbee_frame);
  zigbee_ = new QButtonGroup(this);
  zigbee_yes_ = new QRadioButton(QStringLiteral("Yes"));
  zigbee_no_ = new QRadioButton(QStringLiteral("No"));
  zigbee_->addButton(zigbee_yes_);
  zigbee_->addButton(zigbee_no_);
  zigbee_row->addWidget(zigbee_yes_);
  zigbee_row->addWidget(zigbee_no_);
  row->addWidget(zigbee_frame);
  special_entry_ = new QLineEdit;
  special_entry_->hide();
  row->addWidget(special_entry_, 1);
  ok_ = new QPushButton(QStringLiteral("OK"));
  ok_->hide();
  connect(ok_, &QPushButton::clicked, this, &FactoryWindow::Ok_Click);
  row->addWidget(ok_);
  row->addStretch();
  read_ = new QPushButton(QStringLiteral("Read from Unit"));
  // Read stays hidden until SetUnitReader installs a non-empty reader.
  read_->hide();
  connect(read_, &QPushButton::clicked, this, [this] { ReadFromUnit_Click(); });
  row->addWidget(read_);
  print_ = new QPushButton(QStringLiteral("Print"));
  connect(print_, &QPushButton::clicked, this, [this] { Print_Click(); });
  row->addWidget(print_);
  top->addLayout(row);
  read_status_ = new QLabel;
  top->addWidget(read_status_);

  report_ = new QPlainTextEdit;
  report_->setFont(QFont(QStringLiteral("Monospace")));
  // Tab stops are set twelve widths of 'x' apart.
  report_->setTabStopDistance(report_->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 12);
  top->addWidget(report_, 1);
  resize(1000, 620);
}

void FactoryWindow::SetUnitReader(UnitReader reader) {
  reader_ = std::move(reader);
  read_->setVisible(bool(reader_));
}

QRadioButton* FactoryWindow::wiringOption(int channel, int index) const {
  // channel here is 1 or 2, mapped to the 0-based wiring_ index; index is the caption index.
  return qobject_cast<QRadioButton*>(wiring_[channel - 1]->button(index));
}

void FactoryWindow::SpecialChosen(int channel) {
  special_channel_ = channel;
  special_entry_->setText(QString::fromLatin1(production::kSpecialEntryPrefill));
  report_->hide();
  special_entry_->show();
  ok_->show();
  special_entry_->setFocus();
  // end(false) puts the cursor after the prefilled text without selecting it.
  special_entry_->end(false);
}

void FactoryWindow::Ok_Click() {
  // special_channel_ was stored by SpecialChosen; the typed text becomes what Caption() returns
  // for that channel while the option is checked.
  wiring_[special_channel_]->button(production::kSpecialWiring)->setText(special_entry_->text());
  special_entry_->hide();
  ok_->hide();
  report_->show();
}

QString FactoryWindow::Caption(int channel) const {
  QAbstractButton* chosen = wiring_[channel]->checkedButton();
  // A channel with no option checked gives an empty caption.
  return chosen ? chosen->text() : QString();
}

production::ReportValues FactoryWindow::Values() const {
  return read_values_ ? *read_values_ : values_();
}

void FactoryWindow::ShowReading(bool on) {
  reading_ = on;
  read_->setEnabled(!on);
  // The report is not printed from half a reading.
  print_->setEnabled(!on);
}

QCoro::Task<> FactoryWindow::ReadFromUnit_Click() {
  // A click while a reading runs, or with no reader, does nothing.
  if (reading_ || !reader_) co_return;
  QPointer<FactoryWindow> self(this);
  ShowReading(true);
  read_status_->setText(QStringLiteral("Reading from the unit ..."));
  // The progress callback holds its own QPointer, so steps reported after the window is gone are
  // dropped.
  auto progress = [self](const QString& step) {
    if (self) self->read_status_->setText(step + QStringLiteral(" ..."));
  };
  const production::ReportReading reading = co_await reader_(prompter_, progress);
  if (!self) co_return;
  ShowReading(false);
  SetReadValues(reading.values);
  std::optional<bool> zigbee;
  // zigbee is left unset when neither option is checked, so a report is still built from the
  // reading; Print_Click instead refuses without an answer.
  if (zigbee_yes_->isChecked() || zigbee_no_->isChecked()) zigbee = zigbee_yes_->isChecked();
  report_->setPlainText(
      production::BuildDeviceReport(reading.values, Caption(0), Caption(1), zigbee));
  if (reading.unread.isEmpty()) {
    read_status_->setText(QStringLiteral("Read from the unit: every value of the report."));
  } else {
    read_status_->setText(QStringLiteral("Read from the unit: %1 of the report's values not read.")
                              .arg(reading.unread.size()));
  }
  BringToFront(this);
  emit UnitRead();
  // The list of unread values is only shown when there is one.
  if (reading.unread.isEmpty()) co_return;
  co_await prompter_.Message(QStringLiteral("These values could not be read from the unit:\r\n") +
                             reading.unread.join(QStringLiteral("\r\n")));
}

QCoro::Task<bool> FactoryWindow::Print_Click() {
  if (!zigbee_yes_->isChecked() && !zigbee_no_->isChecked()) {
    co_await prompter_.Message(QString::fromLatin1(production::kZigbeeMissing));
    co_return false;
  }
  const production::ReportValues values = Values();
  const QString report =
      production::BuildDeviceReport(values, Caption(0), Caption(1), zigbee_yes_->isChecked());
  report_->setPlainText(report);
  QPointer<FactoryWindow> self(this);
  // With any value unread, the person must confirm before printing is offered.
  const QStringList unread = production::UnreadNames(values);
  if (!unread.isEmpty()) {
    const bool anyway = co_await prompter_.AskYesNo(production::PrintUnreadQuestion(unread));
    if (!anyway || !self) co_return false;
  }
  const bool now = co_await prompter_.AskYesNo(QStringLiteral("Print Now?"));
  if (!now || !self) co_return false;
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(QStringLiteral("LMD-7720 device report"));
  if (!choose_printer_(printer)) co_return false;
  // A failed print gets a message and reports false, as a cancelled one does.
  if (!production::PrintDeviceReport(printer, report)) {
    co_await prompter_.Message(QStringLiteral("The report could not be printed."));
    co_return false;
  }
  co_return true;
}

}  // namespace kym
