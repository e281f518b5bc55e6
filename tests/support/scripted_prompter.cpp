/*
 * Answers every prompt from a queue of expectations through Take. Take logs the shown text, then
 * requires the head expectation to have the same kind and a text contained in the shown one. A
 * match is dequeued and supplies the answer or the file. Anything else records a test failure,
 * leaves the queue as it is, and answers No with no file. AskOkCancel counts kYes as OK.
 */
#include "scripted_prompter.h"

#include <QTest>

namespace kym::test {

void ScriptedPrompter::Expect(Kind kind, QString text, Answer answer, QString file) {
  expected_.append({kind, std::move(text), answer, std::move(file)});
}

ScriptedPrompter::Expectation ScriptedPrompter::Take(Kind kind, const QString& text) {
  shown_.append(text);
  if (expected_.isEmpty() || expected_.first().kind != kind ||
      !text.contains(expected_.first().text)) {
    const QByteArray what = ("unexpected prompt: " + text).toLocal8Bit();
    QTest::qFail(what.constData(), __FILE__, __LINE__);
    return {kind, text, Answer::kNo, {}};
  }
  return expected_.takeFirst();
}

QCoro::Task<> ScriptedPrompter::Message(QString text) {
  Take(Kind::kMessage, text);
  co_return;
}

QCoro::Task<bool> ScriptedPrompter::AskYesNo(QString text) {
  co_return Take(Kind::kYesNo, text).answer == Answer::kYes;
}

QCoro::Task<Answer> ScriptedPrompter::AskYesNoCancel(QString text) {
  co_return Take(Kind::kYesNoCancel, text).answer;
}

QCoro::Task<bool> ScriptedPrompter::AskOkCancel(QString text) {
  co_return Take(Kind::kOkCancel, text).answer == Answer::kYes;
}

// Only the title is matched, and the filter and the initial path are ignored.
QCoro::Task<QString> ScriptedPrompter::ChooseOpenFile(QString title, QString, QString) {
  co_return Take(Kind::kOpenFile, title).file;
}

QCoro::Task<QString> ScriptedPrompter::ChooseSaveFile(QString title, QString, QString) {
  co_return Take(Kind::kSaveFile, title).file;
}

}  // namespace kym::test
