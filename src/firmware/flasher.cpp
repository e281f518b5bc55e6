/*
 * Turns the settings' flasher command template into a program and argument list, splitting the
 * template into words first and filling in the placeholders afterwards.
 */
#include "firmware/flasher.h"

#include <QProcess>

namespace kym {

std::optional<FlasherCommand> BuildFlasherCommand(const QString& command_template,
                                                  const QString& tool, const QString& port,
                                                  const QString& file) {
  QStringList words = QProcess::splitCommand(command_template);
  // A template of only blanks also gives no words, so takeFirst below always has a word to take.
  if (words.isEmpty()) return std::nullopt;
  for (QString& word : words) {
    word.replace(QStringLiteral("{tool}"), tool)
        .replace(QStringLiteral("{port}"), port)
        .replace(QStringLiteral("{file}"), file);
  }
  FlasherCommand command;
  command.program = words.takeFirst();
  command.arguments = words;
  return command;
}

}  // namespace kym
