#pragma once

#include <qcoro/qcorotask.h>

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "core/prompter.h"
#include "core/settings_store.h"

namespace kym::zigbee {

// Which discovered radio ("SH:SL") each monitor ("Device 1" .. "Device 9") talks through. An
// address belongs to one monitor at most. Saved in the settings store under
// "ZigBeeBindings" as "Device 1=SH:SL;Device 3=SH:SL".
class ZigBeeBindings {
 public:
  static constexpr int kMonitors = 9;

  static QString MonitorName(int index) { return QStringLiteral("Device %1").arg(index + 1); }

  // The address chosen for monitor `index` (empty: none).
  QString Address(int index) const { return addresses_.value(index); }
  bool Dirty() const { return dirty_; }

  // The person chose `address` for monitor `index`. When another monitor holds it, asks
  // whether to take it over: Yes moves it, No leaves both as they were. True when the
  // choice was taken.
  QCoro::Task<bool> Assign(int index, QString address, Prompter& prompter);
  // The two halves of Assign, for a caller that may be gone by the time the answer comes:
  // the question to ask first (empty when there is none), and taking the address.
  QString ReassignQuestion(int index, const QString& address) const;
  void Take(int index, const QString& address);
  // The monitor that holds `address`, or -1.
  int Holder(const QString& address) const;

  void Save(SettingsStore& settings);
  void Load(const SettingsStore& settings);

  static QString Encode(const QList<QString>& addresses);
  static QList<QString> Decode(const QString& text);

 private:
  QList<QString> addresses_ = QList<QString>(kMonitors);
  bool dirty_ = false;
};

// The text box of the binding window.
QString BindingProcedureText();

}  // namespace kym::zigbee
