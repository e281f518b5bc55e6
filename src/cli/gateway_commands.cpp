/*
 * Runs the gateway subcommands search, set and upload over the gateway controller's own sockets,
 * not the monitor link. RunGateway parses and checks the whole command line first, then starts
 * RunCommand as a coroutine and spins the Qt event loop until it finishes with an exit code.
 * RunCommand binds the controller and searches through RunProgress, which waits on the WaitHub
 * until the progress object reports an end. For set and upload it then starts the operation and
 * waits the same way again. Results go to stdout and failures to stderr.
 */
#include "cli/gateway_commands.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <cstdio>
#include <optional>

#include "cli/session.h"
#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "gateway/board_fields.h"
#include "gateway/gateway_controller.h"
#include "gateway/gateway_progress.h"

namespace kym::cli {

namespace {

using gateway::BoardRecord;
using gateway::GatewayController;
using gateway::GatewayEndpoints;
using gateway::GatewayProgress;

// direct holds the address for a direct connection, empty for none; endpoints start from the
// stored settings and flags override them.
struct GatewayOptions {
  QString command;
  QStringList positional;
  QString direct;
  bool json = false;
  bool show_secrets = false;
  GatewayEndpoints endpoints;
};

void PrintOut(const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), stdout);
  std::fputc('\n', stdout);
}

// Only 1..65535 is accepted; on error port is left as it was. Example: "--tcp-port 70000" gives
// "--tcp-port wants a port 1..65535".
QString TakePort(const QString& name, const QString& value, quint16& port) {
  bool ok = false;
  const int number = value.toInt(&ok);
  if (!ok || number < 1 || number > 65535) return name + QStringLiteral(" wants a port 1..65535");
  port = quint16(number);
  return {};
}

// Splits the arguments after "gateway"; returns a usage error text or empty.
QString ParseOptions(QStringList args, const SettingsStore& settings, GatewayOptions& out) {
  // Loaded first so that any port flag that follows overrides the stored value.
  out.endpoints = GatewayEndpoints::FromSettings(settings);
  if (args.isEmpty()) return QStringLiteral("gateway wants search, set or upload");
  out.command = args.takeFirst();
  while (!args.isEmpty()) {
    const QString arg = args.takeFirst();
    if (arg == QLatin1String("--json")) {
      out.json = true;
      continue;
    }
    if (arg == QLatin1String("--show-secrets")) {
      out.show_secrets = true;
      continue;
    }
    // Words without a leading -- are positional: the MAC, KEY=VALUE pairs or the FILE.
    if (!arg.startsWith(QLatin1String("--"))) {
      out.positional << arg;
      continue;
    }
    // Every other flag takes the next word as its value, even a word that starts with --.
    if (args.isEmpty()) return arg + QStringLiteral(" wants a value");
    const QString value = args.takeFirst();
    QString error;
    if (arg == QLatin1String("--direct")) {
      out.direct = value;
    } else if (arg == QLatin1String("--broadcast")) {
      out.endpoints.broadcast = value;
    } else if (arg == QLatin1String("--udp-port")) {
      error = TakePort(arg, value, out.endpoints.udp_port);
    } else if (arg == QLatin1String("--local-port")) {
      error = TakePort(arg, value, out.endpoints.local_port);
    } else if (arg == QLatin1String("--tcp-port")) {
      error = TakePort(arg, value, out.endpoints.tcp_port);
    } else if (arg == QLatin1String("--upload-port")) {
      error = TakePort(arg, value, out.endpoints.upload_port);
    } else {
      error = QStringLiteral("unknown option ") + arg;
    }
    if (!error.isEmpty()) return error;
  }
  // The shape of the command line is checked before any socket is bound.
  const qsizetype given = out.positional.size();
  // --show-secrets is refused for every command but search; --json is accepted with any command,
  // but only search reads it.
  if (out.command == QLatin1String("search")) {
    if (given != 0) return QStringLiteral("search takes no MAC");
  } else if (out.show_secrets) {
    return QStringLiteral("--show-secrets goes with search --json");
  } else if (out.command == QLatin1String("set")) {
    // set needs the MAC and at least one pair.
    if (given < 2) return QStringLiteral("set wants MAC KEY=VALUE...");
  } else if (out.command == QLatin1String("upload")) {
    if (given != 2) return QStringLiteral("upload wants MAC FILE");
  } else {
    return QStringLiteral("unknown gateway command ") + out.command;
  }
  return {};
}

// One operation as the progress window runs it: started, then its result text once its
// timers or the upload end it; "OK" is pressed for the person.
QCoro::Task<QString> RunProgress(GatewayProgress& progress, WaitHub& hub) {
  // result stays empty until Ended fires; the wait checks whether it has a value.
  std::optional<QString> result;
  auto connection = QObject::connect(&progress, &GatewayProgress::Ended, [&](const QString& text) {
    result = text;
    hub.Notify();
  });
  progress.ShowMsg();
  // Named locals: temporaries inside a co_await expression are not safe with g++ 12.
  const std::function<bool()> ended = [&result] { return result.has_value(); };
  // The deadline is one day ahead on the hub's clock; until then only Ended, through Notify, ends
  // the wait.
  const QDateTime no_limit = hub.clock().Now().addDays(1);
  co_await hub.Until(ended, no_limit);
  // Disconnecting keeps the lambda, which holds references to this frame's locals, from being
  // called after the frame ends.
  QObject::disconnect(connection);
  progress.Ok();
  // If the deadline passed with no Ended, result is empty and the fixed text is returned.
  co_return result.value_or(QStringLiteral("Invalid state"));
}

// A board's passwords stay off the screen and out of logs unless asked for.
QJsonObject BoardJson(const BoardRecord& board, bool show_secrets) {
  // Each password that has a value is replaced by eight stars; empty ones stay empty, so the
  // output still shows whether one is set.
  QJsonObject object = RecordToJson(board);
  if (show_secrets) return object;
  for (const char* key : {"pppoe_password", "tcp_password"}) {
    const QString name = QLatin1String(key);
    if (!object.value(name).toString().isEmpty()) object[name] = QStringLiteral("********");
  }
  return object;
}

QString BoardLine(const BoardRecord& r) {
  // Tab-separated fields: MAC, local address, version, mode name and connection state; a mode of 3
  // or more prints "?".
  return QStringList{
      r.MacText(), gateway::AddressText(r.local_ip), r.VersionText(),
      QLatin1String(r.mode < 3 ? gateway::kModeNames[r.mode] : "?"),
      r.connected == 1 ? QStringLiteral("Connected") : QStringLiteral("Not Connected")}
      .join(QLatin1Char('\t'));
}

// Searches and returns whether the board `mac` (any board when empty) answered.
QCoro::Task<bool> Search(GatewayController& controller, GatewayProgress& progress, WaitHub& hub,
                         const QString& mac) {
  controller.StartSearch();
  const QString result = co_await RunProgress(progress, hub);
  // No board at all means the search failed, and the progress result text gives the reason.
  if (controller.boards().empty()) {
    PrintError(result);
    co_return false;
  }
  if (mac.isEmpty()) co_return true;
  // A MAC that is not among the answers is a failure even when other boards answered.
  if (!controller.Select(mac)) {
    PrintError(QStringLiteral("no board with MAC ") + mac + QStringLiteral(" answered"));
    co_return false;
  }
  co_return true;
}

QCoro::Task<int> RunCommand(GatewayOptions options, WaitHub& hub) {
  GatewayController controller(options.endpoints, hub);
  GatewayProgress progress(controller);
  // A bind error ends the command before any search goes out.
  const QString bind_error = controller.Bind();
  if (!bind_error.isEmpty()) {
    PrintError(bind_error);
    co_return kExitFailed;
  }
  // Direct mode is on exactly when --direct gave an address.
  controller.SetDirect(!options.direct.isEmpty(), options.direct);

  if (options.command == QLatin1String("search")) {
    const bool found = co_await Search(controller, progress, hub, {});
    if (!found) co_return kExitFailed;
    if (options.json) {
      QJsonArray boards;
      for (const BoardRecord& board : controller.boards()) {
        boards.append(BoardJson(board, options.show_secrets));
      }
      std::fputs(QJsonDocument(boards).toJson(QJsonDocument::Indented).constData(), stdout);
    } else {
      for (const BoardRecord& board : controller.boards()) PrintOut(BoardLine(board));
    }
    co_return kExitOk;
  }

  if (options.command == QLatin1String("set")) {
    // ParseOptions ensured at least two positional words, so the first is the MAC and the rest are
    // pairs.
    const QString mac = options.positional.takeFirst();
    // The pairs are checked before anything goes out.
    QList<std::pair<QString, QString>> pairs;
    for (const QString& pair : options.positional) {
      const qsizetype eq = pair.indexOf(QLatin1Char('='));
      // eq <= 0 rejects a word with no '=' (-1) and an empty key such as "=5"; the value may be
      // empty, as in "name=".
      if (eq <= 0) co_return UsageError(QStringLiteral("not KEY=VALUE: ") + pair);
      pairs.append({pair.left(eq), pair.mid(eq + 1)});
    }
    // A throwaway BoardFields tries every pair before the search, so a bad key or value sends
    // nothing.
    gateway::BoardFields probe;
    for (const auto& [key, value] : pairs) {
      const QString error = gateway::ApplyKeyValue(probe, key, value);
      if (!error.isEmpty()) co_return UsageError(error);
    }
    const bool found = co_await Search(controller, progress, hub, mac);
    if (!found) co_return kExitFailed;
    // The pairs are applied over the selected board's current fields, so keys not given keep their
    // values; errors are not checked here because the probe already passed these pairs.
    gateway::BoardFields fields = gateway::ShowRecord(controller.working());
    for (const auto& [key, value] : pairs) gateway::ApplyKeyValue(fields, key, value);
    const QString error = controller.StartSet(fields);
    if (!error.isEmpty()) {
      PrintError(error);
      co_return kExitFailed;
    }
    const QString result = co_await RunProgress(progress, hub);
    PrintOut(result);
    // Success is judged only by the exact result text.
    co_return result == QLatin1String("Complete setting") ? kExitOk : kExitFailed;
  }

  // upload: ParseOptions let no other command through.
  const QString mac = options.positional[0];
  const QString path = options.positional[1];
  // A missing file is known before anything goes out.
  if (!QFileInfo(path).isFile()) {
    PrintError(QStringLiteral("No existing ") + path);
    co_return kExitFailed;
  }
  const bool found = co_await Search(controller, progress, hub, mac);
  if (!found) co_return kExitFailed;
  const QString error = co_await controller.StartUpload(path);
  if (!error.isEmpty()) {
    PrintError(error);
    // On a failed start the controller goes back to idle and any direct connection is closed
    // before the exit.
    controller.SetState(gateway::kIdle);
    controller.CloseDirect();
    co_return kExitFailed;
  }
  // A byte count is printed each time progress reaches a new tenth of the bar, at most eleven
  // lines; bars of 10 or less print nothing. Example: maximum 1000 and value 250 give tenth 2, and
  // values up to 299 add no line.
  int last_tenth = -1;
  auto connection = QObject::connect(&progress, &GatewayProgress::Changed, [&] {
    if (!progress.bar_visible() || progress.bar_maximum() <= 10) return;
    const int tenth = int(progress.bar_value() * 10 / progress.bar_maximum());
    if (tenth == last_tenth) return;
    last_tenth = tenth;
    std::fprintf(stderr, "%lld of %lld bytes\n", progress.bar_value(), progress.bar_maximum());
  });
  const QString result = co_await RunProgress(progress, hub);
  QObject::disconnect(connection);
  controller.CloseDirect();
  PrintOut(result);
  // The failure reason, if any, follows the result line on stderr.
  if (!progress.failure_reason().isEmpty()) PrintError(progress.failure_reason());
  co_return result == QLatin1String("Complete uploading") ? kExitOk : kExitFailed;
}

}  // namespace

int RunGateway(QCoreApplication& app, QStringList args) {
  SettingsStore settings;
  GatewayOptions options;
  const QString usage_error = ParseOptions(std::move(args), settings, options);
  if (!usage_error.isEmpty()) return UsageError(usage_error);

  SystemClock clock;
  WaitHub hub(clock);
  int exit_code = kExitFailed;
  bool finished = false;
  // exit() does nothing while the loop is not running, so a task that ends before exec() would
  // leave exec() waiting; finished skips exec() in that case.
  auto task = RunCommand(options, hub).then([&](int code) {
    exit_code = code;
    finished = true;
    QCoreApplication::exit(code);
  });
  if (!finished) app.exec();
  // The command writes with fputs, so buffered output is flushed before the code is returned.
  std::fflush(stdout);
  return exit_code;
}

}  // namespace kym::cli
