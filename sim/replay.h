#pragma once

#include <QByteArray>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include "sim/kym_device.h"
#include "sim/monitor.h"

namespace sim {

// Plays the monitor's side (rx) of a session recording back on a link, with its timing.
//   # kym-capture 1
//   0.000000 rx 5E5E5E
//   0.054112 tx FC
// Read here on its own, apart from the tool's reader, so that a fault on one side shows.
class Replay : public QObject {
  Q_OBJECT
 public:
  struct Chunk {
    qint64 at_us = 0;
    QByteArray bytes;
  };

  explicit Replay(Monitor& monitor, QObject* parent = nullptr);

  // --replay FILE [--speed X] [--loop]
  static void AddOptions(QCommandLineParser& parser);
  // With --replay: loads the file, holds the simulated firmware off the link (the recording
  // is what the monitor says) and starts. Empty on success, else why not.
  QString ApplyOptions(const QCommandLineParser& parser, KymDevice& device);

  // Empty on success, else "line N: why".
  QString Load(const QByteArray& text);
  QString LoadFile(const QString& path);
  const QList<Chunk>& chunks() const { return chunks_; }

  // 2 plays twice as fast; 0 as fast as the reader takes the bytes.
  void SetSpeed(double speed) { speed_ = speed; }
  void SetLoop(bool loop) { loop_ = loop; }
  // Starts once the link is up (a TCP peer connected); a pty plays at once.
  void Start();
  qint64 BytesPlayed() const { return played_; }

 signals:
  // The last chunk went out (without --loop).
  void Finished();

 private:
  void Next();

  static constexpr qsizetype kMaxPending = 4096;
  static constexpr int kLeadInMs = 2000;

  Monitor& monitor_;
  QList<Chunk> chunks_;
  double speed_ = 1;
  bool loop_ = false;
  bool started_ = false;
  qsizetype index_ = 0;
  qint64 played_ = 0;
  qint64 base_ms_ = 0;   // elapsed time at which the recording's 0 s is played
  qint64 stall_ms_ = -1; // since when the reader has not been taking the bytes
  QElapsedTimer clock_;
  QTimer timer_;
};

}  // namespace sim
