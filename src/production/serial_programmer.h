#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>

#include "core/prompter.h"
#include "core/settings_store.h"
#include "core/text_model.h"
#include "link/device_link.h"
#include "production/serial_numbers.h"

namespace kym::production {

// Serial-number programming of the LMD-7720: the next number of the day written blind into
// memory cells 21 (low byte), 22 (high byte) and 23 (device identity), and the two buttons
// that step the day's counter.
class SerialProgrammer : public QObject {
  Q_OBJECT
 public:
  SerialProgrammer(DeviceLink& link, Prompter& prompter, SettingsStore& settings,
                   QObject* parent = nullptr);

  // The command byte that opens the frame: the stored "CMDbyte" unless set for this run.
  void SetCommandByte(quint8 byte) { command_byte_ = byte; }

  // Programs the next serial number. False when nothing was written (no link, the day's
  // numbers used up, the link busy).
  QCoro::Task<bool> ProgramSerialNumber();
  // After the question, the day's counter one down / one up, never outside 0..64.
  QCoro::Task<bool> BackUpCounter();
  QCoro::Task<bool> AdvanceCounter();

  int Counter() const { return counter_.Value(); }
  // The last unit's plan (valid after a successful ProgramSerialNumber).
  const SerialPlan& lastPlan() const { return plan_; }
  TextModel& log() { return log_; }

 signals:
  void CounterChanged(int value);
  void HourglassChanged(bool on);
  // A refused start: the window shows its first tab (the connection).
  void FirstTabWanted();

 private:
  QCoro::Task<bool> StepCounter(int delta);
  quint8 CommandByte() const;

  DeviceLink& link_;
  Prompter& prompter_;
  SettingsStore& settings_;
  SerialCounter counter_;
  SerialPlan plan_;
  TextModel log_;
  int command_byte_ = -1;
  // Last: the operations of this object end here, while the rest still stands.
  OperationScope scope_{link_.hub()};
};

}  // namespace kym::production
