#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace kym::test {

// Where a tool the tests need is, or empty. Looks in PATH and the system folders that
// hold daemons (/usr/sbin).
QString FindTool(const QString& name);
// True under CI, where a missing server is a failure, not a reason to skip.
bool UnderCi();

// A private CUPS scheduler: its own folders under a temporary directory, listening on a
// socket there and on 127.0.0.1, nothing of the system's CUPS touched. CUPS_SERVER points
// this process (and its children) at it while it runs.
class PrivateCups {
 public:
  PrivateCups();
  ~PrivateCups();

  // Starts cupsd and waits until it answers. Empty on success, else why not.
  QString Start();
  // A queue printing into a file of the temporary folder, with the PPD `model`
  // ("dymo:0/cups/model/lw450.ppd").
  QString AddQueue(const QString& name, const QString& model, const QStringList& options = {});
  QString Socket() const;
  // The page log (one line per printed page: queue, user, job, time, page, copies, ...,
  // document name, paper, sides).
  QString PageLog() const;
  // True once every job of the queue has completed within `ms`.
  bool WaitCompleted(const QString& queue, int jobs, int ms = 20000) const;

 private:
  QString Run(const QString& tool, const QStringList& args, QByteArray* out = nullptr) const;

  QTemporaryDir dir_;
  QProcess cupsd_;
  QByteArray old_server_;
};

// A throwaway MariaDB server on a private data folder, a socket there and a free loopback
// port, with the production schema and an account for the tests.
class PrivateMariaDb {
 public:
  PrivateMariaDb();
  ~PrivateMariaDb();

  QString Start();
  int Port() const { return port_; }
  QString Socket() const;
  static constexpr char kUser[] = "line";
  static constexpr char kPassword[] = "pa;ss'w\"rd";
  // Runs SQL as root through the client. Empty on success, else its error output.
  QString Sql(const QString& statements) const;

 private:
  QTemporaryDir dir_;
  QProcess server_;
  int port_ = 0;
};

}  // namespace kym::test
