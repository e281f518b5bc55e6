#include "core/prompter.h"

#include <cstdio>

namespace kym {

namespace {
void ToStderr(const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  std::fprintf(stderr, "%s\n", bytes.constData());
  std::fflush(stderr);
}
}  // namespace

bool CliPrompter::Decide(const QString& text) {
  if (assume_yes_) {
    ToStderr(text + QStringLiteral(" -> Yes (--yes)"));
    return true;
  }
  refused_ = text;
  ToStderr(text + QStringLiteral(" -> No (give --yes to answer Yes)"));
  return false;
}

QCoro::Task<> CliPrompter::Message(QString text) {
  ToStderr(text);
  co_return;
}

QCoro::Task<bool> CliPrompter::AskYesNo(QString text) { co_return Decide(text); }

QCoro::Task<Answer> CliPrompter::AskYesNoCancel(QString text) {
  co_return Decide(text) ? Answer::kYes : Answer::kCancel;
}

QCoro::Task<bool> CliPrompter::AskOkCancel(QString text) { co_return Decide(text); }

QCoro::Task<QString> CliPrompter::ChooseOpenFile(QString, QString, QString) {
  co_return file_answer_;
}

QCoro::Task<QString> CliPrompter::ChooseSaveFile(QString, QString, QString) {
  co_return file_answer_;
}

}  // namespace kym
