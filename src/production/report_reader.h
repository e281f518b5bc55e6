#pragma once

#include <qcoro/qcorotask.h>

#include <QStringList>
#include <functional>

#include "core/prompter.h"
#include "core/settings_store.h"
#include "link/device_link.h"
#include "production/device_report.h"

namespace kym::production {

// One reading of a connected LMD-7720 for its device report.
struct ReportReading {
  ReportValues values;
  // One line for each value the unit did not give, naming the value and why
  // ("Serial number: memory cell 21 did not answer (Time Out Error)").
  QStringList unread;
};

// The step the reading has reached ("Reading the serial number (memory cells 21 to 23)").
using ReadProgress = std::function<void(const QString& step)>;

// Reads what the device report says: the settings read-back (CT and PT values), memory
// cells 21..23 (serial number and its prefix), the firmware version ("^^^RQSVR1") and the
// command byte the frames were opened with. A value that could not be read stays unread
// and gets its line in `unread`; the reads' own messages go into those lines instead of a
// box each. The desktop's "Read from Unit" and kymctl's "report print" both read this way.
QCoro::Task<ReportReading> ReadReport(DeviceLink& link, Prompter& prompter, SettingsStore& settings,
                                      quint8 command_byte, ReadProgress progress = {});

// The names of the report's values still "(not read)" ("Serial number", "Firmware
// version", ...), in report order.
QStringList UnreadNames(const ReportValues& values);
// The question asked before a report with unread values is printed.
QString PrintUnreadQuestion(const QStringList& names);

}  // namespace kym::production
