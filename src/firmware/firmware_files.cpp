/*
 * Turns an S19 file into a .fmw beside the chosen file, decodes an older .fmw into a .bin in the
 * data folder, and runs an external flasher program on a staged .bin. Each public coroutine enters
 * scope_ and returns false at once while busy_ is set. It then asks for its file through the
 * Prompter, and only after that raises busy_ through a BusyScope, which clears it again on every
 * return. Chosen files are first copied into the data folder by StageFile, and later steps work on
 * that copy. Flashing calls HandOverLink before RunFlasher, so the before-flash step can release
 * the serial port first.
 */
#include "firmware/firmware_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include "core/prompter.h"
#include "core/settings_store.h"
#include "core/text_model.h"
#include "core/waits.h"
#include "firmware/bootloader_commands.h"
#include "firmware/flasher.h"
#include "firmware/fmw_file.h"
#include "firmware/old_fmw.h"

namespace kym {

namespace {

// Shown by StageChosen when the staged copy's name fails the caller's accept test.
constexpr char kImproperFile[] = "Improper File Name or Invalid File";
// Shown when the image to flash (Dcd.bin or a staged .bin) is absent from the data folder.
constexpr char kNoDecodedFile[] = "Decoded File Not Found. Try Again.";
// Replaces the main log's text through ShowFlasherDone after a flash that ended normally.
constexpr char kFlasherDone[] =
    "If the DOS window displayed 100% programmed then this task is complete. Verify the proper "
    "version by selecting \"4. Flash\" option on the main menu of your LMD-7710.";
// Larger than any image the bootloader's record lists can hold, by far.
constexpr qint64 kMaxS19Size = 256 * 1024 * 1024;
// A flasher that has not started in this time never will; one that runs longer than the
// second bound is stuck on a device that stopped answering.
constexpr int kFlasherStartMs = 30 * 1000;
// The overrun message divides this by 60000, so it reports 20 minutes.
constexpr int kFlasherRunMs = 20 * 60 * 1000;

// A setting name paired with the text this file uses when SettingsStore::Find does not know the
// key.
struct OwnKey {
  const char* name;
  const char* fallback;
};

// "EncodeOffset" is not listed, so an unknown key reads as empty and ToInt falls back to
// kDefaultEncodeOffset. "OldFmwOffset" reads as "0", which parses, so an unknown key yields 0.
constexpr OwnKey kOwnKeys[] = {
    {"OldFmwOffset", "0"},
    {"FirmToolCommand", kDefaultFlasherCommand},
    {"FirmAccessCode", ""},
};

// Linear search by Latin-1 name; a key not in kOwnKeys gives an empty string.
QString OwnDefault(QStringView key) {
  for (const OwnKey& k : kOwnKeys) {
    if (key == QLatin1String(k.name)) return QString::fromLatin1(k.fallback);
  }
  return {};
}

// Surrounding whitespace is ignored: " 12 " gives 12, while "" or "12a" give the fallback.
int ToInt(const QString& text, int fallback) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  return ok ? value : fallback;
}

// The data folder holds every staged file, Dcd.bin and firm.com, and is also the flasher's working
// directory.
QString StagingPath(const QString& name) {
  return QDir(SettingsStore::DataFolder()).filePath(name);
}

}  // namespace

// Opens the file, caps its size, parses (which clears the log), then relocates the vectors. The
// listing is appended only after relocation succeeds, so it shows the jump table records rather
// than the vector records.
LoadOutcome LoadFirmwareImage(const QString& s19_path, TextModel* log) {
  LoadOutcome out;
  QFile file(s19_path);
  if (!file.open(QIODevice::ReadOnly)) {
    out.error = QStringLiteral("Cannot read %1: %2").arg(s19_path, file.errorString());
    return out;
  }
  // Checked before readAll, so an oversized file is never read into memory.
  if (file.size() > kMaxS19Size) {
    out.error = QStringLiteral("%1 is too large to be a firmware image.").arg(s19_path);
    return out;
  }
  ParseOutcome parsed = ParseS19(file.readAll(), log);
  if (!parsed.ok()) {
    out.error = parsed.error;
    return out;
  }
  out.image = std::move(parsed.image);
  // RelocateVectors writes its own refusal text into out.error.
  if (!RelocateVectors(out.image, &out.error)) return out;
  if (log) log->Append(ListingText(out.image));
  return out;
}

// The .fmw text is built in memory and written only at the end. fmw_path is set only when
// WriteRawFile returns no error, while the warning is filled in even if the write then fails.
GenerateOutcome GenerateFmwFile(const QString& s19_path, const QString& out_folder, bool zadadure,
                                int encode_offset, TextModel* log) {
  GenerateOutcome out;
  LoadOutcome loaded = LoadFirmwareImage(s19_path, log);
  if (!loaded.ok()) {
    out.error = loaded.error;
    return out;
  }
  FmwOutcome text = GenerateFmwText(loaded.image, zadadure, encode_offset);
  if (!text.ok()) {
    out.error = text.error;
    return out;
  }
  const QString path = QDir(out_folder).filePath(FmwFileName(loaded.image.version));
  out.warning = LeftOutRecordsWarning(loaded.image);
  out.error = WriteRawFile(path, text.text);
  if (out.error.isEmpty()) out.fmw_path = path;
  return out;
}

// right(4) on a shorter string returns the whole string: "a.s19" passes, "S19" does not.
bool HasS19Extension(const QString& path) {
  return path.right(4).toUpper() == QStringLiteral(".S19");
}

// If the chosen file already is the staged copy, it is returned untouched. Otherwise any older
// copy is removed first, because QFile::copy does not overwrite an existing file.
QString StageFile(const QString& chosen, QString* error) {
  const QFileInfo source(chosen);
  const QString staged = StagingPath(source.fileName());
  // Choosing the staged copy itself must not delete it before copying.
  if (source.exists() && source.canonicalFilePath() == QFileInfo(staged).canonicalFilePath()) {
    return staged;
  }
  QFile::remove(staged);
  QFile file(chosen);
  if (!file.copy(staged)) {
    if (error) {
      *error = QStringLiteral("Cannot copy %1 to %2: %3").arg(chosen, staged, file.errorString());
    }
    // Empty marks failure; the error text is written only when a pointer was given.
    return {};
  }
  return staged;
}

// Same lookup as FirmwareFiles::Setting, but without the per-run values.
QString FirmwareSetting(const SettingsStore& settings, QStringView key) {
  return SettingsStore::Find(key) ? settings.Get(key) : OwnDefault(key);
}

int EncodeOffsetSetting(const SettingsStore& settings) {
  return ToInt(FirmwareSetting(settings, u"EncodeOffset"), kDefaultEncodeOffset);
}

int OldFmwOffsetSetting(const SettingsStore& settings) {
  return ToInt(FirmwareSetting(settings, u"OldFmwOffset"), kDefaultOldFmwOffset);
}

class FirmwareFiles::BusyScope {
 public:
  explicit BusyScope(FirmwareFiles& owner) : owner_(owner) {
    owner_.busy_ = true;
    emit owner_.BusyChanged(true);
  }
  ~BusyScope() {
    owner_.busy_ = false;
    emit owner_.BusyChanged(false);
  }

 private:
  FirmwareFiles& owner_;
};

FirmwareFiles::FirmwareFiles(Prompter& prompter, SettingsStore& settings, TextModel& firmware_log,
                             TextModel& main_log, WaitHub& hub, QObject* parent)
    : QObject(parent),
      prompter_(prompter),
      settings_(settings),
      firmware_log_(firmware_log),
      main_log_(main_log),
      hub_(hub) {}

// A per-run value set through SetSetting takes precedence over OwnDefault.
QString FirmwareFiles::Setting(QStringView key) const {
  if (SettingsStore::Find(key)) return settings_.Get(key);
  return unstored_settings_.value(key.toString(), OwnDefault(key));
}

// Keys unknown to the store are kept in memory only for this object's lifetime.
void FirmwareFiles::SetSetting(QStringView key, const QString& value) {
  if (SettingsStore::Find(key)) {
    settings_.Set(key, value);
  } else {
    unstored_settings_.insert(key.toString(), value);
  }
}

// The chosen path is saved before the name test, so a refused file still becomes the dialog's
// starting folder next time, and its staged copy stays in the data folder.
QString FirmwareFiles::StageChosen(const QString& chosen, QStringView path_key,
                                   bool (*accepts)(const QString&), QString* error) {
  const QString staged = StageFile(chosen, error);
  if (staged.isEmpty()) return {};
  settings_.Set(path_key, chosen);
  if (!accepts(staged)) {
    *error = QString::fromLatin1(kImproperFile);
    return {};
  }
  return staged;
}

// The .fmw goes to the folder of the originally chosen file, not the staging folder. Returns true
// only after it is written.
QCoro::Task<bool> FirmwareFiles::GenerateFirmwareFile(bool zadadure) {
  const auto op = scope_.Enter();
  // Busy is tested before the dialog but set only after a file is chosen, so a cancelled dialog
  // never emits BusyChanged.
  if (busy_) co_return false;
  const QString chosen = co_await prompter_.ChooseOpenFile(QStringLiteral("Open File"),
                                                           QStringLiteral("*.s19 (*.s19 *.S19)"),
                                                           settings_.Get(u"FirmPath2"));
  if (chosen.isEmpty()) co_return false;
  // From here, the BusyScope destructor clears busy_ on every co_return.
  BusyScope busy(*this);
  QString error;
  const QString staged = StageChosen(chosen, u"FirmPath2", HasS19Extension, &error);
  if (staged.isEmpty()) {
    co_await prompter_.Message(error);
    co_return false;
  }
  const GenerateOutcome out =
      GenerateFmwFile(staged, QFileInfo(chosen).absolutePath(), zadadure,
                      ToInt(Setting(u"EncodeOffset"), kDefaultEncodeOffset), &firmware_log_);
  if (!out.ok()) {
    co_await prompter_.Message(out.error);
    co_return false;
  }
  firmware_log_.Append(QStringLiteral("\r\nFirmware file written: %1\r\n")
                           .arg(QDir::toNativeSeparators(out.fmw_path)));
  if (!out.warning.isEmpty()) firmware_log_.Append(out.warning + QStringLiteral("\r\n"));
  co_return true;
}

// Decode receives both the original and the staged path and writes into the data folder. A save-as
// copy is then offered.
QCoro::Task<bool> FirmwareFiles::ConvertFmwToBin() {
  const auto op = scope_.Enter();
  if (busy_) co_return false;
  const QString chosen = co_await prompter_.ChooseOpenFile(
      QStringLiteral("Open File"), QStringLiteral("*.fmw (*.fmw *.FMW *.Fmw)"),
      settings_.Get(u"FirmPath"));
  if (chosen.isEmpty()) co_return false;
  BusyScope busy(*this);
  QString error;
  const QString staged = StageChosen(chosen, u"FirmPath", HasOldFmwExtension, &error);
  if (staged.isEmpty()) {
    co_await prompter_.Message(error);
    co_return false;
  }
  const DecodeOutcome out =
      Decode(chosen, staged, SettingsStore::DataFolder(), SettingsStore::DataFolder(),
             ToInt(Setting(u"OldFmwOffset"), kDefaultOldFmwOffset));
  if (!out.ok()) {
    co_await prompter_.Message(out.error);
    co_return false;
  }
  firmware_log_.Append(
      QStringLiteral("Decoded %1 to %2\r\n")
          .arg(QDir::toNativeSeparators(chosen), QDir::toNativeSeparators(out.bin_path)));
  // Cancelling this dialog keeps only the data folder's image and still returns true.
  const QString save = co_await prompter_.ChooseSaveFile(
      QStringLiteral("Save File"), QStringLiteral("*.bin (*.bin)"), SaveDialogInitialName(chosen));
  // The decoded image is already beside Dcd.bin; a name chosen here gets a copy too, rather
  // than being silently ignored.
  if (!save.isEmpty() &&
      QFileInfo(save).absoluteFilePath() != QFileInfo(out.bin_path).absoluteFilePath()) {
    // Removed first because QFile::copy refuses to overwrite an existing file.
    QFile::remove(save);
    QFile bin(out.bin_path);
    if (!bin.copy(save)) {
      co_await prompter_.Message(
          QStringLiteral("Cannot copy %1 to %2: %3").arg(out.bin_path, save, bin.errorString()));
      co_return false;
    }
    firmware_log_.Append(
        QStringLiteral("Saved a copy as %1\r\n").arg(QDir::toNativeSeparators(save)));
  }
  co_return true;
}

// Flashes Dcd.bin from the data folder using firm.com from the same folder. If the tool is
// missing, the user may browse for it before busy_ is raised.
QCoro::Task<bool> FirmwareFiles::RunFirmTool() {
  const auto op = scope_.Enter();
  if (busy_) co_return false;
  const QString tool = StagingPath(QStringLiteral("firm.com"));
  const QString dcd = StagingPath(QStringLiteral("Dcd.bin"));
  if (!QFileInfo::exists(tool)) {
    const bool browse = co_await prompter_.AskYesNo(QStringLiteral(
        "Could not locate Firm.com files. Would you like to browse for it? Try the LMD-7720 "
        "application folder."));
    if (!browse) {
      // Declining deletes Dcd.bin, so later runs report kNoDecodedFile until a file is decoded
      // again.
      QFile::remove(dcd);
      co_return false;
    }
    const QString pick = co_await prompter_.ChooseOpenFile(QStringLiteral("Locate Firm.com File"),
                                                           QStringLiteral("*.com (*.com)"),
                                                           QCoreApplication::applicationDirPath());
    // The copy's result is not checked here; the existence test after BusyScope reports a failed
    // copy.
    if (!pick.isEmpty() &&
        QFileInfo(pick).absoluteFilePath() != QFileInfo(tool).absoluteFilePath()) {
      QFile::remove(tool);
      QFile::copy(pick, tool);
    }
  }
  BusyScope busy(*this);
  if (!QFileInfo::exists(dcd)) {
    co_await prompter_.Message(QString::fromLatin1(kNoDecodedFile));
    co_return false;
  }
  if (!QFileInfo::exists(tool)) {
    co_await prompter_.Message(QStringLiteral(
        "The \"firm.com\" file was not found. Make sure it is located in the application path."));
    co_return false;
  }
  // false: no bootloader entry is asked of the hand-over step for a decoded image.
  const bool handed_over = co_await HandOverLink(false);
  if (!handed_over) co_return false;
  const bool flashed = co_await RunFlasher(tool, dcd);
  if (!flashed) co_return false;
  // Waits through the hub, so Quit can end the pause before the done message.
  co_await hub_.Sleep(2000);
  ShowFlasherDone();
  co_return true;
}

// Flashes a .bin the user picks, staged under its own name, with the same firm.com. The hand-over
// is allowed to enter the bootloader (may_enter true).
QCoro::Task<bool> FirmwareFiles::RunFirmToolDriveF() {
  const auto op = scope_.Enter();
  if (busy_) co_return false;
  const QString pick = co_await prompter_.ChooseOpenFile(
      QStringLiteral("Open File"), QStringLiteral("*.bin (*.bin)"), QStringLiteral("*.bin"));
  if (pick.isEmpty()) co_return false;
  BusyScope busy(*this);
  QString error;
  const QString staged = StageFile(pick, &error);
  const bool handed_over = co_await HandOverLink(true);
  if (!handed_over) co_return false;
  if (staged.isEmpty() || !QFileInfo::exists(staged)) {
    co_await prompter_.Message(QString::fromLatin1(kNoDecodedFile));
    co_return false;
  }
  const bool flashed = co_await RunFlasher(StagingPath(QStringLiteral("firm.com")), staged);
  if (!flashed) co_return false;
  co_await hub_.Sleep(1200);
  ShowFlasherDone();
  co_return true;
}

// With no before-flash step set, this returns true without prompting. On false the user is told,
// and every caller stops.
QCoro::Task<bool> FirmwareFiles::HandOverLink(bool may_enter) {
  const auto op = scope_.Enter();
  if (!before_flash_) co_return true;
  const bool handed_over = co_await before_flash_(may_enter);
  if (!handed_over) {
    co_await prompter_.Message(
        QStringLiteral("The link is busy with another exchange. Run the flasher again when it "
                       "has ended."));
  }
  co_return handed_over;
}

// tool and file are taken by value, so they stay valid in the coroutine frame across each
// suspension.
QCoro::Task<bool> FirmwareFiles::RunFlasher(QString tool, QString file) {
  const auto op = scope_.Enter();
  // The command template comes from Setting, so a per-run value applies. An empty result is
  // reported and nothing starts.
  const std::optional<FlasherCommand> command =
      BuildFlasherCommand(Setting(u"FirmToolCommand"), QDir::toNativeSeparators(tool),
                          settings_.Get(u"ComPort"), QDir::toNativeSeparators(file));
  if (!command) {
    co_await prompter_.Message(QStringLiteral("The flasher command line is empty."));
    co_return false;
  }
  QProcess process;
  // Merged so the flasher's error output also reaches the firmware log.
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.setWorkingDirectory(SettingsStore::DataFolder());
  // The flasher's own progress ("100% programmed") is what the technician checks.
  connect(&process, &QProcess::readyRead, this,
          [this, &process] { firmware_log_.Append(QString::fromLatin1(process.readAll())); });
  // Each change of the flasher's state is re-tested by the waits below (through the hub,
  // so that Quit ends them). The flasher is bounded in real time, whatever clock the waits
  // run on: it is a program of its own.
  connect(&process, &QProcess::stateChanged, this, [this] { hub_.Notify(); });
  // Set by the watchdog before it kills the process, so the checks below can tell a timeout from
  // other ends.
  bool overran = false;
  // Declared after process, so it is destroyed first and cannot fire on a destroyed process.
  QTimer watchdog;
  watchdog.setSingleShot(true);
  connect(&watchdog, &QTimer::timeout, this, [&process, &overran] {
    overran = true;
    process.kill();
  });
  process.start(command->program, command->arguments);
  // If start failed at once, the state is already NotRunning and the run bound is used; otherwise
  // the 30 s start bound applies.
  watchdog.start(process.state() == QProcess::Starting ? kFlasherStartMs : kFlasherRunMs);
  // started is false when the wait was ended rather than satisfied.
  const bool started =
      co_await hub_.UntilEvent([&process] { return process.state() != QProcess::Starting; });
  // FailedToStart also covers a start that went straight to NotRunning without ever running.
  if (!started || overran || process.error() == QProcess::FailedToStart) {
    process.kill();
    co_await prompter_.Message(QStringLiteral("The flasher could not be started (%1 %2): %3")
                                   .arg(command->program, command->arguments.join(QLatin1Char(' ')),
                                        process.errorString()));
    co_return false;
  }
  // Restarting gives the run its full 20 minutes, counted from start-up rather than launch.
  watchdog.start(kFlasherRunMs);
  const bool ended =
      co_await hub_.UntilEvent([&process] { return process.state() == QProcess::NotRunning; });
  if (!ended || overran) {
    process.kill();
    // Waits up to 1000 ms so output still buffered after the kill can be logged.
    process.waitForFinished(1000);
    firmware_log_.Append(QString::fromLatin1(process.readAll()));
    QString why = QStringLiteral("The flasher was stopped.");
    if (overran) {
      why = QStringLiteral("The flasher did not finish in %1 minutes and was stopped.")
                .arg(kFlasherRunMs / 60000);
    }
    co_await prompter_.Message(why);
    co_return false;
  }
  // Collects output still buffered when NotRunning was observed.
  firmware_log_.Append(QString::fromLatin1(process.readAll()));
  co_return true;
}

// Set replaces the main log's contents rather than appending.
void FirmwareFiles::ShowFlasherDone() { main_log_.Set(QString::fromLatin1(kFlasherDone)); }

}  // namespace kym
