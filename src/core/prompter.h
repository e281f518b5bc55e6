#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <utility>

namespace kym {

enum class Answer { kYes, kNo, kCancel };

// How domain code talks to the person at the tool: message boxes, questions, file choice
// and the beep. The desktop shows window-modal dialogs without blocking the event loop;
// kymctl answers from its flags; tests script the answers.
class Prompter {
 public:
  virtual ~Prompter() = default;

  virtual QCoro::Task<> Message(QString text) = 0;
  virtual QCoro::Task<bool> AskYesNo(QString text) = 0;
  virtual QCoro::Task<Answer> AskYesNoCancel(QString text) = 0;
  virtual QCoro::Task<bool> AskOkCancel(QString text) = 0;
  // Empty when the person cancelled. `filter` is a Qt name filter ("Firmware (*.s19)").
  virtual QCoro::Task<QString> ChooseOpenFile(QString title, QString filter, QString initial) = 0;
  virtual QCoro::Task<QString> ChooseSaveFile(QString title, QString filter, QString initial) = 0;
  virtual void Beep() = 0;
};

// kymctl's prompter: messages to stderr, questions answered Yes only when the command
// was given --yes, files only when given on the command line. Each line of a message and
// of a refused question starts with `prefix` ("kymctl: "), as the program's other errors do.
class CliPrompter final : public Prompter {
 public:
  explicit CliPrompter(bool assume_yes = false, QString prefix = {})
      : assume_yes_(assume_yes), prefix_(std::move(prefix)) {}

  void SetFileAnswer(QString path) { file_answer_ = std::move(path); }
  // The question text that was refused for lack of --yes, if any.
  const QString& RefusedQuestion() const { return refused_; }

  QCoro::Task<> Message(QString text) override;
  QCoro::Task<bool> AskYesNo(QString text) override;
  QCoro::Task<Answer> AskYesNoCancel(QString text) override;
  QCoro::Task<bool> AskOkCancel(QString text) override;
  QCoro::Task<QString> ChooseOpenFile(QString title, QString filter, QString initial) override;
  QCoro::Task<QString> ChooseSaveFile(QString title, QString filter, QString initial) override;
  void Beep() override {}

 private:
  bool Decide(const QString& text);

  bool assume_yes_;
  QString prefix_;
  QString file_answer_;
  QString refused_;
};

}  // namespace kym
