/*
 * Simulates the unit's two bootloaders on the monitor link. While neither is active, the bytes the
 * firmware receives are only scanned for its "OK" answers, and a caret "SYS" "BTL" entry reported
 * by the device hands the link over. Once a bootloader is active, each byte goes to Take, a state
 * machine that gathers a command's bytes, mostly decoded with the nibble swap and offset. Take
 * passes the finished Step to Finish, which updates the per-processor flash pages and the
 * programmed map and then answers through Respond, unless a fault, an unknown command or a quit
 * rules that out. Leave, reached only by a quit, gives the link back to the firmware.
 */
#include "sim/bootloader.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <utility>

namespace sim {
namespace {

// A sync byte must decode to this value, and the acknowledgement is the byte that encodes to it.
constexpr quint8 kSyncValue = 252;

// Exchanges the two halves of a byte, so 0x12 becomes 0x21; applying it twice gives the byte back.
quint8 SwapNibbles(quint8 b) { return quint8((b << 4) | (b >> 4)); }

}  // namespace

Bootloader::Bootloader(Monitor& monitor, KymDevice& device, QObject* parent)
    : QObject(parent), monitor_(monitor), device_(device) {
  // Connected after the device, so the firmware sees each chunk first and a bootloader it
  // enters starts with the next one.
  connect(&device_, &KymDevice::CommandReceived, this, &Bootloader::OnCommand);
  connect(&monitor_, &Monitor::BytesReceived, this, &Bootloader::OnBytes);
  // Adds the time from Respond stamping an answer to the monitor reporting bytes sent. The value
  // -1 means no Respond answer is waiting.
  connect(&monitor_, &Monitor::BytesSent, this, [this] {
    if (answer_asked_ns_ < 0) return;
    measured_ns_ += answer_clock_.nsecsElapsed() - answer_asked_ns_;
    answer_asked_ns_ = -1;
  });
  answer_clock_.start();
}

// Swaps first, then adds the offset with 8-bit wraparound: with the default offset 48, 0xFC swaps
// to 0xCF (207) and decodes to 255, which is therefore the default acknowledgement.
quint8 Bootloader::Decode(quint8 byte) const { return quint8(SwapNibbles(byte) + offset_); }

quint8 Bootloader::AcknowledgeByte() const {
  // Encoding subtracts the offset and swaps the nibbles; undoing it on 252 gives the byte.
  return Decode(kSyncValue);
}

// Starts from the current answers and overwrites only those the chosen generation changes, then
// installs all three, so a later call fully replaces an earlier one.
void Bootloader::SetGeneration(Generation generation) {
  QByteArray cmp = "1";
  QByteArray blv = "2";
  QByteArray bd1 = "55";
  switch (generation) {
    case Generation::kCurrent:
      break;
    case Generation::kOldBootloader:
      blv = "ER";
      break;
    case Generation::kOlderFirmware:
      cmp = blv = bd1 = "ER";
      break;
    case Generation::kBaud115200:
      bd1 = "9";
      break;
  }
  device_.SetInfoAnswer("CMP", cmp);
  device_.SetInfoAnswer("BLV", blv);
  device_.SetInfoAnswer("BD1", bd1);
}

// Clears the parser and the command count, so fault indexes count from this entry's start letter;
// the link stays held until Leave releases it.
void Bootloader::Enter(Processor processor) {
  active_ = processor;
  state_ = State::kStart;
  command_index_ = 0;
  command_bytes_ = 0;
  args_.clear();
  device_.StopRealtime();
  device_.SetLinkHeld(true);
  emit Entered(processor);
}

void Bootloader::OnCommand(const Command& command) {
  // While a bootloader holds the link, commands the firmware parser reports are not for it.
  if (active_) return;
  if (command.frame == Command::Frame::kCommandByte && command.group == "BTL") {
    entries_.append(command.code);  // the older unit's flasher takes it from here
    return;
  }
  if (command.frame != Command::Frame::kCaret || command.group != "SYS" || command.code != "BTL") {
    return;
  }
  // Only the first three argument characters pick the processor; any other value leaves the
  // firmware in charge.
  const QByteArray which = command.argument.left(3);
  if (which != "B89" && which != "B87") return;
  entries_.append(which);
  const Processor processor = which == "B89" ? Processor::kCom : Processor::kEng;
  Enter(processor);
  // The rest of the chunk that carried the entry went to the firmware.
  skip_chunk_ = true;
  // The engine answers its name at once. The COM processor reports the backup first; with a baud
  // change it hangs up drop_after_ms_ later and comes back down_ms_ after that, already in the
  // bootloader.
  if (processor == Processor::kEng) {
    monitor_.Answer("B87\r\n");
    return;
  }
  if (!baud_change_) {
    monitor_.Answer("Backing up\r\nB89\r\n");
    return;
  }
  monitor_.Answer("Backing up\r\nWait for baud change\r\n");
  QTimer::singleShot(drop_after_ms_, this, [this] {
    monitor_.HangUp();
    QTimer::singleShot(down_ms_, this, [this] { monitor_.ComeBack(); });
  });
}

void Bootloader::OnBytes(const QByteArray& bytes) {
  // exchange both tests and clears the flag, so exactly one chunk is skipped per entry.
  if (std::exchange(skip_chunk_, false)) return;
  if (!active_) {
    ScanFirmwarePieces(bytes);
    return;
  }
  for (char c : bytes) {
    if (!active_) break;  // quit: the firmware has the link again
    Take(quint8(c));
  }
}

void Bootloader::ScanFirmwarePieces(const QByteArray& bytes) {
  // Keeping the last 16 bytes across chunks finds a marker even when the link splits it, such as
  // "SYS" in one chunk and "BTL" in the next.
  firmware_tail_ = (firmware_tail_ + bytes).right(16);
  // The firmware says "OK" once "BTL" has come, before it knows which bootloader is wanted.
  if (firmware_tail_.endsWith("SYSBTL")) {
    monitor_.Answer("OK\r\n");
  } else if (piece_answers_ &&
             (firmware_tail_.endsWith("^^^") || firmware_tail_.endsWith("^^^SYS"))) {
    monitor_.Answer("OK\r\n");
  }
}

void Bootloader::Take(quint8 byte) {
  // Counts every byte of the command for Respond's wire time, including bytes the start state
  // later discards.
  ++command_bytes_;
  const quint8 decoded = Decode(byte);
  switch (state_) {
    case State::kStart: {
      // The start letter and the read request 'R' are compared raw; the step-sync 'S' is compared
      // decoded.
      const bool com = *active_ == Processor::kCom;
      if ((byte == 'I' && com) || (byte == 'J' && !com)) {
        Finish({Step::Kind::kStart, 0, 0, QByteArray(1, char(byte))});
        state_ = State::kSync;
      } else if (byte == 'R') {
        state_ = State::kRead;
        args_.clear();
      } else if (decoded == 'S') {
        state_ = State::kStepSync;
        args_.clear();
      } else {
        // Keep-alive carets, or the other processor's start letter: not for this one.
        command_bytes_ = 0;
      }
      return;
    }
    case State::kSync:
      // A wrong byte is reported as an unknown step but leaves the state here, so the next byte is
      // tried as the sync again.
      if (decoded == kSyncValue) {
        Finish({Step::Kind::kSync, 0, 0, {}});
        state_ = State::kCommand;
      } else {
        Finish({Step::Kind::kUnknown, 0, 0, QByteArray(1, char(byte))});
      }
      return;
    case State::kStepSync:
      args_.append(char(decoded));
      if (args_.size() < 2) return;
      // The step sync is two decoded bytes: 252, then one byte kept as the step's data. A wrong
      // first byte sends the parser back to wait for a start letter.
      if (quint8(args_[0]) == kSyncValue) {
        Finish({Step::Kind::kStepSync, 0, 0, args_.mid(1)});
        state_ = State::kCommand;
      } else {
        Finish({Step::Kind::kUnknown, 0, 0, args_});
        state_ = State::kStart;
      }
      return;
    case State::kRead:
      args_.append(char(byte));  // read requests are not encoded
      if (args_.size() < 4) return;
      state_ = State::kStart;
      {
        // Four raw bytes give page, address high, address low and length: 1, 0x12, 0x34, 16 reads
        // 16 bytes of page 1 from 0x1234. Reads bypass Finish, so they take no command index, no
        // fault and no acknowledgement, only the flash bytes. mid clips at the page end, so
        // address 0xFFF8 with length 16 returns 8 bytes.
        Step step{
            Step::Kind::kRead, quint8(args_[0]), quint8(args_[1]) * 256 + quint8(args_[2]), {}};
        const int length = quint8(args_[3]);
        // Page creates a missing page, so reading an untouched page returns old-firmware bytes.
        const QByteArray& page = Page(*active_, step.page);
        step.data = page.mid(step.address, length);
        steps_.append(step);
        command_bytes_ = 0;
        monitor_.Answer(step.data);
        emit StepDone(step);
      }
      return;
    case State::kCommand:
      args_.clear();
      // After an unknown byte the parser stays in the command state, so the next byte is again
      // read as a command letter.
      if (decoded == 'E') {
        state_ = State::kErase;
      } else if (decoded == 'W') {
        state_ = State::kWriteHeader;
      } else if (decoded == 'X' || decoded == 'Q') {
        Finish({Step::Kind::kQuit, 0, 0, QByteArray(1, char(decoded))});
      } else {
        Finish({Step::Kind::kUnknown, 0, 0, QByteArray(1, char(byte))});
      }
      return;
    case State::kErase:
      args_.append(char(decoded));
      if (args_.size() < 3) return;
      state_ = State::kCommand;
      // Page and a big-endian 16-bit address, laid out as for reads but decoded.
      Finish({Step::Kind::kErase, quint8(args_[0]), quint8(args_[1]) * 256 + quint8(args_[2]), {}});
      return;
    case State::kWriteHeader:
      args_.append(char(decoded));
      if (args_.size() < 4) return;
      pending_ = {
          Step::Kind::kWrite, quint8(args_[0]), quint8(args_[1]) * 256 + quint8(args_[2]), {}};
      data_length_ = quint8(args_[3]);
      state_ = State::kWriteData;
      // A zero length has no data bytes to wait for, so the empty write finishes here.
      if (data_length_ == 0) {
        state_ = State::kCommand;
        Finish(pending_);
      }
      return;
    case State::kWriteData:
      pending_.data.append(char(decoded));
      if (pending_.data.size() < data_length_) return;
      state_ = State::kCommand;
      Finish(pending_);
      return;
  }
}

void Bootloader::Finish(const Step& step) {
  const Processor processor = *active_;
  if (step.kind == Step::Kind::kErase) {
    QByteArray& page = Page(processor, step.page);
    // Clears up to 128 bytes from the address, stopping at the page end, so an erase at 0xFFC0
    // clears only 64. The cleared bytes are also dropped from the programmed map; the key for page
    // 2, address 0x0100 is 0x00020100.
    for (int i = 0; i < kEraseSize && step.address + i < page.size(); ++i) {
      page[step.address + i] = char(0xFF);
      programmed_[int(processor)].remove(quint32(step.page) << 16 | quint32(step.address + i));
    }
  } else if (step.kind == Step::Kind::kWrite) {
    QByteArray& page = Page(processor, step.page);
    for (int i = 0; i < step.data.size() && step.address + i < page.size(); ++i) {
      // Flash programming only clears bits: an unerased byte shows.
      const char value = char(page[step.address + i] & step.data[i]);
      page[step.address + i] = value;
      programmed_[int(processor)][quint32(step.page) << 16 | quint32(step.address + i)] =
          quint8(value);
    }
  }
  steps_.append(step);
  // Every finished step takes an index, unknown ones included, so a stray byte shifts which
  // command a fault index hits.
  const int index = command_index_++;
  emit StepDone(step);

  // A quit and an unknown step are never answered, and a fault set on their index has no effect.
  if (step.kind == Step::Kind::kQuit) {
    ++quits_;
    command_bytes_ = 0;
    Leave();
    return;
  }
  if (step.kind == Step::Kind::kUnknown) {
    command_bytes_ = 0;
    return;
  }
  const auto fault = faults_.constFind(index);
  if (fault != faults_.constEnd()) {
    command_bytes_ = 0;
    // The link drops but the bootloader stays active; kSilent reaches no Respond and gets no
    // answer.
    if (*fault == Fault::kHangUp) {
      monitor_.HangUp();
      return;
    }
    // AcknowledgeByte() + 1 wraps to 0 when the acknowledgement is 255.
    if (*fault == Fault::kWrongAck) Respond(QByteArray(1, char(AcknowledgeByte() + 1)));
    return;
  }
  Respond(QByteArray(1, char(AcknowledgeByte())));
}

void Bootloader::Respond(const QByteArray& bytes) {
  // Wire time is ten bit times per byte, so a 7-byte command at 9600 baud adds 7.29 ms. Only whole
  // milliseconds are used, and the fraction carries to the next answer so the delays do not drift.
  double delay = latency_ms_ + wire_carry_ms_;
  if (pacing_baud_ > 0) delay += command_bytes_ * 10 * 1000.0 / pacing_baud_;
  command_bytes_ = 0;
  const int whole = int(delay);
  wire_carry_ms_ = delay - whole;
  imposed_ms_ += whole;
  answer_asked_ns_ = answer_clock_.nsecsElapsed();
  monitor_.Answer(bytes, whole);
}

void Bootloader::Leave() {
  const Processor processor = *active_;
  active_.reset();
  state_ = State::kStart;
  // Without clearing, a "SYSBTL" still at the end of the tail would draw another "OK" on the
  // firmware's next chunk.
  firmware_tail_.clear();
  device_.SetLinkHeld(false);
  emit Left(processor);
}

QByteArray& Bootloader::Page(Processor processor, int page) {
  auto& pages = flash_[int(processor)];
  auto it = pages.find(page);
  // A page appears on first use as 64 KiB of the old-firmware byte, so any address from 0 to
  // 0xFFFF lies inside it.
  if (it == pages.end()) it = pages.insert(page, QByteArray(0x10000, kOldFirmwareByte));
  return *it;
}

quint8 Bootloader::FlashByte(Processor processor, int page, int address) const {
  const auto& pages = flash_[int(processor)];
  const auto it = pages.constFind(page);
  // Unlike Page, this never creates a page. The address is masked to 16 bits, so 0x10005 reads
  // byte 5.
  if (it == pages.constEnd()) return quint8(kOldFirmwareByte);
  return quint8(it->at(address & 0xFFFF));
}

bool Bootloader::DumpFlash(const QString& folder) const {
  QDir dir(folder);
  if (!dir.mkpath(QStringLiteral("."))) return false;
  for (int p = 0; p < 2; ++p) {
    for (auto it = flash_[p].constBegin(); it != flash_[p].constEnd(); ++it) {
      // Gives names such as "com_page02.bin", with the page number padded to two digits. The first
      // failed open or short write returns false and keeps the files already written.
      const QString name = QStringLiteral("%1_page%2.bin")
                               .arg(p == 0 ? QStringLiteral("com") : QStringLiteral("eng"))
                               .arg(it.key(), 2, 10, QLatin1Char('0'));
      QFile file(dir.filePath(name));
      if (!file.open(QIODevice::WriteOnly) || file.write(*it) != it->size()) return false;
    }
  }
  return true;
}

}  // namespace sim
