/*
 * Stores window state in a user-scope INI file, with every key under "window/", opening a fresh
 * QSettings for each read or write; the recent-port list is kept newest first, at most
 * kRecentPorts long and without empty names.
 */
#include "ui/window_state.h"

namespace kym {
namespace {

const QString kSection = QStringLiteral("window/");

QSettings Store() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("KYMdisplay"),
                   QStringLiteral("KYMdisplay"));
}

}  // namespace

QVariant WindowState::Get(const QString& key, const QVariant& fallback) {
  return Store().value(kSection + key, fallback);
}

void WindowState::Set(const QString& key, const QVariant& value) {
  Store().setValue(kSection + key, value);
}

QStringList WindowState::RecentPorts() {
  QStringList ports = Get(QStringLiteral("recentPorts")).toStringList();
  ports.removeAll(QString());
  return ports.mid(0, kRecentPorts);
}

void WindowState::NoteRecentPort(const QString& name) {
  if (name.trimmed().isEmpty()) return;
  QStringList ports = RecentPorts();
  // Removing first moves a name that is already listed to the front instead of listing it twice.
  ports.removeAll(name);
  ports.prepend(name);
  Set(QStringLiteral("recentPorts"), ports.mid(0, kRecentPorts));
}

}  // namespace kym
