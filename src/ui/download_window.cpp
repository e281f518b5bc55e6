/*
 * Builds a top-level window that starts and cancels a logger download and shows what it reports,
 * beside a viewer that turns a typed hex dump into flag text. The constructor lays out both
 * halves, seeds the record, offset and blocks boxes from settings, and subscribes to the
 * download's list and status models and its Progress, RunningChanged and Finished signals, so the
 * widgets follow the download's own state rather than the clicks. Download_Click gathers the boxes
 * into a Choice and hands it to LoggerDownload::Start. The download is held by reference, so this
 * window only mirrors it and drives it.
 */
#include "ui/download_window.h"

#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "logger/flags_viewer.h"
#include "logger/logger_download.h"
#include "ui/gui_prompter.h"

namespace kym {

using logger::LoggerDownload;

QString DownloadWindow::BlocksHelp() {
  // The sentences are joined with one carriage return between each and none after the last; the
  // prompter shows the result as a single message.
  return QStringList{
      QStringLiteral("Number of Data Blocks between Acknowlege Response."),
      QStringLiteral("The higher this value is, the faster the download will be. A value should "
                     "be chosen such that no data errors result from a download."),
      QStringLiteral("If downloading directly via RS-232 port, this value may be quite high "
                     "(greater than 100)."),
      QStringLiteral("If downloading using wireless communication, this value may in the range "
                     "of 24 to 60 or better."),
      QStringLiteral("If downloading using Corvaline or Corvelin, this value may need to be in "
                     "the range of 12 to 28 or better."),
      QStringLiteral("This may require some experimentation.")}
      .join(QLatin1Char('\r'));
}

DownloadWindow::DownloadWindow(LoggerDownload& download, Prompter& prompter,
                               SettingsStore& settings, QWidget* parent)
    : QWidget(parent, Qt::Window), download_(download), prompter_(prompter), settings_(settings) {
  setWindowTitle(QStringLiteral("Download"));
  auto* top = new QHBoxLayout(this);

  // The download.
  auto* logger_frame = new QGroupBox(QStringLiteral("LMD-7720 data logger"));
  auto* left = new QVBoxLayout(logger_frame);
  auto* form = new QFormLayout;
  records_box_ = new QSpinBox;
  records_box_->setRange(0, 65535);
  // QSpinBox::setValue clamps, so a stored value outside 0..65535 shows as the nearest end of that
  // range.
  records_box_->setValue(settings_.GetInt(u"NumbOfRec"));
  form->addRow(QStringLiteral("Number of records"), records_box_);
  offset_box_ = new QSpinBox;
  offset_box_->setRange(0, 65535);
  offset_box_->setValue(settings_.GetInt(u"RecOffset"));
  form->addRow(QStringLiteral("Record offset"), offset_box_);
  auto* blocks_row = new QHBoxLayout;
  // The blocks value stays raw text and is passed unparsed as choice.blocks_text, so any check of
  // it happens inside the download.
  blocks_box_ = new QLineEdit(settings_.Get(u"BlocksBetweenAck"));
  blocks_box_->setMaximumWidth(80);
  help_button_ = new QPushButton(QStringLiteral("?"));
  help_button_->setMaximumWidth(30);
  blocks_row->addWidget(blocks_box_);
  blocks_row->addWidget(help_button_);
  blocks_row->addStretch(1);
  form->addRow(QStringLiteral("Blocks between acknowledgement"), blocks_row);
  left->addLayout(form);

  auto* buttons = new QHBoxLayout;
  download_button_ = new QPushButton(QStringLiteral("Download"));
  cancel_button_ = new QPushButton(QStringLiteral("Cancel"));
  // Cancel starts disabled, but ShowRunning at the end of the constructor sets both buttons from
  // the download's real state.
  cancel_button_->setEnabled(false);
  buttons->addWidget(download_button_);
  buttons->addWidget(cancel_button_);
  buttons->addStretch(1);
  left->addLayout(buttons);

  progress_ = new QProgressBar;
  // A 0..1 range at value 0 shows an empty bar until the first Progress signal sets the real
  // range.
  progress_->setRange(0, 1);
  progress_->setValue(0);
  progress_->setTextVisible(false);
  progress_text_ = new QLabel;
  auto* progress_row = new QHBoxLayout;
  progress_row->addWidget(progress_, 1);
  progress_row->addWidget(progress_text_);
  left->addLayout(progress_row);
  status_box_ = new QLineEdit;
  status_box_->setReadOnly(true);
  left->addWidget(status_box_);
  lines_text_ = new QLabel;
  left->addWidget(lines_text_);
  list_ = new QListWidget;
  left->addWidget(list_, 1);
  top->addWidget(logger_frame, 1);

  // The flags viewer.
  auto* flags_frame = new QGroupBox(QStringLiteral("Flags"));
  auto* right = new QVBoxLayout(flags_frame);
  right->addWidget(new QLabel(QStringLiteral("Memory dump (hex pairs, the first at address 128)")));
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  dump_box_ = new QPlainTextEdit;
  dump_box_->setFont(fixed);
  dump_box_->setMaximumHeight(110);
  right->addWidget(dump_box_);
  flags_button_ = new QPushButton(QStringLiteral("Flags"));
  auto* flags_row = new QHBoxLayout;
  flags_row->addWidget(flags_button_);
  flags_row->addStretch(1);
  right->addLayout(flags_row);
  flags_box_ = new QPlainTextEdit;
  flags_box_->setReadOnly(true);
  flags_box_->setFont(fixed);
  flags_box_->setTabStopDistance(QFontMetricsF(fixed).horizontalAdvance(QLatin1Char(' ')) * 4);
  right->addWidget(flags_box_, 1);
  top->addWidget(flags_frame, 1);

  connect(download_button_, &QPushButton::clicked, this, &DownloadWindow::Download_Click);
  connect(cancel_button_, &QPushButton::clicked, this, &DownloadWindow::Cancel_Click);
  connect(help_button_, &QPushButton::clicked, this, &DownloadWindow::BlocksHelp_Click);
  connect(flags_button_, &QPushButton::clicked, this, &DownloadWindow::Flags_Click);

  // What the download shows.
  connect(&download_.list(), &TextModel::Appended, this, [this](const QString& piece) {
    // Each piece is split at newlines and every non-empty part becomes its own list item; empty
    // parts, such as those from two newlines in a row, are skipped.
    for (const QString& line : piece.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      list_->addItem(line);
    }
  });
  connect(&download_.list(), &TextModel::Reset, this, [this](const QString& text) {
    // Reset replaces the whole list with the model's new text, split the same way as appended
    // pieces.
    list_->clear();
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      list_->addItem(line);
    }
  });
  connect(&download_.status(), &StatusModel::Changed, this,
          [this] { status_box_->setText(download_.status().Text()); });
  connect(&download_, &LoggerDownload::Progress, this, &DownloadWindow::ShowProgress);
  connect(&download_, &LoggerDownload::RunningChanged, this, &DownloadWindow::ShowRunning);
  connect(&download_, &LoggerDownload::Finished, this, &DownloadWindow::ShowResult);
  // The download can already be running when the window is built, so status and buttons are read
  // from it here instead of waiting for the next signal.
  status_box_->setText(download_.status().Text());
  ShowRunning(download_.running());
  resize(960, 560);
}

void DownloadWindow::ShowRunning(bool running) {
  download_button_->setEnabled(!running);
  cancel_button_->setEnabled(running);
}

void DownloadWindow::ShowProgress(int received, int expected) {
  // qMax(1, expected) keeps the range non-empty and the value is capped at its top: received 5
  // with expected 0 gives range 0..1 at 1 (a full bar) and the text "5 of 0 records".
  progress_->setRange(0, qMax(1, expected));
  progress_->setValue(qMin(received, qMax(1, expected)));
  progress_text_->setText(QStringLiteral("%1 of %2 records").arg(received).arg(expected));
}

QString DownloadWindow::LinesText(int lines, int records) {
  QString text = QStringLiteral("%1 lines from %2 records").arg(lines).arg(records);
  // Each line is the change from the record before it.
  if (records > 0 && lines == records - 1) {
    text += QStringLiteral("; the oldest record only starts the count");
  }
  return text;
}

void DownloadWindow::ShowResult() {
  const int records = download_.recordsReceived();
  // With no records received the label is cleared rather than reading "0 lines from 0 records".
  lines_text_->setText(records > 0 ? LinesText(download_.linesWritten(), records) : QString());
  // The result is seen even when the window was closed, or another brought over it,
  // while the download ran.
  BringToFront(this);
}

void DownloadWindow::Download_Click() {
  lines_text_->clear();
  LoggerDownload::Choice choice;
  choice.records = records_box_->value();
  choice.offset = offset_box_->value();
  choice.blocks_text = blocks_box_->text();
  // kAsk leaves the choice about an already existing output file to the download, which asks when
  // it meets one.
  choice.existing = LoggerDownload::ExistingFile::kAsk;
  // The buttons flip at once, before any RunningChanged, so a second click cannot start another
  // download meanwhile.
  download_button_->setEnabled(false);
  cancel_button_->setEnabled(true);
  // The continuation checks the QPointer, so a window destroyed before Start's task ends is never
  // touched; otherwise the buttons are re-synced from running(), whatever bool Start returned.
  download_.Start(choice).then([self = QPointer<DownloadWindow>(this)](bool) {
    if (self) self->ShowRunning(self->download_.running());
  });
}

void DownloadWindow::Cancel_Click() { download_.Cancel(); }

void DownloadWindow::BlocksHelp_Click() { prompter_.Message(BlocksHelp()); }

void DownloadWindow::Flags_Click() {
  // The dump text is turned into Latin-1 bytes before ViewFlags parses it.
  const logger::FlagsView view = logger::ViewFlags(dump_box_->toPlainText().toLatin1());
  // A non-empty error is only shown as a message and leaves the flags box as it was.
  if (!view.error.isEmpty()) {
    prompter_.Message(view.error);
    return;
  }
  QString text = view.text;
  // Any CR LF pairs in the view's text become plain LF before display.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  flags_box_->setPlainText(text);
}

}  // namespace kym
