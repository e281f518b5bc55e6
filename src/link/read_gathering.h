#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QPointer>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>

namespace kym {

// Reads of a plain serial stream, gathered: while nobody waits for an answer, a stream that
// keeps coming is read every few milliseconds instead of at every piece the driver hands
// over (as a UART's receive time-out or a USB adapter's latency timer does) — far fewer
// wake-ups for the same bytes. The port's own read notifier is paused meanwhile; the bytes
// wait in the driver.
class ReadGathering {
 public:
  // Reads are gathered for this long.
  static constexpr int kHoldMs = 16;
  // A read this big ends gathering: the terminal's input buffer (4 KiB) would be the limit.
  // 115 200 bit/s brings about 180 bytes in a hold.
  static constexpr qsizetype kHoldMaxBytes = 2048;
  // After such a read the stream is read as it comes for this long.
  static constexpr int kFastStreamMs = 1000;

  // `allowed` says whether reads may be held now; `deliver` takes what a held read brought.
  ReadGathering(QSerialPort& port, std::function<bool()> allowed,
                std::function<void(const QByteArray&)> deliver);

  // After a read of `last_read` bytes: hold the next reads, or read as the bytes come.
  void AfterRead(qsizetype last_read);
  // Stops holding; `resume_notifier` gives the port its notifier back (not while closing).
  void End(bool resume_notifier);
  // Someone now waits for an answer: what is held is read at once.
  void Resume();

 private:
  void ReadAfterHold();

  QSerialPort& port_;
  std::function<bool()> allowed_;
  std::function<void(const QByteArray&)> deliver_;
  QDeadlineTimer fast_stream_{0};
  QTimer hold_;
  QPointer<QSocketNotifier> held_notifier_;
};

}  // namespace kym
