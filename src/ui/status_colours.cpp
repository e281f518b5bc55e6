#include "ui/status_colours.h"

#include <QColor>
#include <QLineEdit>
#include <cmath>

#include "core/text_model.h"

namespace kym {
namespace {

QColor ColourOf(BoxColour c) {
  switch (c) {
    case BoxColour::kWhite:
      return QColor(Qt::white);
    case BoxColour::kBlack:
      return QColor(Qt::black);
    case BoxColour::kYellow:
      return QColor(Qt::yellow);
    case BoxColour::kBlue:
      return QColor(Qt::blue);
    case BoxColour::kGreen:
      return QColor(0x00, 0xff, 0x00);
    case BoxColour::kRed:
      return QColor(Qt::red);
    case BoxColour::kDefault:
      break;
  }
  return {};
}

double Luminance(const QColor& c) {
  return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
}

}  // namespace

void ApplyStatus(QLineEdit* box, const StatusModel& model) {
  box->setText(model.Text());
  QColor fg = ColourOf(model.Foreground());
  const QColor bg = ColourOf(model.Background());
  const QColor base = bg.isValid() ? bg : box->palette().color(QPalette::Base);
  // A colour too close to what it is drawn on (black text on a dark base, yellow on white)
  // keeps its hue at a lightness that reads; on a colour of the model's own, black or white.
  const double base_light = Luminance(base);
  if (fg.isValid() && std::abs(Luminance(fg) - base_light) < 0.35) {
    if (bg.isValid()) {
      fg = base_light > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
    } else {
      fg = QColor::fromHslF(qMax(0.0f, fg.hslHueF()), fg.hslSaturationF(), base_light > 0.5 ? 0.3 : 0.75);
    }
  } else if (!fg.isValid() && bg.isValid()) {
    fg = base_light > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
  }
  QString style;
  if (fg.isValid()) style += QStringLiteral("color: %1;").arg(fg.name());
  if (bg.isValid()) style += QStringLiteral("background-color: %1;").arg(bg.name());
  // A new style sheet restyles the box: only when the colours really changed.
  if (box->styleSheet() != style) box->setStyleSheet(style);
}

}  // namespace kym
