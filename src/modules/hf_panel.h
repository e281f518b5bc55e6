#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include "core/prompter.h"
#include "core/settings_store.h"
#include "link/device_link.h"
#include "modules/wifly_panel.h"

namespace kym {

// One line of "HF commands" and how long to wait for its "+ok".
struct HfLine {
  QByteArray text;
  int seconds;
};

// The HF module keys and preset, and the WIZnet serial command keys, of the main window.
class HfPanel : public QObject {
  Q_OBJECT
 public:
  // Indices of the first key row; there is no key 6.
  static const QList<int>& KeyIndices();
  static QString KeyCaption(int index);
  static const QStringList& SecondRowCaptions();

  HfPanel(DeviceLink& link, SettingsStore& settings, Prompter& prompter, QObject* parent = nullptr);

  QString free_command;
  QString parameter = QStringLiteral("=");

  KeyPress Key(int index) const;
  static KeyPress SecondRowKey(int index);
  QList<HfLine> PresetLines() const;

  QCoro::Task<> Press(KeyPress press);
  // "HF commands": false (after "HFerror") when a line got no "+ok" in time.
  QCoro::Task<bool> HfCommands();
  // "Command9": the blind sequence.
  QCoro::Task<> WiznetBlind();
  // "Start" / "Stop" / "CMD": false (after "Wizerror") when an acknowledgement is missing.
  QCoro::Task<bool> WiznetAcknowledged();

 private:
  DeviceLink& link_;
  SettingsStore& settings_;
  Prompter& prompter_;
  // Last: the operations of this object end here, while the rest still stands.
  OperationScope scope_{link_.hub()};
};

}  // namespace kym
