#include <QCoreApplication>
#include <QSerialPortInfo>
#include <cstdio>
#include <functional>

#include "cli/connection_options.h"
#include "cli/firmware_commands.h"
#include "cli/send_command.h"
#include "cli/session.h"

namespace kym::cli {
extern const char kUsageText[] =
    "usage: kymctl [--serial PORT [--baud N] | --tcp-client HOST:PORT | --tcp-server PORT]\n"
    "              COMMAND ...\n"
    "commands:\n"
    "  ports                          list serial ports: name and description, one a line\n"
    "  send [--wait S] [--hex] TEXT...  write each TEXT (escapes \\r \\n \\t \\\\ \\xHH),\n"
    "                                 then print what arrives for S seconds (default 1)\n"
    "  fw gen FILE.s19 [--engine] [--out DIR]   write the .fmw; print its path\n"
    "  fw info FILE.s19                        version, slots, records, erase blocks, ranges\n"
    "  fmw decode FILE.fmw [--out DIR]         older-monitor decode; print the .bin path\n";
}  // namespace kym::cli

namespace {

using kym::cli::ConnectionOptions;
using kym::cli::Session;

int ListPorts() {
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    const QByteArray line =
        (info.portName() + QLatin1Char('\t') + info.description()).toLocal8Bit();
    std::printf("%s\n", line.constData());
  }
  return kym::cli::kExitOk;
}

using DeviceCommand = std::function<QCoro::Task<int>(Session&, ConnectionOptions, QStringList)>;

// Runs a command that talks to the monitor inside the event loop.
int RunDeviceCommand(QCoreApplication& app, const DeviceCommand& command, bool assume_yes,
                     const ConnectionOptions& options, const QStringList& args) {
  Session session(assume_yes);
  int exit_code = kym::cli::kExitFailed;
  bool finished = false;
  auto task = command(session, options, args).then([&](int code) {
    exit_code = code;
    finished = true;
    QCoreApplication::exit(code);
  });
  if (!finished) app.exec();
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("KYMdisplay"));
  QCoreApplication::setOrganizationName(QStringLiteral("KYMdisplay"));
  QStringList args = app.arguments().mid(1);
  if (args.isEmpty() || args.first() == QStringLiteral("--help") ||
      args.first() == QStringLiteral("-h")) {
    std::fputs(kym::cli::kUsageText, args.isEmpty() ? stderr : stdout);
    return args.isEmpty() ? kym::cli::kExitUsage : kym::cli::kExitOk;
  }

  // Firmware files need no connection.
  if (args.first() == QStringLiteral("fw") || args.first() == QStringLiteral("fmw")) {
    return kym::RunFirmwareCommand(args);
  }

  ConnectionOptions options;
  const QString usage_error = kym::cli::TakeConnectionOptions(args, options);
  if (!usage_error.isEmpty()) return kym::cli::UsageError(usage_error);
  if (args.isEmpty()) return kym::cli::UsageError(QStringLiteral("no command given"));
  const QString command = args.takeFirst();
  const bool assume_yes = args.removeAll(QStringLiteral("--yes")) > 0;

  if (command == QStringLiteral("ports")) return ListPorts();
  if (command == QStringLiteral("send")) {
    return RunDeviceCommand(app, kym::cli::RunSend, assume_yes, options, args);
  }
  return kym::cli::UsageError(QStringLiteral("unknown command ") + command);
}
