#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

#include "realtime/csv_log.h"

namespace kym::profiles {

// A session recording: a text file a person can read and grep.
//   # kym-capture 1
//   # started 2026-12-13T10:04:00.123+01:00 link serial /dev/ttyUSB0 19200 8N1
//   0.000000 rx 5E5E5E
//   0.054112 tx FC
// Seconds since the start, the direction (rx from the monitor, tx from the tool), the
// bytes in hex.
struct RecordedChunk {
  double seconds = 0;
  bool rx = true;
  QByteArray bytes;
};

struct Recording {
  QDateTime started;  // invalid when the header does not give it
  QString link;       // what the header says after "link"
  QList<RecordedChunk> chunks;

  // Nothing, with `error` naming the line, for a file that is not a whole recording.
  static std::optional<Recording> Parse(const QByteArray& text, QString& error);
  static std::optional<Recording> Load(const QString& path, QString& error);
};

QByteArray RecordingHeader(const QDateTime& started, const QString& link);
QByteArray RecordingLine(double seconds, bool rx, const QByteArray& bytes);

// Writes a recording through, a line per chunk, with the CSV log's writer: a file that
// exists is replaced only when told, and a full disk leaves whole lines only (what could
// not be written waits and is retried, and is counted when it is finally lost).
class RecordingWriter : public QObject {
  Q_OBJECT
 public:
  explicit RecordingWriter(QObject* parent = nullptr);

  // Empty on success, else why the file could not be started.
  QString Start(const QString& path, const QDateTime& started, const QString& link,
                bool overwrite);
  void Add(bool rx, const QByteArray& bytes);
  bool Finish();  // true when every line is in the file

  bool isRunning() const { return running_; }
  const QString& path() const { return writer_.path(); }
  qint64 writtenLines() const { return writer_.writtenLines(); }
  qint64 lostLines() const { return writer_.waitingLines() + writer_.droppedLines(); }
  QString lastError() { return writer_.status().Text(); }

 private:
  CsvLog writer_;
  QElapsedTimer elapsed_;
  bool running_ = false;
};

}  // namespace kym::profiles
