#pragma once

#include <QString>

class QCoreApplication;

// What every simulator program needs around its main(): quitting on a signal, one line of
// output at a time, and a usage failure.
namespace sim {

// Ends the event loop on SIGINT/SIGTERM; the handler only writes to a pipe, the quit runs
// on the event loop.
void QuitOnSignals(QCoreApplication& app);

// One line on stdout, flushed at once: tests read it while the program runs.
void PrintLine(const QString& text);

// "<program>: text" on stderr; returns the exit status of a usage error (2).
int Fail(const QString& text);

}  // namespace sim
