#pragma once

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <vector>

#include "sim/packets.h"

namespace sim {

// Many simulated monitors in one process, each with its own serial number and loads, each
// connecting to the tool's TCP server as a monitor's network module does and streaming
// real-time packets at the line's pace (or at a given rate). Light on purpose: hundreds of
// them share one timer, and nothing they send is kept.
class MultiMonitor : public QObject {
  Q_OBJECT
 public:
  // 625-byte packets back to back at 115 200 bit/s (10 bits a byte on the line).
  static constexpr double kLinePace = 115200.0 / 10.0 / 625.0;
  static constexpr int kTickMs = 5;
  static constexpr int kReconnectMs = 300;
  // A unit whose link does not take its packets sends no more until the link catches up.
  static constexpr qint64 kMaxBacklogBytes = 64 * 1024;

  struct Options {
    int count = 1;
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 0;
    // Monitor i connects to port + i (one tool per monitor, for comparisons).
    bool spread_ports = false;
    double rate = kLinePace;  // packets a second per monitor
    bool churn = false;
    quint8 device_id = 1;
    quint16 first_serial = 20001;
    PacketKind kind = PacketKind::k48Checked;
    quint32 seed = 1;
  };

  explicit MultiMonitor(const Options& options, QObject* parent = nullptr);
  ~MultiMonitor() override;

  void Start();

  int count() const { return static_cast<int>(units_.size()); }
  // "DDDSSSSS": the device ID in three digits, the serial number in five.
  QByteArray SerialText(int unit) const;
  qint64 PacketsSent() const;
  qint64 PacketsSent(int unit) const;
  // Packets due while the link was up but had not taken the earlier ones yet.
  qint64 PacketsHeldBack() const;
  int Connected() const;
  qint64 Reconnects() const { return reconnects_; }
  // Drops one unit's link (whole packets only) and lets it come back after `after_ms`.
  void Drop(int unit, int after_ms);
  // Paused units keep their links but send nothing; the rate starts afresh on resuming.
  void SetPaused(bool paused);
  // The watts each channel of a unit draws; the same for every run.
  static double LoadWatts(int unit, int channel);

  // kym-sim's options for this mode, and the run itself.
  static void AddOptions(QCommandLineParser& parser);
  static bool Wanted(const QCommandLineParser& parser);
  static int Run(QCoreApplication& app, const QCommandLineParser& parser);

 signals:
  void PacketSent(int unit);

 private:
  struct Unit;
  void Tick();
  void Connect(Unit& unit);
  void SendPacket(Unit& unit);

  Options options_;
  std::vector<std::unique_ptr<Unit>> units_;
  QTimer tick_;
  QElapsedTimer clock_;
  QRandomGenerator random_;
  qint64 reconnects_ = 0;
  bool paused_ = false;
};

}  // namespace sim
