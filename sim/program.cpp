/*
 * Helpers shared by simulator mains: a signal-to-pipe bridge that quits the Qt event loop, flushed
 * single-line stdout output, and usage errors on stderr returning status 2.
 */
#include "sim/program.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>

namespace sim {
namespace {

int signal_pipe[2] = {-1, -1};

// Writing one byte is all the handler does; the notifier in QuitOnSignals picks it up on the event
// loop.
void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signal_pipe[1], &byte, 1);
}

}  // namespace

void QuitOnSignals(QCoreApplication& app) {
  if (::pipe(signal_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
}

void PrintLine(const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int Fail(const QString& text) {
  std::fputs((QCoreApplication::applicationName() + QStringLiteral(": ") + text + u'\n')
                 .toLocal8Bit()
                 .constData(),
             stderr);
  return 2;
}

}  // namespace sim
