#include "cli/option_parser.h"

namespace kym::cli {

namespace {

QString Text(std::string_view text) {
  return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

const OptionSpec* Find(std::span<const OptionSpec> specs, const QString& word) {
  for (const OptionSpec& spec : specs) {
    if (word == QLatin1String(spec.name.data(), qsizetype(spec.name.size()))) return &spec;
  }
  return nullptr;
}

}  // namespace

bool ParsedOptions::Has(std::string_view name) const {
  for (const GivenOption& option : given) {
    if (option.spec->name == name) return true;
  }
  return false;
}

std::optional<QString> ParsedOptions::Value(std::string_view name) const {
  std::optional<QString> value;
  for (const GivenOption& option : given) {
    if (option.spec->name == name) value = option.value;
  }
  return value;
}

ParsedOptions TakeOptions(QStringList& args, std::span<const OptionSpec> specs,
                          OtherWords other_words) {
  ParsedOptions parsed;
  QStringList rest;
  while (!args.isEmpty()) {
    const QString word = args.takeFirst();
    const OptionSpec* spec = Find(specs, word);
    if (!spec) {
      if (other_words == OtherWords::kPositional && !word.startsWith(QStringLiteral("--"))) {
        rest << word;
        continue;
      }
      if (other_words == OtherWords::kRefusedValueFirst && args.isEmpty()) {
        parsed.error = word + QStringLiteral(" needs a value");
      } else {
        parsed.error = QStringLiteral("unknown option ") + word;
      }
      return parsed;
    }
    GivenOption option{spec, {}};
    if (!spec->value.empty()) {
      if (args.isEmpty()) {
        parsed.error = word + QStringLiteral(" needs ") +
                       Text(spec->missing.empty() ? spec->value : spec->missing);
        return parsed;
      }
      option.value = args.takeFirst();
    }
    parsed.given << option;
  }
  args = rest;
  return parsed;
}

}  // namespace kym::cli
