#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <array>

namespace kym {

class TextModel;

// One S1 or S2 record as the bootloader commands use it. Texts keep the file's own hex.
struct ImageRecord {
  QByteArray address;     // S1: "HHLL"; S2: "PPHHLL" (page byte first); upper case
  QByteArray count_text;  // the record's two count digits
  int data_length = 0;    // count minus address bytes and checksum byte
  QByteArray data_text;   // hex from the first data digit to the end of the line

  // The first data_length bytes of data_text.
  QByteArray DataBytes() const;
  // Last four address digits as a number (the address within its page).
  int Address16() const;
};

// A page slot: slot 0 is the non-paged area, slots 1.. hold the paged areas in file order.
struct PageSlot {
  QList<ImageRecord> records;
  QList<QByteArray> erase_blocks;  // address texts of the blocks to erase
  int running_counter = 0;         // records since the last block start, 0..3
};

struct VersionInfo {
  // Texts, empty when the first S1 record is too short to carry them.
  QByteArray major;        // data byte 3, decimal
  QByteArray minor;        // data byte 4, decimal
  QByteArray type_letter;  // the character whose code is data byte 5: "C" or "E"
};

struct FirmwareImage {
  static constexpr int kSlotCount = 18;
  static constexpr int kMaxRecords = 12001;     // per slot
  static constexpr int kMaxEraseBlocks = 4001;  // per slot
  static constexpr int kVectorBufferSize = 129;

  std::array<PageSlot, kSlotCount> page_slots;  // 0..17
  int paged_slots = 0;  // last slot index reached; 0 when the file has no S2 records
  VersionInfo version;
  std::array<QByteArray, kVectorBufferSize> vector_buffer;
  // S2 records left out because the page number reached 8.
  int ignored_records = 0;
};

struct ParseOutcome {
  FirmwareImage image;
  QString error;  // empty when the file was accepted
  bool ok() const { return error.isEmpty(); }
};

// page = page + 1, 3 becomes 4; returns whether reading may go on (page < 8).
bool IncrementPage(int& page);

// Checks every line of an S19 text (hex digits, byte count, checksum) and parses it into
// page slots with their erase blocks. Log lines go to `log` (cleared first) when given.
ParseOutcome ParseS19(QByteArrayView text, TextModel* log = nullptr);

// Moves the reset and interrupt vectors (the last two slot-0 records) into the jump table
// at FBA0. Returns false with `error` set when the image does not end with them.
bool RelocateVectors(FirmwareImage& image, QString* error);

// "S2 records left out (page 8 and up): N" when the image lost records that way, else empty.
QString LeftOutRecordsWarning(const FirmwareImage& image);

// The listing of slots, erase blocks and records written to the firmware log.
QString ListingText(const FirmwareImage& image);

}  // namespace kym
