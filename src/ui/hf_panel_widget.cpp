/*
 * The HF tab widget, which puts the HF module's keys and the WIZnet command keys onto an HfPanel.
 * The two text boxes copy every edit into the panel's fields. Each single key starts one Press
 * coroutine and stays enabled at all times. The "HF commands", "Command9", "Start", "Stop" and
 * "CMD" buttons are sequences kept in scripts_, and all of them are disabled while any one of them
 * runs. Every button is also recorded in buttons_ so it can be looked up by its caption.
 */
#include "ui/hf_panel_widget.h"

#include <qcoro/qcorotask.h>

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace kym {

HfPanelWidget::HfPanelWidget(HfPanel& panel, QWidget* parent) : QWidget(parent), panel_(panel) {
  auto* top = new QHBoxLayout(this);
  // The lambdas capture the panel rather than the widget, so a Press still running after the tab
  // is destroyed keeps a valid target.
  HfPanel* hf = &panel_;

  auto* hf_frame = new QGroupBox(QStringLiteral("HF module"));
  auto* hf_layout = new QVBoxLayout(hf_frame);
  auto* boxes = new QGridLayout;
  free_command_ = new QLineEdit(panel_.free_command);
  parameter_ = new QLineEdit(panel_.parameter);
  // Each keystroke writes straight into the panel, so the panel's copies always match the boxes.
  connect(free_command_, &QLineEdit::textChanged, this,
          [hf](const QString& text) { hf->free_command = text; });
  connect(parameter_, &QLineEdit::textChanged, this,
          [hf](const QString& text) { hf->parameter = text; });
  boxes->addWidget(new QLabel(QStringLiteral("Command")), 0, 0);
  boxes->addWidget(free_command_, 0, 1);
  boxes->addWidget(new QLabel(QStringLiteral("Parameter")), 1, 0);
  boxes->addWidget(parameter_, 1, 1);
  hf_layout->addLayout(boxes);

  // The first row: "Send" beside the free command, "AT+FEPHY" beside its parameter box.
  auto* keys = new QGridLayout;
  const QList<int>& indices = HfPanel::KeyIndices();
  // n is the position in the list and index is the key's own number. Keys 0 and 1 go into the
  // boxes grid; every later key goes into the first row of keys at column n - 2, so the list's
  // third entry (n = 2) lands in column 0.
  for (int n = 0; n < indices.size(); ++n) {
    const int index = indices[n];
    QPushButton* key = AddButton(HfPanel::KeyCaption(index));
    connect(key, &QPushButton::clicked, this,
            [hf, index]() -> QCoro::Task<> { co_await hf->Press(hf->Key(index)); });
    if (index == 0) {
      boxes->addWidget(key, 0, 2);
    } else if (index == 1) {
      boxes->addWidget(key, 1, 2);
    } else {
      keys->addWidget(key, 0, n - 2);
    }
  }
  const QStringList& second = HfPanel::SecondRowCaptions();
  for (int i = 0; i < second.size(); ++i) {
    QPushButton* key = AddButton(second[i]);
    // Second-row keys are chosen by their position i, not by a key index.
    connect(key, &QPushButton::clicked, this,
            [hf, i]() -> QCoro::Task<> { co_await hf->Press(HfPanel::SecondRowKey(i)); });
    keys->addWidget(key, 1, i);
  }
  hf_layout->addLayout(keys);
  QPushButton* preset = AddButton(QStringLiteral("HF commands"));
  scripts_.append(preset);
  // The buttons are disabled before the sequence starts. The immediately invoked lambda receives
  // its values as parameters, which the coroutine frame copies; a capturing coroutine lambda's
  // captures die with the lambda object. The QPointer skips the re-enable when the tab is gone by
  // the time the sequence ends.
  connect(preset, &QPushButton::clicked, this, [this] {
    SetRunning(true);
    [](HfPanel* hf, QPointer<HfPanelWidget> self) -> QCoro::Task<> {
      co_await hf->HfCommands();
      if (self) self->SetRunning(false);
    }(&panel_, this);
  });
  hf_layout->addWidget(preset);
  hf_layout->addStretch(1);
  top->addWidget(hf_frame, 2);

  auto* wiz_frame = new QGroupBox(QStringLiteral("WIZnet serial commands"));
  auto* wiz_layout = new QGridLayout(wiz_frame);
  QPushButton* blind = AddButton(QStringLiteral("Command9"));
  scripts_.append(blind);
  connect(blind, &QPushButton::clicked, this, [this] {
    SetRunning(true);
    [](HfPanel* hf, QPointer<HfPanelWidget> self) -> QCoro::Task<> {
      co_await hf->WiznetBlind();
      if (self) self->SetRunning(false);
    }(&panel_, this);
  });
  wiz_layout->addWidget(blind, 0, 0);
  // All three keys start the same WiznetAcknowledged sequence, and the lambda passes nothing about
  // which key was pressed.
  const char* acknowledged[] = {"Start", "Stop", "CMD"};
  for (int i = 0; i < 3; ++i) {
    QPushButton* key = AddButton(QString::fromLatin1(acknowledged[i]));
    scripts_.append(key);
    connect(key, &QPushButton::clicked, this, [this] {
      SetRunning(true);
      [](HfPanel* hf, QPointer<HfPanelWidget> self) -> QCoro::Task<> {
        co_await hf->WiznetAcknowledged();
        if (self) self->SetRunning(false);
      }(&panel_, this);
    });
    wiz_layout->addWidget(key, 1, i);
  }
  // The stretch below row 1 keeps the WIZnet keys at the top of their box.
  wiz_layout->setRowStretch(2, 1);
  // The HF box and the WIZnet box share the width 2:1.
  top->addWidget(wiz_frame, 1);
}

// The button has no parent until a layout adopts it. Recording it here is what makes button() able
// to find it.
QPushButton* HfPanelWidget::AddButton(const QString& caption) {
  auto* button = new QPushButton(caption);
  buttons_.append(button);
  return button;
}

// Linear search that returns the first button whose current text matches exactly.
QPushButton* HfPanelWidget::button(const QString& caption) const {
  for (QPushButton* b : buttons_) {
    if (b->text() == caption) return b;
  }
  return nullptr;
}

// Only the sequence buttons in scripts_ are toggled.
void HfPanelWidget::SetRunning(bool running) {
  // One sequence at a time; the single keys stay live.
  for (QPushButton* script : scripts_) script->setEnabled(!running);
}

}  // namespace kym
