/*
 * Parses S-record (S19) text into a FirmwareImage of page slots and rewrites the page-0 reset
 * vectors as a jump table. ParseS19 splits the text into trimmed lines and checks every record's
 * type, digits, count and checksum before using any. It then takes S1 records into slot 0 and S2
 * records into slots 1 and up, one slot per page change, while ApplyEraseRule picks erase-block
 * start addresses. RelocateVectors must follow ParseS19: it removes the 32-byte vector records at
 * FFC0 and FFE0 from slot 0, appends three records at FBA0, FBC0 and FBE0, and moves the last
 * erase block to FBA0.
 */
#include "firmware/firmware_image.h"

#include "core/text_model.h"
#include "firmware/hex_digits.h"

namespace kym {

namespace {

// Shown when an S1 record starts inside, or runs into, the page-0 region from FBA0 below the
// vectors.
constexpr char kOverlapMessage[] =
    "Address will overlap with bootload code. Reduce the memory used in Page0 and use extended "
    "memory";

// A record line of the file: its 1-based number and its text without line end or trailing
// blanks.
struct Line {
  // Counts every physical line, blank ones included, so messages match the file's own line
  // numbers.
  int number;
  QByteArrayView text;
};

// A trailing "\n" adds no empty line, because start then equals the size. A last line without "\n"
// is still taken.
QList<Line> SplitLines(QByteArrayView text) {
  QList<Line> lines;
  qsizetype start = 0;
  int number = 0;
  while (start < text.size()) {
    qsizetype end = text.indexOf('\n', start);
    if (end < 0) end = text.size();
    qsizetype stop = end;
    while (stop > start && (text[stop - 1] == '\r' || text[stop - 1] == ' ' ||
                            text[stop - 1] == '\t' || text[stop - 1] == '\x1a')) {
      --stop;
    }
    lines.append({++number, text.sliced(start, stop - start)});
    start = end + 1;
  }
  // Blank lines at the end are harmless; anywhere else they would end a record section.
  while (!lines.isEmpty() && lines.last().text.isEmpty()) lines.removeLast();
  return lines;
}

// Address width in bytes per record type. 0 marks S4 and anything else, which CheckRecord rejects.
int AddressBytes(char type) {
  switch (type) {
    case '0':
    case '1':
    case '5':
    case '9':
      return 2;
    case '2':
    case '6':
    case '8':
      return 3;
    case '3':
    case '7':
      return 4;
    default:
      return 0;
  }
}

// Two upper-case digits, e.g. 10 gives "0A".
QString HexText(int byte) {
  return QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

QString LineError(int number, const QString& what) {
  return QStringLiteral("S19 file line %1: %2").arg(number).arg(what);
}

// The design reads whatever a line holds; a corrupt file must never reach a bootloader, so
// every record is checked here before anything is parsed or logged.
QString CheckRecord(const Line& line) {
  const QByteArrayView t = line.text;
  if (t.isEmpty()) return LineError(line.number, QStringLiteral("empty line"));
  if (t.size() < 2 || t[0] != 'S' || AddressBytes(t[1]) == 0) {
    return LineError(line.number, QStringLiteral("not an S-record (S0, S1, S2, S3, S5..S9)"));
  }
  // Every character from the third on must be hex, so count, address, data and checksum are all
  // decodable.
  for (qsizetype i = 2; i < t.size(); ++i) {
    if (hex::DigitValue(t[i]) < 0) {
      return LineError(line.number, QStringLiteral("character '%1' at column %2 is not a hex digit")
                                        .arg(QString::fromLatin1(t.sliced(i, 1)))
                                        .arg(i + 1));
    }
  }
  // The count pair and checksum pair must exist and the rest must pair up: "S1030000FC" has 10
  // characters, holding (10-4)/2 = 3 bytes.
  if (t.size() < 4 || (t.size() - 4) % 2 != 0) {
    return LineError(line.number,
                     QStringLiteral("odd or missing hex digits (%1 characters)").arg(t.size()));
  }
  // The count covers address, data and checksum, i.e. every byte after the count pair.
  const int count = hex::PairValue(t, 2);
  const qsizetype held = (t.size() - 4) / 2;
  if (count != held) {
    return LineError(line.number,
                     QStringLiteral("byte count is %1 but the line holds %2 bytes after it")
                         .arg(count)
                         .arg(held));
  }
  const int address_bytes = AddressBytes(t[1]);
  // Address plus checksum is the minimum: an S1 record with count 3 carries no data.
  if (count < address_bytes + 1) {
    return LineError(line.number, QStringLiteral("byte count %1 is too small for an S%2 record")
                                      .arg(count)
                                      .arg(QLatin1Char(t[1])));
  }
  // Count, address and data bytes are summed (the loop stops before the checksum pair), and the
  // low byte is complemented: "S1030000" sums to 3, giving FC.
  unsigned sum = 0;
  for (qsizetype i = 2; i + 2 < t.size(); i += 2) sum += unsigned(hex::PairValue(t, i));
  const int expected = int(~sum & 0xFF);
  const int stored = hex::PairValue(t, t.size() - 2);
  if (stored != expected) {
    return LineError(line.number, QStringLiteral("checksum is %1 but the record's bytes give %2")
                                      .arg(HexText(stored), HexText(expected)));
  }
  return {};
}

// Uses only the last four digits, so an S2 address "02A000" gives 0xA000.
int Address16Of(QByteArrayView address) {
  const qsizetype n = address.size();
  return hex::PairValue(address, n - 4) * 256 + hex::PairValue(address, n - 2);
}

// A new erase block at the first record, at every fourth record after a block start, and at
// any record more than 128 bytes beyond the current block start.
bool ApplyEraseRule(PageSlot& slot, const ImageRecord& record) {
  // A record below the current block start gives a negative distance and starts no block. F000
  // then F0A0 (160 bytes on) does start one.
  if (!slot.erase_blocks.isEmpty() &&
      record.Address16() - Address16Of(slot.erase_blocks.last()) > 128) {
    slot.running_counter = 0;
  }
  if (slot.running_counter == 0) {
    if (slot.erase_blocks.size() >= FirmwareImage::kMaxEraseBlocks) return false;
    slot.erase_blocks.append(record.address);
  }
  // The counter cycles 0..3, so the 1st, 5th, 9th... records of a run open blocks.
  if (++slot.running_counter == 4) slot.running_counter = 0;
  return true;
}

QString TooManyRecords(int slot) {
  return QStringLiteral("The image is too large: page slot %1 would hold more than %2 records.")
      .arg(slot)
      .arg(FirmwareImage::kMaxRecords);
}

QString TooManyBlocks(int slot) {
  return QStringLiteral(
             "The image is too large: page slot %1 would need more than %2 erase "
             "blocks.")
      .arg(slot)
      .arg(FirmwareImage::kMaxEraseBlocks);
}

// Takes address_digits 4 for S1 and 6 for S2. data_length is the count less the address bytes and
// the checksum byte. data_text still ends with the checksum pair; DataBytes reads only data_length
// pairs. The address is upper-cased so comparisons such as "FFC0" hold for lower-case input.
ImageRecord MakeRecord(QByteArrayView line, int address_digits) {
  ImageRecord record;
  record.count_text = line.sliced(2, 2).toByteArray();
  record.address = line.sliced(4, address_digits).toByteArray().toUpper();
  record.data_length = hex::PairValue(line, 2) - address_digits / 2 - 1;
  record.data_text = line.sliced(4 + address_digits).toByteArray();
  return record;
}

}  // namespace

QByteArray ImageRecord::DataBytes() const {
  QByteArray bytes(data_length, Qt::Uninitialized);
  for (int i = 0; i < data_length; ++i) bytes[i] = char(hex::PairValue(data_text, 2 * i));
  return bytes;
}

int ImageRecord::Address16() const { return Address16Of(address); }

// Page 3 is skipped: 2, 4, 5, 6, 7. Returns false on reaching 8.
bool IncrementPage(int& page) {
  ++page;
  if (page == 3) page = 4;
  return page < 8;
}

ParseOutcome ParseS19(QByteArrayView text, TextModel* log) {
  ParseOutcome out;
  const QList<Line> lines = SplitLines(text);
  if (lines.isEmpty() || !lines.first().text.startsWith("S0")) {
    out.error = QStringLiteral("First line was not an S0 record");
    return out;
  }
  // The log is cleared only after the S0 test, and no record is logged until every line has passed
  // CheckRecord.
  if (log) log->Clear();
  for (const Line& line : lines) {
    out.error = CheckRecord(line);
    if (!out.error.isEmpty()) return out;
  }

  FirmwareImage& image = out.image;
  QString log_text;
  // Appends the collected text even on refusal, so the log shows records up to the failing one.
  const auto finish = [&](QString error) {
    if (log) log->Append(log_text);
    out.error = std::move(error);
    return std::move(out);
  };

  qsizetype i = 1;
  PageSlot& slot0 = image.page_slots[0];
  for (; i < lines.size() && lines[i].text.startsWith("S1"); ++i) {
    ImageRecord record = MakeRecord(lines[i].text, 4);
    const int address = record.Address16();
    // Page 0 from FBA0 up to the vectors holds the jump table and the bootloader. The design
    // compares start addresses as text; we also keep a record from running into FBA0.
    const bool starts_inside = address > 0xFB80 && address < 0xFFC0;
    // A record at FB90 with 32 bytes ends at FBAF, which reaches FBA0 and is refused. Records at
    // FFC0 or above, the vectors, are exempt.
    const bool runs_into = address < 0xFFC0 && address + record.data_length - 1 >= 0xFBA0;
    if (starts_inside || (record.data_length > 0 && runs_into)) {
      return finish(QString::fromLatin1(kOverlapMessage) +
                    QStringLiteral("\n(S19 file line %1: record at %2, %3 bytes)")
                        .arg(lines[i].number)
                        .arg(QString::fromLatin1(record.address))
                        .arg(record.data_length));
    }
    if (slot0.records.size() >= FirmwareImage::kMaxRecords) return finish(TooManyRecords(0));
    // The version comes from data bytes 3, 4 and 5 of the first S1 record: major and minor as
    // decimal text, type as one raw character. Bytes that are absent leave the defaults.
    if (slot0.records.isEmpty()) {
      const QByteArray data = record.DataBytes();
      if (data.size() > 3) image.version.major = QByteArray::number(quint8(data[3]));
      if (data.size() > 4) image.version.minor = QByteArray::number(quint8(data[4]));
      if (data.size() > 5) image.version.type_letter = QByteArray(1, data[5]);
    }
    if (log) {
      log_text +=
          QStringLiteral("Start address = %1  Len = %2 (dec %3)   Data = %4\r\n")
              .arg(QString::fromLatin1(record.address), QString::fromLatin1(record.count_text))
              .arg(record.data_length)
              .arg(QString::fromLatin1(record.data_text));
    }
    if (!ApplyEraseRule(slot0, record)) return finish(TooManyBlocks(0));
    slot0.records.append(std::move(record));
  }

  bool stopped_at_page_8 = false;
  if (i < lines.size() && lines[i].text.startsWith("S2")) {
    int slot = 1;
    int page = 2;
    for (; i < lines.size() && lines[i].text.startsWith("S2"); ++i) {
      const QByteArrayView line = lines[i].text;
      // line[5] is the low digit of the top address byte, e.g. "02A000" gives 2. On any change the
      // slot and page advance by one step, whatever page the record names.
      if (hex::DigitValue(line[5]) != page) {
        if (!IncrementPage(page)) {
          // The remaining S2 records are counted below as left out rather than refused.
          stopped_at_page_8 = true;
          break;
        }
        ++slot;
      }
      PageSlot& current = image.page_slots[slot];
      if (current.records.size() >= FirmwareImage::kMaxRecords) return finish(TooManyRecords(slot));
      ImageRecord record = MakeRecord(line, 6);
      if (log) log_text += QLatin1Char('.');
      if (!ApplyEraseRule(current, record)) return finish(TooManyBlocks(slot));
      current.records.append(std::move(record));
    }
    // The last slot used; ListingText walks slots 0 through this one.
    image.paged_slots = slot;
  }

  // Data records the reading above never reaches would silently be missing from the device.
  for (; i < lines.size(); ++i) {
    // S2 records past page 8 are counted. S1, S2 or S3 records found here are refused. Other
    // record types, e.g. S5 or S9, are passed over.
    const char type = lines[i].text[1];
    if (type == '2' && stopped_at_page_8) {
      ++image.ignored_records;
    } else if (type == '1' || type == '2' || type == '3') {
      return finish(LineError(
          lines[i].number,
          QStringLiteral("this S%1 record would be left out of the image (S1 records must come "
                         "first, then the S2 records; S3 records are not supported)")
              .arg(QLatin1Char(type))));
    }
  }
  return finish({});
}

bool RelocateVectors(FirmwareImage& image, QString* error) {
  PageSlot& slot0 = image.page_slots[0];
  const auto refuse = [&](const QString& detail) {
    if (error) *error = QStringLiteral("Reset vector error\n") + detail;
    return false;
  };
  // A text comparison, which works because MakeRecord upper-cased the address.
  if (slot0.erase_blocks.isEmpty() || slot0.erase_blocks.last() != "FFC0") {
    return refuse(QStringLiteral("The last erase block of page 0 is %1, not FFC0: the vectors "
                                 "FFC0..FFFF are missing.")
                      .arg(slot0.erase_blocks.isEmpty()
                               ? QStringLiteral("missing")
                               : QString::fromLatin1(slot0.erase_blocks.last())));
  }
  const qsizetype n = slot0.records.size();
  // The jump table is built from 32 two-byte vectors; anything else would put garbage at
  // FBA0 and drop real records.
  if (n < 2 || slot0.records[n - 2].Address16() != 0xFFC0 ||
      slot0.records[n - 2].data_length != 32 || slot0.records[n - 1].Address16() != 0xFFE0 ||
      slot0.records[n - 1].data_length != 32) {
    QString found;
    for (qsizetype k = std::max<qsizetype>(0, n - 2); k < n; ++k) {
      found += QStringLiteral(" %1 bytes at %2;")
                   .arg(slot0.records[k].data_length)
                   .arg(QString::fromLatin1(slot0.records[k].address));
    }
    return refuse(QStringLiteral("The last two S1 records must be the vectors, 32 bytes at FFC0 "
                                 "and 32 bytes at FFE0 (found:%1).")
                      .arg(found.isEmpty() ? QStringLiteral(" none;") : found));
  }
  // Two records leave and three arrive, a net gain of one.
  if (n + 1 > FirmwareImage::kMaxRecords) {
    if (error) *error = TooManyRecords(0);
    return false;
  }

  // Vector at FFFE first, the one at FFC0 last; each as high byte, low byte.
  const ImageRecord* sources[2] = {&slot0.records[n - 1], &slot0.records[n - 2]};
  for (int half = 0; half < 2; ++half) {
    // For vector v, byte = 30-2v selects a data pair. Entry 0 takes bytes 30 and 31 of the FFE0
    // record, the vector at FFFE, and entry 63 takes bytes 0 and 1 of the FFC0 record.
    for (int v = 0; v < 16; ++v) {
      const int byte = 30 - 2 * v;
      image.vector_buffer[32 * half + 2 * v] = sources[half]->data_text.mid(2 * byte, 2);
      image.vector_buffer[32 * half + 2 * v + 1] = sources[half]->data_text.mid(2 * byte + 2, 2);
    }
  }
  // The last erase block, checked above to be FFC0, now starts the jump table.
  slot0.records.resize(n - 2);
  slot0.erase_blocks.last() = "FBA0";

  QByteArray table;
  // 32 entries of three bytes (0xCC, then the vector's high and low byte) make 96 bytes, split
  // into three 32-byte records.
  for (int v = 0; v < 32; ++v) {
    table.append(char(0xCC));
    table.append(char(hex::PairValue(image.vector_buffer[2 * v], 0)));
    table.append(char(hex::PairValue(image.vector_buffer[2 * v + 1], 0)));
  }
  static constexpr const char* kTableAddresses[] = {"FBA0", "FBC0", "FBE0"};
  for (int k = 0; k < 3; ++k) {
    ImageRecord record;
    record.address = kTableAddresses[k];
    // 0x23 = 35 = 2 address + 32 data + 1 checksum byte. Unlike parsed records, data_text here
    // holds no checksum pair.
    record.count_text = "23";
    record.data_length = 32;
    for (int b = 0; b < 32; ++b) hex::AppendByte(record.data_text, quint8(table[32 * k + b]));
    slot0.records.append(std::move(record));
  }
  return true;
}

QString LeftOutRecordsWarning(const FirmwareImage& image) {
  // Empty when no S2 record past page 8 was met.
  if (image.ignored_records <= 0) return {};
  return QStringLiteral("S2 records left out (page 8 and up): %1").arg(image.ignored_records);
}

QString ListingText(const FirmwareImage& image) {
  QString text;
  for (int s = 0; s <= image.paged_slots; ++s) {
    const PageSlot& slot = image.page_slots[s];
    text += QStringLiteral("Total write blocks = %1      Total Erase blocks = %2\r\n")
                .arg(slot.records.size())
                .arg(slot.erase_blocks.size());
    for (qsizetype k = 0; k < slot.erase_blocks.size(); ++k) {
      text +=
          QStringLiteral("Block%1 = %2\r\n").arg(k).arg(QString::fromLatin1(slot.erase_blocks[k]));
    }
    for (const ImageRecord& record : slot.records) {
      text += QStringLiteral("block address = %1  writedata= %2\r\n")
                  .arg(QString::fromLatin1(record.address), QString::fromLatin1(record.data_text));
    }
  }
  return text;
}

}  // namespace kym
