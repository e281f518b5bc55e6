/*
 * Parses kymctl command options against a table of OptionRule entries. TakeOptions consumes the
 * argument list word by word and matches each word exactly against the rule names. A matched rule
 * that takes a value claims the next word whatever it is. Parsing stops at the first misuse,
 * keeping the options read so far. Has and Value scan the given options in command-line order, and
 * Value keeps the last match.
 */
#include "cli/option_parser.h"

namespace kym::cli {

namespace {

// Rule texts are string_views, so they are widened as Latin-1 for QString use.
QString Text(std::string_view text) {
  return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

const OptionRule* Find(std::span<const OptionRule> rules, const QString& word) {
  for (const OptionRule& rule : rules) {
    if (word == QLatin1String(rule.name.data(), qsizetype(rule.name.size()))) return &rule;
  }
  return nullptr;
}

}  // namespace

bool ParsedOptions::Has(std::string_view name) const {
  for (const GivenOption& option : given) {
    if (option.rule->name == name) return true;
  }
  return false;
}

std::optional<QString> ParsedOptions::Value(std::string_view name) const {
  std::optional<QString> value;
  for (const GivenOption& option : given) {
    if (option.rule->name == name) value = option.value;
  }
  return value;
}

ParsedOptions TakeOptions(QStringList& args, std::span<const OptionRule> rules,
                          OtherWords other_words) {
  ParsedOptions parsed;
  QStringList rest;
  while (!args.isEmpty()) {
    const QString word = args.takeFirst();
    const OptionRule* rule = Find(rules, word);
    if (!rule) {
      // Even in positional mode, a word starting with "--" is an error. A single-dash word such as
      // "-x" is kept as positional.
      if (other_words == OtherWords::kPositional && !word.startsWith(QStringLiteral("--"))) {
        rest << word;
        continue;
      }
      // Example: with kRefusedValueFirst, a lone unknown last word "--foo" is reported as "--foo
      // needs a value" rather than as unknown.
      if (other_words == OtherWords::kRefusedValueFirst && args.isEmpty()) {
        parsed.error = word + QStringLiteral(" needs a value");
      } else {
        parsed.error = QStringLiteral("unknown option ") + word;
      }
      return parsed;
    }
    GivenOption option{rule, {}};
    // The next word is taken even if it looks like an option: "--csv --overwrite" gives --csv the
    // value "--overwrite".
    if (!rule->value.empty()) {
      if (args.isEmpty()) {
        parsed.error = word + QStringLiteral(" needs ") +
                       Text(rule->missing.empty() ? rule->value : rule->missing);
        return parsed;
      }
      option.value = args.takeFirst();
    }
    parsed.given << option;
  }
  // Reached only when every word parsed; args then holds just the positional words.
  args = rest;
  return parsed;
}

}  // namespace kym::cli
