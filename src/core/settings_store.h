#pragma once

#include <QString>
#include <QStringView>
#include <limits>
#include <span>

namespace kym {

// The per-user settings of the tool: text values under application "KYMdisplay" (the
// logger window's own keys under "KYM"), section "startup". Every key the tool uses is in
// one table with its default, how a value is checked and what it is for; reading a missing
// key yields that default. Preferences and `kymctl config` are driven by the same table, so
// a new key shows up in both without code of its own.
//
// The store lives where QSettings keeps per-user INI files (XDG_CONFIG_HOME on Linux), so
// tests and scripts isolate themselves by pointing XDG_CONFIG_HOME elsewhere.
class SettingsStore {
 public:
  // What a value must look like.
  enum class Check : unsigned char {
    kText,     // any text
    kInteger,  // a whole number from `min` to `max`
    kPort,     // a TCP/UDP port, 1 to 65535
    kNumber,   // a decimal number above 0
    kHost,     // a host name or an IP address
    kAddress,  // an IP address
    kChoice,   // one of `choices` ("A|B|C")
    kFlag,     // 0 or 1
  };

  struct Key {
    const char* name;
    const char* application;
    // The default text; nullptr for a folder (`user_folder`, else the tool's folder).
    const char* fallback;
    // The Preferences group that shows the key; nullptr for keys that have a box or a
    // window of their own elsewhere (they are still listed by `kymctl config`).
    const char* group = nullptr;
    // One line for the person who changes it.
    const char* explanation = nullptr;
    Check check = Check::kText;
    int min = std::numeric_limits<int>::min();
    int max = std::numeric_limits<int>::max();
    const char* choices = nullptr;
    // Text and addresses: an empty value is allowed (it means "not set" or "none").
    bool optional = true;
    // Shown masked (passwords, access codes).
    bool secret = false;
    // With no fallback: the default is the user's Documents folder (home when there is
    // none), where files the person makes belong; never the program's own folder.
    bool user_folder = false;
  };

  // How far a text is from an acceptable value, for boxes that check as the person types.
  enum class Verdict : unsigned char {
    kValid,
    kIncomplete,  // not yet, but typing more may make it valid
    kImpossible,  // no further typing can make it valid
  };

  static const Key* Find(QStringView name);
  static std::span<const Key> Keys();
  // The default as text (a folder filled in).
  static QString Default(const Key& key);

  static Verdict Judge(const Key& key, QStringView text);
  // What a valid value of the key looks like ("a port number, 1 to 65535").
  static QString Expected(const Key& key);
  // Empty when `text` is acceptable for the key, else one line saying why not.
  static QString Validate(QStringView name, QStringView text);
  // The form a valid value is stored in (numbers and addresses without blanks around).
  static QString Normalized(const Key& key, QStringView text);

  QString Get(QStringView name) const;
  int GetInt(QStringView name) const;
  // Stores the text as given; the tool's own code knows its values are right.
  void Set(QStringView name, const QString& value);
  void Set(QStringView name, int value) { Set(name, QString::number(value)); }
  // Checks, normalises and stores a value a person typed. Returns the error (and stores
  // nothing) when it is not acceptable, or when there is no such key.
  QString SetChecked(QStringView name, QStringView text);
  // Whether the key has a stored value (else Get yields its default).
  bool IsStored(QStringView name) const;
  // Forgets the stored value: the key reads its default again.
  void Reset(QStringView name);

  // Where the tool keeps files of its own (chart file, staged firmware copies).
  static QString DataFolder();
};

}  // namespace kym
