/*
 * Builds a panel that drives a BootloaderExchange: an upload of the chosen firmware target, manual
 * bootload-entry commands, a read of a firmware range, an abort and the "Use ->" switch. Clicks go
 * straight to the exchange, and the widgets change only from the exchange's signals for status
 * text, read-out, file name, transfer progress and busy state. The panel's own logic is
 * Upload_Click's coroutine, which writes the upload's outcome into the status box, and SetBusy,
 * which locks the controls that would start or alter another exchange while one runs.
 */
#include "ui/firmware_loader.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "firmware/bootloader_exchange.h"

namespace kym {

FirmwareLoader::FirmwareLoader(BootloaderExchange& exchange, QWidget* parent)
    : QWidget(parent), exchange_(exchange) {
  auto* loader = new QGroupBox(QStringLiteral("FIRMWARE LOADER"), this);
  com_option_ = new QRadioButton(QStringLiteral("COM Firmware"), loader);
  eng_option_ = new QRadioButton(QStringLiteral("ENG Firmware"), loader);
  com_option_->setChecked(true);
  send_bootload_check_ = new QCheckBox(QStringLiteral("Send Bootload"), loader);
  upload_button_ = new QPushButton(QStringLiteral("Upload"), loader);
  file_name_box_ = new QLineEdit(loader);
  file_name_box_->setReadOnly(true);
  status_box_ = new QLineEdit(loader);
  status_box_->setReadOnly(true);
  progress_bar_ = new QProgressBar(loader);
  progress_bar_->setRange(0, 1);
  progress_bar_->setValue(0);
  progress_text_ = new QLabel(loader);

  auto* options = new QHBoxLayout;
  options->addWidget(com_option_);
  options->addWidget(eng_option_);
  options->addWidget(send_bootload_check_);
  options->addWidget(upload_button_);
  options->addStretch();
  auto* loader_layout = new QVBoxLayout(loader);
  loader_layout->addLayout(options);
  loader_layout->addWidget(file_name_box_);
  loader_layout->addWidget(status_box_);
  loader_layout->addWidget(progress_bar_);
  loader_layout->addWidget(progress_text_);

  auto* manual = new QGroupBox(QStringLiteral("Manual Bootload Cmds"), this);
  btl_com_button_ = new QPushButton(QStringLiteral("BTL COM"), manual);
  btl_eng_button_ = new QPushButton(QStringLiteral("BTL ENG"), manual);
  read_button_ = new QPushButton(QStringLiteral("Read Frimware"), manual);
  // Address and length are passed to ReadFirmware as raw text, so their parsing happens in the
  // exchange.
  address_box_ = new QLineEdit(QStringLiteral("2080"), manual);
  length_box_ = new QLineEdit(QStringLiteral("32"), manual);
  read_out_box_ = new QLineEdit(manual);
  read_out_box_->setReadOnly(true);
  auto* manual_layout = new QGridLayout(manual);
  manual_layout->addWidget(btl_com_button_, 0, 0);
  manual_layout->addWidget(btl_eng_button_, 0, 1);
  manual_layout->addWidget(new QLabel(QStringLiteral("Address"), manual), 1, 0);
  manual_layout->addWidget(address_box_, 1, 1);
  manual_layout->addWidget(new QLabel(QStringLiteral("Length (bytes)"), manual), 2, 0);
  manual_layout->addWidget(length_box_, 2, 1);
  manual_layout->addWidget(read_button_, 3, 0);
  manual_layout->addWidget(read_out_box_, 3, 1);

  abort_button_ = new QPushButton(QStringLiteral("Abort"), this);
  use_entry_check_ = new QCheckBox(QStringLiteral("Use ->"), this);
  // The check box starts from the exchange's current setting and each toggle writes back to it.
  use_entry_check_->setChecked(exchange_.useEntry());
  auto* side = new QHBoxLayout;
  side->addWidget(abort_button_);
  side->addWidget(use_entry_check_);
  side->addStretch();

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(loader);
  layout->addWidget(manual);
  layout->addLayout(side);

  connect(upload_button_, &QPushButton::clicked, this, &FirmwareLoader::Upload_Click);
  connect(abort_button_, &QPushButton::clicked, this, [this] { exchange_.Abort(); });
  connect(use_entry_check_, &QCheckBox::toggled, this,
          [this](bool on) { exchange_.SetUseEntry(on); });
  connect(btl_com_button_, &QPushButton::clicked, this,
          [this] { exchange_.SendBootloadEntry(FirmwareTarget::kCom); });
  connect(btl_eng_button_, &QPushButton::clicked, this,
          [this] { exchange_.SendBootloadEntry(FirmwareTarget::kEng); });
  connect(read_button_, &QPushButton::clicked, this,
          [this] { exchange_.ReadFirmware(address_box_->text(), length_box_->text()); });

  connect(&exchange_.status(), &StatusModel::Changed, status_box_,
          [this] { status_box_->setText(exchange_.status().Text().trimmed()); });
  // Each Reset of the read-out model replaces the whole read-out line.
  connect(&exchange_.readOut(), &TextModel::Reset, read_out_box_, &QLineEdit::setText);
  connect(&exchange_, &BootloaderExchange::FileNameChanged, file_name_box_, &QLineEdit::setText);
  connect(&exchange_, &BootloaderExchange::ProgressChanged, this, &FirmwareLoader::ShowProgress);
  connect(&exchange_, &BootloaderExchange::BusyChanged, this, &FirmwareLoader::SetBusy);
}

void FirmwareLoader::Upload_Click() {
  // The target is taken at click time: ENG when that option is checked, COM otherwise.
  const FirmwareTarget target =
      eng_option_->isChecked() ? FirmwareTarget::kEng : FirmwareTarget::kCom;
  // Everything the coroutine needs goes in as parameters, which are copied into its frame;
  // captures would live in the temporary lambda object, which is gone once this statement ends, so
  // the window is passed as a QPointer and the exchange as a pointer.
  [](QPointer<FirmwareLoader> self, BootloaderExchange* exchange, FirmwareTarget target,
     bool send_bootload) -> QCoro::Task<> {
    const bool done = co_await exchange->Upload(target, send_bootload);
    if (!self) co_return;
    // The step line ends with the outcome, not with the last step the unit reported.
    QString result = exchange->result();
    // With an empty result, a failed upload shows "Upload not completed", while a completed one
    // leaves the status box as the exchange last set it.
    if (result.isEmpty() && !done) result = QStringLiteral("Upload not completed");
    if (!result.isEmpty()) self->status_box_->setText(result);
  }(this, &exchange_, target, send_bootload_check_->isChecked());
}

void FirmwareLoader::ShowProgress(const TransferProgress& progress) {
  // qMax keeps the range non-empty: blocks_total 0 gives 0..1.
  progress_bar_->setRange(0, qMax(1, progress.blocks_total));
  progress_bar_->setValue(progress.blocks_sent);
  progress_text_->setText(ProgressText(progress));
}

void FirmwareLoader::SetBusy(bool busy) {
  // Abort and "Use ->" stay live while a transfer runs.
  for (QWidget* w : {static_cast<QWidget*>(upload_button_), static_cast<QWidget*>(btl_com_button_),
                     static_cast<QWidget*>(btl_eng_button_), static_cast<QWidget*>(read_button_),
                     static_cast<QWidget*>(com_option_), static_cast<QWidget*>(eng_option_),
                     static_cast<QWidget*>(send_bootload_check_)}) {
    // The same flag goes to all seven controls, so leaving the busy state re-enables exactly
    // these.
    w->setEnabled(!busy);
  }
}

}  // namespace kym
