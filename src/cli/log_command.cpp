#include "cli/log_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>

#include "realtime/realtime_stream.h"

namespace kym::cli {
namespace {

// SIGINT and SIGTERM end the run through the event loop, never inside the handler, so the
// line being written is finished and the file stays whole.
class StopSignals {
 public:
  explicit StopSignals(WaitHub& hub) {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_.emplace(fds_[0], QSocketNotifier::Read);
    QObject::connect(&*notifier_, &QSocketNotifier::activated, [this, &hub] {
      char drained[16];
      while (::read(fds_[0], drained, sizeof drained) > 0) {
      }
      requested_ = true;
      hub.Notify();
    });
    struct sigaction action {};
    action.sa_handler = &StopSignals::OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
  }
  ~StopSignals() {
    if (!notifier_) return;
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
    notifier_.reset();
    ::close(fds_[0]);
    ::close(fds_[1]);
    fds_[0] = fds_[1] = -1;
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  bool requested() const { return requested_; }

 private:
  static void OnSignal(int) {
    const int saved = errno;
    const char one = 1;
    if (fds_[1] >= 0) [[maybe_unused]]
      auto n = ::write(fds_[1], &one, 1);
    errno = saved;
  }

  static inline int fds_[2] = {-1, -1};
  std::optional<QSocketNotifier> notifier_;
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
  bool requested_ = false;
};

void PrintLine(const QString& line) {
  const QByteArray bytes = line.toLocal8Bit();
  std::printf("%s\n", bytes.constData());
  std::fflush(stdout);
}

}  // namespace

QCoro::Task<int> RunLog(Session& session, ConnectionOptions options, QStringList args) {
  QString csv_path;
  std::optional<qint64> packets;
  std::optional<double> seconds;
  QString start = QStringLiteral("none");
  while (!args.isEmpty()) {
    const QString option = args.takeFirst();
    if (args.isEmpty()) co_return UsageError(option + QStringLiteral(" needs a value"));
    const QString value = args.takeFirst();
    bool ok = false;
    if (option == QStringLiteral("--csv")) {
      csv_path = value;
    } else if (option == QStringLiteral("--packets")) {
      packets = value.toLongLong(&ok);
      if (!ok || *packets < 1) co_return UsageError(QStringLiteral("--packets needs a count"));
    } else if (option == QStringLiteral("--seconds")) {
      seconds = value.toDouble(&ok);
      if (!ok || *seconds <= 0) co_return UsageError(QStringLiteral("--seconds needs seconds"));
    } else if (option == QStringLiteral("--start")) {
      start = value;
      if (start != QStringLiteral("caret") && start != QStringLiteral("cmdbyte") &&
          start != QStringLiteral("none")) {
        co_return UsageError(QStringLiteral("--start is caret, cmdbyte or none"));
      }
    } else {
      co_return UsageError(QStringLiteral("unknown option ") + option);
    }
  }
  if (csv_path.isEmpty()) co_return UsageError(QStringLiteral("log needs --csv FILE"));

  StopSignals stop(session.hub());
  const bool opened = co_await session.Open(options);
  if (!opened) co_return kExitFailed;
  RealtimeStream stream(session.link(), session.prompter(), session.settings());
  const QString error = stream.CreateCsvFile(csv_path, false);
  if (!error.isEmpty()) {
    PrintError(QStringLiteral("cannot create ") + csv_path + QStringLiteral(": ") + error);
    co_return kExitFailed;
  }

  qint64 accepted = 0;
  QObject context;
  QObject::connect(&stream, &RealtimeStream::PacketAccepted, &context, [&](int length) {
    ++accepted;
    const RealtimeValues& v = stream.values();
    QString line = QStringLiteral("accepted %1  seconds %2  %3  ch1%4  ch2%5")
                       .arg(length)
                       .arg(v.Seconds())
                       .arg(v.VoltText(), v.row(1).watts, v.row(2).watts);
    if (stream.csv().waitingLines() > 0) {
      line += QStringLiteral("  (%1 lines waiting for the file)").arg(stream.csv().waitingLines());
    }
    PrintLine(line);
  });
  QObject::connect(&stream, &RealtimeStream::PacketRejected, &context,
                   [](int length, const QString& why) {
                     PrintLine(QStringLiteral("rejected %1  %2").arg(length).arg(why));
                   });

  if (start == QStringLiteral("caret")) {
    co_await stream.StartRealtimeCaret();
  } else if (start == QStringLiteral("cmdbyte")) {
    co_await stream.StartRealtime();
  }

  const QDateTime deadline = seconds ? session.clock().Now().addMSecs(qint64(*seconds * 1000))
                                     : session.clock().Now().addYears(100);
  co_await session.hub().Until(
      [&] { return stop.requested() || (packets && accepted >= *packets); }, deadline);

  // No more lines once the count is reached, even while the monitor is being stopped; its
  // packets are still answered.
  stream.SetLogging(false);
  QObject::disconnect(&stream, nullptr, &context, nullptr);
  if (start == QStringLiteral("caret")) {
    co_await stream.StopRealtimeCaret();
  } else if (start == QStringLiteral("cmdbyte")) {
    co_await stream.StopRealtime();
  }
  const bool flushed = stream.csv().Flush();
  if (!flushed || stream.csv().droppedLines() > 0) {
    PrintError(QStringLiteral("%1 lines could not be written to %2, %3 lines lost")
                   .arg(stream.csv().waitingLines())
                   .arg(csv_path)
                   .arg(stream.csv().droppedLines()));
  }
  co_return kExitOk;
}

}  // namespace kym::cli
