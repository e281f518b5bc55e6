#include "core/prompter.h"

#include <cstdio>

namespace kym {

namespace {
// One line of stderr per line of the text, each after `prefix`. A message box's CRs become
// line ends: on a terminal a bare CR would write the next line over the last.
void ToStderr(const QString& text, const QString& prefix = {}) {
  QString lines = text;
  lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  for (const QString& line : lines.split(QLatin1Char('\n'))) {
    if (line.trimmed().isEmpty()) continue;
    const QByteArray bytes = (prefix + line).toLocal8Bit();
    std::fprintf(stderr, "%s\n", bytes.constData());
  }
  std::fflush(stderr);
}
}  // namespace

bool CliPrompter::Decide(const QString& text) {
  if (assume_yes_) {
    ToStderr(text + QStringLiteral(" -> Yes (--yes)"));
    return true;
  }
  refused_ = text;
  ToStderr(text + QStringLiteral(" -> No (give --yes to answer Yes)"), prefix_);
  return false;
}

QCoro::Task<> CliPrompter::Message(QString text) {
  ToStderr(text, prefix_);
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
