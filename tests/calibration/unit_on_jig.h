#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "core/clock.h"
#include "sim/lmd_on_jig.h"
#include "sim/monitor.h"
#include "sim/relay_jig.h"

namespace kym::test {

// The simulated LMD-7720 on one pty and its relay jig on another, linked as on the bench,
// and a tool clock that runs `speed` times faster than real time; the unit's own durations
// are shrunk by the same factor, so the two agree. Tests put the tool on top of it.
struct UnitOnJig {
  explicit UnitOnJig(int speed) {
    fake = new FakeClock(QDateTime(QDate(2026, 5, 4), QTime(9, 0)));
    clock.reset(fake);

    sim::LmdOnJig::Timing timing;
    timing.stream_ms = 250 / speed;
    timing.zero_ms = 6000 / speed;
    timing.step_ms = 3000 / speed;
    timing.quiet_ms = 300 / speed;
    unit.SetTiming(timing);
    relays.SetSwitchMs(1);
    QObject::connect(&relays, &sim::RelayJig::PatternChanged, &unit, &sim::LmdOnJig::SetPattern);

    real.start();
    ticker.setInterval(1);
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [this, speed] {
      const qint64 now = real.elapsed();
      fake->AdvanceMs((now - last_tick) * speed);
      last_tick = now;
    });
    ticker.start();

    unit_path = unit_line.ServePty(dir.filePath(QStringLiteral("unit")));
    jig_path = jig_line.ServePty(dir.filePath(QStringLiteral("jig")));
  }
  ~UnitOnJig() { ticker.stop(); }

  QTemporaryDir dir;
  QElapsedTimer real;
  qint64 last_tick = 0;
  QTimer ticker;
  FakeClock* fake = nullptr;
  std::unique_ptr<Clock> clock;
  sim::Monitor unit_line;
  sim::Monitor jig_line;
  sim::RelayJig relays{jig_line};
  sim::LmdOnJig unit{unit_line};
  QString unit_path;
  QString jig_path;
};

}  // namespace kym::test
