#pragma once

#include "core/prompter.h"

namespace kym {

// Hands every question to another prompter: derive from it to answer one or two of them
// differently and leave the rest as they are.
class ForwardingPrompter : public Prompter {
 public:
  explicit ForwardingPrompter(Prompter& inner) : inner_(inner) {}

  QCoro::Task<> Message(QString text) override { return inner_.Message(std::move(text)); }
  QCoro::Task<bool> AskYesNo(QString text) override { return inner_.AskYesNo(std::move(text)); }
  QCoro::Task<Answer> AskYesNoCancel(QString text) override {
    return inner_.AskYesNoCancel(std::move(text));
  }
  QCoro::Task<bool> AskOkCancel(QString text) override {
    return inner_.AskOkCancel(std::move(text));
  }
  QCoro::Task<QString> ChooseOpenFile(QString title, QString filter, QString initial) override {
    return inner_.ChooseOpenFile(std::move(title), std::move(filter), std::move(initial));
  }
  QCoro::Task<QString> ChooseSaveFile(QString title, QString filter, QString initial) override {
    return inner_.ChooseSaveFile(std::move(title), std::move(filter), std::move(initial));
  }
  void Beep() override { inner_.Beep(); }

 protected:
  Prompter& inner() const { return inner_; }

 private:
  Prompter& inner_;
};

}  // namespace kym
