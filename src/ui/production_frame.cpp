/*
 * Builds the production tab and installs it with the factory window. ProductionFrame lays out two
 * group boxes. One programs serial numbers and shows a read-only counter and a log; the other
 * prints labels, with printer selection, a PDF fallback and three option boxes. Its buttons start
 * coroutine operations on a SerialProgrammer and a LabelStation that it is handed by reference,
 * and its widgets follow their signals. InstallProduction creates the programmer and the station
 * as children of the main window and adds the frame as a tab. It also creates a FactoryWindow
 * whose report values come from the settings page controller and whose unit reader reads a report
 * over the link.
 */
#include "ui/production_frame.h"

#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include "production/report_reader.h"
#include "protocol/command_sender.h"
#include "protocol/settings_page_controller.h"
#include "ui/command_center_window.h"
#include "ui/factory_window.h"
#include "ui/main_window.h"

namespace kym {

namespace {

// Shown under the printer row only when the printer list comes back empty.
constexpr char kNoQueueNote[] =
    "No print queue was found on this computer. Add a CUPS queue for the 1x1 inch label "
    "printer: connect it, then add it in the system's printer settings, at "
    "http://localhost:631 or with lpadmin, with a driver that offers the \"30332 1 in x 1 "
    "in\" label paper; then press \"Select Printer\" again. Or print the labels into a PDF "
    "file.";

}  // namespace

ProductionFrame::ProductionFrame(DeviceLink& link, production::SerialProgrammer& programmer,
                                 production::LabelStation& station, Prompter& prompter,
                                 QWidget* parent)
    : QWidget(parent),
      link_(link),
      programmer_(programmer),
      station_(station),
      prompter_(prompter) {
  auto* top = new QHBoxLayout(this);

  auto* serial_frame = new QGroupBox(QStringLiteral("Serial Number (LMD-7720)"));
  auto* serial_layout = new QVBoxLayout(serial_frame);
  auto* buttons = new QGridLayout;
  program_ = new QPushButton(QStringLiteral("Program Serial Number"));
  back_up_ = new QPushButton(QStringLiteral("Back Up Counter"));
  advance_ = new QPushButton(QStringLiteral("Advance Counter"));
  // The box starts at the programmer's counter; after that it follows CounterChanged.
  counter_box_ = new QLineEdit(QString::number(programmer_.Counter()));
  counter_box_->setReadOnly(true);
  counter_box_->setMaximumWidth(60);
  buttons->addWidget(program_, 0, 0, 1, 2);
  buttons->addWidget(new QLabel(QStringLiteral("Units today:")), 0, 2);
  buttons->addWidget(counter_box_, 0, 3);
  buttons->addWidget(back_up_, 1, 0);
  buttons->addWidget(advance_, 1, 1);
  serial_layout->addLayout(buttons);
  log_ = new QPlainTextEdit;
  log_->setReadOnly(true);
  serial_layout->addWidget(log_, 1);
  top->addWidget(serial_frame, 1);

  auto* label_frame = new QGroupBox(QStringLiteral("Label (KYM)"));
  auto* label_layout = new QVBoxLayout(label_frame);
  auto* printer_row = new QHBoxLayout;
  select_printer_ = new QPushButton(QStringLiteral("Select Printer"));
  printer_name_ = new QLineEdit;
  printer_name_->setReadOnly(true);
  printer_row->addWidget(select_printer_);
  printer_row->addWidget(printer_name_, 1);
  label_layout->addLayout(printer_row);
  printer_list_ = new QListWidget;
  printer_list_->hide();
  label_layout->addWidget(printer_list_, 1);
  printer_note_ = new QLabel(QString::fromLatin1(kNoQueueNote));
  printer_note_->setWordWrap(true);
  printer_note_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  printer_note_->hide();
  label_layout->addWidget(printer_note_);
  pdf_button_ = new QPushButton(QStringLiteral("Label to PDF File..."));
  pdf_button_->hide();
  label_layout->addWidget(pdf_button_);
  auto* options = new QHBoxLayout;
  wifi_ = new QCheckBox(QStringLiteral("WiFi"));
  xbee_ = new QCheckBox(QStringLiteral("XBee"));
  ethernet_ = new QCheckBox(QStringLiteral("Ethernet"));
  options->addWidget(wifi_);
  options->addWidget(xbee_);
  options->addWidget(ethernet_);
  options->addStretch();
  label_layout->addLayout(options);
  print_label_ = new QPushButton(QStringLiteral("Print Label"));
  label_layout->addWidget(print_label_);
  label_layout->addStretch();
  top->addWidget(label_frame, 1);

  // The buttons start operations owned by the programmer and the station.
  connect(program_, &QPushButton::clicked, this, [this] {
    // The coroutine lambda is called at once and takes the programmer as a parameter rather than a
    // capture. Parameters are copied into the coroutine frame, while captures would belong to a
    // temporary lambda that is gone once this statement ends. The task then runs on its own, and
    // the click handler returns at the first suspension.
    [](production::SerialProgrammer* p) -> QCoro::Task<> {
      co_await p->ProgramSerialNumber();
    }(&programmer_);
  });
  connect(back_up_, &QPushButton::clicked, this, [this] {
    [](production::SerialProgrammer* p) -> QCoro::Task<> {
      co_await p->BackUpCounter();
    }(&programmer_);
  });
  connect(advance_, &QPushButton::clicked, this, [this] {
    [](production::SerialProgrammer* p) -> QCoro::Task<> {
      co_await p->AdvanceCounter();
    }(&programmer_);
  });
  connect(&programmer_, &production::SerialProgrammer::CounterChanged, this,
          [this](int value) { counter_box_->setText(QString::number(value)); });
  // Each Reset replaces the whole log text.
  connect(&programmer_.log(), &TextModel::Reset, log_, &QPlainTextEdit::setPlainText);
  connect(&programmer_, &production::SerialProgrammer::HourglassChanged, this,
          &ProductionFrame::SetHourglass);

  connect(select_printer_, &QPushButton::clicked, this, &ProductionFrame::SelectPrinter_Click);
  connect(printer_list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    // The list is passed as a QPointer and the name by value, because the frame or the list may be
    // destroyed while ChoosePrinter waits. The list is checked before it is focused for another
    // pick.
    [](production::LabelStation* station, QPointer<QListWidget> list,
       QString name) -> QCoro::Task<> {
      const bool again = co_await station->ChoosePrinter(name);
      if (again && list) list->setFocus();
    }(&station_, printer_list_, item->text());
  });
  connect(&station_, &production::LabelStation::PrinterNameChanged, printer_name_,
          &QLineEdit::setText);
  connect(&station_, &production::LabelStation::PrinterListHidden, this, [this] {
    printer_list_->hide();
    printer_note_->hide();
    pdf_button_->hide();
  });
  connect(pdf_button_, &QPushButton::clicked, this, [this] { PdfFile_Click(); });
  connect(&station_, &production::LabelStation::SelectPrinterWanted, select_printer_,
          [this] { select_printer_->setFocus(); });
  connect(print_label_, &QPushButton::clicked, this, &ProductionFrame::PrintLabel_Click);

  // One device exchange at a time.
  connect(&link_, &DeviceLink::ExchangeBusyChanged, this, [this](bool busy) {
    // Only Program and Print Label follow the link's busy state. The two counter buttons stay
    // enabled.
    program_->setEnabled(!busy);
    print_label_->setEnabled(!busy);
  });
}

void ProductionFrame::SelectPrinter_Click() {
  // The list is rebuilt on every click. The default printer is preselected only on an exact name
  // match.
  printer_list_->clear();
  printer_list_->addItems(production::LabelStation::PrinterNames());
  const QString preselected = production::LabelStation::DefaultPrinterName();
  const QList<QListWidgetItem*> found = printer_list_->findItems(preselected, Qt::MatchExactly);
  if (!found.isEmpty()) printer_list_->setCurrentItem(found.first());
  // An empty list says why, and how to add a queue.
  const bool none = printer_list_->count() == 0;
  printer_list_->setVisible(!none);
  printer_note_->setVisible(none);
  // The PDF button is shown whether or not queues were found, as the alternative to a printer.
  pdf_button_->show();
  if (none) {
    pdf_button_->setFocus();
  } else {
    printer_list_->setFocus();
  }
}

QCoro::Task<> ProductionFrame::PdfFile_Click() {
  // The frame may be destroyed while the save dialog is open, so self is checked after the await.
  // An empty path means the dialog was cancelled.
  QPointer<ProductionFrame> self(this);
  Prompter& prompter = prompter_;
  const QString path = co_await prompter.ChooseSaveFile(QStringLiteral("Label to PDF File"),
                                                        QStringLiteral("PDF (*.pdf)"), QString());
  if (!self || path.isEmpty()) co_return;
  // The save dialog has asked before an existing file is replaced.
  station_.SetPdfOutput(path, true);
  // The name box shows the PDF path in place of a printer, and the whole selection area is hidden
  // again.
  printer_name_->setText(QStringLiteral("PDF file: ") + path);
  printer_list_->hide();
  printer_note_->hide();
  pdf_button_->hide();
}

void ProductionFrame::PrintLabel_Click() {
  // The three option boxes are passed as 0 or 1 before the print starts.
  station_.SetOptions(wifi_->isChecked() ? 1 : 0, xbee_->isChecked() ? 1 : 0,
                      ethernet_->isChecked() ? 1 : 0);
  [](production::LabelStation* station) -> QCoro::Task<> {
    co_await station->PrintLabel();
  }(&station_);
}

void ProductionFrame::SetHourglass(bool on) {
  // The flag is a single bool, not a count. Repeated on calls set the override cursor only once,
  // and off restores it only if it was set, which keeps the cursor stack balanced.
  if (on == hourglass_) return;
  hourglass_ = on;
  if (on) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void InstallProduction(MainWindow& window, DeviceLink& link, SettingsStore& settings,
                       Prompter& prompter, protocol::SettingsPageController& controller) {
  // The programmer and station are children of the main window. The frame gets its parent when
  // AddTab places it in the tab strip.
  auto* programmer = new production::SerialProgrammer(link, prompter, settings, &window);
  auto* station = new production::LabelStation(link, prompter, settings, &window);
  // The WiFly version is in the Command Center's terminal, when that window has one.
  QPointer<MainWindow> main(&window);
  // The callback holds a QPointer to the window, so it returns empty text once the window is gone.
  // It reads the first QPlainTextEdit found inside the first CommandCenterWindow child.
  station->SetCommandCenterText([main]() -> QString {
    if (!main) return {};
    auto* center = main->findChild<CommandCenterWindow*>();
    auto* terminal = center ? center->findChild<QPlainTextEdit*>() : nullptr;
    return terminal ? terminal->toPlainText() : QString();
  });
  auto* frame = new ProductionFrame(link, *programmer, *station, prompter);
  window.AddTab(frame, QStringLiteral("Production"));
  QObject::connect(programmer, &production::SerialProgrammer::FirstTabWanted, &window, [main] {
    // Switches the main window to tab index 0.
    if (main) main->tabs()->setCurrentIndex(0);
  });

  protocol::SettingsPageController* page = &controller;
  auto* factory = new FactoryWindow(
      prompter,
      [page] {
        production::ReportValues values;
        if (page->readBack()) production::TakeSettings(values, *page->readBack());
        const quint8 detected = page->sender().DetectedCommandByte();
        // A detected command byte of zero is taken as none, and the value from the read-back
        // settings stays. Any nonzero detection overrides it.
        if (detected) values.command_byte = detected;
        return values;
      },
      &window);
  DeviceLink* l = &link;
  SettingsStore* s = &settings;
  factory->SetUnitReader([l, s](Prompter& asker, production::ReadProgress progress) {
    // The frames are opened with the stored command byte, as kymctl opens them.
    const quint8 byte = protocol::CommandSender(*l, *s).CommandByte();
    return production::ReadReport(*l, asker, *s, byte, std::move(progress));
  });
  // The factory window belongs to the main window and is not deleted on close, so the menu action
  // raises the same instance every time.
  window.menuBar()->addAction(QStringLiteral("Factory"), factory,
                              [factory] { BringToFront(factory); });
}

}  // namespace kym
