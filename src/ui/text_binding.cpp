/*
 * Implements BindTextModel with a binding object parented to the box, so it lives as long as the
 * box. Model pieces gather in a buffer, and a single-shot timer flushes them into the box at most
 * once per frame. A model reset, or a piece arriving while the box is hidden, drops the buffer and
 * marks a full reload from the model's text instead. An event filter restarts the flush when the
 * box shows again with a reload pending. WithLineBreaks carries the last line's length across
 * calls, so appended pieces break where a full reload would.
 */
#include "ui/text_binding.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>

#include "core/text_model.h"

namespace kym {
namespace {

constexpr int kFrameMs = 50;

class TextBinding : public QObject {
 public:
  TextBinding(QPlainTextEdit* box, TextModel& model, qsizetype max_line)
      : QObject(box), box_(box), model_(model), max_line_(max_line) {
    refresh_.setSingleShot(true);
    refresh_.setInterval(kFrameMs);
    connect(&refresh_, &QTimer::timeout, this, &TextBinding::Flush);
    connect(&model, &TextModel::Appended, this, [this](const QString& piece) {
      if (reset_ || !box_->isVisible()) {
        // The model holds the text; a hidden box takes it all when it shows.
        appended_.clear();
        reset_ = true;
      } else {
        appended_ += piece;
      }
      Schedule();
    });
    connect(&model, &TextModel::Reset, this, [this](const QString&) {
      appended_.clear();
      reset_ = true;
      Schedule();
    });
    box->installEventFilter(this);
    box->setPlainText(WithLineBreaks(model.Text()));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // start(0) runs Flush on the next pass of the event loop; Flush returns early while the box is
    // hidden, so a pending reload waits for this event.
    if (watched == box_ && event->type() == QEvent::Show && reset_) refresh_.start(0);
    return false;
  }

 private:
  void Schedule() {
    if (box_->isVisible() && !refresh_.isActive()) refresh_.start();
  }

  void Flush() {
    if (!box_->isVisible()) return;
    const bool appended = reset_ || !appended_.isEmpty();
    if (reset_) {
      line_length_ = 0;
      box_->setPlainText(WithLineBreaks(model_.Text()));
    } else if (!appended_.isEmpty()) {
      QTextCursor end(box_->document());
      end.movePosition(QTextCursor::End);
      end.insertText(WithLineBreaks(appended_));
    }
    appended_.clear();
    reset_ = false;
    if (appended) box_->verticalScrollBar()->setValue(box_->verticalScrollBar()->maximum());
  }

  // `text` with a line break before the first space once a line is past max_line_;
  // line_length_ follows the box's last line.
  QString WithLineBreaks(const QString& text) {
    if (max_line_ <= 0) return text;
    QString out;
    out.reserve(text.size() + text.size() / max_line_ + 1);
    for (QChar c : text) {
      if (c == QLatin1Char('\n')) {
        // -1 rather than 0 because the increment below also counts the newline, so the next line
        // starts at 0.
        line_length_ = -1;
      } else if (c == QLatin1Char(' ') && line_length_ >= max_line_) {
        out += QLatin1Char('\n');
        line_length_ = 0;
      }
      out += c;
      ++line_length_;
    }
    return out;
  }

  QPlainTextEdit* box_;
  TextModel& model_;
  qsizetype max_line_;
  QString appended_;
  bool reset_ = false;
  qsizetype line_length_ = 0;
  QTimer refresh_;
};

}  // namespace

void BindTextModel(QPlainTextEdit* box, TextModel& model, qsizetype max_line) {
  new TextBinding(box, model, max_line);
}

}  // namespace kym
