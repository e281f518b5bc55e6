#pragma once

#include <QWidget>

#include "core/prompter.h"
#include "core/settings_store.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace kym {

namespace logger {
class LoggerDownload;
}

// The "Download" window: the LMD-7720 logger download (records, offset, blocks between
// acknowledgements, progress, "Cancel") and the viewer of the firmware's flag bytes. The
// download itself belongs to the main window's LoggerDownload, so closing this window
// does not stop it.
class DownloadWindow : public QWidget {
  Q_OBJECT
 public:
  DownloadWindow(logger::LoggerDownload& download, Prompter& prompter, SettingsStore& settings,
                 QWidget* parent = nullptr);

  QSpinBox* recordsBox() const { return records_box_; }
  QSpinBox* offsetBox() const { return offset_box_; }
  QLineEdit* blocksBox() const { return blocks_box_; }
  QPushButton* downloadButton() const { return download_button_; }
  QPushButton* cancelButton() const { return cancel_button_; }
  QPushButton* blocksHelpButton() const { return help_button_; }
  QListWidget* list() const { return list_; }
  QLineEdit* statusBox() const { return status_box_; }
  QProgressBar* progress() const { return progress_; }
  QLabel* progressText() const { return progress_text_; }
  // After a download: the lines written against the records received, and why they differ.
  QLabel* linesText() const { return lines_text_; }
  QPlainTextEdit* dumpBox() const { return dump_box_; }
  QPushButton* flagsButton() const { return flags_button_; }
  QPlainTextEdit* flagsBox() const { return flags_box_; }

  // The help text of the blocks-between-acknowledgement box.
  static QString BlocksHelp();
  // What the finished download wrote against what it received: "199 lines from 200
  // records; the oldest record only starts the count".
  static QString LinesText(int lines, int records);

 private:
  void Download_Click();
  void Cancel_Click();
  void BlocksHelp_Click();
  void Flags_Click();
  void ShowRunning(bool running);
  void ShowProgress(int received, int expected);
  void ShowResult();

  logger::LoggerDownload& download_;
  Prompter& prompter_;
  SettingsStore& settings_;
  QSpinBox* records_box_ = nullptr;
  QSpinBox* offset_box_ = nullptr;
  QLineEdit* blocks_box_ = nullptr;
  QPushButton* help_button_ = nullptr;
  QPushButton* download_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  QListWidget* list_ = nullptr;
  QLineEdit* status_box_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* progress_text_ = nullptr;
  QLabel* lines_text_ = nullptr;
  QPlainTextEdit* dump_box_ = nullptr;
  QPushButton* flags_button_ = nullptr;
  QPlainTextEdit* flags_box_ = nullptr;
};

}  // namespace kym
