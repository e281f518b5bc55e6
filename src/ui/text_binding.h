#pragma once

#include <QtGlobal>

class QPlainTextEdit;

namespace kym {

class TextModel;

// Shows `model` in `box` and keeps it up to date. Pieces come with every read: they are
// gathered and handed to the box once a frame, and not at all while the box is hidden (it
// catches up from the model's text when it shows), so that a fast stream costs at most one
// layout of the box per frame. With `max_line` > 0 a line break goes in before the first
// space past that many characters, so that text without breaks is not laid out as one
// ever-growing line; the model's text is unchanged.
void BindTextModel(QPlainTextEdit* box, TextModel& model, qsizetype max_line = 0);

}  // namespace kym
