#include "ui/frame_clock.h"

#include <QCoreApplication>

namespace kym {

FrameClock::FrameClock(QObject* parent) : QObject(parent) {
  timer_.setSingleShot(true);
  timer_.setInterval(kFrameMs);
  connect(&timer_, &QTimer::timeout, this, &FrameClock::Frame);
}

FrameClock& FrameClock::Shared() {
  // Owned by the application object, so that it goes with it.
  static FrameClock* clock = new FrameClock(QCoreApplication::instance());
  return *clock;
}

}  // namespace kym
