/*
 * Describes the settings record returned by read-back as a table of rows, each giving a key, a
 * kind, its first field, a value count and a display label. Decode splits a line into fields three
 * characters apart, each two hex digits, and keeps both the byte and its text. ValueNames expands
 * each row into one name per value, replacing the row's '#' run with the value's number. Value
 * finds a name's fields by its kind. DisplayLines walks the names in table order to build the
 * window text, pairing CT channels and appending a joined value to the line before it.
 */
#include "protocol/settings_record.h"

#include "protocol/hex_byte.h"

namespace kym::protocol {
namespace {

using K = ValueKind;

// The record's layout, in the order the settings text window shows it.
constexpr SettingsLayoutRow kLayout[] = {
    {"ch##_ct_type", K::kCtType, 49, 48, "CH # CT Type = ", "CT type (TYP)", false},
    {"ch##_ct_range", K::kCtRange, 97, 48, {}, "CT range (RNG)", false},
    {"pt_type", K::kByte, 121, 1, "PT type/range = ", "PT Typ", false},
    {"pt_range", K::kJoined, 122, 1, {}, "PT Rng", false},
    {"packet_format", K::kByte, 123, 1, "Packet Format = ", "Packet Format", false},
    {"packet_interval_s", K::kByte, 124, 1, "Packet Interval = ", "Packet Interval", false},
    {"wifi_reset_timer_s", K::kByte, 125, 1, "Wifi Reset Timer Setting (sec) = ", "WAR", false},
    {"wifi_missing_resp_count", K::kByte, 126, 1, "Wifi Missing Resp Cntr Setting (sec) = ",
     "WRR", false},
    {"wifi_options", K::kByte, 127, 1, "Wifi Options = ", {}, false},
    {"com2_reset_timer_s", K::kByte, 128, 1, "Com2 Reset Timer Setting (sec) = ", "ZAR", false},
    {"com2_missing_resp_count", K::kByte, 129, 1, "Com2 Missing Resp Cntr Setting (sec) = ",
     "ZRR", false},
    {"com2_options", K::kByte, 130, 1, "Com2 Options = ", {}, false},
    {"packet_options_counter", K::kByte, 180, 1, "Packet Options Counter = ", {}, false},
    {"packet_temperature_options", K::kByte, 181, 1, "Packet Temperature Options = ", {}, false},
    {"temperature_#_rom", K::kRomCode, 182, 8, "Temperature # ROM code = ", {}, true},
    {"flag_bits", K::kBits, 246, 1, {}, {}, false},
    {"additional_1wire_enabled", K::kByte, 247, 1, "Additional 1wire Device Enabled = ", {},
     false},
    {"hardware_options", K::kHardware, 248, 1, "Hardware Options = ", {}, false},
    {"max_channels", K::kByte, 249, 1, "Max Channels = ", {}, false},
    {"post_channel_#", K::kByte, 306, 6, "Post Channel Selected # = ", {}, false},
    {"post_counters", K::kByte, 312, 1, "Post Counters Selected = ", {}, false},
    {"post_degrees", K::kByte, 313, 1, "Post Degree Selected = ", {}, false},
    {"process_block_size", K::kWord, 317, 1, "Process Block Size = ", "SET CHUNK TO PACKET SIZE",
     false},
    {"pulse_channel_enabled", K::kByte, 319, 1, "Pulse Channel Enabled = ", {}, false},
    {"flags3_backup", K::kByte, 320, 1, "Flags3 Backup = ", {}, false},
    {"inter_chunk_time", K::kWord, 321, 1, "InterChunk Time = ", {}, false},
    {"buffer_full_address", K::kWord, 323, 1, "BufferFullAddress = ", {}, false},
};

QString N(int value) { return QString::number(value); }

// The text with its run of '#' replaced by `number`, as wide as the run.
QString Numbered(std::string_view text, int number) {
  QString out = QString::fromLatin1(text.data(), qsizetype(text.size()));
  const qsizetype at = out.indexOf(u'#');
  if (at < 0) return out;
  qsizetype width = 0;
  while (at + width < out.size() && out[at + width] == u'#') ++width;
  return out.replace(at, width, QStringLiteral("%1").arg(number, int(width), 10, QLatin1Char('0')));
}

// The field of value `number` (1-based) of a row that holds several.
int FieldOf(const SettingsLayoutRow& row, int number) {
  switch (row.kind) {
    case K::kRomCode:
      return row.field + 8 * (number - 1);
    case K::kCtRange:
      return row.field + (number - 1) / 2;
    default:
      return row.field + number - 1;
  }
}

}  // namespace

std::span<const SettingsLayoutRow> SettingsRecord::Layout() { return kLayout; }

const QList<SettingsValueName>& SettingsRecord::ValueNames() {
  // Built once, on first use, and kept for the program's lifetime, so FindValue can return
  // pointers into it.
  static const QList<SettingsValueName> names = [] {
    QList<SettingsValueName> list;
    for (const SettingsLayoutRow& row : kLayout) {
      for (int n = 1; n <= row.count; ++n) list.append({Numbered(row.key, n), &row, n});
    }
    return list;
  }();
  return names;
}

const SettingsValueName* SettingsRecord::FindValue(QStringView key) {
  for (const SettingsValueName& name : ValueNames()) {
    // A linear search; an unknown key gives nullptr.
    if (name.key == key) return &name;
  }
  return nullptr;
}

QVariant SettingsRecord::Value(const SettingsValueName& name) const {
  const SettingsLayoutRow& row = *name.row;
  const int field = FieldOf(row, name.number);
  switch (row.kind) {
    case K::kWord:
      return Word(field);
    case K::kCtType:
      return CtType(name.number);
    case K::kCtRange:
      return CtRange(name.number);
    case K::kRomCode: {
      QStringList bytes;
      for (int i = 0; i < 8; ++i) bytes << N(Field(field + i));
      return bytes.join(QLatin1Char(','));
    }
    case K::kBits: {
      QString bits;
      // Most significant bit first, so 5 reads "00000101".
      for (int b = 7; b >= 0; --b) bits += (Field(field) >> b) & 1 ? u'1' : u'0';
      return bits;
    }
    default:
      return Field(field);
  }
}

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
  // Odd channels use the low nibble and even ones the high nibble of a shared field, so 0x52 gives
  // channel 3 a range of 2 and channel 4 a range of 5.
  const int pair = values_.at(kCtRanges + (channel - 1) / 2);
  return channel % 2 == 1 ? pair & 0x0F : pair >> 4;
}

QByteArray SettingsRecord::CtRangeText(int channel) const {
  const QByteArray& pair = texts_.at(kCtRanges + (channel - 1) / 2);
  // The low nibble is the second hex digit, so for "52" channel 3 reads "2", matching CtRange.
  const qsizetype digit = channel % 2 == 1 ? 1 : 0;
  return digit < pair.size() ? pair.mid(digit, 1) : QByteArray();
}

QStringList SettingsRecord::DisplayLines() const {
  QStringList lines;
  const QList<SettingsValueName>& names = ValueNames();
  for (qsizetype i = 0; i < names.size(); ++i) {
    const SettingsValueName& name = names[i];
    const SettingsLayoutRow& row = *name.row;
    const QString label = Numbered(row.label, name.number);
    switch (row.kind) {
      case K::kCtType: {
        // Two channels a line, each with its range.
        if (name.number % 2 == 0) break;
        auto ct = [this, &row](int n) {
          return Numbered(row.label, n) + N(CtType(n)) + QStringLiteral(" / ") + N(CtRange(n));
        };
        lines << ct(name.number) + QLatin1Char('\t') + ct(name.number + 1);
        break;
      }
      case K::kCtRange:
        break;
      case K::kJoined:
        // This appends to whatever line the row before produced, so it depends on pt_range
        // following pt_type in the table. The result reads "PT type/range = 3 / 2".
        lines.last() += QStringLiteral(" / ") + Value(name).toString();
        break;
      case K::kHardware: {
        const int options = Value(name).toInt();
        lines << label + N(options);
        // Values below 128 are an error. Otherwise 32 and then 16 are taken off for the two
        // modules, and anything left is an improper value: 176 lists both modules, and 129 leaves
        // 1 and reports an error.
        if (options < 128) {
          lines << QStringLiteral("\tHardware Options ERROR! value ") + N(options) +
                       QStringLiteral(" must be > 127");
          break;
        }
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
        break;
      }
      default:
        lines << label + Value(name).toString();
        break;
    }
  }
  return lines;
}

QString SettingsRecord::DisplayText() const {
  QString text;
  // Every line, including the last, ends with CR LF.
  for (const QString& line : DisplayLines()) text += line + QStringLiteral("\r\n");
  return text;
}

}  // namespace kym::protocol
