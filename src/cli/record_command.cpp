/*
 * Records a live session's raw traffic to a file, and later decodes such a recording into a CSV
 * log without a monitor. RunRecord checks its options and the target file before connecting. It
 * then feeds every received and sent chunk to a RecordingWriter, while a RealtimeStream with
 * logging off decodes, answers and counts the packets. It waits on the session's WaitHub until a
 * signal, a lost link, the packet count or the deadline, then stops any real-time output it
 * started, drains the link and finishes the file. RunReplay builds its own FakeClock, WaitHub and
 * unopened DeviceLink, and pushes each received chunk's bytes into a RealtimeStream that writes
 * the CSV.
 */
#include "cli/record_command.h"

#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <optional>

#include "cli/signals_to_loop.h"
#include "profiles/session_recording.h"
#include "realtime/realtime_stream.h"

namespace kym::cli {
namespace {

void PrintLine(const QString& line) {
  const QByteArray bytes = line.toLocal8Bit();
  std::printf("%s\n", bytes.constData());
  std::fflush(stdout);
}

// The connection text passed to RecordingWriter::Start; an unset transport counts as serial.
QString LinkText(const ConnectionOptions& options) {
  switch (options.transport.value_or(Transport::kSerial)) {
    case Transport::kSerial:
      return QStringLiteral("serial %1 %2 8N1").arg(SerialPortPath(options.port)).arg(options.baud);
    case Transport::kTcpClient:
      return QStringLiteral("tcp-client %1:%2").arg(options.host, options.remote_port);
    case Transport::kTcpServer:
      return QStringLiteral("tcp-server %1").arg(options.port);
  }
  return QString();
}

// A file that exists is looked at before anything else: only --overwrite replaces it, and
// only a regular file is ever written.
bool RefuseTarget(const QString& path, bool overwrite, const QString& option_hint) {
  const QFileInfo target(path);
  // The not-a-regular-file check comes first, so a directory or device path is refused even with
  // --overwrite; a true result means the caller must stop.
  if (target.exists() && !target.isFile()) {
    PrintError(path + QStringLiteral(" is not a regular file; nothing was written to it"));
    return true;
  }
  if (target.exists() && !overwrite) {
    PrintError(path + QStringLiteral(" already exists: give ") + option_hint);
    return true;
  }
  return false;
}

}  // namespace

QCoro::Task<int> RunRecord(Session& session, ConnectionOptions options, QStringList args) {
  QString path;
  std::optional<qint64> packets;
  std::optional<double> seconds;
  QString start = QStringLiteral("none");
  bool overwrite = false;
  // Any argument not starting with '-' is FILE, --overwrite stands alone, and every other option
  // takes the next argument as its value; e.g. "out.rec --packets 10" gives path out.rec and
  // packets 10.
  while (!args.isEmpty()) {
    const QString option = args.takeFirst();
    if (option == QStringLiteral("--overwrite")) {
      overwrite = true;
      continue;
    }
    if (!option.startsWith(QLatin1Char('-'))) {
      if (!path.isEmpty()) co_return UsageError(QStringLiteral("record takes one FILE"));
      path = option;
      continue;
    }
    // The value is taken before the option name is checked, so an unknown option at the very end
    // reports "needs a value" rather than "unknown option".
    if (args.isEmpty()) co_return UsageError(option + QStringLiteral(" needs a value"));
    const QString value = args.takeFirst();
    bool ok = false;
    if (option == QStringLiteral("--packets")) {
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
  if (path.isEmpty()) co_return UsageError(QStringLiteral("record needs a FILE"));
  // Checked before the session is opened, so no connection is made for a file that would be
  // refused.
  if (RefuseTarget(path, overwrite, QStringLiteral("--overwrite to replace it"))) {
    co_return kExitFailed;
  }

  bool stop_requested = false;
  WaitHub& hub = session.hub();
  // The callback runs from the event loop; setting the flag alone would not end the wait, so
  // Notify wakes hub.Until to re-check its condition. With once false, every further signal takes
  // the same path instead of ending the process. The old handlers come back when stop_signals goes
  // at co_return.
  SignalsToLoop stop_signals({SIGINT, SIGTERM}, false, [&stop_requested, &hub] {
    stop_requested = true;
    hub.Notify();
  });
  const bool opened = co_await session.Open(options);
  if (!opened) co_return kExitFailed;
  DeviceLink& link = session.link();

  profiles::RecordingWriter writer;
  // The recording is created only once the link is open and is stamped with the session clock's
  // time; a non-empty return is the reason it failed.
  const QString error = writer.Start(path, session.clock().Now(), LinkText(options), overwrite);
  if (!error.isEmpty()) {
    PrintError(QStringLiteral("cannot create ") + path + QStringLiteral(": ") + error);
    co_return kExitFailed;
  }
  // Receiver of the connections below; the first argument of Add is true for received bytes and
  // false for sent ones.
  QObject context;
  QObject::connect(&link, &DeviceLink::BytesReceived, &context,
                   [&writer](const QByteArray& chunk) { writer.Add(true, chunk); });
  QObject::connect(&link, &DeviceLink::BytesSent, &context,
                   [&writer](const QByteArray& bytes) { writer.Add(false, bytes); });

  // The packets are decoded and answered as the log does; only the bytes are kept.
  RealtimeStream stream(link, session.prompter(), session.settings());
  stream.SetLogging(false);
  qint64 seen = 0;
  // Accepted and rejected packets both count; with --packets 3 the third packet of either kind
  // wakes the wait, whose condition then sees seen >= 3.
  auto count = [&] {
    ++seen;
    if (packets && seen >= *packets) hub.Notify();
  };
  QObject::connect(&stream, &RealtimeStream::PacketAccepted, &context, count);
  QObject::connect(&stream, &RealtimeStream::PacketRejected, &context, count);
  bool link_up = true;
  // A link going down also wakes the wait; link_up then stays false and later decides both the
  // stop request and the exit code.
  QObject::connect(&link, &DeviceLink::ConnectionChanged, &context, [&](bool up) {
    link_up = up;
    hub.Notify();
  });

  if (start == QStringLiteral("caret")) {
    co_await stream.StartRealtimeCaret();
  } else if (start == QStringLiteral("cmdbyte")) {
    co_await stream.StartRealtime();
  }
  // Without --seconds the deadline is a hundred years ahead, so only a signal, the link or the
  // packet count ends the run; --seconds 2.5 gives a deadline 2500 ms from now.
  const QDateTime run_end = seconds ? session.clock().Now().addMSecs(qint64(*seconds * 1000))
                                    : session.clock().Now().addYears(100);
  const bool ended = co_await hub.Until(
      [&] { return stop_requested || !link_up || (packets && seen >= *packets); }, run_end, false);
  Q_UNUSED(ended);
  // A stop is sent only for a stream this run started, and never over a link that has gone.
  if (start != QStringLiteral("none") && link_up) {
    if (start == QStringLiteral("caret")) {
      co_await stream.StopRealtimeCaret();
    } else {
      co_await stream.StopRealtime();
    }
  }
  // The last bytes written are recorded before the file is closed.
  const bool drained = co_await link.Drain();
  Q_UNUSED(drained);
  // Disconnected after the drain so the drained bytes still reach the writer, and before Finish so
  // no Add follows it.
  QObject::disconnect(&link, nullptr, &context, nullptr);

  int code = kExitOk;
  // A lost link fails the run even when every line reached the file.
  if (!link_up) {
    PrintError(link.lost() ? link.lostText() : QStringLiteral("link lost"));
    code = kExitFailed;
  }
  const bool flushed = writer.Finish();
  const qint64 lost = writer.lostLines();
  // A failed flush or any lost line turns the exit code to failure; the summary below is printed
  // either way.
  if (!ReportLostLines(flushed, lost, writer.writtenLines(), path, writer.lastError())) {
    code = kExitFailed;
  }
  PrintLine(QStringLiteral("recorded %1 lines, %2 packets").arg(writer.writtenLines()).arg(seen));
  co_return code;
}

// FILE comes first and the literal word log second; e.g. "replay a.rec log --csv out.csv --packets
// 5" decodes until five packets are accepted.
int RunReplay(const QStringList& given) {
  QStringList args = given;
  if (args.isEmpty()) return UsageError(QStringLiteral("replay needs a FILE"));
  const QString recording_path = args.takeFirst();
  if (args.value(0) != QStringLiteral("log")) {
    return UsageError(QStringLiteral("replay runs log: kymctl replay FILE log --csv OUT"));
  }
  args.removeFirst();
  QString csv_path;
  std::optional<qint64> packets;
  std::optional<CsvLog::Existing> existing;
  while (!args.isEmpty()) {
    const QString option = args.takeFirst();
    // Neither flag takes a value; given both, the later one wins, and with neither an existing CSV
    // is refused below.
    if (option == QStringLiteral("--overwrite") || option == QStringLiteral("--append")) {
      existing = option == QStringLiteral("--overwrite") ? CsvLog::Existing::kReplace
                                                         : CsvLog::Existing::kAppend;
      continue;
    }
    if (args.isEmpty()) return UsageError(option + QStringLiteral(" needs a value"));
    const QString value = args.takeFirst();
    bool ok = false;
    if (option == QStringLiteral("--csv")) {
      csv_path = value;
    } else if (option == QStringLiteral("--packets")) {
      packets = value.toLongLong(&ok);
      if (!ok || *packets < 1) return UsageError(QStringLiteral("--packets needs a count"));
    } else if (option == QStringLiteral("--seconds") || option == QStringLiteral("--start") ||
               option == QStringLiteral("--give-up")) {
      // Options of a live run: a recording ends by itself.
      continue;
    } else {
      return UsageError(QStringLiteral("unknown option ") + option);
    }
  }
  if (csv_path.isEmpty()) return UsageError(QStringLiteral("log needs --csv FILE"));

  QString error;
  const std::optional<profiles::Recording> recording = profiles::Recording::Load(recording_path, error);
  if (!recording) {
    PrintError(error);
    return kExitFailed;
  }
  const QFileInfo target(csv_path);
  if (target.exists() && !target.isFile()) {
    PrintError(csv_path + QStringLiteral(" is not a regular file; nothing was written to it"));
    return kExitFailed;
  }
  if (target.exists() && !existing) {
    PrintError(csv_path + QStringLiteral(" already exists: give --overwrite to replace it or "
                                         "--append to add to it"));
    return kExitFailed;
  }

  // The recording's own clock: each packet is dated when it arrived at the site. No link
  // is open, so the answers the stream gives go nowhere.
  const QDateTime started =
      recording->started.isValid() ? recording->started : QDateTime::currentDateTime();
  // A recording without a valid start time is dated from now.
  FakeClock clock(started);
  WaitHub hub(clock);
  SettingsStore settings;
  CliPrompter prompter(false, QStringLiteral("kymctl: "));
  DeviceLink link(settings, prompter, hub);
  link.SelectTransport(Transport::kTcpClient, false);
  RealtimeStream stream(link, prompter, settings);
  error = stream.CreateCsvFile(csv_path, false, existing.value_or(CsvLog::Existing::kRefuse));
  if (!error.isEmpty()) {
    PrintError(QStringLiteral("cannot create ") + csv_path + QStringLiteral(": ") + error);
    return kExitFailed;
  }
  qint64 accepted = 0;
  QObject::connect(&stream, &RealtimeStream::PacketAccepted, &stream, [&](int length) {
    ++accepted;
    const RealtimeValues& v = stream.values();
    PrintLine(QStringLiteral("accepted %1  seconds %2  %3  ch1%4  ch2%5")
                  .arg(length)
                  .arg(v.Seconds())
                  .arg(v.VoltText(), v.row(1).watts, v.row(2).watts));
  });
  QObject::connect(&stream, &RealtimeStream::PacketRejected, &stream,
                   [](int length, const QString& why) {
                     PrintLine(QStringLiteral("rejected %1  %2").arg(length).arg(why));
                   });
  // Only received chunks are decoded, and each one sets the clock first; e.g. a chunk at seconds
  // 1.25 dates its packets 1250 ms after the start.
  for (const profiles::RecordedChunk& chunk : recording->chunks) {
    if (packets && accepted >= *packets) break;
    if (!chunk.rx) continue;
    clock.Set(started.addMSecs(qint64(chunk.seconds * 1000)));
    for (const char byte : chunk.bytes) {
      stream.ProcessByte(quint8(byte));
      // Checked after every byte as well as before each chunk, so decoding stops at exactly N
      // accepted packets; rejected packets do not count here, unlike in record.
      if (packets && accepted >= *packets) break;
    }
  }
  stream.SetLogging(false);
  link.ShutDown();
  const bool flushed = stream.csv().Flush();
  // Lines still waiting and lines dropped both count as lost.
  const qint64 lost = stream.csv().waitingLines() + stream.csv().droppedLines();
  if (!ReportLostLines(flushed, lost, stream.csv().writtenLines(), csv_path,
                       stream.csv().status().Text())) {
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace kym::cli
