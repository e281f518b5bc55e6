/*
 * Starts throwaway CUPS and MariaDB servers for tests, each kept inside its own QTemporaryDir and
 * reached through a Unix socket there plus a loopback TCP port picked at run time. Start writes
 * the configuration, launches the daemon as a child QProcess and polls it with the matching client
 * tool until it answers. It returns an empty string on success or a reason otherwise, and it must
 * succeed before AddQueue, WaitCompleted or Sql are of use. The destructors stop the child through
 * the shared Stop helper, and PrivateCups also restores CUPS_SERVER.
 */
#include "private_servers.h"

#include <grp.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>

namespace kym::test {
namespace {

// Truncates any earlier content. Returns false when the file can't be opened or when fewer bytes
// are written than the UTF-8 text holds.
bool WriteFile(const QString& path, const QString& text) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return file.write(text.toUtf8()) == text.toUtf8().size();
}

int FreeLoopbackPort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

// Does nothing for a process that was never started or has already ended. It sends SIGTERM first,
// force-kills after 10 s and then waits up to 5 s more, so a destructor blocks for at most about
// 15 s.
void Stop(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  if (!process.waitForFinished(10000)) {
    process.kill();
    process.waitForFinished(5000);
  }
}

}  // namespace

// PATH is searched first, so a copy found on PATH wins over one in the sbin folders. Returns empty
// when neither search finds the tool.
QString FindTool(const QString& name) {
  QString path = QStandardPaths::findExecutable(name);
  if (path.isEmpty()) {
    path = QStandardPaths::findExecutable(
        name,
        {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/local/sbin")});
  }
  return path;
}

// Any non-empty CI value counts, even "false".
bool UnderCi() { return !qEnvironmentVariableIsEmpty("CI"); }

// --- CUPS ------------------------------------------------------------------------------

PrivateCups::PrivateCups() : old_server_(qgetenv("CUPS_SERVER")) {}

// The destructor body runs before members are destroyed, so cupsd is stopped before dir_ removes
// its folders. An empty saved value unsets the variable, so a variable that was set but empty
// comes back unset.
PrivateCups::~PrivateCups() {
  Stop(cupsd_);
  if (old_server_.isEmpty()) {
    qunsetenv("CUPS_SERVER");
  } else {
    qputenv("CUPS_SERVER", old_server_);
  }
}

QString PrivateCups::Socket() const { return dir_.filePath(QStringLiteral("cups.sock")); }

// Blocks for up to 20 s. A tool that FindTool can't find never starts, so it is also reported as
// "did not finish". stdout is copied into out even when the tool fails, and a crash or a non-zero
// exit returns the tool's stderr.
QString PrivateCups::Run(const QString& tool, const QStringList& args, QByteArray* out) const {
  QProcess process;
  process.start(FindTool(tool), args);
  if (!process.waitForFinished(20000)) return tool + QStringLiteral(" did not finish");
  if (out) *out = process.readAllStandardOutput();
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    return tool + QStringLiteral(" failed: ") +
           QString::fromLocal8Bit(process.readAllStandardError());
  }
  return {};
}

// Order matters here: the configuration is written and CUPS_SERVER is set before cupsd starts, and
// cupsd must be running before lpstat can poll it.
QString PrivateCups::Start() {
  for (const char* tool : {"cupsd", "lpadmin", "lpstat"}) {
    if (FindTool(QString::fromLatin1(tool)).isEmpty()) {
      return QStringLiteral("%1 is not installed (scripts/install-deps installs CUPS)")
          .arg(QString::fromLatin1(tool));
    }
  }
  if (!dir_.isValid()) return QStringLiteral("no temporary folder");
  const QString d = dir_.path();
  // The scheduler runs its filters as another user: they must reach the spool and output.
  QFile::setPermissions(d, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                               QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                               QFileDevice::ExeGroup | QFileDevice::ReadOther |
                               QFileDevice::ExeOther);
  // cups-files.conf points each of these folders at the temporary directory, so they must exist
  // before cupsd reads it.
  for (const char* sub : {"etc", "log", "spool", "cache", "state"})
    QDir(d).mkpath(QString::fromLatin1(sub));
  QString files = QStringLiteral(
                      "ServerRoot %1/etc\nRequestRoot %1/spool\nCacheDir %1/cache\nStateDir "
                      "%1/state\nAccessLog %1/log/access_log\nErrorLog %1/log/error_log\n"
                      "PageLog %1/log/page_log\nPrintcap %1/printcap\nFileDevice Yes\n")
                      .arg(d);
  // When not running as root, SystemGroup names the process's own primary group. A missing group
  // entry just leaves the line out.
  if (getuid() != 0) {
    const group* own = getgrgid(getgid());
    if (own) files += QStringLiteral("SystemGroup %1\n").arg(QString::fromLocal8Bit(own->gr_name));
  }
  const int port = FreeLoopbackPort();
  // cupsd.conf listens on the socket inside the folder and on the probed loopback port, with
  // browsing and the web interface off. abort-job discards a job whose backend fails instead of
  // stopping the queue.
  const QString conf = QStringLiteral(
                           "Listen %1/cups.sock\nListen 127.0.0.1:%2\nBrowsing No\nWebInterface "
                           "No\nErrorPolicy abort-job\nLogLevel info\n<Location />\n</Location>\n")
                           .arg(d)
                           .arg(port);
  if (!WriteFile(d + QStringLiteral("/cups-files.conf"), files) ||
      !WriteFile(d + QStringLiteral("/cupsd.conf"), conf)) {
    return QStringLiteral("cannot write the scheduler's configuration");
  }
  // Set before cupsd and lpstat start, so child processes and CUPS clients in this process use the
  // private socket.
  qputenv("CUPS_SERVER", Socket().toLocal8Bit());
  cupsd_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // -f keeps cupsd in the foreground so the QProcess can track it; -c and -s name the two files
  // written above.
  cupsd_.start(FindTool(QStringLiteral("cupsd")),
               {QStringLiteral("-f"), QStringLiteral("-c"), d + QStringLiteral("/cupsd.conf"),
                QStringLiteral("-s"), d + QStringLiteral("/cups-files.conf")});
  if (!cupsd_.waitForStarted(5000)) return QStringLiteral("cupsd did not start");
  // Polls every 50 ms for up to 15 s. If cupsd exits early, the wait ends at once instead of
  // running to the deadline.
  QDeadlineTimer limit(15000);
  while (!limit.hasExpired()) {
    if (cupsd_.state() == QProcess::NotRunning) return QStringLiteral("cupsd exited at once");
    QByteArray out;
    // "lpstat -r" exits 0 either way; what it prints tells.
    Run(QStringLiteral("lpstat"), {QStringLiteral("-r")}, &out);
    if (out.contains("scheduler is running")) return {};
    QThread::msleep(50);
  }
  return QStringLiteral("cupsd did not answer");
}

// -E together with -p enables the queue and lets it accept jobs. The file: device makes the output
// land in <name>.prn in the temporary folder, which FileDevice Yes permits. Each option becomes
// its own pair, so {"a=b"} gives -o a=b.
QString PrivateCups::AddQueue(const QString& name, const QString& model,
                              const QStringList& options) {
  QStringList args{QStringLiteral("-p"),
                   name,
                   QStringLiteral("-E"),
                   QStringLiteral("-v"),
                   QStringLiteral("file://") + dir_.filePath(name + QStringLiteral(".prn")),
                   QStringLiteral("-m"),
                   model};
  for (const QString& option : options) args << QStringLiteral("-o") << option;
  return Run(QStringLiteral("lpadmin"), args);
}

// Empty when the log can't be opened, for example before cupsd has logged any page.
QString PrivateCups::PageLog() const {
  QFile file(dir_.filePath(QStringLiteral("log/page_log")));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// Polls every 100 ms. Both lpstat's list of completed jobs and the page log must reach `jobs`
// lines, so a job counts only once its pages are logged. A `jobs` of 0 or less passes on the first
// poll. The page log is not filtered by queue.
bool PrivateCups::WaitCompleted(const QString& queue, int jobs, int ms) const {
  QDeadlineTimer limit(ms);
  while (!limit.hasExpired()) {
    QByteArray out;
    Run(QStringLiteral("lpstat"),
        {QStringLiteral("-W"), QStringLiteral("completed"), QStringLiteral("-o"), queue}, &out);
    if (out.count('\n') >= jobs && PageLog().count(QLatin1Char('\n')) >= jobs) return true;
    QThread::msleep(100);
  }
  return false;
}

// --- MariaDB ---------------------------------------------------------------------------

PrivateMariaDb::PrivateMariaDb() = default;

// mariadbd is stopped in the body, before dir_ removes the data folder as members are destroyed.
PrivateMariaDb::~PrivateMariaDb() { Stop(server_); }

QString PrivateMariaDb::Socket() const { return dir_.filePath(QStringLiteral("db.sock")); }

// Steps run in order: tool check, data folder from mariadb-install-db (up to 2 min), server
// launch, ping loop, then schema and account through Sql. Each failure returns its reason and
// skips the steps after it.
QString PrivateMariaDb::Start() {
  for (const char* tool : {"mariadbd", "mariadb-install-db", "mariadb", "mariadb-admin"}) {
    if (FindTool(QString::fromLatin1(tool)).isEmpty()) {
      return QStringLiteral("%1 is not installed (scripts/install-deps installs MariaDB)")
          .arg(QString::fromLatin1(tool));
    }
  }
  if (!dir_.isValid()) return QStringLiteral("no temporary folder");
  // Unix socket addresses hold only a little over 100 bytes, so a long temporary path is refused
  // here instead of failing inside mariadbd.
  if (Socket().size() > 100) return QStringLiteral("the socket path is too long");
  const QString data = dir_.filePath(QStringLiteral("data"));
  // As root the server runs only when told which account to run as.
  const QStringList user =
      getuid() == 0 ? QStringList{QStringLiteral("--user=root")} : QStringList{};
  // --no-defaults keeps system and user option files out of this tool and of each later one.
  QProcess install;
  install.start(FindTool(QStringLiteral("mariadb-install-db")),
                QStringList{QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + data,
                            QStringLiteral("--skip-test-db"),
                            QStringLiteral("--auth-root-authentication-method=normal")} +
                    user);
  if (!install.waitForFinished(120000) || install.exitCode() != 0) {
    return QStringLiteral("mariadb-install-db failed: ") +
           QString::fromLocal8Bit(install.readAllStandardError().right(2000));
  }
  // port_ is recorded before launch so that Port() can hand it to tests. The server also listens
  // on the Unix socket.
  port_ = FreeLoopbackPort();
  server_.setProcessChannelMode(QProcess::MergedChannels);
  server_.start(
      FindTool(QStringLiteral("mariadbd")),
      QStringList{QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + data,
                  QStringLiteral("--socket=") + Socket(), QStringLiteral("--port=%1").arg(port_),
                  QStringLiteral("--bind-address=127.0.0.1"), QStringLiteral("--skip-name-resolve"),
                  QStringLiteral("--pid-file=") + dir_.filePath(QStringLiteral("db.pid")),
                  QStringLiteral("--log-error=") + dir_.filePath(QStringLiteral("db.err")),
                  QStringLiteral("--innodb-log-file-size=8M"),
                  QStringLiteral("--innodb-buffer-pool-size=32M")} +
          user);
  if (!server_.waitForStarted(5000)) return QStringLiteral("mariadbd did not start");
  // Pings over the socket every 50 ms for up to 60 s. A server that dies is reported with the last
  // 2000 bytes of its error log instead.
  QDeadlineTimer limit(60000);
  while (!limit.hasExpired()) {
    if (server_.state() == QProcess::NotRunning) {
      QFile log(dir_.filePath(QStringLiteral("db.err")));
      log.open(QIODevice::ReadOnly);
      return QStringLiteral("mariadbd exited: ") +
             QString::fromLocal8Bit(log.readAll().right(2000));
    }
    QProcess ping;
    ping.start(FindTool(QStringLiteral("mariadb-admin")),
               {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + Socket(),
                QStringLiteral("-uroot"), QStringLiteral("ping")});
    if (ping.waitForFinished(5000) && ping.exitCode() == 0) break;
    QThread::msleep(50);
  }
  // This point is reached either through a successful ping (the break) or through the deadline.
  if (limit.hasExpired()) return QStringLiteral("mariadbd did not answer");
  // Single quotes are doubled for the SQL string literal, so pa;ss'w"rd becomes pa;ss''w"rd. The
  // semicolon is harmless inside the quotes.
  QString password = QString::fromLatin1(kPassword);
  password.replace(QStringLiteral("'"), QStringLiteral("''"));
  return Sql(
      QStringLiteral("CREATE DATABASE mypowerp_kym;"
                     "CREATE TABLE mypowerp_kym.tblKYMInfo (Serial VARCHAR(20), Date VARCHAR(10), "
                     "Wifi SMALLINT, Xbee SMALLINT, Ethernet SMALLINT, COMVer VARCHAR(40), EngVer "
                     "VARCHAR(40), WifiVer VARCHAR(10), Extra VARCHAR(40), Extra2 VARCHAR(40), "
                     "Extra3 VARCHAR(40)) CHARACTER SET utf8mb4;"
                     "CREATE USER '%1'@'127.0.0.1' IDENTIFIED BY '%2';"
                     "CREATE USER '%1'@'localhost' IDENTIFIED BY '%2';"
                     "GRANT ALL ON mypowerp_kym.* TO '%1'@'127.0.0.1';"
                     "GRANT ALL ON mypowerp_kym.* TO '%1'@'localhost';")
          .arg(QString::fromLatin1(kUser), password));
}

// Passes the whole string with -e, so several ;-separated statements run in one call. Blocks for
// up to 20 s and returns the client's stderr on a non-zero exit.
QString PrivateMariaDb::Sql(const QString& statements) const {
  QProcess client;
  client.start(FindTool(QStringLiteral("mariadb")),
               {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + Socket(),
                QStringLiteral("-uroot"), QStringLiteral("-e"), statements});
  if (!client.waitForFinished(20000)) return QStringLiteral("the client did not finish");
  if (client.exitCode() != 0) return QString::fromLocal8Bit(client.readAllStandardError());
  return {};
}

}  // namespace kym::test
