#pragma once

#include <QString>
#include <QStringList>
#include <span>
#include <string_view>

#include "cli/option_parser.h"

namespace kym::cli {

// One kymctl command as --help shows it. A new command is one more entry in the table.
struct CommandHelp {
  std::string_view name;     // the words that select it: "send", "fw upload"
  std::string_view syntax;   // its syntax from the name on; further lines start with spaces
  std::string_view summary;  // what it does, in one line
  bool needs_link;           // talks to a monitor: a connection comes first
  // The options it takes through TakeOptions (empty for a command that parses its own).
  std::span<const OptionRule> options = {};
};

std::span<const CommandHelp> Commands();

// "kymctl --help": every command and option.
QString FullHelp();
// "kymctl WORDS --help": the syntax of the commands the words name ("fw" names every fw
// command, "fw upload" one). Empty when no command has that name.
QString HelpFor(const QStringList& words);
// "kymctl --version".
QString VersionText();

}  // namespace kym::cli
