#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>
#include <QVariant>
#include <array>
#include <span>
#include <string_view>

namespace kym::protocol {

// How one named value of the read-back sits in the record.
enum class ValueKind : quint8 {
  kByte,      // one field
  kWord,      // two fields, high byte first
  kCtType,    // one field per channel; shown with its range, two channels a line
  kCtRange,   // one hex digit per channel, two channels a field
  kJoined,    // one field, shown after " / " on the line before
  kRomCode,   // eight fields, shown and stored as "b1,b2,...,b8"
  kBits,      // one field, shown and stored as eight characters 0/1
  kHardware,  // one field, shown with its decoding
};

// A row of the record's layout: what the settings text window shows and what a settings
// profile stores, by a stable snake_case key. A row with `count` > 1 stands for that many
// values (channels, sensors, posted selections): a run of '#' in the key and the label is
// replaced by the number, as wide as the run (ch##_ct_type -> ch05_ct_type).
struct SettingsLayoutRow {
  std::string_view key;
  ValueKind kind;
  int field;  // the first field
  int count;
  std::string_view label;
  // The settings-page button (as ButtonByCaption takes it) that writes the value; empty
  // when no button does.
  std::string_view written_by;
  // The value names the unit rather than how it is set up (a sensor's ROM code).
  bool identity;
};

// One value of the layout, with its number filled in.
struct SettingsValueName {
  QString key;
  const SettingsLayoutRow* row;
  int number;  // 1-based channel/sensor/selection; 1 for single values
};

// The monitor's whole configuration as it answers "^^^RQS" "ALL": one line of 325 fields,
// each two hex digits followed by one separator of any value. Decoded by position.
class SettingsRecord {
 public:
  static constexpr int kFieldCount = 325;
  static constexpr int kLineLength = 3 * kFieldCount;

  // Field numbers.
  static constexpr int kHeader = 0;
  static constexpr int kBlockA = 1;
  static constexpr int kCtTypes = 49;
  static constexpr int kCtRanges = 97;
  static constexpr int kPtType = 121;
  static constexpr int kPtRange = 122;
  static constexpr int kPacketFormat = 123;
  static constexpr int kSingle131 = 131;
  static constexpr int kBlockB = 132;
  static constexpr int kRomCodes = 182;
  static constexpr int kFlags = 246;
  static constexpr int kAdditionalOneWire = 247;
  static constexpr int kHardwareOptions = 248;
  static constexpr int kMaxChannels = 249;
  static constexpr int kBlockC = 250;
  static constexpr int kBlockD = 298;
  static constexpr int kPostChannels = 306;
  static constexpr int kBlockE = 314;
  static constexpr int kSingle316 = 316;
  static constexpr int kProcessBlockSize = 317;
  static constexpr int kPulseEnable = 319;
  static constexpr int kFlags3Backup = 320;
  static constexpr int kInterChunkTime = 321;
  static constexpr int kBufferFullAddress = 323;

  // A short line reads its missing fields as 0, a field with a non-hex digit as 0.
  static SettingsRecord Decode(QByteArrayView line);

  int Field(int k) const { return values_.at(k); }
  // The field's two characters as received ("" when the line ended before it).
  const QByteArray& FieldText(int k) const { return texts_.at(k); }
  int CtType(int channel) const { return values_.at(kCtTypes + channel - 1); }
  // One hex digit of the shared field: odd channels in the second digit, even in the first.
  int CtRange(int channel) const;
  QByteArray CtRangeText(int channel) const;
  int Word(int high_field) const {
    return values_.at(high_field) * 256 + values_.at(high_field + 1);
  }

  // The layout, in the order of the settings text window.
  static std::span<const SettingsLayoutRow> Layout();
  // Every named value, in that order.
  static const QList<SettingsValueName>& ValueNames();
  // nullptr when there is no value of that name.
  static const SettingsValueName* FindValue(QStringView key);
  // The value as the window shows it: an int, or a QString for ROM codes and flag bits.
  QVariant Value(const SettingsValueName& name) const;

  // The lines of the settings text window, in order, without their CR LF.
  QStringList DisplayLines() const;
  // The whole text of the window: each line followed by CR LF.
  QString DisplayText() const;

 private:
  std::array<int, kFieldCount> values_{};
  std::array<QByteArray, kFieldCount> texts_;
};

}  // namespace kym::protocol
