#pragma once

#include <QByteArray>
#include <QIODevice>

// Getting written bytes onto the wire: straight to the driver where nothing is queued, and
// out before an endpoint closes.
namespace kym::drain {

// Writes what the descriptor takes now without blocking; 0 when it takes nothing or fails
// (the caller then queues the bytes in the port object, which reports any error).
qint64 WriteNow(qintptr descriptor, const QByteArray& bytes);

// Bytes the operating system still holds for a descriptor: a serial line's output queue,
// or a TCP socket's data not yet acknowledged by the peer. 0 where it cannot tell.
qint64 OsQueuedBytes(qintptr descriptor, bool tcp);

// Closing must not throw away what was written: Qt hands bytes to the system from the
// event loop, so a close right after a write would drop them. Waits (blocking, but bounded
// by `timeout_ms`) for Qt's buffer and then the system's queue to empty; returns how many
// bytes were still there.
qint64 FlushBeforeClose(QIODevice& device, qintptr descriptor, bool tcp, int timeout_ms);

}  // namespace kym::drain
