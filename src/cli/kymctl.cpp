/*
 * Entry point of the command-line tool. main handles help and version first, takes the connection
 * options off the front of the arguments, then routes by the first word. Commands that work on
 * files or have their own sockets run directly. The others go through RunDeviceCommand, which
 * builds a Session, runs the command coroutine inside the Qt event loop and, through RunThenDrain,
 * waits for every written byte to leave before returning the exit code. The order of the checks in
 * main matters, since "fw", "logger" and "settings" each have file-only and device forms that are
 * split apart before the general dispatch.
 */
#include <QCoreApplication>
#include <QSerialPortInfo>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

#include "cli/calibration_commands.h"
#include "cli/collect_command.h"
#include "cli/config_commands.h"
#include "cli/connection_options.h"
#include "cli/firmware_commands.h"
#include "cli/fw_device_commands.h"
#include "cli/gateway_commands.h"
#include "cli/log_command.h"
#include "cli/logger_commands.h"
#include "cli/memory_commands.h"
#include "cli/module_commands.h"
#include "cli/production_commands.h"
#include "cli/profile_commands.h"
#include "cli/record_command.h"
#include "cli/send_command.h"
#include "cli/session.h"
#include "cli/settings_commands.h"
#include "cli/usage.h"
#include "cli/zigbee_radio_commands.h"

namespace {

using kym::cli::ConnectionOptions;
using kym::cli::Session;

// One line per port, name and description split by a tab; with no ports nothing is printed and the
// exit is still OK.
int ListPorts() {
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    const QByteArray line =
        (info.portName() + QLatin1Char('\t') + info.description()).toLocal8Bit();
    std::printf("%s\n", line.constData());
  }
  return kym::cli::kExitOk;
}

using DeviceCommand = std::function<QCoro::Task<int>(Session&, ConnectionOptions, QStringList)>;

// The command, then every byte it wrote put on the wire before the program may end: a
// command whose last bytes never left has not done what it said.
QCoro::Task<int> RunThenDrain(const DeviceCommand& command, Session& session,
                              ConnectionOptions options, QStringList args) {
  int code = co_await command(session, options, args);
  // When the session reports a missing connection, the command's code is replaced by the usage
  // exit code and nothing is drained.
  if (session.missingConnection()) co_return kym::cli::kExitUsage;
  const bool drained = co_await session.link().Drain();
  if (!drained) {
    kym::cli::PrintError(QStringLiteral("%1 bytes could not be written to the monitor")
                             .arg(session.link().unwrittenBytes()));
    // A failed drain only turns success into failure; a command that already failed keeps its own
    // code.
    if (code == kym::cli::kExitOk) code = kym::cli::kExitFailed;
  }
  co_return code;
}

// Runs a command that talks to the monitor inside the event loop.
int RunDeviceCommand(QCoreApplication& app, const DeviceCommand& command, bool assume_yes,
                     const ConnectionOptions& options, const QStringList& args) {
  Session session(assume_yes);
  int exit_code = kym::cli::kExitFailed;
  bool finished = false;
  // As in RunGateway, finished lets a task that ended before the loop started skip exec(), since
  // exit() then has no loop to stop.
  auto task = RunThenDrain(command, session, options, args).then([&](int code) {
    exit_code = code;
    finished = true;
    QCoreApplication::exit(code);
  });
  if (!finished) app.exec();
  return exit_code;
}

bool IsHelp(const QString& arg) {
  return arg == QStringLiteral("--help") || arg == QStringLiteral("-h");
}

// The syntax of the command the leading words of `args` name (the whole help when there are
// none): "kymctl COMMAND ... --help" and "kymctl help COMMAND ...".
int ShowHelp(const QStringList& args) {
  QStringList words;
  for (const QString& arg : args) {
    // Words stop at the first option, so "fw upload --help" looks up "fw upload".
    if (arg.startsWith(QLatin1Char('-'))) break;
    words << arg;
  }
  if (words.isEmpty()) {
    std::fputs(kym::cli::FullHelp().toLocal8Bit().constData(), stdout);
    return kym::cli::kExitOk;
  }
  // The longest prefix is tried first, then one word fewer each time: for "fw upload x.fmw" the
  // tries are all three words, then "fw upload", then "fw".
  for (qsizetype n = words.size(); n > 0; --n) {
    const QString help = kym::cli::HelpFor(words.mid(0, n));
    if (help.isEmpty()) continue;
    std::fputs(help.toLocal8Bit().constData(), stdout);
    return kym::cli::kExitOk;
  }
  // Reached only when no prefix has help; the message names the first word.
  return kym::cli::UsageError(QStringLiteral("unknown command ") + words.first());
}

// "kymctl COMMAND ... --help". A "--" ends the search: what follows is text to send.
std::optional<int> CommandHelp(const QStringList& args) {
  // Only arguments before a "--" are searched, so "send -- --help" sends the text and shows no
  // help.
  const qsizetype end = args.indexOf(QStringLiteral("--"));
  const QStringList before = end < 0 ? args : args.mid(0, end);
  if (std::none_of(before.begin(), before.end(), IsHelp)) return std::nullopt;
  return ShowHelp(before);
}

int ShowVersion() {
  std::fputs(kym::cli::VersionText().toLocal8Bit().constData(), stdout);
  return kym::cli::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  const std::unique_ptr<QCoreApplication> application = kym::cli::MakeApplication(argc, argv);
  QCoreApplication& app = *application;
  QCoreApplication::setApplicationName(QStringLiteral("KYMdisplay"));
  QCoreApplication::setOrganizationName(QStringLiteral("KYMdisplay"));
  // The program name is dropped; the first remaining word is the command or an option.
  QStringList args = app.arguments().mid(1);
  if (args.isEmpty()) return kym::cli::UsageError(QStringLiteral("no command given"));
  // A leading help flag is handled before the connection options, so it works with nothing else
  // given.
  if (IsHelp(args.first())) {
    std::fputs(kym::cli::FullHelp().toLocal8Bit().constData(), stdout);
    return kym::cli::kExitOk;
  }
  if (args.first() == QStringLiteral("--version")) return ShowVersion();

  ConnectionOptions options;
  // Connection options are taken only from the front, so they must come before the command word.
  const QString usage_error = kym::cli::TakeConnectionOptions(args, options);
  if (!usage_error.isEmpty()) return kym::cli::UsageError(usage_error);
  // Connection options with no command after them are a usage error too.
  if (args.isEmpty()) return kym::cli::UsageError(QStringLiteral("no command given"));
  // "help" and "version" as words, for those who type them so.
  if (args.first() == QStringLiteral("help")) return ShowHelp(args.mid(1));
  if (args.first() == QStringLiteral("version")) {
    if (args.size() > 1) return kym::cli::UsageError(QStringLiteral("version takes no arguments"));
    return ShowVersion();
  }
  // A help flag anywhere before "--" wins over running the command, once the connection options
  // are off.
  if (const std::optional<int> helped = CommandHelp(args)) return *helped;
  // A leading dash left at this point is an option that TakeConnectionOptions did not take.
  if (args.first().startsWith(QLatin1Char('-'))) {
    return kym::cli::UsageError(QStringLiteral("unknown option ") + args.first());
  }

  // Firmware files need no connection; upload and program talk to a monitor.
  const bool device_fw =
      args.first() == QStringLiteral("fw") && args.size() > 1 &&
      (args[1] == QStringLiteral("upload") || args[1] == QStringLiteral("program"));
  // fw gen, fw info and fmw decode work on files; "fw" alone or with an unknown verb also goes
  // here, which reports the usage error.
  if ((args.first() == QStringLiteral("fw") && !device_fw) ||
      args.first() == QStringLiteral("fmw")) {
    return kym::RunFirmwareCommand(args);
  }
  // The flags viewer reads a dump file; no monitor needed.
  if (args.first() == QStringLiteral("logger") && args.value(1) == QStringLiteral("flags")) {
    return kym::cli::RunLoggerFlags(args.mid(2));
  }

  if (args.first() == QStringLiteral("config")) return kym::cli::RunConfig(args.mid(1));
  // Two profiles compare without a monitor; a recording replays without one.
  if (args.first() == QStringLiteral("settings") && kym::cli::IsFileDiff(options, args.mid(1))) {
    return kym::cli::RunFileDiff(args.mid(1));
  }
  if (args.first() == QStringLiteral("replay")) return kym::cli::RunReplay(args.mid(1));
  // Gateways have sockets of their own, not the monitor link.
  if (args.first() == QStringLiteral("gateway")) return kym::cli::RunGateway(app, args.mid(1));
  // Many monitors, each link of its own: not the one-monitor connection options.
  if (args.first() == QStringLiteral("collect")) {
    return kym::cli::RunCollect(app, options, args.mid(1));
  }

  // The command word is taken off, so each device command receives only the words after it.
  const QString command = args.takeFirst();
  // "send" writes its arguments as they are, "--yes" among them; "xbee" takes its own.
  const bool assume_yes = command != QStringLiteral("send") && command != QStringLiteral("xbee") &&
                          args.removeAll(QStringLiteral("--yes")) > 0;

  // --yes was already removed, so "ports --yes" is accepted.
  if (command == QStringLiteral("ports")) {
    if (!args.isEmpty()) return kym::cli::UsageError(QStringLiteral("ports takes no arguments"));
    return ListPorts();
  }
  // The profile form must be tested before the general settings branch below, which would
  // otherwise take it.
  if (command == QStringLiteral("settings") && kym::cli::IsProfileCommand(args)) {
    return RunDeviceCommand(app, kym::cli::RunProfile, assume_yes, options, args);
  }
  if (command == QStringLiteral("record")) {
    return RunDeviceCommand(app, kym::cli::RunRecord, assume_yes, options, args);
  }
  if (command == QStringLiteral("settings")) {
    return RunDeviceCommand(app, kym::cli::RunSettings, assume_yes, options, args);
  }
  if (command == QStringLiteral("press")) {
    return RunDeviceCommand(app, kym::cli::RunPress, assume_yes, options, args);
  }
  // Only fw upload and fw program get here, since the other fw forms were routed above; --yes is
  // already gone from args.
  if (command == QStringLiteral("fw")) {
    return RunDeviceCommand(app, kym::cli::RunFwDevice, assume_yes, options, args);
  }
  // send keeps --yes among its words, and assume_yes is false for it.
  if (command == QStringLiteral("send")) {
    return RunDeviceCommand(app, kym::cli::RunSend, assume_yes, options, args);
  }
  if (command == QStringLiteral("xbee")) {
    return RunDeviceCommand(app, kym::cli::RunXBee, assume_yes, options, args);
  }
  if (command == QStringLiteral("log")) {
    return RunDeviceCommand(app, kym::cli::RunLog, assume_yes, options, args);
  }
  if (command == QStringLiteral("mem")) {
    return RunDeviceCommand(app, kym::cli::RunMem, assume_yes, options, args);
  }
  if (command == QStringLiteral("cmdbyte")) {
    return RunDeviceCommand(app, kym::cli::RunCmdByte, assume_yes, options, args);
  }
  if (command == QStringLiteral("calibrate")) {
    return RunDeviceCommand(app, kym::cli::RunCalibrate, assume_yes, options, args);
  }
  if (command == QStringLiteral("zigbee")) {
    return RunDeviceCommand(app, kym::cli::RunZigbee, assume_yes, options, args);
  }
  if (command == QStringLiteral("logger")) {
    return RunDeviceCommand(app, kym::cli::RunLoggerDownload, assume_yes, options, args);
  }
  if (command == QStringLiteral("wifly")) {
    return RunDeviceCommand(app, kym::cli::RunWiFly, assume_yes, options, args);
  }
  if (command == QStringLiteral("hf")) {
    return RunDeviceCommand(app, kym::cli::RunHf, assume_yes, options, args);
  }
  if (command == QStringLiteral("wiznet-serial")) {
    return RunDeviceCommand(app, kym::cli::RunWiznetSerial, assume_yes, options, args);
  }
  if (command == QStringLiteral("serial")) {
    return RunDeviceCommand(app, kym::cli::RunSerial, assume_yes, options, args);
  }
  if (command == QStringLiteral("label")) {
    return RunDeviceCommand(app, kym::cli::RunLabel, assume_yes, options, args);
  }
  if (command == QStringLiteral("report")) {
    return RunDeviceCommand(app, kym::cli::RunReport, assume_yes, options, args);
  }
  // Every word not matched above ends here as a usage error.
  return kym::cli::UsageError(QStringLiteral("unknown command ") + command);
}
