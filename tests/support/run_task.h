#pragma once

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <optional>

namespace kym::test {

// Drives the event loop until the task finishes (or `limit_ms` passes) and returns its
// value. Only tests do this; the tool itself never spins a nested loop.
template <typename T>
std::optional<T> RunTask(QCoro::Task<T> task, int limit_ms = 20000) {
  std::optional<T> result;
  bool done = false;
  auto finished = task.then([&](T value) {
    result = std::move(value);
    done = true;
  });
  QDeadlineTimer limit(limit_ms);
  while (!done && !limit.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return result;
}

inline bool RunTask(QCoro::Task<> task, int limit_ms = 20000) {
  bool done = false;
  auto finished = task.then([&] { done = true; });
  QDeadlineTimer limit(limit_ms);
  while (!done && !limit.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return done;
}

}  // namespace kym::test
