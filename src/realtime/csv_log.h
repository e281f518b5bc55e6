#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>

#include "core/text_model.h"

namespace kym {

class RealtimeValues;

// The CSV log of accepted packets: one line per packet, the file opened, appended and
// closed per line so other programs can read it while logging runs.
//
// A line that cannot be appended (the file held by another program, the disk full, the
// stick pulled) is not lost: it waits, in order, and the waiting lines are written before
// the next one as soon as the file takes them again (and on a retry timer meanwhile).
// Past kMaxWaitingLines the newest lines are dropped and the person is told which.
class CsvLog : public QObject {
  Q_OBJECT
 public:
  static constexpr qsizetype kMaxWaitingLines = 100000;
  static constexpr int kRetryIntervalMs = 1000;
  static constexpr int kColumns = 79;

  explicit CsvLog(qsizetype max_waiting = kMaxWaitingLines, QObject* parent = nullptr);

  static QByteArray HeaderLine();
  // The data line of the packet the values hold, received at `at` (no line end).
  static QByteArray DataLine(const RealtimeValues& values, const QDateTime& at);

  // What a new file starts with (by default the CSV header and its line end) and what ends
  // each line. The session recording writes through this same writer.
  void SetFormat(QByteArray first_lines, QByteArray line_end) {
    first_lines_ = std::move(first_lines);
    line_end_ = std::move(line_end);
  }

  // What to do when the chosen file is already there.
  enum class Existing {
    kRefuse,   // leave it alone and fail
    kReplace,  // a new file with the header takes its place (the person agreed)
    kAppend,   // keep it and add lines; the header only when it is empty
  };
  // Starts logging to `path`: a new file holding the header, or an existing one as `existing`
  // says. Only a regular file is ever written or replaced. Returns an empty text on success,
  // else why it failed. Lines still waiting for the previous file get one more try there
  // first.
  QString Create(const QString& path, Existing existing = Existing::kReplace);
  // The current file (from the stored "CSVpath" at start-up).
  void SetPath(const QString& path) { path_ = path; }
  const QString& path() const { return path_; }

  // Logs one data line (without line end).
  void Append(QByteArray line);
  // Writes what is waiting; true when nothing waits any more.
  bool Flush();

  qsizetype waitingLines() const { return static_cast<qsizetype>(waiting_.size()); }
  qint64 droppedLines() const { return dropped_; }
  qint64 writtenLines() const { return written_; }

  // The "Status" box: "Successful writing to CSV file." or the red error text.
  StatusModel& status() { return status_; }
  // What waits or was dropped; empty while every line is in the file.
  StatusModel& backlog() { return backlog_; }

 signals:
  void LineWritten();
  void LineFailed(const QString& reason);

 private:
  QString TryWrite();
  // Writes `bytes` at the end of the file, all or nothing: a write that fails part-way is
  // cut back, and if even that fails the cut is made before anything else is written.
  QString AppendWhole(const QByteArray& bytes);
  void ShowBacklog();

  qsizetype max_waiting_;
  QByteArray first_lines_;
  QByteArray line_end_;
  QString path_;
  std::deque<QByteArray> waiting_;
  qint64 dropped_ = 0;
  qint64 written_ = 0;
  // Where the file must be cut back to before the next write (-1: nothing to cut).
  qint64 pending_cut_ = -1;
  QByteArray first_dropped_;
  QByteArray last_dropped_;
  StatusModel status_;
  StatusModel backlog_;
  QTimer retry_timer_;
};

}  // namespace kym
