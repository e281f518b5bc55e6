#include "core/clock.h"

namespace kym {

FakeClock::FakeClock(QDateTime start, QObject* parent) : Clock(parent), now_(std::move(start)) {}

void FakeClock::Set(const QDateTime& t) {
  now_ = t;
  emit Moved();
}

void FakeClock::AdvanceMs(qint64 ms) { Set(now_.addMSecs(ms)); }

}  // namespace kym
