#include "core/clock.h"

#include <QTimeZone>

namespace kym {

FakeClock::FakeClock(QDateTime start, QObject* parent) : Clock(parent), now_(std::move(start)) {}

void FakeClock::Set(const QDateTime& t) {
  // Deadlines are kept in UTC; the clock stays in the zone it was started in, so that
  // dates and times read from it look the same however it was moved.
  switch (now_.timeSpec()) {
    case Qt::LocalTime:
      now_ = t.toLocalTime();
      break;
    case Qt::UTC:
      now_ = t.toUTC();
      break;
    case Qt::OffsetFromUTC:
      now_ = t.toOffsetFromUtc(now_.offsetFromUtc());
      break;
    case Qt::TimeZone:
      now_ = t.toTimeZone(now_.timeZone());
      break;
  }
  emit Moved();
}

void FakeClock::AdvanceMs(qint64 ms) { Set(now_.addMSecs(ms)); }

}  // namespace kym
