/*
 * Turns the logger's download protocol into CSV text. BlockReceiver collects bytes into 16-byte
 * blocks and checks each block's trailing sum byte; it treats the first good block as the header
 * and every later one as a record. DecodeRecord unpacks a record's counters, and ChannelBetween
 * turns two consecutive records into counts, watt-seconds, kWh and average watts. RecordLine
 * formats those values under the headings from HeaderLine and ColumnLine. Times run backwards: the
 * header fixes the newest record's time, and each line steps back one interval. The check
 * functions serve the start of a download.
 */
#include "logger/logger_blocks.h"

#include "realtime/number_format.h"

namespace kym::logger {

// With 2 chips: 2 * 4096 - 144 = 8048 records.
int MaxRecords(int chips) { return chips * kRecordsPerChip - kReservedRecords; }

QString CheckRecordNumbers(int records, int offset, int max_records) {
  if (records > max_records) return QStringLiteral("Number of records too high");
  if (offset > max_records) return QStringLiteral("Record Offset too high");
  // Each number may fit alone while their sum does not, e.g. with a maximum of 8048, 5000 records
  // at offset 4000 is refused; the first failing check's message is the one returned.
  if (records + offset > max_records) {
    return QStringLiteral(
        "The number of records plus the offset is greater than the available memory.");
  }
  return {};
}

BlocksCheck CheckBlocksBetweenAck(const QString& text) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  if (!ok) return {0, QStringLiteral("The delay value must be numeric.")};
  // The cast comparison refuses fractions, so "2.5" fails while "1e2" passes as 100; the range is
  // that of the single byte later sent to the unit.
  if (value < 0 || value > 255 || value != static_cast<int>(value)) {
    return {0, QStringLiteral("Delay value is out of range. 0 to 255 is the valid range.")};
  }
  return {static_cast<int>(value), {}};
}

Record DecodeRecord(const quint8* d) {
  Record r;
  r.power_interrupted = (d[2] & 0x80) != 0;
  r.interval_changed = (d[5] & 0x80) != 0;
  // A boundary record also has both flag bits set; TakeRecord looks at reset_boundary before the
  // flags.
  r.reset_boundary = d[2] == 0xFF && d[5] == 0xFF;
  // Little-endian, with the flag bit masked off: d0=0x10, d1=0x00, d2=0x81 gives power_interrupted
  // and counter 0x010010 = 65552.
  r.counters[0] = d[0] | (d[1] << 8) | ((d[2] & 0x7F) << 16);
  r.counters[1] = d[3] | (d[4] << 8) | ((d[5] & 0x7F) << 16);
  // The auxiliary counters are bytes 6..15, two each, low byte first, with no flag bits.
  for (int k = 0; k < 5; ++k) r.counters[2 + k] = d[6 + 2 * k] | (d[7 + 2 * k] << 8);
  return r;
}

ChannelUse ChannelBetween(int channel, quint32 newer, quint32 older, int interval_minutes) {
  const bool main = channel < 2;
  ChannelUse use;
  use.counts = qint64(newer) - qint64(older);
  // A negative difference means the counter wrapped: add 2^23 for the main channels or 2^16 for
  // the auxiliary ones, e.g. auxiliary newer 5 and older 65530 give 11 counts.
  if (use.counts < 0) use.counts += main ? 8388608 : 65536;
  // Auxiliary channels at a one-minute interval count 64 Ws each; all other cases count 256. For
  // example, 11 counts at one minute give 704 Ws, about 0.000196 kWh and 11.73 W.
  const int unit = main || interval_minutes != 1 ? 256 : 64;
  use.watt_seconds = use.counts * unit;
  use.kwh = double(use.watt_seconds) / 3600000.0;
  use.watts = double(use.watt_seconds) / (interval_minutes * 60.0);
  return use;
}

QByteArray HeaderLine(const QDateTime& at) {
  return " Downloaded: ," + at.toString(QStringLiteral("dd/MM/yyyy")).toLatin1() + ',' +
         at.toString(QStringLiteral("HH:mm")).toLatin1() + ",";
}

QByteArray ColumnLine() {
  static const char* const kNames[kChannels] = {"CH1",  "CH2",  "AUX1", "AUX2",
                                                "AUX3", "AUX4", "AUX5"};
  QByteArray line = "Date,Time";
  for (const char* name : kNames) {
    line += QByteArray(",") + name + " Ws," + name + " kWh," + name + " W";
  }
  return line;
}

QByteArray RecordLine(const QDateTime& at, const std::array<ChannelUse, kChannels>& uses) {
  QString line = at.toString(QStringLiteral("dd/MM/yyyy,HH:mm"));
  for (const ChannelUse& use : uses) {
    line += QLatin1Char(',') + FormatScaled(use.watt_seconds, u"#########0");
    line += QLatin1Char(',') + FormatNumber(use.kwh, u"###.000");
    line += QLatin1Char(',') + FormatNumber(use.watts, u"0.00");
  }
  return line.toLatin1();
}

BlockReceiver::BlockReceiver(Sinks sinks, int blocks_between_ack, quint8 ack_byte,
                             QDateTime first_record_time)
    : sinks_(std::move(sinks)),
      blocks_between_ack_(blocks_between_ack),
      ack_byte_(ack_byte),
      record_time_(std::move(first_record_time)) {}

// The first 16 bytes of a block are summed modulo 256, and the 17th is compared with that sum;
// once end_ leaves kRunning, every byte is ignored.
void BlockReceiver::Feed(quint8 byte) {
  if (end_ != End::kRunning) return;
  if (count_ < kBlockData) {
    data_[count_++] = byte;
    checksum_ = quint8(checksum_ + byte);
    return;
  }
  const bool good = byte == checksum_;
  // The count and sum restart whether the block passed or not, so a resent block starts fresh.
  count_ = 0;
  checksum_ = 0;
  if (!good) {
    ++bad_blocks_;
    // The 21st refused block in a row ends the download without sending a NAK.
    if (++bad_in_a_row_ > kMaxBadBlocksInARow) {
      end_ = End::kBadBlocks;
      return;
    }
    sinks_.send(kNegativeAcknowledge);
    return;
  }
  bad_in_a_row_ = 0;
  if (header_pending_) {
    TakeHeader();
  } else {
    TakeRecord();
  }
}

void BlockReceiver::TakeHeader() {
  sinks_.send(ack_byte_);
  header_pending_ = false;
  // Header layout: bytes 6-7 give the record count, 8-9 the intervals since the newest record, 10
  // the chip count less one, 14 the current interval and 15 the previous one.
  records_expected_ = data_[6] | (data_[7] << 8);
  const int intervals_since = data_[8] | (data_[9] << 8);
  chips_ = data_[10] + 1;
  header_current_ = data_[14];
  header_previous_ = data_[15];
  // A zero interval would make every average a division by zero; the unit stores at least
  // every minute.
  interval_ = header_current_ == 0 ? 1 : header_current_;
  // For example, 3 intervals of 15 minutes move the newest record's time back 45 minutes.
  record_time_ = record_time_.addSecs(-qint64(intervals_since) * interval_ * 60);
  ack_countdown_ = 0;
  if (records_expected_ == 0) end_ = End::kComplete;
}

void BlockReceiver::TakeRecord() {
  // With N blocks between acknowledgements, records N, 2N and so on are acknowledged; the header
  // is always acknowledged.
  if (++ack_countdown_ == blocks_between_ack_) {
    sinks_.send(ack_byte_);
    ack_countdown_ = 0;
  }
  const Record record = DecodeRecord(data_.data());
  // A boundary record ends the download before any line is written or the count grows, so it is
  // not counted as received.
  if (record.reset_boundary) {
    end_ = End::kResetBoundary;
    return;
  }
  QByteArray text;
  if (record.power_interrupted) text += QByteArray("\r\n") + kPowerInterrupted + "\r\n";
  if (record.interval_changed) {
    text += QByteArray("\r\n") + kIntervalModified + "\r\n";
    // The first change flag, found while still on the header's current interval, switches to the
    // previous one; a later flag finds the interval already switched and only notes that the
    // interval is unknown.
    if (interval_ == header_current_ || (header_current_ == 0 && interval_ == 1)) {
      interval_ = header_previous_ == 0 ? 1 : header_previous_;
    } else {
      text += QByteArray("\r\n") + kIntervalUnknown + "\r\n";
    }
  }
  // The first record only seeds previous_. Each later record yields the use from itself (older) to
  // the previous one (newer). The time steps back one interval before the line is stamped.
  if (have_previous_) {
    std::array<ChannelUse, kChannels> uses;
    for (int k = 0; k < kChannels; ++k) {
      uses[k] = ChannelBetween(k, previous_[k], record.counters[k], interval_);
    }
    record_time_ = record_time_.addSecs(-qint64(interval_) * 60);
    text += RecordLine(record_time_, uses) + "\r\n";
    ++lines_written_;
  }
  if (!text.isEmpty()) sinks_.write(text);
  previous_ = record.counters;
  have_previous_ = true;
  // The first record is counted too, so N records give N-1 lines.
  if (++records_received_ >= records_expected_) end_ = End::kComplete;
}

}  // namespace kym::logger
