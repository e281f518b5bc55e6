#include "protocol/settings_record.h"

#include "protocol/hex_byte.h"

namespace kym::protocol {
namespace {

struct LabelledField {
  const char* label;
  int field;
};

constexpr LabelledField kLabelledValues[] = {
    {"Packet Format = ", 123},
    {"Packet Interval = ", 124},
    {"Wifi Reset Timer Setting (sec) = ", 125},
    {"Wifi Missing Resp Cntr Setting (sec) = ", 126},
    {"Wifi Options = ", 127},
    {"Com2 Reset Timer Setting (sec) = ", 128},
    {"Com2 Missing Resp Cntr Setting (sec) = ", 129},
    {"Com2 Options = ", 130},
    {"Packet Options Counter = ", 180},
    {"Packet Temperature Options = ", 181},
};

QString N(int value) { return QString::number(value); }

}  // namespace

SettingsRecord SettingsRecord::Decode(QByteArrayView line) {
  SettingsRecord record;
  for (int k = 0; k < kFieldCount; ++k) {
    const qsizetype at = 3 * k;
    const QByteArrayView text =
        at < line.size() ? line.sliced(at, qMin<qsizetype>(2, line.size() - at)) : QByteArrayView();
    record.texts_[k] = text.toByteArray();
    // A field cut short by the end of the line reads as 0, like a missing one.
    record.values_[k] = text.size() == 2 ? HexByteValue(text) : 0;
  }
  return record;
}

int SettingsRecord::CtRange(int channel) const {
  const int pair = values_.at(kCtRanges + (channel - 1) / 2);
  return channel % 2 == 1 ? pair & 0x0F : pair >> 4;
}

QByteArray SettingsRecord::CtRangeText(int channel) const {
  const QByteArray& pair = texts_.at(kCtRanges + (channel - 1) / 2);
  const qsizetype digit = channel % 2 == 1 ? 1 : 0;
  return digit < pair.size() ? pair.mid(digit, 1) : QByteArray();
}

QStringList SettingsRecord::DisplayLines() const {
  QStringList lines;
  auto ct = [this](int n) {
    return QStringLiteral("CH ") + N(n) + QStringLiteral(" CT Type = ") + N(CtType(n)) +
           QStringLiteral(" / ") + N(CtRange(n));
  };
  for (int n = 1; n <= 47; n += 2) lines << ct(n) + QLatin1Char('\t') + ct(n + 1);
  lines << QStringLiteral("PT type/range = ") + N(Field(kPtType)) + QStringLiteral(" / ") +
               N(Field(kPtRange));
  for (const LabelledField& value : kLabelledValues) {
    lines << QLatin1String(value.label) + N(Field(value.field));
  }
  for (int n = 1; n <= 8; ++n) {
    QStringList bytes;
    for (int i = 0; i < 8; ++i) bytes << N(Field(kRomCodes + 8 * (n - 1) + i));
    lines << QStringLiteral("Temperature ") + N(n) + QStringLiteral(" ROM code = ") +
                 bytes.join(QLatin1Char(','));
  }
  QString bits;
  for (int b = 7; b >= 0; --b) bits += (Field(kFlags) >> b) & 1 ? u'1' : u'0';
  lines << bits;
  lines << QStringLiteral("Additional 1wire Device Enabled = ") + N(Field(kAdditionalOneWire));

  const int options = Field(kHardwareOptions);
  lines << QStringLiteral("Hardware Options = ") + N(options);
  if (options < 128) {
    lines << QStringLiteral("\tHardware Options ERROR! value ") + N(options) +
                 QStringLiteral(" must be > 127");
  } else {
    if (options == 128) lines << QStringLiteral("\tSet for NO Modules !");
    int rest = options - 128;
    if (rest > 31) {
      rest -= 32;
      lines << QStringLiteral("\tSet for WiFy module installed");
    }
    if (rest > 15) {
      rest -= 16;
      lines << QStringLiteral("\tSet for XBee module installed");
    }
    if (rest > 0) lines << QStringLiteral("\tError improper option value.");
  }
  lines << QStringLiteral("Max Channels = ") + N(Field(kMaxChannels));
  for (int n = 1; n <= 6; ++n) {
    lines << QStringLiteral("Post Channel Selected ") + N(n) + QStringLiteral(" = ") +
                 N(Field(kPostChannels + n - 1));
  }
  lines << QStringLiteral("Post Counters Selected = ") + N(Field(312));
  lines << QStringLiteral("Post Degree Selected = ") + N(Field(313));
  lines << QStringLiteral("Process Block Size = ") + N(Word(kProcessBlockSize));
  lines << QStringLiteral("Pulse Channel Enabled = ") + N(Field(kPulseEnable));
  lines << QStringLiteral("Flags3 Backup = ") + N(Field(kFlags3Backup));
  lines << QStringLiteral("InterChunk Time = ") + N(Word(kInterChunkTime));
  lines << QStringLiteral("BufferFullAddress = ") + N(Word(kBufferFullAddress));
  return lines;
}

QString SettingsRecord::DisplayText() const {
  QString text;
  for (const QString& line : DisplayLines()) text += line + QStringLiteral("\r\n");
  return text;
}

}  // namespace kym::protocol
