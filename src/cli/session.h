#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>

#include "cli/connection_options.h"
#include "core/clock.h"
#include "core/prompter.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "link/device_link.h"

namespace kym::cli {

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

// What a kymctl command that talks to a monitor works with: the same link, waits and
// settings as the desktop tool, with questions answered from the command line.
class Session {
 public:
  explicit Session(bool assume_yes = false)
      : prompter_(assume_yes, QStringLiteral("kymctl: ")),
        hub_(clock_),
        link_(settings_, prompter_, hub_) {}
  ~Session() { link_.ShutDown(); }

  Clock& clock() { return clock_; }
  WaitHub& hub() { return hub_; }
  SettingsStore& settings() { return settings_; }
  CliPrompter& prompter() { return prompter_; }
  DeviceLink& link() { return link_; }

  // Opens the connection the options name; on failure prints why and returns false.
  QCoro::Task<bool> Open(const ConnectionOptions& options);
  // Open() failed because the command line named no connection: a usage error.
  bool missingConnection() const { return missing_connection_; }

 private:
  SystemClock clock_;
  SettingsStore settings_;
  CliPrompter prompter_;
  WaitHub hub_;
  DeviceLink link_;
  bool missing_connection_ = false;
};

// Writes "kymctl: " + text to stderr, each line of the text so.
void PrintError(const QString& text);
// One line on stdout, flushed at once: scripts read kymctl's output as it comes.
void PrintOutLine(const QString& text);
// "N of M lines could not be written to PATH and are lost (WHY)", when any were lost or the
// file could not be flushed; returns whether every line reached the file.
bool ReportLostLines(bool flushed, qint64 lost, qint64 written, const QString& path,
                     const QString& why);
// A usage error: one line on stderr, what is wrong and where to look; returns kExitUsage.
int UsageError(const QString& text);

}  // namespace kym::cli
