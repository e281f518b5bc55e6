#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>
#include <array>

namespace kym::protocol {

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

  // The lines of the settings text window, in order, without their CR LF.
  QStringList DisplayLines() const;
  // The whole text of the window: each line followed by CR LF.
  QString DisplayText() const;

 private:
  std::array<int, kFieldCount> values_{};
  std::array<QByteArray, kFieldCount> texts_;
};

}  // namespace kym::protocol
