/*
 * Handles config list, get and set on SettingsStore without any device connection. A wrong number
 * of arguments goes to UsageError. An unknown key, or a value that Validate refuses, goes to
 * RefuseArgument, which prints only the message and returns kExitUsage. A failing SetChecked
 * returns kExitFailed.
 */
#include "cli/config_commands.h"

#include <cstdio>

#include "cli/session.h"
#include "core/settings_store.h"

namespace kym::cli {
namespace {

// list shows this in place of any non-empty secret. An empty secret stays empty, so list still
// tells a set secret from an unset one.
constexpr char kMask[] = "********";

// An unknown key or a value the key refuses: nothing was done, the command line was wrong.
int RefuseArgument(const QString& text) {
  PrintError(text);
  return kExitUsage;
}

}  // namespace

int RunConfig(const QStringList& args) {
  const QString verb = args.value(0);
  SettingsStore settings;
  if (verb == QStringLiteral("list")) {
    if (args.size() != 1) return UsageError(QStringLiteral("config list takes no arguments"));
    for (const SettingsStore::Key& key : SettingsStore::Keys()) {
      const QString name = QString::fromLatin1(key.name);
      QString value = settings.Get(name);
      if (key.secret && !value.isEmpty()) value = QString::fromLatin1(kMask);
      PrintOutLine(name + QLatin1Char('=') + value);
    }
    return kExitOk;
  }
  if (verb == QStringLiteral("get")) {
    if (args.size() != 2) return UsageError(QStringLiteral("config get takes one KEY"));
    if (!SettingsStore::Find(args[1])) {
      return RefuseArgument(QStringLiteral("no setting is called ") + args[1]);
    }
    PrintOutLine(settings.Get(args[1]));
    return kExitOk;
  }
  if (verb == QStringLiteral("set")) {
    if (args.size() != 3) return UsageError(QStringLiteral("config set takes KEY and VALUE"));
    if (!SettingsStore::Find(args[1])) {
      return RefuseArgument(QStringLiteral("no setting is called ") + args[1]);
    }
    // Validate decides whether the value is acceptable and SetChecked whether it could be stored;
    // only a failure from SetChecked counts as failed rather than a usage error.
    const QString invalid = SettingsStore::Validate(args[1], args[2]);
    if (!invalid.isEmpty()) return RefuseArgument(invalid);
    const QString error = settings.SetChecked(args[1], args[2]);
    if (!error.isEmpty()) {
      PrintError(error);
      return kExitFailed;
    }
    return kExitOk;
  }
  if (verb.isEmpty()) return UsageError(QStringLiteral("config needs list, get or set"));
  return UsageError(QStringLiteral("unknown config command ") + verb);
}

}  // namespace kym::cli
