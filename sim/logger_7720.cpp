/*
 * Logger7720 emulates the unit's data logger. It hooks into a KymDevice or an LmdLine as a byte
 * tap. While idle it only watches the bytes for "DNL" "DNM" (answered with the chip count) and
 * "DNL" "DN2", leaving the unit's own reader to acknowledge them. After "DN2" it takes a
 * blocks-per-ack byte and four parameter bytes. It then queues a header and records whose counters
 * are worked backward from the newest ones, and sends them with optional wire pacing. Command-byte
 * acks, 0xFD repeats and the configured faults steer the sending, and the linger timer ends a
 * download abandoned by the tool.
 */
#include "sim/logger_7720.h"

#include <cmath>

namespace sim {

Logger7720::Logger7720(Monitor& monitor, KymDevice& device, QObject* parent)
    : Logger7720(
          monitor, [&device] { return device.command_byte(); }, parent) {
  // The device passes each received chunk to Tap first; the destructor removes the tap again.
  device.SetByteTap([this](const QByteArray& bytes) { return Tap(bytes); });
  detach_ = [&device] { device.SetByteTap({}); };
}

Logger7720::Logger7720(Monitor& monitor, LmdLine& line, QObject* parent)
    : Logger7720(
          monitor,
          [&line] { return line.unitCount() > 0 ? line.unit(0).command_byte() : quint8(0); },
          parent) {
  line.SetLogger(
      {[this](const QByteArray& bytes) { return Tap(bytes); }, [this] { return Busy(); }});
  detach_ = [&line] { line.SetLogger({}); };
}

Logger7720::~Logger7720() {
  // Removes the tap so the device or line never calls into a destroyed logger.
  if (detach_) detach_();
}

Logger7720::Logger7720(Monitor& monitor, std::function<quint8()> command_byte, QObject* parent)
    : QObject(parent), monitor_(monitor), command_byte_(std::move(command_byte)) {
  // While SendMore waits for the wire to catch up, pacing is rechecked every millisecond.
  pace_timer_.setInterval(1);
  pace_timer_.setTimerType(Qt::PreciseTimer);
  connect(&pace_timer_, &QTimer::timeout, this, &Logger7720::SendMore);
  linger_timer_.setSingleShot(true);
  linger_timer_.setInterval(kLingerMs);
  // A tool that went away mid-download leaves the unit waiting; it gives up in a while.
  connect(&linger_timer_, &QTimer::timeout, this, [this] {
    // Every byte and block during a download restarts this timer, so it fires only after kLingerMs
    // of silence.
    if (state_ != State::kIdle) EndDownload();
  });
}

int Logger7720::StepMinutes(int index) const {
  // changed_ below 0 means no interval change; otherwise records from changed_ back were stored
  // every previous_interval_ minutes.
  return changed_ >= 0 && index >= changed_ ? previous_interval_ : interval_;
}

int Logger7720::UnitWs(int channel, int minutes) const {
  // Channels 0 and 1 count 256 Ws per step. The rest count 64 Ws at a one-minute interval and 256
  // Ws otherwise.
  return channel < 2 || minutes != 1 ? 256 : 64;
}

// One storage interval further back: record index - 1's counters become record index's.
void Logger7720::StepBack(std::array<quint32, kChannels>& counters,
                          std::array<double, kChannels>& carry, int index) const {
  const int minutes = StepMinutes(index);
  for (int k = 0; k < kChannels; ++k) {
    const int unit = UnitWs(k, minutes);
    // Example: 100 W for one minute is 6000 Ws. 23 counts of 256 take away 5888, and 112 Ws carry
    // into the next older record.
    const double ws = carry[k] + loads_[k] * minutes * 60.0;
    const auto counts = static_cast<quint32>(std::floor(ws / unit));
    carry[k] = ws - double(counts) * unit;
    // 23-bit counters on channels 0 and 1 and 16-bit on the rest, so stepping below zero rolls
    // over.
    const quint32 mask = k < 2 ? 0x7FFFFF : 0xFFFF;
    counters[k] = (counters[k] - counts) & mask;
  }
}

std::array<quint32, Logger7720::kChannels> Logger7720::Counters(int index) const {
  std::array<quint32, kChannels> counters = newest_;
  std::array<double, kChannels> carry{};
  // Walks back one interval at a time, so the cost grows with index; StartSending makes a single
  // walk instead.
  for (int i = 1; i <= index; ++i) StepBack(counters, carry, i);
  return counters;
}

QByteArray Logger7720::Record(int index) const { return RecordOf(Counters(index), index); }

QByteArray Logger7720::RecordOf(const std::array<quint32, kChannels>& c, int index) const {
  QByteArray data(16, '\0');
  // Channels 0 and 1 take three little-endian bytes with bit 7 of the top byte kept clear for
  // flags; the others take two bytes each from byte 6 on.
  for (int k = 0; k < 2; ++k) {
    data[3 * k] = char(c[k] & 0xFF);
    data[3 * k + 1] = char((c[k] >> 8) & 0xFF);
    data[3 * k + 2] = char((c[k] >> 16) & 0x7F);
  }
  for (int k = 2; k < kChannels; ++k) {
    data[6 + 2 * (k - 2)] = char(c[k] & 0xFF);
    data[7 + 2 * (k - 2)] = char((c[k] >> 8) & 0xFF);
  }
  // Bit 7 of byte 2 marks records set with "power:N" and bit 7 of byte 5 the interval change. A
  // reset boundary overwrites both bytes with 0xFF.
  if (power_.contains(index)) data[2] = char(uchar(data[2]) | 0x80);
  if (index == changed_) data[5] = char(uchar(data[5]) | 0x80);
  if (index == boundary_) {
    data[2] = char(0xFF);
    data[5] = char(0xFF);
  }
  return data;
}

QByteArray Logger7720::WithChecksum(const QByteArray& data) {
  quint8 sum = 0;
  // 8-bit wrapping sum, appended as byte 16: 0x80 + 0x90 gives 0x10.
  for (char c : data) sum = quint8(sum + uchar(c));
  return data + char(sum);
}

QByteArray Logger7720::Header(int count) const {
  QByteArray data(16, '\0');
  // Little-endian fields: bytes 6-7 the requested count, 8-9 intervals_since_, 10 chips-1, 11-13
  // the pointer, 14-15 the current and previous interval.
  data[6] = char(count & 0xFF);
  data[7] = char((count >> 8) & 0xFF);
  data[8] = char(intervals_since_ & 0xFF);
  data[9] = char((intervals_since_ >> 8) & 0xFF);
  data[10] = char(chips_ - 1);
  // Byte address just past the reserved and stored records, 16 bytes each, wrapping at 65536 bytes
  // per chip.
  const int pointer = (kReserved + StoredRecords()) * 16 % (chips_ * 65536);
  data[11] = char(pointer & 0xFF);
  data[12] = char((pointer >> 8) & 0xFF);
  data[13] = char((pointer >> 16) & 0xFF);
  data[14] = char(interval_);
  data[15] = char(previous_interval_);
  return data;
}

// --- the tool's side ---------------------------------------------------------------------

void Logger7720::EndDownload() {
  state_ = State::kIdle;
  pace_timer_.stop();
  linger_timer_.stop();
  // Opens the window in which a late 0xFD still gets the last block again.
  ended_.start();
  emit DownloadFinished();
}

bool Logger7720::Tap(const QByteArray& bytes) {
  // The last block may still be asked for again once the unit has finished.
  if (state_ == State::kIdle && bytes == QByteArray(1, char(0xFD)) && ended_.isValid() &&
      ended_.elapsed() < kLingerMs) {
    ++repeats_;
    SendBlock(last_);
    return true;
  }
  if (state_ == State::kIdle) {
    for (char c : bytes) Watch(c);
    return false;  // the firmware's frame reader acknowledges the pieces as usual
  }
  for (char c : bytes) {
    const auto byte = uchar(c);
    switch (state_) {
      case State::kIdle:
        Watch(c);
        break;
      case State::kBlocksByte:
        // The first byte after "DN2" is how many records go out between acks; the logger answers
        // it with minutes_since_.
        blocks_between_ack_ = byte;
        state_ = State::kParameters;
        parameters_.clear();
        monitor_.Answer(QByteArray(1, char(minutes_since_)));
        break;
      case State::kParameters:
        parameters_.append(byte);
        // The four bytes are the record count and the first record index, both little-endian.
        if (parameters_.size() == 4) StartSending();
        break;
      case State::kSending:
        // Once silent, every byte is ignored and the linger timer is not restarted, so the
        // download ends on its own.
        if (silent_) break;
        if (byte == command_byte_()) {
          ++acks_;
          // An ack releases a wait after the header or a full group; otherwise it only resets the
          // group count.
          if (awaiting_ && last_.record == -1) awaiting_ = false;
          if (awaiting_ && in_group_ >= blocks_between_ack_) awaiting_ = false;
          in_group_ = 0;
          if (!awaiting_) SendMore();
          // SendMore may have ended the download; any bytes left in the chunk are consumed and
          // dropped.
          if (state_ == State::kIdle) return true;
        } else if (byte == 0xFD) {
          // 0xFD resends last_. The logger then waits again if that block was the header or
          // completed a group, and otherwise sends on.
          ++repeats_;
          awaiting_ = false;
          SendBlock(last_);
          if (!awaiting_ && last_.record == -1) awaiting_ = true;
          if (!awaiting_ && blocks_between_ack_ > 0 && in_group_ >= blocks_between_ack_) {
            awaiting_ = true;
          }
          if (!awaiting_) SendMore();
        }
        linger_timer_.start();
        break;
    }
  }
  return true;
}

void Logger7720::Watch(char c) {
  tail_ += c;
  // Seven bytes hold exactly the command byte plus "DNLDNM" or "DNLDN2".
  if (tail_.size() > 7) tail_.remove(0, tail_.size() - 7);
  const QByteArray cb(1, char(command_byte_()));
  if (tail_.endsWith(cb + "DNLDNM")) {
    // After the reader's own acknowledgement of "DNM".
    QTimer::singleShot(0, this, [this] { monitor_.Answer(QByteArray(1, char(chips_ - 1))); });
  } else if (tail_.endsWith(cb + "DNLDN2")) {
    // Tap returns false for this byte, so the unit's reader still acknowledges "DN2"; the bytes
    // after it go to the download states.
    state_ = State::kBlocksByte;
  }
}

void Logger7720::StartSending() {
  // Example: parameters 03 00 02 00 ask for three records from index 2. With 100 stored, the queue
  // holds the header and records 2, 3 and 4.
  const int count = parameters_[0] | (parameters_[1] << 8);
  const int offset = parameters_[2] | (parameters_[3] << 8);
  queue_.clear();
  queue_.append({WithChecksum(Header(count)), -1});
  const int last = qMin(offset + count, StoredRecords()) - 1;
  std::array<quint32, kChannels> counters = newest_;
  std::array<double, kChannels> carry{};
  // A single walk from the newest record, skipping those before offset. It stops after the reset
  // boundary even if more records were asked for.
  for (int index = 0; index <= last; ++index) {
    if (index > 0) StepBack(counters, carry, index);
    if (index < offset) continue;
    queue_.append({WithChecksum(RecordOf(counters, index)), index});
    if (index == boundary_) break;
  }
  next_ = 0;
  in_group_ = 0;
  awaiting_ = false;
  silent_ = false;
  // Corrupt-once faults fire again in each new download.
  corrupted_once_.clear();
  state_ = State::kSending;
  pace_clock_.start();
  paced_bytes_ = 0;
  SendMore();
}

bool Logger7720::Corrupt(int record) {
  // kCorruptAlways damages every sending of the record, repeats included; kCorruptOnce damages
  // only its first sending in this download.
  for (const auto& [fault, at] : faults_) {
    if (at != record) continue;
    if (fault == Fault::kCorruptAlways) return true;
    if (fault == Fault::kCorruptOnce && !corrupted_once_.contains(record)) {
      corrupted_once_.insert(record);
      return true;
    }
  }
  return false;
}

void Logger7720::SendBlock(const Block& block) {
  // last_ keeps the undamaged block, so a repeat carries the good checksum unless Corrupt fires
  // again.
  last_ = block;
  QByteArray bytes = block.bytes;
  if (block.record >= 0 && Corrupt(block.record)) {
    bytes[16] = char(uchar(bytes[16]) ^ 0x5A);
    awaiting_ = true;  // the tool will ask for it again
  }
  ++blocks_sent_;
  if (state_ == State::kSending) linger_timer_.start();
  paced_bytes_ += bytes.size();
  monitor_.Answer(bytes);
}

void Logger7720::SendMore() {
  pace_timer_.stop();
  while (state_ == State::kSending && !awaiting_ && !silent_ && next_ < queue_.size()) {
    // Ten bits per byte: sending waits while bytes*10 exceeds baud*ms/1000. At 9600 baud a 17-byte
    // block takes about 17.7 ms, so the next block waits until 18 ms have passed.
    if (baud_ > 0 && paced_bytes_ * 10000 > pace_clock_.elapsed() * qint64(baud_)) {
      pace_timer_.start();
      return;
    }
    const Block block = queue_[next_++];
    SendBlock(block);
    // The header always waits for an ack. A record waits only when blocks_between_ack_ is nonzero
    // and that many have gone out since the last ack.
    if (block.record == -1) {
      awaiting_ = true;
    } else {
      for (const auto& [fault, at] : faults_) {
        if (fault == Fault::kSilentAfter && at == block.record) silent_ = true;
      }
      if (blocks_between_ack_ > 0 && ++in_group_ >= blocks_between_ack_) awaiting_ = true;
    }
    if (awaiting_ && baud_ > 0) {
      // The line is idle while the unit waits; pacing starts again with the next block.
      pace_clock_.restart();
      paced_bytes_ = 0;
    }
  }
  // Ends only once everything is sent and nothing is awaited, so a last group ack or a repeat is
  // still handled first.
  if (state_ == State::kSending && next_ >= queue_.size() && !awaiting_ && !silent_) {
    EndDownload();
  }
}

// --- kym-sim options ---------------------------------------------------------------------

void Logger7720::AddOptions(QCommandLineParser& parser) {
  // logger-records alone has no default; ApplyOptions uses it only when given.
  parser.addOptions({
      {QStringLiteral("logger-chips"), QStringLiteral("LMD-7720 logger memory chips (default 1)."),
       QStringLiteral("N"), QStringLiteral("1")},
      {QStringLiteral("logger-interval"),
       QStringLiteral("Logger storage interval in minutes, now and before (default 1,5)."),
       QStringLiteral("CUR,PREV"), QStringLiteral("1,5")},
      {QStringLiteral("logger-records"),
       QStringLiteral("Records stored (default: the whole memory)."), QStringLiteral("N")},
      {QStringLiteral("logger-flags"),
       QStringLiteral("power:N, interval:N or reset:N on record N (0 = newest); repeatable."),
       QStringLiteral("KIND:N")},
      {QStringLiteral("logger-fault"),
       QStringLiteral("corrupt-once:N, corrupt-always:N or silent-after:N for record N."),
       QStringLiteral("KIND:N")},
      {QStringLiteral("logger-baud"),
       QStringLiteral("Pace the logger's blocks as a serial line at this speed (0 = none)."),
       QStringLiteral("BAUD"), QStringLiteral("0")},
  });
}

QString Logger7720::ApplyOptions(const QCommandLineParser& parser) {
  // Returns an empty string on success, or the first bad option's message; settings applied before
  // that option stay.
  bool ok = false;
  const int chips = parser.value(QStringLiteral("logger-chips")).toInt(&ok);
  if (!ok || chips < 1 || chips > 256) return QStringLiteral("bad --logger-chips");
  SetChips(chips);
  const QStringList interval = parser.value(QStringLiteral("logger-interval")).split(',');
  bool ok2 = false;
  const int current = interval.value(0).toInt(&ok);
  const int previous = interval.value(1).toInt(&ok2);
  // Exactly two comma-separated values, each 0..255, because each one goes into one header byte.
  if (interval.size() != 2 || !ok || !ok2 || current < 0 || current > 255 || previous < 0 ||
      previous > 255) {
    return QStringLiteral("bad --logger-interval");
  }
  SetInterval(current, previous);
  if (parser.isSet(QStringLiteral("logger-records"))) {
    const int records = parser.value(QStringLiteral("logger-records")).toInt(&ok);
    if (!ok || records < 0) return QStringLiteral("bad --logger-records");
    SetStoredRecords(records);
  }
  const int baud = parser.value(QStringLiteral("logger-baud")).toInt(&ok);
  if (!ok || baud < 0) return QStringLiteral("bad --logger-baud");
  SetWirePacing(baud);
  // Each value is a record index, 0 being the newest; the option may repeat.
  for (const QString& flag : parser.values(QStringLiteral("logger-flags"))) {
    const QStringList parts = flag.split(':');
    const int at = parts.value(1).toInt(&ok);
    if (parts.size() != 2 || !ok || at < 0) return QStringLiteral("bad --logger-flags");
    if (parts[0] == QLatin1String("power")) {
      SetPowerInterrupted(at);
    } else if (parts[0] == QLatin1String("interval")) {
      SetIntervalChanged(at);
    } else if (parts[0] == QLatin1String("reset")) {
      SetResetBoundary(at);
    } else {
      return QStringLiteral("bad --logger-flags");
    }
  }
  for (const QString& fault : parser.values(QStringLiteral("logger-fault"))) {
    const QStringList parts = fault.split(':');
    const int at = parts.value(1).toInt(&ok);
    if (parts.size() != 2 || !ok || at < 0) return QStringLiteral("bad --logger-fault");
    if (parts[0] == QLatin1String("corrupt-once")) {
      SetFault(Fault::kCorruptOnce, at);
    } else if (parts[0] == QLatin1String("corrupt-always")) {
      SetFault(Fault::kCorruptAlways, at);
    } else if (parts[0] == QLatin1String("silent-after")) {
      SetFault(Fault::kSilentAfter, at);
    } else {
      return QStringLiteral("bad --logger-fault");
    }
  }
  return {};
}

}  // namespace sim
