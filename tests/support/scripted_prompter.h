#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "core/prompter.h"

namespace kym::test {

// A prompter that only accepts the questions and messages a test told it to expect, in
// order; anything else fails the running test.
class ScriptedPrompter final : public Prompter {
 public:
  enum class Kind { kMessage, kYesNo, kYesNoCancel, kOkCancel, kOpenFile, kSaveFile };

  // `text` must appear in the shown text (a substring match).
  void Expect(Kind kind, QString text, Answer answer = Answer::kYes, QString file = {});
  void ExpectMessage(QString text) { Expect(Kind::kMessage, std::move(text)); }
  // True when every expectation has been met.
  bool AllSeen() const { return expected_.isEmpty(); }
  const QStringList& Shown() const { return shown_; }
  int Beeps() const { return beeps_; }

  QCoro::Task<> Message(QString text) override;
  QCoro::Task<bool> AskYesNo(QString text) override;
  QCoro::Task<Answer> AskYesNoCancel(QString text) override;
  QCoro::Task<bool> AskOkCancel(QString text) override;
  QCoro::Task<QString> ChooseOpenFile(QString title, QString filter, QString initial) override;
  QCoro::Task<QString> ChooseSaveFile(QString title, QString filter, QString initial) override;
  void Beep() override { ++beeps_; }

 private:
  struct Expectation {
    Kind kind;
    QString text;
    Answer answer;
    QString file;
  };
  Expectation Take(Kind kind, const QString& text);

  QList<Expectation> expected_;
  QStringList shown_;
  int beeps_ = 0;
};

}  // namespace kym::test
