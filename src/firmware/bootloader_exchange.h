#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

#include "core/text_model.h"
#include "core/waits.h"
#include "firmware/bootloader_commands.h"
#include "protocol/command_sender.h"

namespace kym {

class DeviceLink;
class Prompter;
class SettingsStore;

// Which processor an upload is for: the "COM Firmware" / "ENG Firmware" options.
enum class FirmwareTarget { kCom, kEng };

// How far a transfer has got. `remaining_ms` is -1 until something has been sent.
struct TransferProgress {
  int blocks_sent = 0;
  int blocks_total = 0;
  qint64 bytes_sent = 0;
  qint64 bytes_total = 0;
  qint64 elapsed_ms = 0;
  qint64 remaining_ms = -1;
};
// "Block 12 of 345  1.2 of 34.5 kB  0:03 elapsed  0:40 left"
QString ProgressText(const TransferProgress& progress);

// The device side of a firmware upgrade: bringing the communication processor or the
// metering engine into its bootloader and feeding it a .fmw file's blocks or an S19 image's
// commands, the older monitors' bootloader entry, and the memory read-out. One operation at
// a time, holding the link's exchange turn; "Abort" ends any of them at its next wait.
// Lives as long as the main window's models.
class BootloaderExchange : public QObject {
  Q_OBJECT
 public:
  static constexpr int kBlockSeconds = 15;

  BootloaderExchange(DeviceLink& link, Prompter& prompter, SettingsStore& settings,
                     TextModel& firmware_log, QObject* parent = nullptr);

  DeviceLink& link() const { return link_; }
  // The frame's status box, the "Read Frimware" read-out and the chosen file's name.
  StatusModel& status() { return status_; }
  TextModel& readOut() { return read_out_; }
  const QString& fileName() const { return file_name_; }
  const TransferProgress& progress() const { return progress_; }
  // The last operation's outcome in a line ("Completed successfully", "Timeout Error!", ...).
  const QString& result() const { return result_; }
  bool Busy() const { return busy_; }

  // The "Use ->" check box: live programming and the older monitors' flasher enter the
  // bootloader themselves first.
  bool useEntry() const { return use_entry_; }
  void SetUseEntry(bool on) { use_entry_ = on; }
  // How the person asks an upload to send the bootload command itself, for the message
  // after a monitor that never answered as a bootloader.
  void SetSendBootloadHint(const QString& hint) { send_bootload_hint_ = hint; }

  // "Abort": every wait of a running operation ends at once.
  void Abort();
  bool aborted() const { return aborted_; }

  // "Upload": replays a multi-channel .fmw file chosen in the open dialog.
  QCoro::Task<bool> Upload(FirmwareTarget target, bool send_bootload);
  // "Generate Firmware File" with "Create Firmware File" unticked: programs the device from
  // an S19 file chosen in the open dialog. True only when every command was acknowledged.
  QCoro::Task<bool> ProgramLive(bool zadadure);
  // The step-by-step variant, with a question before the erases and before the writes.
  QCoro::Task<bool> ProgramS19Stepwise(bool zadadure, quint8 option);
  // Caret bootloader entry with its acknowledgement waits.
  QCoro::Task<bool> StartBootload(bool zadadure);
  // The older monitors' entry (command byte, "BTL", "B88"); nothing is awaited.
  QCoro::Task<> BootLoadCmd();
  // What the flasher of the older monitors runs first: BootLoadCmd when `may_enter` and
  // "Use ->" is ticked, then the serial port is closed either way (two programs reading one
  // port would split the bootloader's answers between them). False, with nothing done, while
  // another operation holds the link.
  QCoro::Task<bool> BeforeFlash(bool may_enter);
  // "BTL COM" / "BTL ENG": the entry frame, no answer awaited.
  QCoro::Task<> SendBootloadEntry(FirmwareTarget target);
  // "Read Frimware": `address` four hex digits, `length` 1..255 decimal.
  QCoro::Task<bool> ReadFirmware(QString address, QString length);

  // Waits until the reply buffer is not empty: false at the whole-second deadline `seconds`
  // from now, on "Abort", or when the tool shuts down.
  QCoro::Task<bool> WaitForReply(int seconds);

 signals:
  void BusyChanged(bool busy);
  void FileNameChanged(const QString& name);
  void ProgressChanged(const kym::TransferProgress& progress);
  // A line this exchange wrote to the main log (kymctl shows them).
  void Logged(const QString& text);

 private:
  class Scope;
  struct LiveImage;

  // Waits for the device's answer; ends false on "Abort" and as soon as the link is down.
  QCoro::Task<bool> Until(std::function<bool()> condition, QDateTime deadline);
  // `text` for an answer that did not come, or why the link went.
  QString NoAnswer(const QString& text) const;
  // The link went in the middle: says why and ends the operation (false).
  QCoro::Task<bool> LinkLostNow();
  QCoro::Task<bool> Pause(int ms);
  // RxTimeOut that also ends on "Abort".
  QCoro::Task<bool> RxWait(int seconds, QByteArray text1, QByteArray text2 = {});
  QCoro::Task<bool> CheckLinkForUpgrade();
  QCoro::Task<bool> Probe();
  QCoro::Task<bool> EnterComBootloader();
  QCoro::Task<bool> EnterEngBootloader();
  QCoro::Task<bool> Reconnect(int seconds);
  QCoro::Task<bool> SendBlocks(QList<QByteArray> blocks);
  // `warning`: the records the image leaves out (LeftOutRecordsWarning), or empty.
  QCoro::Task<bool> ChooseImage(bool zadadure, QList<BootloaderCommand>& commands,
                                QString& warning);
  // Puts that warning in the firmware log and the main log.
  void WarnLeftOut(const QString& warning);
  QCoro::Task<int> EnterWithAcks(bool zadadure, int settle_ms);
  QCoro::Task<bool> RunCommands(const QList<BootloaderCommand>& commands, bool stepwise);
  // RunCommands, then the quit: the plain one after success, else the one that also says
  // where the unit stands.
  QCoro::Task<bool> RunCommandsAndQuit(const QList<BootloaderCommand>& commands, bool stepwise,
                                       QByteArray quit);
  // True when the quit command went out.
  QCoro::Task<bool> SendQuit(QByteArray quit);
  // The quit after a failed programming run; once the bootloader was `entered`, the main log
  // also says where the unit stands and what to do next.
  QCoro::Task<> QuitAfterFailure(QByteArray quit, bool entered);
  void LogStillInBootloader(const char* next);

  bool IsAnyLinkUp() const;
  void Log(const QString& text);
  void Fail(const QString& result) { result_ = result; }
  void StartProgress(int blocks, qint64 bytes);
  void Advance(qint64 bytes);
  int Offset() const;

  DeviceLink& link_;
  Prompter& prompter_;
  SettingsStore& settings_;
  TextModel& firmware_log_;
  protocol::CommandSender sender_;
  StatusModel status_;
  TextModel read_out_;
  QString file_name_;
  QString result_;
  TransferProgress progress_;
  QDateTime progress_start_;
  bool use_entry_ = false;
  bool aborted_ = false;
  bool busy_ = false;
  QString send_bootload_hint_ = QStringLiteral("tick \"Send Bootload\"");
  // The last replay: blocks answered, and whether it ended waiting for an answer.
  int blocks_answered_ = 0;
  bool timed_out_ = false;
  // Last: the operations of this object end here, while the rest still stands.
  OperationScope scope_{link_.hub()};
};

}  // namespace kym
