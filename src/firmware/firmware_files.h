#pragma once

#include "core/waits.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QObject>
#include <QString>
#include <functional>

#include "firmware/firmware_image.h"

namespace kym {

class Prompter;
class SettingsStore;
class TextModel;
class WaitHub;

// Reads, checks, parses and relocates an S19 file. Parse lines and the listing go to `log`.
struct LoadOutcome {
  FirmwareImage image;
  QString error;
  bool ok() const { return error.isEmpty(); }
};
LoadOutcome LoadFirmwareImage(const QString& s19_path, TextModel* log);

// The whole "Create Firmware File" run on an S19 file: load, commands, rearrangement, and the
// .fmw written to `out_folder` under its version name. Nothing is written on any refusal.
struct GenerateOutcome {
  QString fmw_path;
  QString warning;  // records the image leaves out (LeftOutRecordsWarning), or empty
  QString error;
  bool ok() const { return error.isEmpty(); }
};
GenerateOutcome GenerateFmwFile(const QString& s19_path, const QString& out_folder, bool zadadure,
                                int encode_offset, TextModel* log);

// True when the upper-cased last four characters are ".S19".
bool HasS19Extension(const QString& path);

// Copies a chosen file into the staging folder under its own name, replacing an older copy.
// Returns the staged path, or empty with `error` set.
QString StageFile(const QString& chosen, QString* error);

// The firmware files' settings: "EncodeOffset", "OldFmwOffset" (K of older-monitor files),
// "FirmToolCommand" (the flasher command line) and "FirmAccessCode" (empty: no code). A key the
// store does not know yet reads as this tool's default.
QString FirmwareSetting(const SettingsStore& settings, QStringView key);
int EncodeOffsetSetting(const SettingsStore& settings);
int OldFmwOffsetSetting(const SettingsStore& settings);

// The firmware tab's file operations: generating a .fmw from an S19 file, decoding an older
// monitor's .fmw, and running the older monitors' flasher. Lives as long as the main window's
// models, so that an operation waiting on a dialog or on the flasher never outlives them.
class FirmwareFiles : public QObject {
  Q_OBJECT
 public:
  FirmwareFiles(Prompter& prompter, SettingsStore& settings, TextModel& firmware_log,
                TextModel& main_log, WaitHub& hub, QObject* parent = nullptr);

  TextModel& FirmwareLog() const { return firmware_log_; }
  SettingsStore& Settings() const { return settings_; }
  bool Busy() const { return busy_; }

  // "Generate Firmware File" with "Create Firmware File" ticked.
  QCoro::Task<bool> GenerateFirmwareFile(bool zadadure);
  QCoro::Task<bool> ConvertFmwToBin();
  QCoro::Task<bool> RunFirmTool();
  QCoro::Task<bool> RunFirmToolDriveF();

  // The device side's hand-over before the flasher runs: the older monitors' bootloader entry
  // (only before flashing a chosen .bin, when `may_enter`) and closing the link's serial port,
  // so that the flasher has the port to itself. False when the link cannot be handed over.
  void SetBeforeFlash(std::function<QCoro::Task<bool>(bool may_enter)> step) {
    before_flash_ = std::move(step);
  }

  // Settings as FirmwareSetting reads them; a key the store does not know yet is kept for
  // this run only.
  QString Setting(QStringView key) const;
  void SetSetting(QStringView key, const QString& value);

 signals:
  void BusyChanged(bool busy);

 private:
  class BusyScope;
  QCoro::Task<bool> RunFlasher(QString tool, QString file);
  QCoro::Task<bool> HandOverLink(bool may_enter);
  // Stages a copy of the chosen file and remembers the choice under `path_key`; empty, with
  // the message in `error`, when it cannot be staged or `accepts` refuses its name.
  QString StageChosen(const QString& chosen, QStringView path_key, bool (*accepts)(const QString&),
                      QString* error);
  void ShowFlasherDone();

  Prompter& prompter_;
  SettingsStore& settings_;
  TextModel& firmware_log_;
  TextModel& main_log_;
  WaitHub& hub_;
  std::function<QCoro::Task<bool>(bool)> before_flash_;
  bool busy_ = false;
  QHash<QString, QString> unstored_settings_;
  // Last: the operations of this object end here, while the rest still stands.
  OperationScope scope_{hub_};
};

}  // namespace kym
