#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <optional>

#include "protocol/settings_record.h"

namespace kym::profiles {

inline constexpr char kProfileFormat[] = "kym-settings/1";

// A monitor's settings as a file: the read-back's named values with the unit they came
// from. Saved with sorted keys and a two-space indent, so two profiles diff well.
struct SettingsProfile {
  QString model;  // "KYM" or "LMD-7720"
  QString serial;
  QString com_version;
  QString eng_version;
  QString saved;  // ISO 8601 with the UTC offset
  // Key -> int, or QString for ROM codes and flag bits.
  QMap<QString, QVariant> fields;

  static SettingsProfile FromRecord(const protocol::SettingsRecord& record);
  QByteArray ToJson() const;
  // Nothing, with `error` saying what and where, for a file that is not a profile this
  // tool can read: bad JSON, another format, an unknown model or key, a value of the wrong
  // type or out of its field's range.
  static std::optional<SettingsProfile> Parse(const QByteArray& json, QString& error);
  // Reads and parses `path`; the error names the file.
  static std::optional<SettingsProfile> Load(const QString& path, QString& error);
};

// One value that differs between two profiles.
struct FieldDifference {
  QString key;
  QString a;  // as printed
  QString b;
  bool identity = false;  // names the unit (serial, versions, sensor ROM codes)
};

// The differences from `a` to `b`, identity fields included (flagged), in layout order.
// A key that only one side holds is compared only when both hold it: a profile may name a
// few fields on purpose.
QList<FieldDifference> Difference(const SettingsProfile& a, const SettingsProfile& b);
// The lines of kymctl's diff: "KEY: A -> B" per counted difference, then the identity
// differences under "identity".
QStringList DifferenceLines(const QList<FieldDifference>& differences);
bool CountsAsDifferent(const QList<FieldDifference>& differences);

QString ValueText(const QVariant& value);

// Writes `bytes` to `path` as a new regular file, or in place of an existing regular file
// when `overwrite`; an empty text on success, else why not.
QString WriteNewFile(const QString& path, const QByteArray& bytes, bool overwrite);

}  // namespace kym::profiles
