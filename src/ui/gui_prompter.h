#pragma once

#include <QPointer>
#include <QWidget>

#include "core/prompter.h"

namespace kym {

// Message boxes and file dialogs, window-modal over the main window and awaited, so the
// event loop (and the device link) keeps running while the person decides.
class GuiPrompter final : public Prompter {
 public:
  explicit GuiPrompter(QWidget* parent, QString title = QStringLiteral("KYM Data Display"))
      : parent_(parent), title_(std::move(title)) {}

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

}  // namespace kym
