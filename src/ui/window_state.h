#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

namespace kym {

// What the windows remember about themselves between runs (size, splitter, last tab,
// terminal panel, recent ports). It sits beside the program's settings, in a section of
// its own, so that the settings table stays what the device tools read and write.
class WindowState {
 public:
  static constexpr int kRecentPorts = 5;

  static QVariant Get(const QString& key, const QVariant& fallback = {});
  static void Set(const QString& key, const QVariant& value);
  // The ports last opened, newest first, at most kRecentPorts.
  static QStringList RecentPorts();
  static void NoteRecentPort(const QString& name);
};

}  // namespace kym
