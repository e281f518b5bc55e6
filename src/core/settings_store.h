#pragma once

#include <QString>
#include <QStringView>

namespace kym {

// The per-user settings of the tool: text values under application "KYMdisplay" (the
// logger window's own keys under "KYM"), section "startup". Every key the tool uses is in
// one table with its default; reading a missing key yields that default.
//
// The store lives where QSettings keeps per-user INI files (XDG_CONFIG_HOME on Linux), so
// tests and scripts isolate themselves by pointing XDG_CONFIG_HOME elsewhere.
class SettingsStore {
 public:
  struct Key {
    const char* name;
    const char* application;
    // The default text; nullptr for "the tool's folder".
    const char* fallback;
  };

  static const Key* Find(QStringView name);

  QString Get(QStringView name) const;
  int GetInt(QStringView name) const;
  void Set(QStringView name, const QString& value);
  void Set(QStringView name, int value) { Set(name, QString::number(value)); }

  // Where the tool keeps files of its own (chart file, staged firmware copies).
  static QString DataFolder();
};

}  // namespace kym
