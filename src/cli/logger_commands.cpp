/*
 * Provides the logger subcommands: a download of the unit's data logger through LoggerDownload,
 * and a text view of the flags in a dump file. The download parses its words by hand on top of
 * defaults from the stored settings. It refuses an existing output path before the session is
 * opened, then sends the download's list text to stdout and its progress to stderr. Next it starts
 * the download and waits on the session's hub until the download stops running. The outcome sets
 * the exit code. The flags view needs no session.
 */
#include "cli/logger_commands.h"

#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <optional>

#include "cli/signals_to_loop.h"
#include "logger/flags_viewer.h"
#include "logger/logger_download.h"
#include "realtime/realtime_stream.h"

namespace kym::cli {
namespace {

using logger::LoggerDownload;

// Adds no newline and flushes after each piece, so streamed text shows up at once even when stdout
// is a pipe.
void PrintOut(const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  std::fputs(bytes.constData(), stdout);
  std::fflush(stdout);
}

// Accepts 0..max; text that toInt rejects, a negative number or one above max gives nullopt, so
// "70000" with max 65535 is refused.
std::optional<int> NumberArgument(const QString& text, int max) {
  bool ok = false;
  const int value = text.toInt(&ok);
  if (!ok || value < 0 || value > max) return std::nullopt;
  return value;
}

// "FC", "0xFC" or "fc".
std::optional<quint8> CommandByteArgument(QString text) {
  if (text.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive)) text = text.mid(2);
  bool ok = false;
  const uint value = text.toUInt(&ok, 16);
  // Besides the range, more than two digits is refused, so "0FC" fails even though its value fits
  // in a byte.
  if (!ok || text.isEmpty() || text.size() > 2 || value > 0xFF) return std::nullopt;
  return quint8(value);
}

}  // namespace

QCoro::Task<int> RunLoggerDownload(Session& session, ConnectionOptions options, QStringList args) {
  // value(0) yields an empty string for no words at all, so a bare "logger" also gets the usage
  // error.
  if (args.value(0) != QStringLiteral("download")) {
    co_return UsageError(QStringLiteral("logger takes download or flags"));
  }
  args.removeFirst();
  SettingsStore& settings = session.settings();
  LoggerDownload::Choice choice;
  // Stored settings are the defaults, and the options below override them.
  choice.records = settings.GetInt(u"NumbOfRec");
  choice.offset = settings.GetInt(u"RecOffset");
  choice.blocks_text = settings.Get(u"BlocksBetweenAck");
  choice.existing = LoggerDownload::ExistingFile::kRefuse;
  std::optional<quint8> command_byte;
  bool replace = false;
  bool append = false;
  while (!args.isEmpty()) {
    const QString option = args.takeFirst();
    // Taken before any value is removed; an option that needs a value but comes last falls through
    // to the "unexpected" branch.
    const bool has_value = !args.isEmpty();
    if (option == QStringLiteral("--overwrite")) {
      replace = true;
    } else if (option == QStringLiteral("--append")) {
      append = true;
    } else if (option == QStringLiteral("--out") && has_value) {
      choice.path = args.takeFirst();
    } else if (option == QStringLiteral("--records") && has_value) {
      const auto n = NumberArgument(args.takeFirst(), 65535);
      if (!n) co_return UsageError(QStringLiteral("--records takes a number 0..65535"));
      choice.records = *n;
    } else if (option == QStringLiteral("--offset") && has_value) {
      const auto n = NumberArgument(args.takeFirst(), 65535);
      if (!n) co_return UsageError(QStringLiteral("--offset takes a number 0..65535"));
      choice.offset = *n;
    } else if (option == QStringLiteral("--blocks-per-ack") && has_value) {
      // Checked with the window's own messages once the unit has answered.
      choice.blocks_text = args.takeFirst();
    } else if (option == QStringLiteral("--cmd-byte") && has_value) {
      command_byte = CommandByteArgument(args.takeFirst());
      if (!command_byte) co_return UsageError(QStringLiteral("--cmd-byte takes a hex byte (FC)"));
    } else {
      co_return UsageError(QStringLiteral("logger download: unexpected ") + option);
    }
  }
  if (choice.path.isEmpty())
    co_return UsageError(QStringLiteral("logger download needs --out FILE"));
  if (replace && append) {
    co_return UsageError(QStringLiteral("--overwrite and --append exclude each other"));
  }
  // Both together were refused above, so at most one of these applies.
  if (replace) choice.existing = LoggerDownload::ExistingFile::kOverwrite;
  if (append) choice.existing = LoggerDownload::ExistingFile::kAppend;
  const QFileInfo out(choice.path);
  // isSymLink also catches a dangling link, which exists() reports as absent because it follows
  // the link.
  if (!replace && !append && (out.exists() || out.isSymLink())) {
    // Before the unit hears anything: the command line has no question to ask.
    PrintError(QStringLiteral("\"%1\" already exists. Give --overwrite to replace it or --append "
                              "to add to it.")
                   .arg(choice.path));
    co_return kExitFailed;
  }

  const bool opened = co_await session.Open(options);
  if (!opened) co_return kExitFailed;
  DeviceLink& link = session.link();
  RealtimeStream stream(link, session.prompter(), settings);
  LoggerDownload download(link, stream, session.prompter(), settings);
  download.SetCommandByte(command_byte);
  QObject context;
  QObject::connect(&download.list(), &TextModel::Appended, &context,
                   [](const QString& piece) { PrintOut(piece); });
  // -1 means no progress has been printed yet.
  int shown = -1;
  QObject::connect(&download, &LoggerDownload::Progress, &context,
                   [&shown](int received, int expected) {
                     // Prints the first report, the final one (received == expected) and otherwise
                     // only after 100 more records; with shown 0, 50 is skipped and 100 is
                     // printed.
                     if (received != expected && received - shown < 100 && shown >= 0) return;
                     shown = received;
                     std::fprintf(stderr, "%d of %d records\n", received, expected);
                   });

  // Ctrl-C (or a stop from the system) ends the download as "Cancel" does: what reached the
  // file stays, and the count is told. A second one ends the program at once.
  SignalsToLoop interrupt({SIGINT, SIGTERM}, true, [&download] { download.Cancel(); });
  const bool started = co_await download.Start(choice);
  if (!started) co_return kExitFailed;
  const std::function<bool()> ended = [&download] { return !download.running(); };
  while (download.running()) {
    // The download ends itself: on its last record, a silent unit, a lost link or a cancel.
    const QDateTime check = session.clock().Now().addSecs(3600);
    co_await session.hub().Until(ended, check);
    if (session.hub().IsShutDown()) break;
  }
  const LoggerDownload::Outcome outcome = download.outcome();
  // kResetBoundary counts as success, yet its status is still printed, because only kComplete is
  // silent.
  const bool ok = outcome == LoggerDownload::Outcome::kComplete ||
                  outcome == LoggerDownload::Outcome::kResetBoundary;
  if (outcome != LoggerDownload::Outcome::kComplete) PrintError(download.status().Text());
  // The saved-data summary is printed unless the download removed the file.
  if (!download.fileRemoved())
    PrintOut(download.path() + QStringLiteral(": ") + download.SavedText() + u'\n');
  co_return ok ? kExitOk : kExitFailed;
}

int RunLoggerFlags(const QStringList& args) {
  if (args.size() != 1) return UsageError(QStringLiteral("logger flags takes one DUMPFILE"));
  QFile file(args.first());
  if (!file.open(QIODevice::ReadOnly)) {
    PrintError(QStringLiteral("cannot read ") + args.first() + QStringLiteral(": ") +
               file.errorString());
    return kExitFailed;
  }
  // At most 1 << 20 bytes (1 MiB) are read; anything after that is not seen by the viewer.
  const logger::FlagsView view = logger::ViewFlags(file.read(1 << 20));
  if (!view.error.isEmpty()) {
    PrintError(view.error);
    return kExitFailed;
  }
  QString text = view.text;
  // The viewer's CRLF line ends become plain newlines for the terminal.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  PrintOut(text);
  return kExitOk;
}

}  // namespace kym::cli
