/*
 * Builds the firmware tab's two frames and wires them to FirmwareFiles. The upper frame generates
 * a firmware file or, once AttachBootloader has supplied an exchange and the tick is cleared,
 * programs the device live or step by step. The lower frame converts old .fmw files and starts the
 * firm.com flasher. The log view mirrors FirmwareFiles' log model: pieces are appended and a reset
 * replaces the whole text. The generate button waits for the access code when one is configured.
 * Busy signals disable controls: those from FirmwareFiles also show a wait cursor, and those from
 * the exchange gate only the generate button.
 */
#include "ui/firmware_tab.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/text_model.h"
#include "firmware/bootloader_exchange.h"
#include "firmware/firmware_files.h"

namespace kym {

FirmwareTab::FirmwareTab(FirmwareFiles& files, QWidget* parent) : QWidget(parent), files_(files) {
  auto* create_frame = new QGroupBox(QStringLiteral("Create Firmware File"), this);
  generate_button_ = new QPushButton(QStringLiteral("Generate Firmware File"), create_frame);
  access_code_box_ = new QLineEdit(create_frame);
  access_code_box_->setEchoMode(QLineEdit::Password);
  access_code_box_->setPlaceholderText(QStringLiteral("Access code"));
  create_file_check_ = new QCheckBox(QStringLiteral("Create Firmware File"), create_frame);
  // Without a bootloader exchange attached the button can only write .fmw files.
  create_file_check_->setChecked(true);
  // AttachBootloader re-enables it; until then GenerateFirmwareFile_Click also falls back to file
  // generation because exchange_ is null.
  create_file_check_->setEnabled(false);
  zadadure_check_ = new QCheckBox(QStringLiteral("Program ZAdadure device"), create_frame);
  stepwise_check_ = new QCheckBox(QStringLiteral("Step by step"), create_frame);
  stepwise_check_->setToolTip(
      QStringLiteral("Programs with a question before the erases and "
                     "before the writes"));
  option_box_ = new QSpinBox(create_frame);
  option_box_->setRange(0, 255);
  option_box_->setToolTip(QStringLiteral("Option byte sent with the step-by-step sync"));
  // These stay hidden until AttachBootloader shows them whenever "Create Firmware File" is
  // unticked.
  stepwise_check_->hide();
  option_box_->hide();
  log_box_ = new QPlainTextEdit(create_frame);
  log_box_->setReadOnly(true);
  log_box_->setLineWrapMode(QPlainTextEdit::NoWrap);

  auto* button_row = new QHBoxLayout;
  button_row->addWidget(generate_button_);
  button_row->addWidget(access_code_box_);
  button_row->addWidget(create_file_check_);
  button_row->addWidget(zadadure_check_);
  button_row->addWidget(stepwise_check_);
  button_row->addWidget(option_box_);
  button_row->addStretch();
  auto* create_layout = new QVBoxLayout(create_frame);
  create_layout->addLayout(button_row);
  create_layout->addWidget(log_box_);

  auto* older_frame = new QGroupBox(QStringLiteral("LMD-7720 / LMD-7710 Firmware"), this);
  convert_button_ = new QPushButton(QStringLiteral("Convert .fmw to .bin"), older_frame);
  offset_box_ = new QSpinBox(older_frame);
  offset_box_->setRange(0, 255);
  // Read before the valueChanged connection below is made, so loading the stored value does not
  // write it straight back. toInt yields 0 for an empty or non-numeric setting, and setValue
  // clamps to 0–255.
  offset_box_->setValue(files_.Setting(u"OldFmwOffset").toInt());
  offset_box_->setToolTip(QStringLiteral("Each file byte is decoded as (byte - K) mod 256"));
  flash_button_ = new QPushButton(QStringLiteral("Flash Dcd.bin with firm.com"), older_frame);
  flash_bin_button_ = new QPushButton(QStringLiteral("Flash a .bin with firm.com"), older_frame);
  auto* older_layout = new QHBoxLayout(older_frame);
  older_layout->addWidget(convert_button_);
  older_layout->addWidget(new QLabel(QStringLiteral("Offset K"), older_frame));
  older_layout->addWidget(offset_box_);
  older_layout->addWidget(flash_button_);
  older_layout->addWidget(flash_bin_button_);
  older_layout->addStretch();

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(create_frame, 1);
  layout->addWidget(older_frame);

  TextModel& log = files_.FirmwareLog();
  log_box_->setPlainText(log.Text());
  // Appends each piece at the end instead of resetting the whole text. The cursor is moved first
  // because the user may have clicked elsewhere in the box. The view is then scrolled to the
  // bottom so the newest output stays visible.
  connect(&log, &TextModel::Appended, log_box_, [this](const QString& piece) {
    log_box_->moveCursor(QTextCursor::End);
    log_box_->insertPlainText(piece);
    log_box_->verticalScrollBar()->setValue(log_box_->verticalScrollBar()->maximum());
  });
  // A reset of the model replaces everything shown, keeping the box equal to log.Text().
  connect(&log, &TextModel::Reset, log_box_, &QPlainTextEdit::setPlainText);

  // An empty FirmAccessCode setting means no code is needed: the box is hidden and the button is
  // enabled from the start.
  const bool needs_code = !files_.Setting(u"FirmAccessCode").isEmpty();
  access_code_box_->setVisible(needs_code);
  unlocked_ = !needs_code;
  generate_button_->setEnabled(unlocked_);
  connect(access_code_box_, &QLineEdit::textChanged, this, &FirmwareTab::AccessCode_Change);

  connect(generate_button_, &QPushButton::clicked, this, &FirmwareTab::GenerateFirmwareFile_Click);
  connect(convert_button_, &QPushButton::clicked, this, [this] { files_.ConvertFmwToBin(); });
  connect(offset_box_, &QSpinBox::valueChanged, this,
          [this](int k) { files_.SetSetting(u"OldFmwOffset", QString::number(k)); });
  connect(flash_button_, &QPushButton::clicked, this, [this] { files_.RunFirmTool(); });
  connect(flash_bin_button_, &QPushButton::clicked, this, [this] { files_.RunFirmToolDriveF(); });
  connect(&files_, &FirmwareFiles::BusyChanged, this, &FirmwareTab::SetBusy);
}

// Stores the exchange for GenerateFirmwareFile_Click and routes the flasher's before-flash step to
// exchange.BeforeFlash. The lambda captures the exchange by reference.
void FirmwareTab::AttachBootloader(BootloaderExchange& exchange) {
  exchange_ = &exchange;
  create_file_check_->setEnabled(true);
  auto show_live_options = [this](bool create_file) {
    stepwise_check_->setVisible(!create_file);
    option_box_->setVisible(!create_file);
  };
  connect(create_file_check_, &QCheckBox::toggled, this, show_live_options);
  // toggled fires only on later changes, so the current state is applied once here. With the
  // default ticked state the step-by-step controls stay hidden.
  show_live_options(create_file_check_->isChecked());
  files_.SetBeforeFlash([&exchange](bool may_enter) { return exchange.BeforeFlash(may_enter); });
  // The button needs three conditions at once: unlocked, an idle exchange and idle files. Because
  // of that, this handler checks files_.Busy() as well.
  connect(&exchange, &BootloaderExchange::BusyChanged, this, [this](bool busy) {
    generate_button_->setEnabled(unlocked_ && !busy && !files_.Busy());
  });
}

// Picks one of three paths: file generation when the tick is set or no exchange is attached;
// otherwise step-by-step programming with the option byte; otherwise live programming. The
// ZAdadure tick is passed on every path.
void FirmwareTab::GenerateFirmwareFile_Click() {
  const bool zadadure = zadadure_check_->isChecked();
  if (create_file_check_->isChecked() || !exchange_) {
    files_.GenerateFirmwareFile(zadadure);
  } else if (stepwise_check_->isChecked()) {
    // option_box_ is limited to 0–255, so the quint8 conversion keeps the value exactly.
    exchange_->ProgramS19Stepwise(zadadure, quint8(option_box_->value()));
  } else {
    exchange_->ProgramLive(zadadure);
  }
}

void FirmwareTab::AccessCode_Change(const QString& text) {
  // Runs on every keystroke and compares the whole text. The unlock happens the moment the typed
  // text equals the stored code, and partial input is ignored.
  if (text != files_.Setting(u"FirmAccessCode")) return;
  // Once entered, the code holds until the window closes.
  unlocked_ = true;
  access_code_box_->clear();
  access_code_box_->hide();
  // Enabling still respects a file operation that may be running.
  generate_button_->setEnabled(!files_.Busy());
}

// Driven by FirmwareFiles' busy signal. It disables the generate button and all four controls of
// the lower frame while busy.
void FirmwareTab::SetBusy(bool busy) {
  generate_button_->setEnabled(unlocked_ && !busy);
  for (QWidget* w :
       {static_cast<QWidget*>(convert_button_), static_cast<QWidget*>(flash_button_),
        static_cast<QWidget*>(flash_bin_button_), static_cast<QWidget*>(offset_box_)}) {
    w->setEnabled(!busy);
  }
  if (busy) {
    // Qt keeps override cursors on a stack: each true pushes a wait cursor and each false pops
    // one. The normal cursor returns only after as many false signals as true ones.
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

}  // namespace kym
