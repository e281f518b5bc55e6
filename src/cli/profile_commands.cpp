/*
 * Implements the settings save, diff and apply commands for KYM units, plus a diff between two
 * profile files that needs no connection. Each command checks its arguments and profile files
 * before opening the session. It then reads the unit's current settings through a
 * SettingsPageController with ReadUnitProfile. Save writes that profile to a file, diff compares
 * it with a file, and apply plans the button presses that bring the unit to a file's values, asks
 * for confirmation, runs them and reports what took. IsProfileCommand and IsFileDiff let the
 * caller choose a path before any session is used.
 */
#include "cli/profile_commands.h"

#include <QFileInfo>
#include <cstdio>
#include <optional>

#include "profiles/profile_apply.h"
#include "profiles/settings_profile.h"

namespace kym::cli {
namespace {

using profiles::SettingsProfile;

// printf adds the newline but does not flush. PrintLines flushes after a whole batch, and callers
// of PrintLine flush themselves.
void PrintLine(const QString& line) {
  const QByteArray bytes = line.toLocal8Bit();
  std::printf("%s\n", bytes.constData());
}

void PrintLines(const QStringList& lines) {
  for (const QString& line : lines) PrintLine(line);
  std::fflush(stdout);
}

// Only the KYM answers the settings read-back these commands are built on.
bool RefuseOtherModel(const SettingsProfile& profile, const QString& path) {
  // The comparison is exact and case-sensitive against "KYM".
  if (profile.model == QStringLiteral("KYM")) return false;
  PrintError(path + QStringLiteral(" is a profile of an ") + profile.model +
             QStringLiteral(": only KYM settings are read back and written here; nothing was "
                            "sent"));
  return true;
}

int PrintDifferences(const QList<profiles::FieldDifference>& differences) {
  PrintLines(profiles::DifferenceLines(differences));
  // The exit code follows CountsAsDifferent, not merely whether the list is empty.
  return profiles::CountsAsDifferent(differences) ? kExitFailed : kExitOk;
}

QCoro::Task<int> Save(Session& session, ConnectionOptions options, QStringList args) {
  bool overwrite = false;
  QStringList files;
  // --overwrite may appear anywhere on the line. Any other word starting with '-', including "-"
  // alone, is refused.
  for (const QString& arg : args) {
    if (arg == QStringLiteral("--overwrite")) {
      overwrite = true;
    } else if (arg.startsWith(QLatin1Char('-'))) {
      co_return UsageError(QStringLiteral("unknown option ") + arg);
    } else {
      files << arg;
    }
  }
  if (files.size() != 1) co_return UsageError(QStringLiteral("settings save needs one FILE.json"));
  const QString path = files.first();
  // Looked at before the monitor is: a refusal costs it nothing.
  const QFileInfo target(path);
  // Something at the path that is not a regular file, such as a directory, is refused even with
  // --overwrite.
  if (target.exists() && !target.isFile()) {
    PrintError(path + QStringLiteral(" is not a regular file; nothing was written to it"));
    co_return kExitFailed;
  }
  if (target.exists() && !overwrite) {
    PrintError(path + QStringLiteral(" already exists: give --overwrite to replace it"));
    co_return kExitFailed;
  }
  const bool opened = co_await session.Open(options);
  if (!opened) co_return kExitFailed;
  protocol::SettingsPageController page(session.link(), session.prompter(), session.settings());
  const std::optional<SettingsProfile> profile = co_await profiles::ReadUnitProfile(page, true);
  if (!profile) {
    PrintError(QStringLiteral("the settings could not be read; nothing was written"));
    co_return kExitFailed;
  }
  const QString error = profiles::WriteNewFile(path, profile->ToJson(), overwrite);
  if (!error.isEmpty()) {
    PrintError(QStringLiteral("cannot write ") + path + QStringLiteral(": ") + error);
    co_return kExitFailed;
  }
  PrintLine(QStringLiteral("saved %1 fields of unit %2 to %3")
                .arg(profile->fields.size())
                .arg(profile->serial.isEmpty() ? QStringLiteral("(serial not read)")
                                               : profile->serial,
                     path));
  std::fflush(stdout);
  co_return kExitOk;
}

QCoro::Task<int> Diff(Session& session, ConnectionOptions options, QStringList args) {
  // Exactly one file that does not start with '-' is accepted. The two-file form is handled by
  // RunFileDiff when no transport is given.
  if (args.size() != 1 || args.first().startsWith(QLatin1Char('-'))) {
    co_return UsageError(QStringLiteral("settings diff needs FILE.json (or two files and no connection)"));
  }
  QString error;
  const std::optional<SettingsProfile> file = SettingsProfile::Load(args.first(), error);
  if (!file) {
    PrintError(error);
    // Diff returns kExitUsage for an unreadable file, another model or a failed read-back.
    // kExitFailed is used only for a failed Open or for differences.
    co_return kExitUsage;
  }
  if (RefuseOtherModel(*file, args.first())) co_return kExitUsage;
  const bool opened = co_await session.Open(options);
  if (!opened) co_return kExitFailed;
  protocol::SettingsPageController page(session.link(), session.prompter(), session.settings());
  const std::optional<SettingsProfile> unit = co_await profiles::ReadUnitProfile(page, true);
  if (!unit) {
    PrintError(QStringLiteral("the settings could not be read"));
    co_return kExitUsage;
  }
  co_return PrintDifferences(profiles::Difference(*unit, *file));
}

QCoro::Task<int> Apply(Session& session, ConnectionOptions options, QStringList args) {
  bool dry_run = false;
  std::optional<QStringList> only;
  QStringList files;
  while (!args.isEmpty()) {
    const QString arg = args.takeFirst();
    if (arg == QStringLiteral("--dry-run")) {
      dry_run = true;
    } else if (arg == QStringLiteral("--only")) {
      if (args.isEmpty()) co_return UsageError(QStringLiteral("--only needs KEY,KEY..."));
      // A later --only replaces an earlier one. Empty parts are skipped, so "a,,b" names a and b.
      only = args.takeFirst().split(QLatin1Char(','), Qt::SkipEmptyParts);
    } else if (arg.startsWith(QLatin1Char('-'))) {
      co_return UsageError(QStringLiteral("unknown option ") + arg);
    } else {
      files << arg;
    }
  }
  if (files.size() != 1) co_return UsageError(QStringLiteral("settings apply needs one FILE.json"));
  QString error;
  const std::optional<SettingsProfile> profile = SettingsProfile::Load(files.first(), error);
  if (!profile) {
    PrintError(error + QStringLiteral("; nothing was sent"));
    co_return kExitFailed;
  }
  if (RefuseOtherModel(*profile, files.first())) co_return kExitFailed;
  // Every key named by --only must exist in the profile, and this is checked before connecting.
  if (only) {
    for (const QString& key : *only) {
      if (!profile->fields.contains(key)) {
        co_return UsageError(QStringLiteral("--only names \"") + key +
                             QStringLiteral("\", which the profile does not hold"));
      }
    }
  }

  const bool opened = co_await session.Open(options);
  if (!opened) co_return kExitFailed;
  protocol::SettingsPageController page(session.link(), session.prompter(), session.settings());
  const std::optional<SettingsProfile> unit = co_await profiles::ReadUnitProfile(page, true);
  if (!unit) {
    PrintError(QStringLiteral("the settings could not be read; nothing was written"));
    co_return kExitFailed;
  }
  const profiles::ApplyPlan plan = profiles::PlanApply(*unit, *profile, only);
  // When there is nothing to do, the plan lines are still printed before the message, and the
  // command exits kExitOk.
  if (plan.steps.isEmpty() && plan.unwritable.isEmpty()) {
    PrintLines(profiles::PlanLines(plan));
    PrintLine(QStringLiteral("nothing to apply: the unit already holds the profile's settings"));
    std::fflush(stdout);
    co_return kExitOk;
  }
  PrintLine(QStringLiteral("plan:"));
  PrintLines(profiles::PlanLines(plan));
  // A dry run sends nothing, but it exits kExitFailed if any field cannot be written.
  if (dry_run) co_return plan.unwritable.isEmpty() ? kExitOk : kExitFailed;
  // Confirmation is asked only when there are button presses, and the question gives their count.
  // A plan holding only unwritable fields goes to RunApply without asking.
  if (!plan.steps.isEmpty()) {
    const bool go = co_await session.prompter().AskYesNo(
        QStringLiteral("Press %1 settings-page buttons on this unit?").arg(plan.steps.size()));
    if (!go) co_return kExitFailed;
  }
  const profiles::ApplyOutcome outcome = co_await profiles::RunApply(
      page, plan, [](int index, const profiles::ApplyStep& step) {
        // A negative index marks the read-back phase rather than a step.
        if (index < 0) {
          PrintLine(QStringLiteral("reading the settings back"));
        } else {
          PrintLine(QStringLiteral("pressing for ") + step.key);
        }
        std::fflush(stdout);
      });
  for (const QString& key : outcome.applied) PrintLine(key + QStringLiteral(": applied"));
  std::fflush(stdout);
  // Fields that did not take and fields that cannot be written are both reported, and either one
  // makes the exit kExitFailed.
  int code = kExitOk;
  if (!outcome.not_taken.isEmpty()) {
    PrintError(QStringLiteral("did not take:\n") + outcome.not_taken.join(QLatin1Char('\n')));
    code = kExitFailed;
  }
  if (!plan.unwritable.isEmpty()) {
    QStringList keys;
    for (const profiles::Unwritable& u : plan.unwritable) keys << u.key;
    PrintError(QStringLiteral("not writable, left as they are: ") + keys.join(QStringLiteral(", ")));
    code = kExitFailed;
  }
  co_return code;
}

}  // namespace

bool IsProfileCommand(const QStringList& args) {
  const QString sub = args.value(0);
  return sub == QStringLiteral("save") || sub == QStringLiteral("diff") ||
         sub == QStringLiteral("apply");
}

bool IsFileDiff(const ConnectionOptions& options, const QStringList& args) {
  // The file-to-file diff applies only without a transport and with exactly "diff A B".
  return !options.transport && args.value(0) == QStringLiteral("diff") && args.size() == 3;
}

int RunFileDiff(const QStringList& args) {
  QString error;
  const std::optional<SettingsProfile> a = SettingsProfile::Load(args.value(1), error);
  if (!a) {
    PrintError(error);
    return kExitUsage;
  }
  const std::optional<SettingsProfile> b = SettingsProfile::Load(args.value(2), error);
  if (!b) {
    PrintError(error);
    return kExitUsage;
  }
  // Only a model mismatch is refused here. Unlike Diff, the profiles need not be KYM.
  if (a->model != b->model) {
    PrintError(QStringLiteral("%1 is a profile of a %2, %3 of a %4").arg(args[1], a->model, args[2], b->model));
    return kExitUsage;
  }
  return PrintDifferences(profiles::Difference(*a, *b));
}

QCoro::Task<int> RunProfile(Session& session, ConnectionOptions options, QStringList args) {
  // args must be non-empty. Any word other than save or diff goes to Apply, so callers check
  // IsProfileCommand first.
  const QString sub = args.takeFirst();
  if (sub == QStringLiteral("save")) co_return co_await Save(session, options, args);
  if (sub == QStringLiteral("diff")) co_return co_await Diff(session, options, args);
  co_return co_await Apply(session, options, args);
}

}  // namespace kym::cli
