/*
 * Turns monitor settings into the profile text format and back, and compares two profiles.
 * FromRecord builds a profile from a read-back, and ToJson writes it by hand with sorted keys.
 * Parse checks a file against the read-back's known fields, their kinds and their ranges before
 * accepting it. Difference walks the fields in layout order and flags identity values, which
 * CountsAsDifferent ignores and DifferenceLines lists separately. Field values are kept as int or
 * QString and compared through their printed text.
 */
#include "profiles/settings_profile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "realtime/csv_log.h"

namespace kym::profiles {
namespace {

using protocol::SettingsRecord;
using protocol::SettingsValueName;
using protocol::ValueKind;

// The only two models Parse accepts. Only KYM fields are checked against the read-back's names.
const QString kKym = QStringLiteral("KYM");
const QString kLmd = QStringLiteral("LMD-7720");

// Lets QJsonDocument do the quoting and escaping: the text is wrapped in a one-element compact
// array and the brackets are cut off, so a"b comes out as "a\"b", quotes included.
QByteArray JsonString(const QString& text) {
  QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return array.mid(1, array.size() - 2);
}

// Strings are written quoted; any other value is written as a whole number.
QByteArray JsonValue(const QVariant& value) {
  if (value.typeId() == QMetaType::QString) return JsonString(value.toString());
  return QByteArray::number(value.toLongLong());
}

// The largest value a field of this kind holds.
int MaxOf(ValueKind kind) {
  // Parse's upper bound for a numeric field: 0..65535 for a word, 0..15 for a CT range, 0..255 for
  // every other kind.
  switch (kind) {
    case ValueKind::kWord:
      return 0xFFFF;
    case ValueKind::kCtRange:
      return 15;
    default:
      return 255;
  }
}

// These two kinds are stored and written as text, not as numbers.
bool IsText(ValueKind kind) { return kind == ValueKind::kRomCode || kind == ValueKind::kBits; }

// Empty when `text` is a valid value of that kind, else what is wrong.
QString CheckText(ValueKind kind, const QString& text) {
  if (kind == ValueKind::kBits) {
    static const QRegularExpression bits(QStringLiteral("^[01]{8}$"));
    return bits.match(text).hasMatch() ? QString() : QStringLiteral("eight characters 0 or 1");
  }
  // Any kind other than bits is checked as a ROM code: exactly eight comma-separated parts.
  const QStringList bytes = text.split(QLatin1Char(','));
  bool fine = bytes.size() == 8;
  for (const QString& b : bytes) {
    bool ok = false;
    const int v = b.toInt(&ok);
    // Comparing with QString::number rejects leading zeros, signs and spaces. "5" passes, while
    // "05", "+5", " 5" and "256" fail.
    fine = fine && ok && v >= 0 && v <= 255 && b == QString::number(v);
  }
  return fine ? QString() : QStringLiteral("eight numbers 0..255 separated by commas");
}

}  // namespace

// The printed form used for comparisons and diff lines, so an int 5 and a string "5" print the
// same.
QString ValueText(const QVariant& value) {
  return value.typeId() == QMetaType::QString ? value.toString() : QString::number(value.toLongLong());
}

// Serial and versions stay empty, and there is one field per read-back value name.
SettingsProfile SettingsProfile::FromRecord(const SettingsRecord& record) {
  SettingsProfile profile;
  profile.model = kKym;
  for (const SettingsValueName& name : SettingsRecord::ValueNames()) {
    profile.fields.insert(name.key, record.Value(name));
  }
  return profile;
}

QByteArray SettingsProfile::ToJson() const {
  // QJsonDocument indents by four; a profile is meant to be read and diffed, so it is
  // written by hand with two, keys in order (QMap sorts them).
  QMap<QString, QByteArray> top;
  top.insert(QStringLiteral("com_version"), JsonString(com_version));
  top.insert(QStringLiteral("eng_version"), JsonString(eng_version));
  top.insert(QStringLiteral("format"), JsonString(QString::fromLatin1(kProfileFormat)));
  top.insert(QStringLiteral("model"), JsonString(model));
  top.insert(QStringLiteral("saved"), JsonString(saved));
  top.insert(QStringLiteral("serial"), JsonString(serial));
  // Fields sit two levels deep, so they get four spaces and their closing brace two; the last
  // entry takes no comma.
  QByteArray inner = "{\n";
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    inner += "    " + JsonString(it.key()) + ": " + JsonValue(it.value());
    inner += std::next(it) == fields.end() ? "\n" : ",\n";
  }
  inner += "  }";
  // An empty map is written as {} on the same line instead of as an empty block.
  top.insert(QStringLiteral("fields"), fields.isEmpty() ? QByteArray("{}") : inner);
  QByteArray out = "{\n";
  for (auto it = top.begin(); it != top.end(); ++it) {
    out += "  " + JsonString(it.key()) + ": " + it.value();
    out += std::next(it) == top.end() ? "\n" : ",\n";
  }
  out += "}\n";
  return out;
}

std::optional<SettingsProfile> SettingsProfile::Parse(const QByteArray& json, QString& error) {
  QJsonParseError parse_error{};
  const QJsonDocument document = QJsonDocument::fromJson(json, &parse_error);
  if (parse_error.error != QJsonParseError::NoError) {
    // Counts the newlines before the error offset to give a 1-based line number.
    const int line = int(json.left(parse_error.offset).count('\n')) + 1;
    error = QStringLiteral("not valid JSON (line %1: %2)").arg(line).arg(parse_error.errorString());
    return std::nullopt;
  }
  if (!document.isObject()) {
    error = QStringLiteral("not a settings profile (no JSON object)");
    return std::nullopt;
  }
  const QJsonObject top = document.object();
  // The format is checked first, so a JSON file of another kind fails with this message rather
  // than a missing-key one.
  if (top.value(QStringLiteral("format")).toString() != QLatin1String(kProfileFormat)) {
    error = QStringLiteral("not a settings profile: \"format\" is not \"%1\"")
                .arg(QLatin1String(kProfileFormat));
    return std::nullopt;
  }
  SettingsProfile profile;
  const QStringList texts = {QStringLiteral("model"), QStringLiteral("serial"),
                             QStringLiteral("com_version"), QStringLiteral("eng_version"),
                             QStringLiteral("saved")};
  // All five texts must be present as strings, even if empty; a missing or numeric one fails here.
  for (const QString& key : texts) {
    const QJsonValue v = top.value(key);
    if (!v.isString()) {
      error = QStringLiteral("\"%1\" must be a text").arg(key);
      return std::nullopt;
    }
  }
  // Any top-level key other than the five texts, format and fields is rejected.
  for (auto it = top.begin(); it != top.end(); ++it) {
    if (!texts.contains(it.key()) && it.key() != QStringLiteral("format") &&
        it.key() != QStringLiteral("fields")) {
      error = QStringLiteral("unknown key \"%1\"").arg(it.key());
      return std::nullopt;
    }
  }
  profile.model = top.value(QStringLiteral("model")).toString();
  profile.serial = top.value(QStringLiteral("serial")).toString();
  profile.com_version = top.value(QStringLiteral("com_version")).toString();
  profile.eng_version = top.value(QStringLiteral("eng_version")).toString();
  profile.saved = top.value(QStringLiteral("saved")).toString();
  if (profile.model != kKym && profile.model != kLmd) {
    error = QStringLiteral("unknown model \"%1\" (KYM or LMD-7720)").arg(profile.model);
    return std::nullopt;
  }
  const QJsonValue fields = top.value(QStringLiteral("fields"));
  if (!fields.isObject()) {
    error = QStringLiteral("\"fields\" must be an object");
    return std::nullopt;
  }
  const QJsonObject object = fields.toObject();
  for (auto it = object.begin(); it != object.end(); ++it) {
    const QString& key = it.key();
    const QJsonValue v = it.value();
    // Without read-back names there is no kind or range to check, only that each value is a number
    // or a text.
    if (profile.model != kKym) {
      // The LMD-7720 has no read-back to check its keys against: kept as given.
      if (!v.isDouble() && !v.isString()) {
        error = QStringLiteral("field \"%1\" must be a number or a text").arg(key);
        return std::nullopt;
      }
      profile.fields.insert(key, v.isString() ? QVariant(v.toString()) : QVariant(v.toInt()));
      continue;
    }
    // For KYM every key must be a read-back value name, and that row's kind decides how its value
    // is checked.
    const SettingsValueName* name = SettingsRecord::FindValue(key);
    if (!name) {
      error = QStringLiteral("unknown field \"%1\"").arg(key);
      return std::nullopt;
    }
    const ValueKind kind = name->row->kind;
    if (IsText(kind)) {
      const QString why = v.isString() ? CheckText(kind, v.toString()) : QStringLiteral("a text");
      if (!why.isEmpty()) {
        error = QStringLiteral("field \"%1\" must be %2").arg(key, why);
        return std::nullopt;
      }
      profile.fields.insert(key, v.toString());
      continue;
    }
    const double number = v.toDouble(-1);
    if (!v.isDouble() || number != std::floor(number) || number < 0 || number > MaxOf(kind)) {
      error = QStringLiteral("field \"%1\" must be a whole number from 0 to %2")
                  .arg(key)
                  .arg(MaxOf(kind));
      return std::nullopt;
    }
    // Stored as int, like the values FromRecord takes from a read-back.
    profile.fields.insert(key, int(number));
  }
  return profile;
}

std::optional<SettingsProfile> SettingsProfile::Load(const QString& path, QString& error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = path + QStringLiteral(": ") + file.errorString();
    return std::nullopt;
  }
  std::optional<SettingsProfile> profile = Parse(file.readAll(), error);
  if (!profile) error = path + QStringLiteral(": ") + error;
  return profile;
}

// The serial and the versions are compared first and are always flagged as identity, even when one
// side is empty.
QList<FieldDifference> Difference(const SettingsProfile& a, const SettingsProfile& b) {
  QList<FieldDifference> list;
  auto identity = [&list](const char* key, const QString& x, const QString& y) {
    if (x != y) list.append({QLatin1String(key), x, y, true});
  };
  identity("serial", a.serial, b.serial);
  identity("com_version", a.com_version, b.com_version);
  identity("eng_version", a.eng_version, b.eng_version);
  // Layout order for the read-back's keys, then any others (an LMD-7720 profile's).
  QStringList keys;
  // Read-back keys come first in layout order, then a's other keys. Keys only b holds can be left
  // out, because a key needs both sides to be compared.
  for (const SettingsValueName& name : SettingsRecord::ValueNames()) keys << name.key;
  for (const QString& key : a.fields.keys()) {
    if (!keys.contains(key)) keys << key;
  }
  for (const QString& key : keys) {
    if (!a.fields.contains(key) || !b.fields.contains(key)) continue;
    // Compared as printed text, so values of different types that print alike do not count as
    // different.
    const QString x = ValueText(a.fields.value(key));
    const QString y = ValueText(b.fields.value(key));
    if (x == y) continue;
    const SettingsValueName* name = SettingsRecord::FindValue(key);
    // A key with no read-back name, such as an LMD-7720 field, is never flagged as identity.
    list.append({key, x, y, name && name->row->identity});
  }
  return list;
}

// True only if some difference is not an identity one; identity changes alone do not count.
bool CountsAsDifferent(const QList<FieldDifference>& differences) {
  return std::any_of(differences.begin(), differences.end(),
                     [](const FieldDifference& d) { return !d.identity; });
}

QStringList DifferenceLines(const QList<FieldDifference>& differences) {
  QStringList lines;
  QStringList identity;
  for (const FieldDifference& d : differences) {
    const QString line = d.key + QStringLiteral(": ") + d.a + QStringLiteral(" -> ") + d.b;
    if (d.identity) {
      identity << QStringLiteral("  ") + line;
    } else {
      lines << line;
    }
  }
  // Identity lines come last, indented under their heading, and the heading appears only when
  // there is at least one.
  if (!identity.isEmpty()) lines << QStringLiteral("identity (not counted):") << identity;
  return lines;
}

QString WriteNewFile(const QString& path, const QByteArray& bytes, bool overwrite) {
  // The CSV log's writer: a new file is made exclusively, an existing regular file is
  // replaced only when whole and only when asked.
  CsvLog writer;
  // The whole text goes where the recording writer passes its header, and no lines are appended
  // after Create.
  writer.SetFormat(bytes, "\n");
  return writer.Create(path, overwrite ? CsvLog::Existing::kReplace : CsvLog::Existing::kRefuse);
}

}  // namespace kym::profiles
