#pragma once

#include <QObject>
#include <QTimer>

namespace kym {

// The main window's one drawing clock. Boxes fed by a fast stream note what changed and ask
// for a frame; at the frame they all bring their widgets up to date in the same turn of
// the event loop, so the window is repainted once per frame rather than once per timer.
class FrameClock : public QObject {
  Q_OBJECT
 public:
  static constexpr int kFrameMs = 200;

  // The clock of the program's main thread.
  static FrameClock& Shared();

  // Something waits to be drawn: a frame comes within kFrameMs.
  void Request() {
    if (!timer_.isActive()) timer_.start();
  }

 signals:
  void Frame();

 private:
  explicit FrameClock(QObject* parent);
  QTimer timer_;
};

}  // namespace kym
