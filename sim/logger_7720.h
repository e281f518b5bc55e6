#pragma once

#include <QByteArray>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <array>
#include <functional>

#include "sim/kym_device.h"
#include "sim/lmd_unit.h"
#include "sim/monitor.h"

namespace sim {

// The LMD-7720's data logger: memory chips full of 16-byte records, one per storage
// interval, holding the running counters of its seven channels (two 23-bit main counters
// whose top bits carry the power-interrupted and interval-changed flags, five 16-bit
// auxiliary counters). Answers the memory-size request and the download request, sends
// the header block and the records newest first, waits for the command byte every N
// blocks, and sends a block again on 0xFD. It sits in a KYM (behind its frame reader) or in
// the first LMD-7720 of a line, and listens for that unit's command byte.
class Logger7720 : public QObject {
  Q_OBJECT
 public:
  static constexpr int kChannels = 7;
  static constexpr int kRecordsPerChip = 4096;
  static constexpr int kReserved = 144;
  // A finished download still takes acknowledgements and repeats for this long.
  static constexpr int kLingerMs = 1500;

  enum class Fault {
    kCorruptOnce,    // record N goes out once with a wrong checksum
    kCorruptAlways,  // record N never has a right checksum
    kSilentAfter,    // nothing more after record N
  };

  Logger7720(Monitor& monitor, KymDevice& device, QObject* parent = nullptr);
  Logger7720(Monitor& monitor, LmdLine& line, QObject* parent = nullptr);
  ~Logger7720() override;

  // --- the unit's memory -----------------------------------------------------------------
  void SetChips(int chips) { chips_ = qBound(1, chips, 256); }
  int chips() const { return chips_; }
  int Capacity() const { return chips_ * kRecordsPerChip - kReserved; }
  // Records stored (default: the whole memory).
  void SetStoredRecords(int n) { stored_ = n; }
  int StoredRecords() const { return stored_ < 0 ? Capacity() : qMin(stored_, Capacity()); }
  // Storage interval in minutes now and before the last change.
  void SetInterval(int current, int previous) {
    interval_ = current;
    previous_interval_ = previous;
  }
  // The steady load on channel 1..7 (CH1, CH2, AUX1..AUX5), in watts.
  void SetLoad(int channel, double watts) { loads_.at(channel - 1) = watts; }
  double Load(int channel) const { return loads_.at(channel - 1); }
  // Counters of the newest record.
  void SetNewestCounters(const std::array<quint32, kChannels>& counters) { newest_ = counters; }
  // Flags on a record (0 = the newest): the power went off before it; the interval was
  // changed at it (it and every older record used the previous interval).
  void SetPowerInterrupted(int record) { power_.insert(record); }
  void SetIntervalChanged(int record) { changed_ = record; }
  // The record that marks where the memory was reset (nothing valid after it).
  void SetResetBoundary(int record) { boundary_ = record; }
  void SetMinutesSinceNewest(int minutes) { minutes_since_ = minutes; }
  void SetIntervalsSinceNewest(int intervals) { intervals_since_ = intervals; }
  void SetFault(Fault fault, int record) { faults_.append({fault, record}); }
  void ClearFaults() { faults_.clear(); }
  // Paces the blocks as a serial line at `baud` would (0: as fast as the link takes them).
  void SetWirePacing(int baud) { baud_ = baud; }

  // Record `index` (0 = newest) as stored: 16 data bytes.
  QByteArray Record(int index) const;
  std::array<quint32, kChannels> Counters(int index) const;
  // Minutes of the step from record index - 1 to record index.
  int StepMinutes(int index) const;

  // --- what happened -----------------------------------------------------------------------
  int Acknowledgements() const { return acks_; }
  int Repeats() const { return repeats_; }
  int BlocksSent() const { return blocks_sent_; }
  int LastBlocksBetweenAck() const { return blocks_between_ack_; }
  QList<int> LastParameters() const { return parameters_; }
  bool Downloading() const { return state_ == State::kSending; }
  // From the download request to the end of the download.
  bool Busy() const { return state_ != State::kIdle; }

  // kym-sim's options for the logger, and applying them (empty text, or what was wrong).
  static void AddOptions(QCommandLineParser& parser);
  QString ApplyOptions(const QCommandLineParser& parser);

 signals:
  void DownloadFinished();

 private:
  enum class State { kIdle, kBlocksByte, kParameters, kSending };
  struct Block {
    QByteArray bytes;  // 17 with the checksum
    int record = -1;   // -1: the header
  };

  bool Tap(const QByteArray& bytes);
  void Watch(char c);
  void StartSending();
  void EndDownload();
  void SendMore();
  void SendBlock(const Block& block);
  bool Corrupt(int record);
  QByteArray Header(int count) const;
  QByteArray RecordOf(const std::array<quint32, kChannels>& counters, int index) const;
  void StepBack(std::array<quint32, kChannels>& counters, std::array<double, kChannels>& carry,
                int index) const;
  static QByteArray WithChecksum(const QByteArray& data);
  int UnitWs(int channel, int minutes) const;

  Logger7720(Monitor& monitor, std::function<quint8()> command_byte, QObject* parent);

  Monitor& monitor_;
  // The command byte of the unit the logger is in: the request opener and the acknowledgement.
  std::function<quint8()> command_byte_;
  // Takes the logger out of the unit again.
  std::function<void()> detach_;
  int chips_ = 1;
  int stored_ = -1;
  int interval_ = 1;
  int previous_interval_ = 5;
  std::array<double, kChannels> loads_{1280, 640, 960, 480, 240, 64, 16};
  std::array<quint32, kChannels> newest_{1000, 2000, 500, 300, 200, 100, 50};
  QSet<int> power_;
  int changed_ = -1;
  int boundary_ = -1;
  int minutes_since_ = 3;
  int intervals_since_ = 0;
  QList<QPair<Fault, int>> faults_;
  QSet<int> corrupted_once_;
  int baud_ = 0;

  State state_ = State::kIdle;
  QByteArray tail_;
  int blocks_between_ack_ = 0;
  QList<int> parameters_;
  QList<Block> queue_;
  int next_ = 0;
  int in_group_ = 0;
  bool awaiting_ = false;  // the unit waits for the command byte or 0xFD
  bool silent_ = false;
  Block last_;
  QElapsedTimer pace_clock_;
  qint64 paced_bytes_ = 0;
  QTimer pace_timer_;
  QTimer linger_timer_;
  QElapsedTimer ended_;
  int acks_ = 0;
  int repeats_ = 0;
  int blocks_sent_ = 0;
};

}  // namespace sim
