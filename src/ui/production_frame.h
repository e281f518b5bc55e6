#pragma once

#include <qcoro/qcorotask.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "core/prompter.h"
#include "core/settings_store.h"
#include "link/device_link.h"
#include "production/label_station.h"
#include "production/serial_programmer.h"

namespace kym {

class MainWindow;

namespace protocol {
class SettingsPageController;
}

// The production tab: LMD-7720 serial numbers with the day's counter, and the KYM's label
// with its printer choice and production record. The operations belong to `programmer`
// and `station`, which outlive the frame.
class ProductionFrame : public QWidget {
  Q_OBJECT
 public:
  // `prompter` asks for the label's PDF file.
  ProductionFrame(DeviceLink& link, production::SerialProgrammer& programmer,
                  production::LabelStation& station, Prompter& prompter, QWidget* parent = nullptr);

  QPushButton* programButton() const { return program_; }
  QPushButton* backUpButton() const { return back_up_; }
  QPushButton* advanceButton() const { return advance_; }
  QLineEdit* counterBox() const { return counter_box_; }
  QPlainTextEdit* logBox() const { return log_; }
  QPushButton* selectPrinterButton() const { return select_printer_; }
  QListWidget* printerList() const { return printer_list_; }
  // Says why the list is empty and how to add a queue.
  QLabel* printerNote() const { return printer_note_; }
  QPushButton* pdfButton() const { return pdf_button_; }
  QLineEdit* printerNameBox() const { return printer_name_; }
  QCheckBox* wifiCheck() const { return wifi_; }
  QCheckBox* xbeeCheck() const { return xbee_; }
  QCheckBox* ethernetCheck() const { return ethernet_; }
  QPushButton* printLabelButton() const { return print_label_; }

  void SelectPrinter_Click();
  void PrintLabel_Click();
  // "Label to PDF File": the labels go into a PDF file chosen in the save dialog.
  QCoro::Task<> PdfFile_Click();

 private:
  void SetHourglass(bool on);

  DeviceLink& link_;
  production::SerialProgrammer& programmer_;
  production::LabelStation& station_;
  Prompter& prompter_;
  QPushButton* program_ = nullptr;
  QPushButton* back_up_ = nullptr;
  QPushButton* advance_ = nullptr;
  QLineEdit* counter_box_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
  QPushButton* select_printer_ = nullptr;
  QListWidget* printer_list_ = nullptr;
  QLabel* printer_note_ = nullptr;
  QPushButton* pdf_button_ = nullptr;
  QLineEdit* printer_name_ = nullptr;
  QCheckBox* wifi_ = nullptr;
  QCheckBox* xbee_ = nullptr;
  QCheckBox* ethernet_ = nullptr;
  QPushButton* print_label_ = nullptr;
  bool hourglass_ = false;
};

// Adds the "Production" tab and the "Factory" menu item (the factory window) to the main
// window. The report's values come from the main window's last settings read.
void InstallProduction(MainWindow& window, DeviceLink& link, SettingsStore& settings,
                       Prompter& prompter, protocol::SettingsPageController& controller);

}  // namespace kym
