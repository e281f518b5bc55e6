#pragma once

#include <qcoro/qcorotask.h>

#include <QWidget>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace kym {

class BootloaderExchange;
class FirmwareFiles;

// The firmware tab's "Create Firmware File" frame and the older monitors' conversion and
// flasher buttons. The operations belong to `files`, which outlives the tab.
class FirmwareTab : public QWidget {
  Q_OBJECT
 public:
  explicit FirmwareTab(FirmwareFiles& files, QWidget* parent = nullptr);

  // Lets "Create Firmware File" be unticked: the button then programs the device through
  // `exchange` (which outlives the tab), and the older monitors' flasher gets the serial port
  // to itself, a chosen .bin after the bootloader entry when "Use ->" is ticked.
  void AttachBootloader(BootloaderExchange& exchange);

  QPushButton* generateButton() const { return generate_button_; }
  QCheckBox* createFileCheck() const { return create_file_check_; }
  QCheckBox* zadadureCheck() const { return zadadure_check_; }
  QLineEdit* accessCodeBox() const { return access_code_box_; }
  QPlainTextEdit* logBox() const { return log_box_; }
  QPushButton* convertButton() const { return convert_button_; }
  QSpinBox* offsetBox() const { return offset_box_; }
  QPushButton* flashButton() const { return flash_button_; }
  QPushButton* flashBinButton() const { return flash_bin_button_; }
  QCheckBox* stepwiseCheck() const { return stepwise_check_; }
  QSpinBox* optionBox() const { return option_box_; }

 private:
  void GenerateFirmwareFile_Click();
  void AccessCode_Change(const QString& text);
  void SetBusy(bool busy);

  FirmwareFiles& files_;
  BootloaderExchange* exchange_ = nullptr;
  bool unlocked_ = false;
  QPushButton* generate_button_ = nullptr;
  QCheckBox* create_file_check_ = nullptr;
  QCheckBox* zadadure_check_ = nullptr;
  QLineEdit* access_code_box_ = nullptr;
  QPlainTextEdit* log_box_ = nullptr;
  QPushButton* convert_button_ = nullptr;
  QSpinBox* offset_box_ = nullptr;
  QPushButton* flash_button_ = nullptr;
  QPushButton* flash_bin_button_ = nullptr;
  QCheckBox* stepwise_check_ = nullptr;
  QSpinBox* option_box_ = nullptr;
};

}  // namespace kym
