/*
 * Implements the wifly, hf and wiznet-serial subcommands on top of a Session. RunWiFly takes the
 * first word and hands the rest to the setup, script or key handler. Each handler checks its
 * arguments before opening the session's connection, so a usage error never reaches the device. It
 * then drives the Command Center's guided set-up or a panel, echoes what the device produces to
 * stdout, and turns the result into kExitOk or kExitFailed. LimitedYesPrompter wraps the session's
 * prompter for the set-up and counts Yes answers per question text.
 */
#include "cli/module_commands.h"

#include <csignal>
#include <cstdio>
#include <optional>

#include "cli/command_options.h"
#include "cli/signals_to_loop.h"
#include "modules/command_center.h"
#include "modules/hf_panel.h"
#include "modules/wifly_panel.h"
#include "modules/wifly_setup.h"

namespace kym::cli {

// Counts are kept per exact question text, and only Yes answers are counted. With kMaxYes at 2,
// the third asking of the same text is answered No without consulting the inner prompter, and the
// message reads "asked 3 times". A No from the inner prompter uses none of the allowance.
QCoro::Task<bool> LimitedYesPrompter::AskYesNo(QString text) {
  if (yes_given_.value(text) >= kMaxYes) {
    PrintError(text + QStringLiteral(" -> No (asked %1 times)").arg(kMaxYes + 1));
    co_return false;
  }
  const bool yes = co_await inner().AskYesNo(text);
  if (yes) ++yes_given_[text];
  co_return yes;
}

// Routed through AskYesNo so the same per-text limit applies. A No becomes kCancel; kNo is never
// returned.
QCoro::Task<Answer> LimitedYesPrompter::AskYesNoCancel(QString text) {
  const bool yes = co_await AskYesNo(std::move(text));
  co_return yes ? Answer::kYes : Answer::kCancel;
}

namespace {

// The stored WiFlyFtpHost setting is read first, and the command-line options then override it.
// Fields whose option is not given keep the WiFlySetup defaults.
QCoro::Task<int> RunSetup(Session& session, ConnectionOptions options, QStringList args) {
  LimitedYesPrompter prompter(session.prompter());
  CommandCenter center(session.link(), prompter);
  WiFlySetup setup(center);
  setup.ftp_host = session.settings().Get(u"WiFlyFtpHost");
  // kRefused makes any stray word an error, so setup takes no positional arguments.
  const ParsedOptions parsed = TakeOptions(args, kWiFlySetupOptions, OtherWords::kRefused);
  if (!parsed.error.isEmpty()) co_return UsageError(parsed.error);
  const bool from_bridge = parsed.Has("--from-bridge");
  setup.ftp_host = parsed.Value("--ftp-host").value_or(setup.ftp_host);
  setup.remote_host = parsed.Value("--remote-host").value_or(setup.remote_host);
  setup.remote_port = parsed.Value("--remote-port").value_or(setup.remote_port);
  setup.ftp_command = parsed.Value("--ftp-command").value_or(setup.ftp_command);
  // Checked after the override, so --ftp-host can supply a host that is missing from the settings.
  // A whitespace-only host counts as missing. The check comes before Open, so nothing connects.
  if (setup.ftp_host.trimmed().isEmpty()) {
    PrintError(QStringLiteral("Set the WiFly FTP server address first."));
    co_return kExitFailed;
  }
  if (const bool opened = co_await session.Open(options); !opened) co_return kExitFailed;
  // Connected before Run, so progress lines are printed from the set-up's first step.
  QObject::connect(&center, &CommandCenter::ProgressAdded,
                   [](const QString& line) { PrintOutLine(line); });
  // The first Ctrl-C is "Quit", so the abort path can run; a second one ends the program
  // at once.
  SignalsToLoop interrupt({SIGINT}, true,
                          [&center] { center.PressControl(CommandCenter::kQuit); });
  const WiFlySetup::Outcome outcome = co_await setup.Run(from_bridge);
  // Any outcome other than kCompleted exits with kExitFailed. The final message is printed only on
  // success.
  if (outcome != WiFlySetup::Outcome::kCompleted) co_return kExitFailed;
  PrintOutLine(setup.lastMessage());
  co_return kExitOk;
}

QCoro::Task<int> RunScript(Session& session, ConnectionOptions options, QStringList args) {
  if (args.size() != 1) co_return UsageError(QStringLiteral("wifly script needs one NAME"));
  const QString name = args.first();
  // Checked against this fixed list before the panel is built or the link opened, so a misspelt
  // name costs no connection.
  static const QStringList kNames = {"com-idle-0", "com-idle-44", "ap-web-app", "factory-reset",
                                     "auto-update"};
  if (!kNames.contains(name)) co_return UsageError(QStringLiteral("unknown script ") + name);
  WiFlyPanel panel(session.link(), session.settings(), session.prompter());
  if (const bool opened = co_await session.Open(options); !opened) co_return kExitFailed;
  bool ok = false;
  // com-idle-0 passes 0 to ComIdle and com-idle-44 passes 1. Because kNames has been checked,
  // exactly one branch runs for each name.
  if (name == QLatin1String("com-idle-0")) ok = co_await panel.ComIdle(0);
  if (name == QLatin1String("com-idle-44")) ok = co_await panel.ComIdle(1);
  if (name == QLatin1String("ap-web-app")) ok = co_await panel.SetApWebApp();
  if (name == QLatin1String("factory-reset")) ok = co_await panel.FactoryResetScript();
  if (name == QLatin1String("auto-update")) {
    // Only auto-update echoes the terminal model's appended text to stdout. Each piece is flushed
    // at once so progress shows as it arrives.
    QObject::connect(&session.link().terminal(), &TextModel::Appended, [](const QString& piece) {
      const QByteArray bytes = piece.toLocal8Bit();
      std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
      std::fflush(stdout);
    });
    // Ctrl-C is "Abort"; a second one ends the program at once.
    SignalsToLoop interrupt({SIGINT}, true, [&panel] { panel.Abort(); });
    ok = co_await panel.AutoUpdateFirmware();
  }
  co_return ok ? kExitOk : kExitFailed;
}

QCoro::Task<int> RunKey(Session& session, ConnectionOptions options, QStringList args) {
  if (args.isEmpty() || args.size() > 2) {
    co_return UsageError(QStringLiteral("wifly key needs CAPTION [VALUE]"));
  }
  WiFlyPanel panel(session.link(), session.settings(), session.prompter());
  if (const bool opened = co_await session.Open(options); !opened) co_return kExitFailed;
  // Raw bytes from the link go to stdout unchanged. The connection is made after Open and before
  // the key press so the module's reply is seen.
  QObject::connect(&session.link(), &DeviceLink::BytesReceived, [](const QByteArray& chunk) {
    std::fwrite(chunk.constData(), 1, size_t(chunk.size()), stdout);
    std::fflush(stdout);
  });
  std::optional<QString> value;
  // A missing VALUE is passed as nullopt, which is different from an empty string given on the
  // command line.
  if (args.size() == 2) value = args[1];
  const WiFlyPanel::KeyResult pressed = co_await panel.PressByCaption(args[0], value);
  // An unknown caption is a usage error (kExitUsage), while a refused key is a run failure
  // (kExitFailed).
  if (pressed == WiFlyPanel::KeyResult::kUnknown) {
    PrintError(QStringLiteral("no WiFly key captioned ") + args[0]);
    co_return kExitUsage;
  }
  // The key refused (its setting is empty) and said why: nothing was sent.
  if (pressed == WiFlyPanel::KeyResult::kRefused) co_return kExitFailed;
  // What the module answers within a second is shown.
  co_await session.hub().Sleep(1000);
  co_return kExitOk;
}

}  // namespace

QCoro::Task<int> RunWiFly(Session& session, ConnectionOptions options, QStringList args) {
  // takeFirst removes the subcommand word, so each handler sees only its own arguments. With no
  // arguments the word is empty and falls through to the usage error.
  const QString what = args.isEmpty() ? QString() : args.takeFirst();
  if (what == QLatin1String("setup")) {
    const int code = co_await RunSetup(session, options, args);
    co_return code;
  }
  if (what == QLatin1String("script")) {
    const int code = co_await RunScript(session, options, args);
    co_return code;
  }
  if (what == QLatin1String("key")) {
    const int code = co_await RunKey(session, options, args);
    co_return code;
  }
  co_return UsageError(QStringLiteral("wifly takes setup, script or key"));
}

QCoro::Task<int> RunHf(Session& session, ConnectionOptions options, QStringList args) {
  // The argument list must be exactly the single word "preset".
  if (args != QStringList{QStringLiteral("preset")}) {
    co_return UsageError(QStringLiteral("hf takes preset"));
  }
  HfPanel panel(session.link(), session.settings(), session.prompter());
  if (const bool opened = co_await session.Open(options); !opened) co_return kExitFailed;
  const bool done = co_await panel.HfCommands();
  co_return done ? kExitOk : kExitFailed;
}

QCoro::Task<int> RunWiznetSerial(Session& session, ConnectionOptions options, QStringList args) {
  if (args.size() != 1 || (args[0] != QLatin1String("blind") && args[0] != QLatin1String("ack"))) {
    co_return UsageError(QStringLiteral("wiznet-serial takes blind or ack"));
  }
  HfPanel panel(session.link(), session.settings(), session.prompter());
  if (const bool opened = co_await session.Open(options); !opened) co_return kExitFailed;
  // The blind variant exits kExitOk whenever it finishes. Only ack reports failure, through its
  // acknowledged result.
  if (args[0] == QLatin1String("blind")) {
    co_await panel.WiznetBlind();
    co_return kExitOk;
  }
  const bool acknowledged = co_await panel.WiznetAcknowledged();
  co_return acknowledged ? kExitOk : kExitFailed;
}

}  // namespace kym::cli
