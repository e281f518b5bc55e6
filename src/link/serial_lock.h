#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace kym {

// A lock file that a program holding a serial port leaves beside it ("LCK..ttyUSB0" in
// /var/lock and the like), as Qt's serial port and the classic terminal programs do.
struct PortLock {
  QString path;    // the lock file
  qint64 pid = 0;  // the process it names; 0 when it names none we can read
  bool alive = false;
};

// The lock files that name `system_port` (a device path such as /dev/ttyUSB0; a symbolic
// link is looked up under its own name and its target's), in every usual lock directory.
QList<PortLock> FindPortLocks(const QString& system_port);

// Removes the lock files of processes that have ended, which would otherwise keep the port
// from opening, and returns a lock of a live process, if one holds the port.
std::optional<PortLock> ClearStaleLocks(const QString& system_port);

// "PORT is in use by another program (PID N)" for a lock of another live process; empty
// for none (or for one of this very process).
QString PortInUseText(const QString& port, const std::optional<PortLock>& lock);

}  // namespace kym
