// kym-sim: a simulated monitor on a pseudo-terminal or loopback TCP, for tests and demos.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "sim/monitor.h"

namespace {

int signal_pipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signal_pipe[1], &byte, 1);
}

// Ends the event loop on SIGINT/SIGTERM; the handler only writes to a pipe, the quit runs
// on the event loop.
void QuitOnSignals(QCoreApplication& app) {
  if (::pipe(signal_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
}

void PrintLine(const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int Fail(const QString& text) {
  std::fputs(("kym-sim: " + text + '\n').toLocal8Bit().constData(), stderr);
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("kym-sim"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Simulated Kestrova (KYM) monitor. Prints the pty path or TCP port on its first line "
      "and runs until interrupted."));
  parser.addHelpOption();
  const QCommandLineOption pty_option(QStringLiteral("pty"), QStringLiteral("Serve on a pseudo-terminal."));
  const QCommandLineOption link_option(QStringLiteral("link"),
                                       QStringLiteral("Keep a symlink to the pty slave at PATH."),
                                       QStringLiteral("PATH"));
  const QCommandLineOption server_option(QStringLiteral("tcp-server"),
                                         QStringLiteral("Listen on 127.0.0.1:PORT (0 = any)."),
                                         QStringLiteral("PORT"));
  const QCommandLineOption client_option(
      QStringLiteral("tcp-client"),
      QStringLiteral("Connect to the tool's TCP server at HOST:PORT, reconnecting when dropped."),
      QStringLiteral("HOST:PORT"));
  const QCommandLineOption remote_option(QStringLiteral("allow-remote"),
                                         QStringLiteral("Allow a non-loopback --tcp-client host."));
  parser.addOptions({pty_option, link_option, server_option, client_option, remote_option});
  parser.process(app);

  const int transports = int(parser.isSet(pty_option)) + int(parser.isSet(server_option)) +
                         int(parser.isSet(client_option));
  if (transports != 1) return Fail(QStringLiteral("choose one of --pty, --tcp-server, --tcp-client"));

  sim::Monitor monitor;
  monitor.AddReply(QByteArrayLiteral("^^^RQSSRN"), QByteArrayLiteral("00012345\r\n"));

  if (parser.isSet(pty_option)) {
    const QString path = monitor.ServePty(parser.value(link_option));
    if (path.isEmpty()) return Fail(monitor.LastError());
    PrintLine(path);
  } else if (parser.isSet(server_option)) {
    bool ok = false;
    const uint port = parser.value(server_option).toUInt(&ok);
    if (!ok || port > 65535) return Fail(QStringLiteral("bad port"));
    if (!monitor.ListenTcp(quint16(port))) return Fail(monitor.LastError());
    PrintLine(QString::number(monitor.TcpPort()));
  } else {
    const QString target = parser.value(client_option);
    const qsizetype colon = target.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const uint port = colon > 0 ? target.mid(colon + 1).toUInt(&ok) : 0;
    if (!ok || port == 0 || port > 65535) return Fail(QStringLiteral("expected HOST:PORT"));
    monitor.SetAllowRemote(parser.isSet(remote_option));
    if (!monitor.ConnectTcp(target.left(colon), quint16(port), true)) {
      return Fail(monitor.LastError());
    }
    PrintLine(target);
  }

  QuitOnSignals(app);
  return app.exec();
}
