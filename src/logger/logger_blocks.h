#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <array>
#include <functional>

namespace kym::logger {

// The LMD-7720 data logger: one or more 64 KiB memory chips of 16-byte records; the first
// 144 record places of the memory hold no records.
constexpr int kRecordsPerChip = 4096;
constexpr int kReservedRecords = 144;
// Every block on the wire: 16 data bytes and their sum modulo 256.
constexpr int kBlockData = 16;
constexpr int kBlockLength = 17;
constexpr quint8 kNegativeAcknowledge = 0xFD;
constexpr int kChannels = 7;
// A block refused this many times in a row ends the download.
constexpr int kMaxBadBlocksInARow = 20;

int MaxRecords(int chips);

// The start checks on the numbers the person chose: empty when they fit the memory, else
// the message that stops the start.
QString CheckRecordNumbers(int records, int offset, int max_records);
// The blocks-between-acknowledgement box: its value, or the message that refuses it.
struct BlocksCheck {
  int value = 0;
  QString error;
};
BlocksCheck CheckBlocksBetweenAck(const QString& text);

// One record as stored: seven running counters (23 bits for the two main channels, 16 for
// the five auxiliary ones) and the two flags carried in their top bits.
struct Record {
  std::array<quint32, kChannels> counters{};
  bool power_interrupted = false;
  bool interval_changed = false;
  bool reset_boundary = false;
};
Record DecodeRecord(const quint8* data);

// What one channel did between two records.
struct ChannelUse {
  qint64 counts = 0;
  qint64 watt_seconds = 0;
  double kwh = 0;
  double watts = 0;
};
// `channel` 0..6 (0, 1 the main channels); `newer` is the record that arrived first.
ChannelUse ChannelBetween(int channel, quint32 newer, quint32 older, int interval_minutes);

// The file's first line for a download started at `at`, and the column headings below it.
QByteArray HeaderLine(const QDateTime& at);
QByteArray ColumnLine();
QByteArray RecordLine(const QDateTime& at, const std::array<ChannelUse, kChannels>& uses);

inline const char kPowerInterrupted[] = "Power to LMD-7720 was interupted.";
inline const char kIntervalModified[] =
    "LMD-7720 storage interval was modified. Now using previous interval value.";
inline const char kIntervalUnknown[] =
    "Unknown LMD-7720 storage interval. Assuming previous interval value";
inline const char kResetBoundaryCaution[] =
    "CAUTION: Reset boundary has been reached. Data passed this point is not valid";

// The receive side of a download, fed every byte while the parser is in logger mode: cuts
// blocks, checks them (0xFD asks for a block again), takes the header, acknowledges every
// N records, and turns each record after the first into a file line.
class BlockReceiver {
 public:
  enum class End { kRunning, kComplete, kResetBoundary, kBadBlocks };

  struct Sinks {
    std::function<void(quint8)> send;              // a byte to the unit
    std::function<void(const QByteArray&)> write;  // whole text for the file, line ends included
  };

  // `first_record_time`: now less the minutes the unit answered to the request.
  BlockReceiver(Sinks sinks, int blocks_between_ack, quint8 ack_byte, QDateTime first_record_time);

  void Feed(quint8 byte);

  End end() const { return end_; }
  bool headerPending() const { return header_pending_; }
  // Records the header announced, and records taken so far (the header not counted).
  int recordsExpected() const { return records_expected_; }
  int recordsReceived() const { return records_received_; }
  // Record lines handed to the write sink (whether they reached the file is the sink's).
  int linesWritten() const { return lines_written_; }
  int intervalInUse() const { return interval_; }
  int chips() const { return chips_; }
  int badBlocks() const { return bad_blocks_; }

 private:
  void TakeHeader();
  void TakeRecord();

  Sinks sinks_;
  int blocks_between_ack_;
  quint8 ack_byte_;
  QDateTime record_time_;
  std::array<quint8, kBlockData> data_{};
  int count_ = 0;
  quint8 checksum_ = 0;
  bool header_pending_ = true;
  int records_expected_ = 0;
  int records_received_ = 0;
  int lines_written_ = 0;
  int ack_countdown_ = 0;
  int interval_ = 1;
  int header_current_ = 0;
  int header_previous_ = 0;
  int chips_ = 0;
  int bad_in_a_row_ = 0;
  int bad_blocks_ = 0;
  bool have_previous_ = false;
  std::array<quint32, kChannels> previous_{};
  End end_ = End::kRunning;
};

}  // namespace kym::logger
