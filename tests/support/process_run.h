#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kym::test {

// What a finished program left behind. exit_code stays -1 when it did not start, did not end
// within its limit (it is then killed) or ended by a signal.
struct ProcessRun {
  int exit_code = -1;
  QByteArray out;
  QByteArray err;
};

struct ProcessOptions {
  int limit_ms = 60000;
  QString working_directory;
  std::optional<QProcessEnvironment> environment;
  // Runs in the child between fork and exec (for example to set a signal's disposition).
  std::function<void()> in_child;
  // Called after each turn of the event loop with what was read so far.
  std::function<void(QProcess&, const ProcessRun&)> meanwhile;
};

// Runs `program` and pumps the event loop until it ends, so that in-process simulators keep
// answering meanwhile. Output is read as it comes.
ProcessRun RunProcess(const QString& program, const QStringList& args,
                      const ProcessOptions& options = {});

// The same for a program the test started itself (and may have talked to meanwhile).
ProcessRun FinishProcess(QProcess& process, const ProcessOptions& options = {});

#ifdef KYMCTL_PATH
inline ProcessRun RunKymctl(const QStringList& args, const ProcessOptions& options = {}) {
  return RunProcess(QStringLiteral(KYMCTL_PATH), args, options);
}
#endif

}  // namespace kym::test
