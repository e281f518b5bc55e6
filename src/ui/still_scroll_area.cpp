#include "ui/still_scroll_area.h"

namespace kym {

bool StillScrollArea::focusNextPrevChild(bool next) {
  // The focus leaves a control that has just been disabled: pass it on, scroll nothing.
  const QWidget* focused = window()->focusWidget();
  if (focused && !focused->isEnabled()) return QWidget::focusNextPrevChild(next);
  return QScrollArea::focusNextPrevChild(next);
}

}  // namespace kym
