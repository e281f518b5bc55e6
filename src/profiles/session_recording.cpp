/*
 * Writes and reads session recordings. RecordingHeader and RecordingLine build the text,
 * RecordingWriter streams it through a CsvLog once Start has created the file, and
 * Recording::Parse and Load read a whole file back into timed chunks. Add writes nothing before a
 * successful Start or after Finish. Parse is strict: any malformed, out-of-order or cut-short line
 * fails the whole file, naming that line's 1-based number.
 */
#include "profiles/session_recording.h"

#include <QFile>

namespace kym::profiles {
namespace {

// Parse only checks that the text begins with these bytes. The line itself is then skipped like
// any other '#' line.
constexpr char kMagic[] = "# kym-capture 1";

}  // namespace

QByteArray RecordingHeader(const QDateTime& started, const QString& link) {
  // Pins the time to its own UTC offset, so the ISO text written below carries that offset, and
  // Parse reads it back with the same format.
  const QDateTime at = started.toOffsetFromUtc(started.offsetFromUtc());
  return QByteArray(kMagic) + "\n# started " +
         at.toString(Qt::ISODateWithMs).toLatin1() + " link " + link.toUtf8() + "\n";
}

QByteArray RecordingLine(double seconds, bool rx, const QByteArray& bytes) {
  // Six decimals give microsecond steps. The hex is uppercase with no separators, and the line has
  // no newline of its own.
  return QByteArray::number(seconds, 'f', 6) + (rx ? " rx " : " tx ") + bytes.toHex().toUpper();
}

std::optional<Recording> Recording::Parse(const QByteArray& text, QString& error) {
  Recording recording;
  const QList<QByteArray> lines = text.split('\n');
  if (!text.startsWith(kMagic)) {
    error = QStringLiteral("line 1: not a session recording (it does not start with \"%1\")")
                .arg(QLatin1String(kMagic));
    return std::nullopt;
  }
  double last = 0;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const int number = int(i) + 1;
    QByteArray line = lines[i];
    const bool last_piece = i == lines.size() - 1;
    if (last_piece && line.isEmpty()) break;
    if (last_piece) {
      error = QStringLiteral("line %1: the recording ends in the middle of a line (cut short?)")
                  .arg(number);
      return std::nullopt;
    }
    // Accepts CRLF files. Blank lines are skipped but still counted, so reported numbers match an
    // editor's.
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty()) continue;
    if (line.startsWith('#')) {
      if (line.startsWith("# started ")) {
        // 10 is the length of "# started ". The time is the text up to the first space, and the
        // link is everything after " link ". A time that does not parse leaves started invalid
        // instead of failing.
        const QByteArray rest = line.mid(10);
        const qsizetype space = rest.indexOf(' ');
        recording.started =
            QDateTime::fromString(QString::fromLatin1(rest.left(space)), Qt::ISODateWithMs);
        const qsizetype link = rest.indexOf(" link ");
        if (link >= 0) recording.link = QString::fromUtf8(rest.mid(link + 6));
      }
      continue;
    }
    // simplified() collapses runs of whitespace, so the three fields may be separated by any
    // amount of it.
    const QList<QByteArray> parts = line.simplified().split(' ');
    bool ok = false;
    const double seconds = parts.value(0).toDouble(&ok);
    auto bad = [&](const QString& why) {
      error = QStringLiteral("line %1: %2").arg(number).arg(why);
      return std::nullopt;
    };
    if (parts.size() != 3) return bad(QStringLiteral("expected SECONDS rx|tx HEX"));
    if (!ok || seconds < 0) return bad(QStringLiteral("bad time \"%1\"").arg(QString::fromLatin1(parts[0])));
    // Equal times are allowed; only a decrease from the previous chunk fails.
    if (seconds < last) return bad(QStringLiteral("time goes backwards"));
    if (parts[1] != "rx" && parts[1] != "tx") {
      return bad(QStringLiteral("direction must be rx or tx"));
    }
    const QByteArray& hex = parts[2];
    // An odd length or any non-hex character fails, so fromHex below only ever sees whole digit
    // pairs.
    bool hex_ok = hex.size() % 2 == 0;
    for (char c : hex) hex_ok = hex_ok && std::isxdigit(static_cast<unsigned char>(c));
    if (!hex_ok) return bad(QStringLiteral("the bytes are not an even number of hex digits"));
    last = seconds;
    recording.chunks.append({seconds, parts[1] == "rx", QByteArray::fromHex(hex)});
  }
  return recording;
}

std::optional<Recording> Recording::Load(const QString& path, QString& error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = path + QStringLiteral(": ") + file.errorString();
    return std::nullopt;
  }
  std::optional<Recording> recording = Parse(file.readAll(), error);
  if (!recording) error = path + QStringLiteral(": ") + error;
  return recording;
}

RecordingWriter::RecordingWriter(QObject* parent) : QObject(parent) {}

QString RecordingWriter::Start(const QString& path, const QDateTime& started, const QString& link,
                               bool overwrite) {
  // The format is set before Create makes the file. A refused or failing Create returns its text
  // and leaves the writer not running.
  writer_.SetFormat(RecordingHeader(started, link), "\n");
  const QString error =
      writer_.Create(path, overwrite ? CsvLog::Existing::kReplace : CsvLog::Existing::kRefuse);
  if (!error.isEmpty()) return error;
  // Chunk times count from here, once the file exists, not from `started`.
  elapsed_.start();
  running_ = true;
  return QString();
}

void RecordingWriter::Add(bool rx, const QByteArray& bytes) {
  if (!running_ || bytes.isEmpty()) return;
  // Nanoseconds to seconds: 54,112,000 ns becomes 0.054112.
  writer_.Append(RecordingLine(double(elapsed_.nsecsElapsed()) / 1e9, rx, bytes));
}

bool RecordingWriter::Finish() {
  // Cleared first, so any Add after Finish is ignored; the result is the flush's.
  running_ = false;
  return writer_.Flush();
}

}  // namespace kym::profiles
