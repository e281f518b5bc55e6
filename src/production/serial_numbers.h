#pragma once

#include <QDate>
#include <QString>
#include <QtGlobal>

#include "core/settings_store.h"

namespace kym::production {

// A day's serial numbers are month * 4096 + day * 64 + counter, so 64 units fit in a day:
// a 65th would take the number of the next day's first unit.
constexpr int kUnitsPerDay = 64;

constexpr char kAllUsedMessage[] = "All serial numbers have been used for today";
constexpr char kCounterQuestion[] =
    "Backing up the counter number may cause serial number duplication to occur. Are you sure "
    "you want to continue?";

// What one unit is given: the date's parts, the day's counter after this unit, the serial
// number with its two bytes, and the device identity (year - 2008).
struct SerialPlan {
  int month = 0;
  int day = 0;
  int counter = 0;
  quint16 serial = 0;
  quint8 low = 0;
  quint8 high = 0;
  int identity = 0;
};

SerialPlan PlanSerial(const QDate& today, int counter);

// The programming log: one line per value, CR LF after each, then the reset reminder.
QString ProgramLog(const SerialPlan& plan);

// The day's unit counter in the per-user settings ("LastMonthUsed", "LastDay",
// "LastNumberUsed").
class SerialCounter {
 public:
  explicit SerialCounter(SettingsStore& settings) : settings_(settings) {}

  int Value() const;
  void Save(int value);
  // The counter for `today`: on the first use of a new day (or a new month with the same
  // day number) today's date is stored and the counter starts again from 0 (not saved until
  // a unit is numbered).
  int ForToday(const QDate& today);

 private:
  SettingsStore& settings_;
};

}  // namespace kym::production
