#include "ui/terminal_panel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <utility>

#include "ui/frame_clock.h"
#include "ui/status_colours.h"
#include "ui/text_binding.h"

namespace kym {

TerminalPanel::TerminalPanel(DeviceLink& link, QWidget* parent) : QWidget(parent), link_(link) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  header_ = new QWidget;
  auto* row = new QHBoxLayout(header_);
  row->setContentsMargins(0, 0, 0, 0);
  fold_button_ = new QToolButton;
  fold_button_->setText(tr("Terminal"));
  fold_button_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  fold_button_->setCheckable(true);
  fold_button_->setChecked(true);
  fold_button_->setAutoRaise(true);
  fold_button_->setArrowType(Qt::DownArrow);
  fold_button_->setToolTip(tr("Show or fold away the terminal box (Ctrl+T)"));
  connect(fold_button_, &QToolButton::toggled, this, &TerminalPanel::SetOpen);
  hex_check_ = new QCheckBox(tr("ASCII / BINARY Format"));
  hex_check_->setToolTip(tr("Show received bytes as hex numbers instead of text"));
  connect(hex_check_, &QCheckBox::toggled, this, [this](bool on) { link_.SetHexDisplay(on); });
  hex_notice_ = new QLabel;
  // A long notice is cut rather than widening the window.
  hex_notice_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  received_count_ = new QLineEdit;
  received_count_->setReadOnly(true);
  received_count_->setFocusPolicy(Qt::NoFocus);
  received_count_->setMaximumWidth(90);
  received_count_->setAccessibleName(tr("Bytes received (wraps at 32000)"));
  auto* count_label = new QLabel(tr("Bytes"));
  count_label->setToolTip(tr("Bytes received, counted from 0 again past 32000"));
  received_count_->setToolTip(count_label->toolTip());
  row->addWidget(fold_button_);
  row->addWidget(hex_check_);
  row->addWidget(hex_notice_, 1);
  row->addWidget(count_label);
  row->addWidget(received_count_);
  layout->addWidget(header_);

  box_ = new QPlainTextEdit;
  box_->setReadOnly(true);
  box_->setMaximumBlockCount(2000);
  box_->setAccessibleName(tr("Terminal"));
  // The box shows the stream as it comes, bytes of any value. No font has a glyph for the
  // control characters among them, and looking through every fallback font for one at each
  // redraw was most of the cost of drawing the box: the box's own font is the only one used
  // (its "no glyph" mark for those characters, as before).
  QFont terminal_font(QStringLiteral("Monospace"));
  terminal_font.setStyleHint(QFont::TypeWriter);
  terminal_font.setStyleStrategy(QFont::NoFontMerging);
  box_->setFont(terminal_font);
  box_->setMinimumHeight(3 * box_->fontMetrics().lineSpacing());
  layout->addWidget(box_, 1);

  BindTextModel(box_, link.terminal());
  auto notice = [this] { hex_notice_->setText(link_.hexNotice().Text()); };
  connect(&link.hexNotice(), &TextModel::Reset, this, notice);
  notice();
  // The byte count changes with every read: shown once a frame.
  auto count_due = std::make_shared<bool>(false);
  connect(&FrameClock::Shared(), &FrameClock::Frame, this, [this, count_due] {
    if (!std::exchange(*count_due, false)) return;
    ApplyStatus(received_count_, link_.receivedCountBox());
  });
  connect(&link.receivedCountBox(), &StatusModel::Changed, this, [count_due] {
    *count_due = true;
    FrameClock::Shared().Request();
  });
  ApplyStatus(received_count_, link.receivedCountBox());
}

bool TerminalPanel::IsOpen() const { return fold_button_->isChecked(); }

void TerminalPanel::SetOpen(bool open) {
  if (fold_button_->isChecked() != open) fold_button_->setChecked(open);
  fold_button_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  if (box_->isHidden() != open) return;
  box_->setVisible(open);
  setMaximumHeight(open ? QWIDGETSIZE_MAX : HeaderHeight());
  emit OpenChanged(open);
}

int TerminalPanel::HeaderHeight() const { return header_->sizeHint().height(); }

}  // namespace kym
