/*
 * Runs a program to its end while keeping the event loop alive. RunProcess applies the options and
 * starts the program, then FinishProcess polls in 10 ms turns, gathering stdout and stderr and
 * calling meanwhile each turn, until the program ends or limit_ms passes. A program still running
 * at that point is killed. That case, a failed start and a crash all leave exit_code at -1.
 */
#include "process_run.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

namespace kym::test {

ProcessRun RunProcess(const QString& program, const QStringList& args,
                      const ProcessOptions& options) {
  QProcess process;
  if (!options.working_directory.isEmpty()) process.setWorkingDirectory(options.working_directory);
  if (options.environment) process.setProcessEnvironment(*options.environment);
  if (options.in_child) process.setChildProcessModifier(options.in_child);
  process.start(program, args);
  if (!process.waitForStarted(5000)) return {};
  return FinishProcess(process, options);
}

ProcessRun FinishProcess(QProcess& process, const ProcessOptions& options) {
  ProcessRun run;
  QDeadlineTimer limit(options.limit_ms);
  while (process.state() != QProcess::NotRunning && !limit.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    run.err += process.readAllStandardError();
    run.out += process.readAllStandardOutput();
    if (options.meanwhile) options.meanwhile(process, run);
  }
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished();
    return run;
  }
  // Output is read once more after the exit, since the last loop turn may have missed bytes
  // written just before it.
  run.out += process.readAllStandardOutput();
  run.err += process.readAllStandardError();
  if (process.exitStatus() == QProcess::NormalExit) run.exit_code = process.exitCode();
  return run;
}

}  // namespace kym::test
