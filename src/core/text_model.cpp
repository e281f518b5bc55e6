/*
 * Keeps the text of an output box under a size cap, and a one-line status. Growth within the cap
 * emits Appended with only the new piece; any wholesale change emits Reset. The status emits
 * Changed only when its text or colours really differ.
 */
#include "core/text_model.h"

namespace kym {

TextModel::TextModel(qsizetype cap, QObject* parent) : QObject(parent), cap_(cap) {}

void TextModel::Append(const QString& piece) {
  if (piece.isEmpty()) return;
  text_ += piece;
  if (text_.size() > cap_) {
    // Over the cap only the newest cap/2 characters stay: with the 64 KiB default, 32768 remain.
    // Views must then redraw from Reset.
    text_ = text_.right(cap_ / 2);
    emit Reset(text_);
    return;
  }
  emit Appended(piece);
}

void TextModel::Set(const QString& text) {
  text_ = text.size() > cap_ ? text.right(cap_ / 2) : text;
  emit Reset(text_);
}

void StatusModel::SetText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  emit Changed();
}

void StatusModel::SetColours(BoxColour text, BoxColour background) {
  if (text == fg_ && background == bg_) return;
  fg_ = text;
  bg_ = background;
  emit Changed();
}

}  // namespace kym
