/*
 * Declares a Qt widget for the bootloader frame that keeps a reference to a BootloaderExchange and
 * hands out each of its child controls through a const getter. Uploading, progress display and the
 * busy state are private handlers, so only the class itself reacts to them. The control pointers
 * start null and hold whatever the constructor assigns.
 */
#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace kym {

class BootloaderExchange;
struct TransferProgress;

// The "FIRMWARE LOADER" frame with "Manual Bootload Cmds", "Abort", "Use ->" and the
// transfer's progress bar. The operations belong to `exchange`, which outlives the frame.
class FirmwareLoader : public QWidget {
  Q_OBJECT
 public:
  explicit FirmwareLoader(BootloaderExchange& exchange, QWidget* parent = nullptr);

  // Each getter returns the stored pointer unchanged, so it is null while the field still holds
  // its default initializer.
  QRadioButton* comOption() const { return com_option_; }
  QRadioButton* engOption() const { return eng_option_; }
  QCheckBox* sendBootloadCheck() const { return send_bootload_check_; }
  QPushButton* uploadButton() const { return upload_button_; }
  QLineEdit* fileNameBox() const { return file_name_box_; }
  QLineEdit* statusBox() const { return status_box_; }
  QPushButton* abortButton() const { return abort_button_; }
  QCheckBox* useEntryCheck() const { return use_entry_check_; }
  QPushButton* btlComButton() const { return btl_com_button_; }
  QPushButton* btlEngButton() const { return btl_eng_button_; }
  QPushButton* readButton() const { return read_button_; }
  QLineEdit* addressBox() const { return address_box_; }
  QLineEdit* lengthBox() const { return length_box_; }
  QLineEdit* readOutBox() const { return read_out_box_; }
  QProgressBar* progressBar() const { return progress_bar_; }
  QLabel* progressText() const { return progress_text_; }

 private:
  // Private handler; no other class can trigger an upload through this widget.
  void Upload_Click();
  void ShowProgress(const TransferProgress& progress);
  void SetBusy(bool busy);

  // A reference rather than a pointer: it is bound once in the constructor, can never be null and
  // is never reseated to another exchange.
  BootloaderExchange& exchange_;
  QRadioButton* com_option_ = nullptr;
  QRadioButton* eng_option_ = nullptr;
  QCheckBox* send_bootload_check_ = nullptr;
  QPushButton* upload_button_ = nullptr;
  QLineEdit* file_name_box_ = nullptr;
  QLineEdit* status_box_ = nullptr;
  QPushButton* abort_button_ = nullptr;
  QCheckBox* use_entry_check_ = nullptr;
  QPushButton* btl_com_button_ = nullptr;
  QPushButton* btl_eng_button_ = nullptr;
  QPushButton* read_button_ = nullptr;
  QLineEdit* address_box_ = nullptr;
  QLineEdit* length_box_ = nullptr;
  QLineEdit* read_out_box_ = nullptr;
  QProgressBar* progress_bar_ = nullptr;
  QLabel* progress_text_ = nullptr;
};

}  // namespace kym
