#pragma once

#include <QPointer>
#include <QWidget>

#include "core/prompter.h"

namespace kym {

// Shows `window` (a secondary window that reports something, or the window a question is
// about to cover) and brings it to the front: shown again when it was closed, restored when
// minimised, raised and activated.
void BringToFront(QWidget* window);

// Message boxes and file dialogs, window-modal over one window and awaited, so the event
// loop (and the device link) keeps running while the person decides. The window comes to
// the front with each box and again once it is answered, so a window that asked is never
// left behind another.
class GuiPrompter final : public Prompter {
 public:
  explicit GuiPrompter(QWidget* parent, QString title = QStringLiteral("KYM Data Display"))
      : parent_(parent), title_(std::move(title)) {}

  // The window the boxes go over from now on.
  void SetWindow(QWidget* window) { parent_ = window; }
  QWidget* window() const { return parent_; }
  const QString& title() const { return title_; }

  QCoro::Task<> Message(QString text) override;
  QCoro::Task<bool> AskYesNo(QString text) override;
  QCoro::Task<Answer> AskYesNoCancel(QString text) override;
  QCoro::Task<bool> AskOkCancel(QString text) override;
  QCoro::Task<QString> ChooseOpenFile(QString title, QString filter, QString initial) override;
  QCoro::Task<QString> ChooseSaveFile(QString title, QString filter, QString initial) override;
  void Beep() override;

 private:
  QCoro::Task<int> Ask(QString text, int buttons);
  QCoro::Task<QString> ChooseFile(QString title, QString filter, QString initial, bool save);

  QPointer<QWidget> parent_;
  QString title_;
};

// The prompter of a secondary window and of the operations it starts: their boxes go over
// that window, not over the main window. Built on the tool's own prompter: when that one
// shows dialogs, this one shows its own over `window` (over the tool's window while
// `window` is not there, or gone); when the tool's prompter was replaced (tests script it),
// every call goes to the replacement.
//
// An operation owner shared by a main-window tab and a secondary window has one of these
// and points it at the window whose button started the operation (SetWindow).
class WindowPrompter final : public Prompter {
 public:
  WindowPrompter(Prompter& tool, QWidget* window = nullptr);

  void SetWindow(QWidget* window);
  // The window the next box goes over.
  QWidget* window() const;

  QCoro::Task<> Message(QString text) override;
  QCoro::Task<bool> AskYesNo(QString text) override;
  QCoro::Task<Answer> AskYesNoCancel(QString text) override;
  QCoro::Task<bool> AskOkCancel(QString text) override;
  QCoro::Task<QString> ChooseOpenFile(QString title, QString filter, QString initial) override;
  QCoro::Task<QString> ChooseSaveFile(QString title, QString filter, QString initial) override;
  void Beep() override { target().Beep(); }

 private:
  Prompter& target();

  Prompter& tool_;
  GuiPrompter* tool_gui_ = nullptr;  // the tool's prompter when it shows dialogs
  QPointer<QWidget> window_;
  GuiPrompter gui_;
};

}  // namespace kym
