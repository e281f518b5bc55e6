#pragma once

#include <QDateTime>
#include <QObject>

namespace kym {

// Every pause, deadline and date of the tool goes through one Clock, so that tests can
// run minutes of device scripts in milliseconds and check deadlines to the second.
class Clock : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~Clock() override = default;

  virtual QDateTime Now() const = 0;
  // Now() as milliseconds since the epoch, without a time-zone look-up where the clock can
  // avoid one: what waits compare their deadlines against on every wake.
  virtual qint64 NowMSecs() const { return Now().toMSecsSinceEpoch(); }
  // True when the clock only moves when told to (tests); waits then wake on Moved()
  // instead of arming real timers.
  virtual bool IsManual() const { return false; }

 signals:
  // The manual clock moved; waits re-check their deadlines.
  void Moved();
};

class SystemClock final : public Clock {
  Q_OBJECT
 public:
  using Clock::Clock;
  QDateTime Now() const override { return QDateTime::currentDateTime(); }
  qint64 NowMSecs() const override { return QDateTime::currentMSecsSinceEpoch(); }
};

class FakeClock final : public Clock {
  Q_OBJECT
 public:
  explicit FakeClock(QDateTime start, QObject* parent = nullptr);

  QDateTime Now() const override { return now_; }
  bool IsManual() const override { return true; }

  void Set(const QDateTime& t);
  void AdvanceMs(qint64 ms);

  // When on, a wait that would block with nothing else pending makes the clock jump
  // to its deadline, so scripts of pauses finish at once in virtual time.
  void SetAutoAdvance(bool on) { auto_advance_ = on; }
  bool AutoAdvance() const { return auto_advance_; }

 private:
  QDateTime now_;
  bool auto_advance_ = false;
};

}  // namespace kym
