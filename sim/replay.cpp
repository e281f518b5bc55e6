/*
 * Plays back the rx side of a text recording through the Monitor, paced by the recorded
 * timestamps. Load checks every line and keeps only the rx bytes, each with its time in
 * microseconds. Start maps the recording's 0 s to a lead-in delay on a fresh clock. Next then runs
 * from a single-shot timer and sends each chunk once it is due, scaled by the speed. If the
 * monitor's pending bytes pile up, Next holds the recording's clock still. At the end it either
 * loops or emits Finished. ApplyOptions wires this to the command line, and a connecting peer
 * starts playback if it has not started yet.
 */
#include "sim/replay.h"

#include <QFile>
#include <cmath>
#include <cstdio>

namespace sim {

// The timer is single-shot, so each Next chooses the delay before the one after it. Only the first
// PeerConnected starts playback, because started_ stays true after that, and a later reconnect
// does not rewind.
Replay::Replay(Monitor& monitor, QObject* parent) : QObject(parent), monitor_(monitor) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &Replay::Next);
  connect(&monitor_, &Monitor::PeerConnected, this, [this] {
    if (!started_) Start();
  });
}

void Replay::AddOptions(QCommandLineParser& parser) {
  parser.addOption({QStringLiteral("replay"),
                    QStringLiteral("Play the monitor's side of a session recording."),
                    QStringLiteral("FILE")});
  parser.addOption({QStringLiteral("speed"),
                    QStringLiteral("Replay speed: 2 twice as fast, 0 as fast as it is read."),
                    QStringLiteral("X"), QStringLiteral("1")});
  parser.addOption({QStringLiteral("loop"), QStringLiteral("Replay the recording over and over.")});
}

QString Replay::ApplyOptions(const QCommandLineParser& parser, KymDevice& device) {
  if (!parser.isSet(QStringLiteral("replay"))) return QString();
  bool ok = false;
  const double speed = parser.value(QStringLiteral("speed")).toDouble(&ok);
  // A speed of 0 is accepted and means no pacing at all. Negative, NaN and infinite values are
  // refused before the file is read.
  if (!ok || speed < 0 || !std::isfinite(speed)) return QStringLiteral("bad --speed");
  const QString error = LoadFile(parser.value(QStringLiteral("replay")));
  if (!error.isEmpty()) return error;
  SetSpeed(speed);
  SetLoop(parser.isSet(QStringLiteral("loop")));
  device.SetLinkHeld(true);
  connect(this, &Replay::Finished, this, [this] {
    std::printf("replay done, %lld bytes\n", static_cast<long long>(played_));
    std::fflush(stdout);
  });
  // Over TCP with no peer yet, Start returns without starting. The PeerConnected hook in the
  // constructor starts it later.
  Start();
  return QString();
}

QString Replay::Load(const QByteArray& text) {
  // The list is cleared first, so any failed load leaves no chunks behind.
  chunks_.clear();
  const QList<QByteArray> lines = text.split('\n');
  if (!text.startsWith("# kym-capture 1")) return QStringLiteral("line 1: not a session recording");
  qint64 last = 0;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QByteArray line = lines[i];
    // With a trailing newline, the last element from split is empty. Anything else means the final
    // line has no newline. For example, "…\n0.1 rx FC" is rejected even though the line itself is
    // well formed.
    if (i == lines.size() - 1) {
      if (line.isEmpty()) break;
      return QStringLiteral("line %1: cut off in the middle").arg(i + 1);
    }
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    // simplified collapses runs of spaces and tabs, so split(' ') yields exactly the three fields.
    const QList<QByteArray> parts = line.simplified().split(' ');
    bool ok = false;
    const double seconds = parts.value(0).toDouble(&ok);
    if (parts.size() != 3 || !ok || seconds < 0 || (parts[1] != "rx" && parts[1] != "tx")) {
      return QStringLiteral("line %1: expected SECONDS rx|tx HEX").arg(i + 1);
    }
    // Worked example: 0.054112 s becomes 54112 µs. Equal times pass the check below.
    const qint64 at_us = std::llround(seconds * 1e6);
    if (at_us < last) return QStringLiteral("line %1: time goes backwards").arg(i + 1);
    // tx lines also advance the time, so ordering is checked across both directions.
    last = at_us;
    const QByteArray& hex = parts[2];
    bool hex_ok = hex.size() % 2 == 0;
    // The cast to unsigned char keeps isxdigit defined for bytes above 127.
    for (char c : hex) hex_ok = hex_ok && std::isxdigit(static_cast<unsigned char>(c));
    if (!hex_ok) return QStringLiteral("line %1: bad hex bytes").arg(i + 1);
    // tx lines are checked but not kept, because only the monitor's side is sent.
    if (parts[1] == "rx") chunks_.append({at_us, QByteArray::fromHex(hex)});
  }
  return QString();
}

QString Replay::LoadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return path + QStringLiteral(": ") + file.errorString();
  const QString error = Load(file.readAll());
  return error.isEmpty() ? error : path + QStringLiteral(": ") + error;
}

void Replay::Start() {
  if (monitor_.mode() != Monitor::Mode::kPty && !monitor_.IsConnected()) return;
  started_ = true;
  index_ = 0;
  clock_.start();
  // A tool that has just opened the link needs a moment to put its decoder behind it, as
  // it would have with a monitor that starts streaming.
  base_ms_ = kLeadInMs;
  timer_.start(kLeadInMs);
}

void Replay::Next() {
  if (index_ >= chunks_.size()) {
    // An empty list with looping on would restart forever, so it finishes instead. On a loop, the
    // base moves to now and the first chunk is timed from the present.
    if (!loop_ || chunks_.isEmpty()) {
      emit Finished();
      return;
    }
    index_ = 0;
    base_ms_ = clock_.elapsed();
  }
  // A reader that does not take the bytes holds the recording's time still.
  if (monitor_.PendingBytes() > kMaxPending) {
    // The stall start is recorded only once, and the queue is polled every 2 ms. Example: a stall
    // from 3000 ms to 3400 ms adds 400 ms to base_ms_, so the remaining chunks keep their spacing.
    if (stall_ms_ < 0) stall_ms_ = clock_.elapsed();
    timer_.start(2);
    return;
  }
  if (stall_ms_ >= 0) {
    base_ms_ += clock_.elapsed() - stall_ms_;
    stall_ms_ = -1;
  }
  const Chunk& chunk = chunks_[index_];
  if (speed_ > 0) {
    // Example: 54112 µs at speed 2 gives 27.056 ms, truncated to 27, then added to base_ms_. At
    // speed 0 this check is skipped and chunks go out back to back.
    const qint64 due = base_ms_ + qint64(double(chunk.at_us) / 1000.0 / speed_);
    const qint64 now = clock_.elapsed();
    if (now < due) {
      timer_.start(int(due - now));
      return;
    }
  }
  monitor_.Send(chunk.bytes);
  played_ += chunk.bytes.size();
  ++index_;
  // A zero timeout returns to the event loop between chunks rather than sending them all in one
  // call.
  timer_.start(0);
}

}  // namespace sim
