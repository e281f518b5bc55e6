#include "cli/fw_device_commands.h"

#include <unistd.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <cstdio>

#include "core/forwarding_prompter.h"
#include "core/text_model.h"
#include "firmware/bootloader_exchange.h"
#include "firmware/fmw_file.h"

namespace kym::cli {

namespace {

void PrintLine(FILE* stream, const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  std::fprintf(stream, "%s\n", bytes.constData());
  std::fflush(stream);
}

// One progress line on stderr: rewritten in place on a terminal, otherwise a line at most
// every second and at the end, so that a log file stays short.
class ProgressPrinter {
 public:
  ProgressPrinter() : tty_(::isatty(STDERR_FILENO) == 1) { since_.start(); }
  void Show(const TransferProgress& p) {
    const bool last = p.blocks_sent == p.blocks_total;
    if (!last && p.blocks_sent > 0 && since_.elapsed() < (tty_ ? 100 : 1000)) return;
    since_.restart();
    const QByteArray line = ProgressText(p).toLocal8Bit();
    if (tty_) {
      std::fprintf(stderr, "\r%s\033[K", line.constData());
      if (last) std::fputc('\n', stderr);
    } else {
      std::fprintf(stderr, "%s\n", line.constData());
    }
    std::fflush(stderr);
  }

 private:
  bool tty_;
  QElapsedTimer since_;
};

// The command line's prompter, remembering each message it showed so that the closing
// line does not say the same thing again.
class RememberingPrompter final : public ForwardingPrompter {
 public:
  using ForwardingPrompter::ForwardingPrompter;
  void Remember(const QString& text) { shown_.insert(text.trimmed()); }
  bool Shown(const QString& text) const { return shown_.contains(text.trimmed()); }

  QCoro::Task<> Message(QString text) override {
    Remember(text);
    return inner().Message(std::move(text));
  }

 private:
  QSet<QString> shown_;
};

constexpr char kCompleted[] = "Completed successfully";

}  // namespace

QCoro::Task<int> RunFwDevice(Session& session, ConnectionOptions options, QStringList args) {
  args.removeAll(QStringLiteral("--yes"));  // already given to the session's prompter
  if (args.isEmpty()) co_return UsageError(QStringLiteral("fw needs upload or program"));
  const QString what = args.takeFirst();
  const bool upload = what == QStringLiteral("upload");
  if (!upload && what != QStringLiteral("program")) {
    co_return UsageError(QStringLiteral("unknown fw command ") + what);
  }
  QString file;
  FirmwareTarget target = FirmwareTarget::kCom;
  bool send_bootload = false;
  bool engine = false;
  bool use_entry = false;
  for (const QString& arg : args) {
    if (upload && arg == QStringLiteral("--com")) {
      target = FirmwareTarget::kCom;
    } else if (upload && arg == QStringLiteral("--eng")) {
      target = FirmwareTarget::kEng;
    } else if (upload && arg == QStringLiteral("--send-bootload")) {
      send_bootload = true;
    } else if (!upload && arg == QStringLiteral("--engine")) {
      engine = true;
    } else if (!upload && arg == QStringLiteral("--use-entry")) {
      use_entry = true;
    } else if (arg.startsWith(QStringLiteral("--")) || !file.isEmpty()) {
      co_return UsageError(QStringLiteral("unexpected ") + arg);
    } else {
      file = arg;
    }
  }
  if (file.isEmpty())
    co_return UsageError(QStringLiteral("fw ") + what + QStringLiteral(" needs a FILE"));
  if (!QFileInfo(file).isReadable()) {
    PrintError(QStringLiteral("cannot read ") + file);
    co_return kExitFailed;
  }
  if (upload) {
    // Checked whole before the link is even opened: nothing goes to the unit for a damaged
    // file, least of all the bootloader entry.
    const FmwBlocks checked = ReadFmwFile(file);
    if (!checked.ok()) {
      PrintError(checked.error);
      co_return kExitFailed;
    }
    const bool engine_file = target == FirmwareTarget::kEng;
    const QString wrong_target = CheckFmwTarget(checked.blocks, engine_file);
    if (!wrong_target.isEmpty()) {
      PrintError(wrong_target + (engine_file ? QStringLiteral(" Give --com for it.")
                                             : QStringLiteral(" Give --eng for it.")));
      co_return kExitFailed;
    }
  }

  const bool opened = co_await session.Open(options);
  if (!opened) co_return kExitFailed;
  TextModel firmware_log;
  RememberingPrompter prompter(session.prompter());
  BootloaderExchange exchange(session.link(), prompter, session.settings(), firmware_log);
  session.prompter().SetFileAnswer(QFileInfo(file).absoluteFilePath());
  exchange.SetUseEntry(use_entry);
  exchange.SetSendBootloadHint(QStringLiteral("--send-bootload"));

  ProgressPrinter printer;
  QObject::connect(&exchange, &BootloaderExchange::ProgressChanged,
                   [&printer](const TransferProgress& p) { printer.Show(p); });
  QObject::connect(&exchange, &BootloaderExchange::Logged, [&prompter](const QString& text) {
    const QString line = text.trimmed();
    // Success is the closing line's to say, on stdout.
    if (line.isEmpty() || line == QLatin1String(kCompleted)) return;
    prompter.Remember(line);
    PrintLine(stderr, line);
  });
  QObject::connect(&exchange.status(), &StatusModel::Changed, [&exchange, &prompter] {
    const QString line = exchange.status().Text().trimmed();
    if (line.isEmpty()) return;
    prompter.Remember(line);
    PrintLine(stderr, QStringLiteral("status: ") + line);
  });

  bool ok = false;
  if (upload) {
    ok = co_await exchange.Upload(target, send_bootload);
  } else {
    ok = co_await exchange.ProgramLive(engine);
  }
  // Results on stdout; a failure's reason on stderr, once: a refused question has said
  // it already, and so may a message, a log or a status line.
  if (ok) {
    PrintLine(stdout, exchange.result().isEmpty() ? QLatin1String(kCompleted) : exchange.result());
  } else if (session.prompter().RefusedQuestion().isEmpty()) {
    const QString outcome =
        exchange.result().isEmpty() ? QStringLiteral("Stopped") : exchange.result();
    if (!prompter.Shown(outcome)) PrintError(outcome);
  }
  co_return ok ? kExitOk : kExitFailed;
}

}  // namespace kym::cli
