#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

#include "core/prompter.h"
#include "core/settings_store.h"
#include "link/device_link.h"

namespace kym {

// One piece a key sends, and the pause after it.
struct KeyPiece {
  QByteArray text;
  int wait_after_ms = 0;
};

// One step of a panel script: pause, clear the reply, send the line, then (when `seconds`
// > 0) wait that long for `marker`, else show `error` and stop.
struct ScriptStep {
  int pause_ms;
  QByteArray line;
  int seconds;
  QByteArray marker;
  QString error;
};

// What a key press sends, or why it sends nothing.
struct KeyPress {
  QList<KeyPiece> pieces;
  QString refusal;
};

// The main window's WiFly panel: its inputs, lists and protocol boxes, the single-command
// keys (all from tables) and the four short scripts.
class WiFlyPanel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kInputs = 12;
  static constexpr int kSetKeys = 32;
  static constexpr int kGetKeys = 14;
  // How long "Auto update firmware" waits for the upload's "FTP OK" (as the guided set-up
  // waits for "UPDATE OK").
  static constexpr int kUploadTimeoutS = 600;
  static const std::array<const char*, kInputs> kInputDefaults;
  static const QStringList& AuthenticationChoices();
  static const QStringList& JoinChoices();
  static const QStringList& DhcpChoices();
  static const QStringList& ProtocolCaptions();
  static const QStringList& CommandModeCaptions();
  static QString SetKeyCaption(int index);
  static const QStringList& InputCaptions();

  WiFlyPanel(DeviceLink& link, SettingsStore& settings, Prompter& prompter,
             QObject* parent = nullptr);

  // --- inputs -------------------------------------------------------------------------
  std::array<QString, kInputs> inputs;
  int authentication = 0;
  int join = 1;
  int dhcp = 1;
  std::array<bool, 5> protocol{};
  QString ProtocolValue() const;

  // --- what the keys send -------------------------------------------------------------
  KeyPress CommandModeKey(int index) const;
  KeyPress SetKey(int index) const;
  KeyPress GetKey(int index) const;

  // --- pressing them ------------------------------------------------------------------
  // True when the key's text went out; false when the key refused (its message shown).
  // Callers name the KeyPress before awaiting: no `?:` in the call.
  QCoro::Task<bool> Press(KeyPress press);
  QCoro::Task<> PressSpeedKey(int index);
  QCoro::Task<> PressFirmwareKey(int index);
  enum class KeyResult { kSent, kRefused, kUnknown };
  // Finds a key by its caption (the get keys as "Get " + the set key's caption);
  // `value` first fills its input box or list. kUnknown when no key has that caption.
  QCoro::Task<KeyResult> PressByCaption(QString caption, std::optional<QString> value);

  // --- scripts (true on success) ------------------------------------------------------
  QCoro::Task<bool> ComIdle(int index);
  QCoro::Task<bool> SetApWebApp();
  QCoro::Task<bool> FactoryResetScript();
  QCoro::Task<bool> AutoUpdateFirmware();
  // The script's own message when it failed ("error", "error1b", ...).
  const QString& lastError() const { return last_error_; }

  // "Abort" and "Done Upld".
  void Abort();
  void UploadDone();
  bool doneUploadEnabled() const { return done_enabled_; }

 signals:
  void DoneUploadEnabledChanged(bool enabled);

 private:
  // One line of the firmware update and the pause after it.
  struct UpdateStep {
    QByteArray text;
    int wait_ms;
  };

  QCoro::Task<bool> RunSteps(QList<ScriptStep> steps);
  // Reopens the serial port at `speed`; says so and is false when it would not open.
  QCoro::Task<bool> Reopen(int speed);
  QCoro::Task<bool> AutoPass();
  bool Aborted() const { return abort_; }
  // The firmware update's pieces: each is false once the update must end (Abort, silently;
  // a lost link, said with the line it was on).
  bool UpdateLinkLost() const;
  void UpdateLine(const QByteArray& text);
  QCoro::Task<bool> UpdateGoesOn();
  QCoro::Task<bool> UpdatePause(int ms);
  QCoro::Task<bool> UpdateLines(QList<UpdateStep> steps);
  QCoro::Task<bool> UpdateAt(int speed, int wait_ms);

  DeviceLink& link_;
  SettingsStore& settings_;
  Prompter& prompter_;
  QString last_error_;
  bool abort_ = false;
  bool upload_done_ = false;
  bool done_enabled_ = false;
  QByteArray last_line_;
  // Last: the operations of this object end here, while the rest still stands.
  OperationScope scope_{link_.hub()};
};

}  // namespace kym
