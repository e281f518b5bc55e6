/*
 * Computes a unit's serial number and its log text from the date and the day's counter, and keeps
 * that counter in the per-user settings, restarting it whenever the stored month or day no longer
 * matches today.
 */
#include "production/serial_numbers.h"

namespace kym::production {

SerialPlan PlanSerial(const QDate& today, int counter) {
  SerialPlan plan;
  plan.month = today.month();
  plan.day = today.day();
  plan.counter = counter;
  // Month 3, day 15, counter 5: 3 * 4096 + 15 * 64 + 5 = 13253, split below into low byte 197 and
  // high byte 51.
  plan.serial = quint16(plan.month * 4096 + plan.day * 64 + counter);
  plan.low = quint8(plan.serial % 256);
  plan.high = quint8(plan.serial / 256);
  plan.identity = today.year() - 2008;
  return plan;
}

QString ProgramLog(const SerialPlan& plan) {
  const QString crlf = QStringLiteral("\r\n");
  return QStringLiteral("Serial Number Programmed = ") + QString::number(plan.serial) + crlf +
         QStringLiteral("Month Number = ") + QString::number(plan.month) + crlf +
         QStringLiteral("Day Number = ") + QString::number(plan.day) + crlf +
         QStringLiteral("Unit Count for Today = ") + QString::number(plan.counter) + crlf +
         QStringLiteral("serial number low byte: ") + QString::number(plan.low) + crlf +
         QStringLiteral("serial number hi byte: ") + QString::number(plan.high) + crlf +
         QStringLiteral("DeviceID number = ") + QString::number(plan.identity) + crlf +
         QStringLiteral("Reset LMD to view changes");
}

int SerialCounter::Value() const { return settings_.GetInt(u"LastNumberUsed"); }

void SerialCounter::Save(int value) { settings_.Set(u"LastNumberUsed", value); }

int SerialCounter::ForToday(const QDate& today) {
  // Either part differing starts a new day: today's date is stored and 0 returned, while the old
  // LastNumberUsed stays stored until a unit's Save overwrites it.
  if (settings_.GetInt(u"LastMonthUsed") != today.month() ||
      settings_.GetInt(u"LastDay") != today.day()) {
    settings_.Set(u"LastDay", today.day());
    settings_.Set(u"LastMonthUsed", today.month());
    return 0;
  }
  return Value();
}

}  // namespace kym::production
