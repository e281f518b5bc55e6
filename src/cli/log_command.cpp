/*
 * Runs the log command: it checks the options and the target path before the session is opened,
 * then a RealtimeStream writes accepted packets to the CSV while the connected handlers print one
 * line per packet. One coroutine loop decides when the run ends: it sleeps on the session's
 * WaitHub until a stop signal, the packet count, the time limit, a link change or the give-up
 * deadline. The handlers only change counters and call Notify, which makes the loop check again.
 * After the loop, streaming is stopped if this run started it, and the file is flushed. The exit
 * code then comes from the link outcome and from the file report.
 */
#include "cli/log_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>

#include "cli/command_options.h"
#include "cli/signals_to_loop.h"
#include "realtime/realtime_stream.h"

namespace kym::cli {
namespace {

// SIGINT and SIGTERM end the run through the event loop, never inside the handler, so the
// line being written is finished and the file stays whole.
class StopSignals {
 public:
  // The handler only records the request and wakes the hub; RunLog's loop reads requested() on its
  // next check, so nothing is written from signal context.
  explicit StopSignals(WaitHub& hub)
      : signals_({SIGINT, SIGTERM}, false, [this, &hub] {
          requested_ = true;
          hub.Notify();
        }) {}

  bool requested() const { return requested_; }

 private:
  // Declared before signals_, so it is already false when the handler that SignalsToLoop holds can
  // first run.
  bool requested_ = false;
  SignalsToLoop signals_;
};

// Used when --give-up is absent; a value of 0 from the command line turns giving up off, because
// the give-up branch needs a positive value.
constexpr double kDefaultGiveUpSeconds = 60;
// Period of the redial timer, which acts only while a TCP client link is down.
constexpr int kRedialIntervalMs = 2000;
// Delay before the single warning that is printed if nothing has arrived, accepted or rejected; it
// is armed only with --start none.
constexpr int kQuietWarningMs = 10000;

}  // namespace

QCoro::Task<int> RunLog(Session& session, ConnectionOptions options, QStringList args) {
  QString csv_path;
  std::optional<qint64> packets;
  std::optional<double> seconds;
  double give_up_seconds = kDefaultGiveUpSeconds;
  QString start = QStringLiteral("none");
  std::optional<CsvLog::Existing> existing;
  // Errors for recognised options are returned from inside the loop, so they are reported before
  // any error that TakeOptions itself collected.
  const ParsedOptions parsed = TakeOptions(args, kLogOptions, OtherWords::kRefusedValueFirst);
  for (const GivenOption& given : parsed.given) {
    const std::string_view option = given.rule->name;
    const QString& value = given.value;
    // Giving the same flag twice is accepted; only mixing --overwrite with --append is refused.
    if (option == "--overwrite" || option == "--append") {
      const auto how =
          option == "--overwrite" ? CsvLog::Existing::kReplace : CsvLog::Existing::kAppend;
      if (existing && *existing != how) {
        co_return UsageError(QStringLiteral("--overwrite and --append exclude each other"));
      }
      existing = how;
      continue;
    }
    bool ok = false;
    if (option == "--csv") {
      csv_path = value;
    } else if (option == "--packets") {
      packets = value.toLongLong(&ok);
      // A count of zero or less is refused, so the comparisons of accepted against *packets always
      // have a positive limit.
      if (!ok || *packets < 1) co_return UsageError(QStringLiteral("--packets needs a count"));
    } else if (option == "--seconds") {
      seconds = value.toDouble(&ok);
      if (!ok || *seconds <= 0) co_return UsageError(QStringLiteral("--seconds needs seconds"));
    } else if (option == "--give-up") {
      give_up_seconds = value.toDouble(&ok);
      if (!ok || give_up_seconds < 0) {
        co_return UsageError(QStringLiteral("--give-up needs seconds (0 = never)"));
      }
    } else if (option == "--start") {
      start = value;
      if (start != QStringLiteral("caret") && start != QStringLiteral("cmdbyte") &&
          start != QStringLiteral("none")) {
        co_return UsageError(QStringLiteral("--start is caret, cmdbyte or none"));
      }
    }
  }
  if (!parsed.error.isEmpty()) co_return UsageError(parsed.error);
  if (csv_path.isEmpty()) co_return UsageError(QStringLiteral("log needs --csv FILE"));

  // The file is looked at before the monitor is: a refusal costs it nothing.
  const QFileInfo target(csv_path);
  // A directory or another non-file path is refused even with --overwrite or --append.
  if (target.exists() && !target.isFile()) {
    PrintError(csv_path + QStringLiteral(" is not a regular file; nothing was written to it"));
    co_return kExitFailed;
  }
  if (target.exists() && !existing) {
    PrintError(csv_path +
               QStringLiteral(" already exists: give --overwrite to replace it or --append to "
                              "add to it"));
    co_return kExitFailed;
  }

  // Installed before Open, so a Ctrl-C during connecting is already recorded and the wait loop
  // then exits on its first check.
  StopSignals stop(session.hub());
  const bool opened = co_await session.Open(options);
  if (!opened) co_return kExitFailed;
  DeviceLink& link = session.link();
  RealtimeStream stream(link, session.prompter(), session.settings());
  const QString error =
      stream.CreateCsvFile(csv_path, false, existing.value_or(CsvLog::Existing::kRefuse));
  if (!error.isEmpty()) {
    PrintError(QStringLiteral("cannot create ") + csv_path + QStringLiteral(": ") + error);
    co_return kExitFailed;
  }

  // accepted counts logged packets and is capped at --packets; seen also counts rejected ones and
  // feeds only the quiet warning.
  qint64 accepted = 0;
  qint64 seen = 0;
  QObject context;
  QObject::connect(&stream, &RealtimeStream::PacketAccepted, &context, [&](int length) {
    // Several packets may come in one read: those past the count are neither logged nor told.
    if (packets && accepted >= *packets) return;
    ++accepted;
    ++seen;
    const RealtimeValues& v = stream.values();
    QString line = QStringLiteral("accepted %1  seconds %2  %3  ch1%4  ch2%5")
                       .arg(length)
                       .arg(v.Seconds())
                       .arg(v.VoltText(), v.row(1).watts, v.row(2).watts);
    if (stream.csv().waitingLines() > 0) {
      line += QStringLiteral("  (%1 lines waiting for the file)").arg(stream.csv().waitingLines());
    }
    PrintOutLine(line);
    // The loop below waits for this count, not for every read.
    if (packets && accepted == *packets) {
      // Logging is turned off at once, so packets that arrive before the loop wakes are not
      // written; Notify makes the hub test its predicate again.
      stream.SetLogging(false);
      session.hub().Notify();
    }
  });
  QObject::connect(&stream, &RealtimeStream::PacketRejected, &context,
                   [&](int length, const QString& why) {
                     ++seen;
                     PrintOutLine(QStringLiteral("rejected %1  %2").arg(length).arg(why));
                   });

  // The link may go and come back: say so each time, bring a TCP client back ourselves
  // (the serial port and the TCP server come back by themselves), give up after a while.
  Clock& clock = session.clock();
  // Starts from the current state, so a first ConnectionChanged that repeats it is ignored by the
  // check below.
  bool link_up = link.IsPortConnected();
  bool link_was_lost = false;
  QDateTime lost_at;
  quint64 link_changes = 0;
  QObject::connect(&link, &DeviceLink::ConnectionChanged, &context, [&](bool up) {
    if (up == link_up) return;
    link_up = up;
    // The wait predicate compares against this counter, so any change wakes the loop and the
    // give-up deadline is recomputed.
    ++link_changes;
    session.hub().Notify();
    if (!up) {
      link_was_lost = true;
      // Giving up is measured from the latest loss, so a link that comes back and drops again
      // starts a new period.
      lost_at = clock.Now();
      PrintError(link.lost() ? link.lostText() : QStringLiteral("link lost"));
    } else {
      PrintError(QStringLiteral("link back"));
    }
  });
  QTimer redial;
  redial.setInterval(kRedialIntervalMs);
  QObject::connect(&redial, &QTimer::timeout, &context, [&] {
    // Only a TCP client is redialed here.
    if (!link_up && link.transport() == Transport::kTcpClient && link.ClientState() == 0) {
      link.ConnectClient();
    }
  });
  redial.start();
  QTimer quiet;
  quiet.setSingleShot(true);
  QObject::connect(&quiet, &QTimer::timeout, &context, [&] {
    if (seen == 0) {
      PrintError(QStringLiteral("no packets yet \u2014 is the monitor streaming? (see --start)"));
    }
  });
  if (start == QStringLiteral("none")) quiet.start(kQuietWarningMs);

  if (start == QStringLiteral("caret")) {
    co_await stream.StartRealtimeCaret();
  } else if (start == QStringLiteral("cmdbyte")) {
    co_await stream.StartRealtime();
  }

  const QDateTime run_end =
      seconds ? clock.Now().addMSecs(qint64(*seconds * 1000)) : clock.Now().addYears(100);
  bool gave_up = false;
  while (!stop.requested() && !(packets && accepted >= *packets)) {
    const QDateTime now = clock.Now();
    if (now >= run_end) break;
    QDateTime wake = run_end;
    if (!link_up && give_up_seconds > 0) {
      // Lost at 12:00:00 with --give-up 60 gives 12:01:00; the wait below wakes no later than
      // that.
      const QDateTime give_up_at = lost_at.addMSecs(qint64(give_up_seconds * 1000));
      if (now >= give_up_at) {
        gave_up = true;
        break;
      }
      wake = qMin(wake, give_up_at);
    }
    // Snapshot taken before waiting, so a link change during the wait is told apart from one that
    // happened earlier.
    const quint64 changes = link_changes;
    const bool woke = co_await session.hub().Until(
        [&] {
          return stop.requested() || (packets && accepted >= *packets) || link_changes != changes;
        },
        wake, false);
    // A timeout only loops back to check the deadlines again; a shut-down hub is what ends the run
    // here.
    if (!woke && session.hub().IsShutDown()) break;
  }
  redial.stop();
  quiet.stop();

  // No more lines once the count is reached, even while the monitor is being stopped; its
  // packets are still answered.
  stream.SetLogging(false);
  // Both packet handlers stop here, so nothing is printed or counted during the stop exchange.
  QObject::disconnect(&stream, nullptr, &context, nullptr);
  if (start != QStringLiteral("none")) {
    if (!link_up) {
      PrintError(QStringLiteral("the monitor was not told to stop streaming: the link is down"));
    } else if (start == QStringLiteral("caret")) {
      co_await stream.StopRealtimeCaret();
    } else {
      co_await stream.StopRealtime();
    }
  }

  int code = kExitOk;
  // Giving up and ending with the link down both give exit 1; a link that was lost and came back
  // only warns and keeps exit 0.
  if (gave_up) {
    PrintError(QStringLiteral("gave up: no link for %1 s; %2 packets logged")
                   .arg(give_up_seconds)
                   .arg(accepted));
    code = kExitFailed;
  } else if (!link_up) {
    PrintError(QStringLiteral("stopped with the link down; %1 packets logged").arg(accepted));
    code = kExitFailed;
  } else if (link_was_lost) {
    PrintError(QStringLiteral("the link was lost for a while; packets sent meanwhile are missing"));
  }
  // Lines still waiting for the file when the program ends are as lost as those dropped on
  // the way: one count for both.
  const bool flushed = stream.csv().Flush();
  const qint64 lost = stream.csv().waitingLines() + stream.csv().droppedLines();
  // A false result turns an otherwise successful run into exit 1.
  if (!ReportLostLines(flushed, lost, stream.csv().writtenLines(), csv_path,
                       stream.csv().status().Text())) {
    code = kExitFailed;
  }
  co_return code;
}

}  // namespace kym::cli
