#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <span>
#include <string_view>

namespace kym::cli {

// One option of a kymctl command: "--csv FILE", or a flag such as "--overwrite".
struct OptionRule {
  std::string_view name;   // "--csv"
  std::string_view value;  // what it takes, as the help names it ("FILE"); empty for a flag
  // The usage error for a missing value is "<name> needs <missing>"; empty: the value's name.
  std::string_view missing = {};
};

struct GivenOption {
  const OptionRule* rule = nullptr;
  QString value;  // empty for a flag
};

// What TakeOptions found, in command-line order.
struct ParsedOptions {
  QList<GivenOption> given;
  // The first misuse (an unknown option, a missing value), empty when there was none. The
  // options before it are in `given`: a command that checks their values in order still
  // reports the earlier fault first.
  QString error;

  bool Has(std::string_view name) const;
  // The last value given for `name`.
  std::optional<QString> Value(std::string_view name) const;
};

// What a word that names no option is.
enum class OtherWords {
  kPositional,  // an argument of the command, unless it starts with "--"
  kRefused,     // "unknown option WORD"
  // As kRefused, but the last word of the line "needs a value", as if it were an option
  // that lost its value.
  kRefusedValueFirst,
};

// Takes the options in `rules` out of `args`; what stays in `args` are the command's own
// arguments, in order.
ParsedOptions TakeOptions(QStringList& args, std::span<const OptionRule> rules,
                          OtherWords other_words);

}  // namespace kym::cli
