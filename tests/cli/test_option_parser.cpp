// kymctl's option parser, and its tables against the help text.
#include <QTest>

#include "cli/option_parser.h"
#include "cli/usage.h"

using kym::cli::OptionRule;
using kym::cli::OtherWords;

namespace {

// The third field, when given, is what an error calls the missing value ("--csv needs a value");
// otherwise the value's name is used ("--host needs HOST"). An empty value name means the option
// takes no value.
constexpr OptionRule kRules[] = {
    {"--csv", "FILE", "a value"},
    {"--host", "HOST"},
    {"--overwrite", ""},
};

}  // namespace

class OptionParserTest : public QObject {
  Q_OBJECT
 private slots:
  void Parses_data();
  void Parses();
  void LastValueCountsAndOrderIsKept();
  void EveryTableOptionIsInItsHelp();
};

void OptionParserTest::Parses_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<int>("other_words");
  QTest::addColumn<QString>("error");
  QTest::addColumn<QStringList>("left");
  QTest::addColumn<int>("given");
  const int positional = int(OtherWords::kPositional);
  const int refused = int(OtherWords::kRefused);
  const int value_first = int(OtherWords::kRefusedValueFirst);
  // TakeOptions removes options and their values from args in place and leaves the other words.
  // Here given is 2, for --csv and --overwrite.
  QTest::newRow("words stay, options go")
      << QStringList{"read", "--csv", "a.csv", "40", "--overwrite"} << positional << QString()
      << QStringList{"read", "40"} << 2;
  // --host takes the next word as its value even though it starts with dashes.
  QTest::newRow("a value may start with dashes")
      << QStringList{"--host", "--csv"} << positional << QString() << QStringList{} << 1;
  // given is 0: nothing was taken before the parse stopped at --bogus.
  QTest::newRow("unknown option") << QStringList{"x", "--bogus", "y"} << positional
                                  << QStringLiteral("unknown option --bogus") << QStringList{} << 0;
  // --overwrite was taken before --csv ran out of words, hence a given of 1.
  QTest::newRow("missing value: the option's own text")
      << QStringList{"--overwrite", "--csv"} << positional << QStringLiteral("--csv needs a value")
      << QStringList{} << 1;
  QTest::newRow("missing value: the value's name")
      << QStringList{"--host"} << positional << QStringLiteral("--host needs HOST") << QStringList{}
      << 0;
  // In kRefused mode a plain word is refused with the same message as an unknown option.
  QTest::newRow("refused word") << QStringList{"--overwrite", "word"} << refused
                                << QStringLiteral("unknown option word") << QStringList{} << 1;
  // With kRefusedValueFirst, an unknown last word is reported as needing a value, while the same
  // word followed by others is reported as unknown (next row).
  QTest::newRow("refused, value first: the last word")
      << QStringList{"--overwrite", "--bogus"} << value_first
      << QStringLiteral("--bogus needs a value") << QStringList{} << 1;
  QTest::newRow("refused, value first: a word before others")
      << QStringList{"--bogus", "x"} << value_first << QStringLiteral("unknown option --bogus")
      << QStringList{} << 0;
}

void OptionParserTest::Parses() {
  QFETCH(QStringList, args);
  QFETCH(int, other_words);
  QFETCH(QString, error);
  QFETCH(QStringList, left);
  QFETCH(int, given);
  const kym::cli::ParsedOptions parsed =
      kym::cli::TakeOptions(args, kRules, static_cast<OtherWords>(other_words));
  QCOMPARE(parsed.error, error);
  QCOMPARE(parsed.given.size(), given);
  // args is compared only on success; after an error its contents are not checked.
  if (error.isEmpty()) QCOMPARE(args, left);
}

void OptionParserTest::LastValueCountsAndOrderIsKept() {
  QStringList args{"--csv", "a", "--overwrite", "--csv", "b"};
  const kym::cli::ParsedOptions parsed = kym::cli::TakeOptions(args, kRules, OtherWords::kRefused);
  QVERIFY(parsed.error.isEmpty());
  // With --csv given twice, the last value, "b", is the one reported.
  QCOMPARE(parsed.Value("--csv"), std::optional<QString>(QStringLiteral("b")));
  QVERIFY(parsed.Has("--overwrite"));
  QVERIFY(!parsed.Has("--host"));
  QCOMPARE(parsed.Value("--host"), std::nullopt);
  // given keeps every occurrence in order, including both --csv, which puts --overwrite at index
  // 1.
  QCOMPARE(parsed.given.size(), 3);
  QCOMPARE(parsed.given[1].rule->name, std::string_view("--overwrite"));
}

// A command's syntax line names every option its table takes, with the value's name.
void OptionParserTest::EveryTableOptionIsInItsHelp() {
  int tables = 0;
  for (const kym::cli::CommandHelp& command : kym::cli::Commands()) {
    if (command.options.empty()) continue;
    ++tables;
    const QString syntax = QString::fromLatin1(command.syntax.data(), command.syntax.size());
    for (const OptionRule& option : command.options) {
      QString shown = QString::fromLatin1(option.name.data(), option.name.size());
      if (!option.value.empty()) {
        // The syntax line must show the option's name and its value's name separated by one space,
        // as in "--csv FILE".
        shown += u' ' + QString::fromLatin1(option.value.data(), option.value.size());
      }
      QVERIFY2(syntax.contains(shown), qPrintable(syntax + QStringLiteral(" lacks ") + shown));
    }
  }
  QVERIFY(tables > 0);
}

QTEST_GUILESS_MAIN(OptionParserTest)
#include "test_option_parser.moc"
