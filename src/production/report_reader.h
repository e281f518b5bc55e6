#pragma once

#include <qcoro/qcorotask.h>

#include "core/prompter.h"
#include "core/settings_store.h"
#include "link/device_link.h"
#include "production/device_report.h"

namespace kym::production {

// Reads what the device report says from a connected LMD-7720: the settings read-back
// (CT and PT values), memory cells 21..23 (serial number and its prefix), the firmware
// version ("^^^RQSVR1") and the command byte the frames were opened with. A value that
// could not be read stays unread.
QCoro::Task<ReportValues> ReadReportValues(DeviceLink& link, Prompter& prompter,
                                           SettingsStore& settings, quint8 command_byte);

}  // namespace kym::production
