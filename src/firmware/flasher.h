#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace kym {

// The older monitors' flasher is an outside DOS program; how it is started here (an emulator,
// a wrapper script) is a command line of the settings. {tool}, {port} and {file} stand for the
// flasher, the saved serial port number and the image to flash.
inline constexpr char kDefaultFlasherCommand[] = "{tool} {port}:d 115200 {file}";

struct FlasherCommand {
  QString program;
  QStringList arguments;
};

// Splits the template like a shell would (quotes group words) and fills in the placeholders
// word by word, so paths with blanks stay one argument. Empty when the template is empty.
std::optional<FlasherCommand> BuildFlasherCommand(const QString& command_template,
                                                  const QString& tool, const QString& port,
                                                  const QString& file);

}  // namespace kym
