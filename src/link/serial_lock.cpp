#include "link/serial_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kym {

namespace {

#ifdef Q_OS_UNIX

// Where programs put serial port lock files; Qt takes the first of these it may write to.
QStringList LockDirectories() {
  QStringList dirs = {QStringLiteral("/var/lock"),       QStringLiteral("/run/lock"),
                      QStringLiteral("/etc/locks"),      QStringLiteral("/var/spool/locks"),
                      QStringLiteral("/var/spool/uucp"), QStringLiteral("/tmp"),
                      QStringLiteral("/var/tmp"),        QStringLiteral("/var/lock/lockdev")};
  dirs << QStandardPaths::writableLocation(QStandardPaths::TempLocation);
  QStringList unique;
  QStringList seen;
  for (const QString& dir : dirs) {
    const QString real = QFileInfo(dir).canonicalFilePath();
    if (real.isEmpty() || seen.contains(real)) continue;
    seen << real;
    unique << real;
  }
  return unique;
}

// "LCK.." and the port's name as Qt builds it: the path without "/dev/", '/' as '_'.
QString LockName(const QString& path) {
  QString name = path.startsWith(QLatin1String("/dev/")) ? path.mid(5) : path;
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  return QStringLiteral("LCK..") + name;
}

bool ProcessRuns(qint64 pid) {
  if (pid <= 0) return false;
  // EPERM: it runs, under another user.
  return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// The program file a process runs, as Qt records it in its own lock files; empty when the
// system does not tell.
QString ProgramName(qint64 pid) {
  const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
  return exe.isEmpty() ? QString() : QFileInfo(exe).fileName();
}

PortLock ReadLock(const QString& path) {
  PortLock lock;
  lock.path = path;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return lock;
  const QByteArray content = file.read(256);
  const QList<QByteArray> lines = content.split('\n');
  // "      1234" (uucp), "1234 minicom user" or Qt's "1234\nprogram\nhost\n...".
  const QList<QByteArray> words = lines.value(0).simplified().split(' ');
  bool number = false;
  const qint64 pid = words.value(0).toLongLong(&number);
  if (!number || pid <= 0) return lock;
  lock.pid = pid;
  lock.alive = ProcessRuns(pid);
  // Qt's files name the program too: the same number run by another program is a process
  // that came later, not the one that locked the port.
  const QString program = QString::fromUtf8(lines.value(1)).trimmed();
  if (lock.alive && lines.size() >= 3 && !program.isEmpty()) {
    const QString running = ProgramName(pid);
    if (!running.isEmpty() && running != QFileInfo(program).fileName()) lock.alive = false;
  }
  return lock;
}

#endif

}  // namespace

QList<PortLock> FindPortLocks(const QString& system_port) {
  QList<PortLock> locks;
#ifdef Q_OS_UNIX
  QStringList names = {LockName(system_port)};
  const QFileInfo port(system_port);
  if (port.isSymLink()) {
    const QString target = port.canonicalFilePath();
    if (!target.isEmpty() && !names.contains(LockName(target))) names << LockName(target);
  }
  for (const QString& dir : LockDirectories()) {
    for (const QString& name : names) {
      const QString path = dir + QLatin1Char('/') + name;
      if (QFileInfo(path).isFile()) locks << ReadLock(path);
    }
  }
#else
  Q_UNUSED(system_port);
#endif
  return locks;
}

std::optional<PortLock> ClearStaleLocks(const QString& system_port) {
  std::optional<PortLock> holder;
#ifdef Q_OS_UNIX
  const qint64 self = ::getpid();
#else
  const qint64 self = 0;
#endif
  for (const PortLock& lock : FindPortLocks(system_port)) {
    if (lock.alive) {
      // Another program's lock says more than one of this process.
      if (!holder || (holder->pid == self && lock.pid != self)) holder = lock;
      continue;
    }
    // A lock naming a process that has ended protects nothing: it goes. One we cannot read
    // a process from is left alone.
    if (lock.pid > 0) QFile::remove(lock.path);
  }
  return holder;
}

QString PortInUseText(const QString& port, const std::optional<PortLock>& lock) {
#ifdef Q_OS_UNIX
  if (!lock || !lock->alive || lock->pid == qint64(::getpid())) return {};
  return QStringLiteral("%1 is in use by another program (PID %2)").arg(port).arg(lock->pid);
#else
  Q_UNUSED(port);
  Q_UNUSED(lock);
  return {};
#endif
}

}  // namespace kym
