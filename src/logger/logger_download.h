#pragma once

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

#include "core/prompter.h"
#include "core/settings_store.h"
#include "core/text_model.h"
#include "link/device_link.h"
#include "logger/logger_blocks.h"
#include "logger/logger_file.h"
#include "realtime/realtime_stream.h"

namespace kym::logger {

// Downloads an LMD-7720's data logger into a CSV file: sizes the memory, checks the
// person's numbers, prepares the file, sends the request and then takes the blocks from
// the stream parser's logger mode until the last record, the reset boundary, a cancel, a
// unit gone quiet or a block that will not come through. Long-lived: belongs to the main
// window (or to kymctl), not to the download window.
class LoggerDownload : public QObject {
  Q_OBJECT
 public:
  static constexpr int kSilenceLimitMs = 10000;
  // How long GetMemChip and the request wait for the unit's answer byte.
  static constexpr int kAnswerWaitMs = 2000;

  enum class ExistingFile { kAsk, kOverwrite, kAppend, kRefuse };
  enum class Outcome {
    kNone,
    kComplete,
    kResetBoundary,
    kSilent,
    kBadBlocks,
    kCancelled,
    kFileError,
    kLinkLost
  };

  struct Choice {
    QString blocks_text;  // the blocks-between-acknowledgement box
    int records = 0;
    int offset = 0;
    QString path;  // empty: ask with the save dialog
    ExistingFile existing = ExistingFile::kAsk;
  };

  LoggerDownload(DeviceLink& link, RealtimeStream& stream, Prompter& prompter,
                 SettingsStore& settings, QObject* parent = nullptr);
  ~LoggerDownload() override;

  // "Download": the checks, the file and the request. True when the download is running;
  // it then ends by itself (Finished).
  QCoro::Task<bool> Start(Choice choice);
  // Ends a running download at once, keeping every line already written.
  void Cancel();
  bool running() const { return running_; }

  // Number of memory chips, from the unit's answer to "DNL" "DNM"; nothing when it did
  // not answer.
  QCoro::Task<std::optional<int>> GetMemChip();

  // Overrides the stored command byte for this download (kymctl --cmd-byte).
  void SetCommandByte(std::optional<quint8> byte) { command_byte_ = byte; }
  quint8 CommandByte() const;
  void SetSilenceLimitMs(int ms) { silence_limit_ms_ = ms; }

  // --- what the window shows -----------------------------------------------------------
  TextModel& list() { return list_; }
  StatusModel& status() { return status_; }
  int recordsExpected() const { return records_expected_; }
  int recordsReceived() const { return receiver_ ? receiver_->recordsReceived() : 0; }
  // Record lines that reached the file.
  int linesWritten() const { return lines_written_; }
  // "499 lines from 500 records; ..." for the end of a download.
  QString SavedText() const;
  // A failed download took away the file it had made, as nothing reached it.
  bool fileRemoved() const { return file_removed_; }
  Outcome outcome() const { return outcome_; }
  const QString& path() const { return path_; }

 signals:
  void Progress(int received, int expected);
  void RunningChanged(bool running);
  void Finished(kym::logger::LoggerDownload::Outcome outcome, const QString& text);

 private:
  QCoro::Task<bool> OpenTheFile(const QString& path, ExistingFile existing);
  QCoro::Task<bool> Download7720(quint8 count_low, quint8 count_high, quint8 offset_low,
                                 quint8 offset_high, int blocks_between_ack);
  QCoro::Task<bool> Refuse(QString text);
  // Waits up to kAnswerWaitMs for a byte in the reply buffer.
  QCoro::Task<bool> AwaitAnswer();
  void OnLoggerByte(quint8 byte);
  void OnWatchdog();
  void Finish(Outcome outcome);
  void WriteToFile(const QByteArray& text);
  // Closes the file; one this download made and wrote nothing to beyond its heading goes,
  // so that the same download can simply be asked for again.
  void CloseFile(bool failed);
  bool SendOne(quint8 byte);

  DeviceLink& link_;
  RealtimeStream& stream_;
  Prompter& prompter_;
  SettingsStore& settings_;
  std::optional<quint8> command_byte_;
  int silence_limit_ms_ = kSilenceLimitMs;
  TextModel list_;
  StatusModel status_;
  LoggerFile file_;
  QString path_;
  std::unique_ptr<BlockReceiver> receiver_;
  DeviceLink::ExchangeTurn turn_;
  QTimer watchdog_;
  QElapsedTimer since_byte_;
  bool running_ = false;
  bool starting_ = false;
  bool cancel_requested_ = false;
  bool finish_queued_ = false;
  int records_expected_ = 0;
  int lines_written_ = 0;
  // The receiver's count of lines handed over, as far as this side has looked.
  int lines_handed_ = 0;
  bool created_file_ = false;
  bool file_has_data_ = false;
  bool file_removed_ = false;
  int last_progress_ = -1;
  Outcome outcome_ = Outcome::kNone;
  // Last: the operations of this object end here, while the rest still stands.
  OperationScope scope_{link_.hub()};
};

}  // namespace kym::logger
