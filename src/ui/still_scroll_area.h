#pragma once

#include <QScrollArea>

namespace kym {

// A scroll area that scrolls to the focused control only when the person moves the focus
// (Tab, a click, a mnemonic). When a button that has the focus is disabled while its
// operation runs, Qt hands the focus on to the next control, and a plain scroll area would
// scroll to that one: the page would move away under the person's pointer.
class StillScrollArea : public QScrollArea {
  Q_OBJECT
 public:
  using QScrollArea::QScrollArea;

 protected:
  bool focusNextPrevChild(bool next) override;
};

}  // namespace kym
