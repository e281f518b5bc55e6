#pragma once

#include <QList>
#include <QWidget>

#include "modules/hf_panel.h"

class QLineEdit;
class QPushButton;

namespace kym {

// The main window's HF tab: the HF module's keys and "HF commands", and the WIZnet serial
// command keys. The operations belong to the HfPanel, which outlives this tab.
class HfPanelWidget : public QWidget {
  Q_OBJECT
 public:
  explicit HfPanelWidget(HfPanel& panel, QWidget* parent = nullptr);

  // Any key by its caption. The first row's "Send" is "Send"; the WIZnet acknowledged
  // keys are "Start", "Stop" and "CMD". Null when there is none.
  QPushButton* button(const QString& caption) const;
  QLineEdit* freeCommandBox() const { return free_command_; }
  QLineEdit* parameterBox() const { return parameter_; }

 private:
  QPushButton* AddButton(const QString& caption);
  void SetRunning(bool running);

  HfPanel& panel_;
  QList<QPushButton*> buttons_;
  QList<QPushButton*> scripts_;
  QLineEdit* free_command_ = nullptr;
  QLineEdit* parameter_ = nullptr;
};

}  // namespace kym
