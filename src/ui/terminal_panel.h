#pragma once

#include <QWidget>

#include "link/device_link.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;

namespace kym {

// The terminal box under the tabs, with its display mode and the received-byte count. The
// header stays when the panel is folded away, so the box can be brought back.
class TerminalPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TerminalPanel(DeviceLink& link, QWidget* parent = nullptr);

  QPlainTextEdit* box() const { return box_; }
  QCheckBox* hexCheck() const { return hex_check_; }
  QToolButton* foldButton() const { return fold_button_; }
  bool IsOpen() const;
  void SetOpen(bool open);
  // The height of the panel folded: its header alone.
  int HeaderHeight() const;

 signals:
  void OpenChanged(bool open);

 private:
  DeviceLink& link_;
  QToolButton* fold_button_ = nullptr;
  QCheckBox* hex_check_ = nullptr;
  QLabel* hex_notice_ = nullptr;
  QLineEdit* received_count_ = nullptr;
  QWidget* header_ = nullptr;
  QPlainTextEdit* box_ = nullptr;
};

}  // namespace kym
