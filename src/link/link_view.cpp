/*
 * Turns received real-time chunks into display text and supplies the window caption and the hex
 * notice. Each chunk is spelled byte by byte into one Latin-1 buffer per box, so the terminal and
 * decimal views each get one append per chunk.
 */
#include "link/link_view.h"

namespace kym {

namespace {
constexpr char kVersionText[] = "2.35  ";
// The texts are built as Latin-1 bytes in one buffer each: no string per byte.
constexpr char kDigits[] = "0123456789ABCDEF";

// Byte 0x0A becomes " A" in kSerial, " 0A" in kServer and "0A " in kClient; three reserved
// characters per byte cover the widest spelling.
QByteArray HexText(const QByteArray& chunk, LinkView::HexStyle style) {
  QByteArray text;
  text.reserve(chunk.size() * 3);
  for (char c : chunk) {
    const auto b = static_cast<quint8>(c);
    if (style == LinkView::HexStyle::kSerial) {
      text += ' ';
      if (b >= 16) text += kDigits[b >> 4];
      text += kDigits[b & 15];
    } else {
      if (style == LinkView::HexStyle::kServer) text += ' ';
      text += kDigits[b >> 4];
      text += kDigits[b & 15];
      if (style == LinkView::HexStyle::kClient) text += ' ';
    }
  }
  return text;
}

// Leading zeros are dropped: 7 gives " 7", 255 gives " 255".
QByteArray DecimalText(const QByteArray& chunk) {
  QByteArray text;
  text.reserve(chunk.size() * 4);
  for (char c : chunk) {
    const auto b = static_cast<quint8>(c);
    text += ' ';
    if (b >= 100) text += char('0' + b / 100);
    if (b >= 10) text += char('0' + b / 10 % 10);
    text += char('0' + b % 10);
  }
  return text;
}

}  // namespace

QString LinkView::BaseCaption() {
  return QStringLiteral(" KYM Data Display   Ver ") + QString::fromLatin1(kVersionText);
}

void LinkView::ShowHexNotice(bool hex) {
  hex_notice.Set(hex ? QStringLiteral("Received Data Displayed in HEX Format")
                     : QStringLiteral("Received Data Displayed in BINARY Format (May generate "
                                      "strange characters)"));
}

void LinkView::ShowRealtimeChunk(const QByteArray& chunk, HexStyle style, bool hex, bool decimal,
                                 bool to_terminal) {
  // Hex text is built only when it reaches the terminal; with to_terminal false only the decimal
  // view may be filled.
  const bool want_hex = hex && to_terminal;
  QByteArray hex_text;
  QByteArray decimal_text;
  if (want_hex) hex_text = HexText(chunk, style);
  if (decimal) decimal_text = DecimalText(chunk);
  if (to_terminal) terminal.Append(QString::fromLatin1(hex ? hex_text : chunk));
  if (decimal) decimal_view.Append(QString::fromLatin1(decimal_text));
}

}  // namespace kym
