/*
 * Runs one download as a chain of coroutines. Start checks the link, takes the exchange turn, asks
 * GetMemChip for the chip count, checks the person's numbers and prepares the file with
 * OpenTheFile. Download7720 then sends the request and switches the stream parser into logger
 * mode, after which OnLoggerByte feeds a BlockReceiver. The receiver's sinks send bytes through
 * SendOne and write text through WriteToFile. Every ending — the receiver's own, watchdog silence,
 * a write error, a cancel or a lost link — goes through Finish, where running_ lets only the first
 * one count.
 */
#include "logger/logger_download.h"

#include <QFile>
#include <QFileInfo>

#include "protocol/command_sender.h"

namespace kym::logger {
namespace {

constexpr int kWatchdogTickMs = 200;

QString OverwriteQuestion(const QString& path) {
  return QStringLiteral("File \"") + path +
         QStringLiteral(
             "\" already exists.  Do you wish to OVERWRITE this file? If you select NO then the "
             "data will be") +
         QStringLiteral(" appended to the existing data in the file.");
}

}  // namespace

LoggerDownload::LoggerDownload(DeviceLink& link, RealtimeStream& stream, Prompter& prompter,
                               SettingsStore& settings, QObject* parent)
    : QObject(parent),
      link_(link),
      stream_(stream),
      prompter_(prompter),
      settings_(settings),
      list_(16 * 1024) {
  // Silence is checked every 200 ms, so a stop can come up to one tick after the limit.
  watchdog_.setInterval(kWatchdogTickMs);
  connect(&watchdog_, &QTimer::timeout, this, &LoggerDownload::OnWatchdog);
  connect(&link_, &DeviceLink::ConnectionChanged, this, [this](bool connected) {
    if (!connected && running_) Finish(Outcome::kLinkLost);
  });
}

LoggerDownload::~LoggerDownload() {
  // Leaving logger mode keeps the parser from calling into a destroyed object.
  if (running_) stream_.SetLoggerMode({});
}

quint8 LoggerDownload::CommandByte() const {
  // The override set by SetCommandByte wins; otherwise the byte comes from the settings through
  // CommandSender.
  if (command_byte_) return *command_byte_;
  return protocol::CommandSender(link_, settings_).CommandByte();
}

bool LoggerDownload::SendOne(quint8 byte) {
  return link_.SendByte(QByteArray(1, static_cast<char>(byte)));
}

QCoro::Task<bool> LoggerDownload::Refuse(QString text) {
  const auto op = scope_.Enter();
  co_await prompter_.Message(text);
  co_return false;
}

QCoro::Task<bool> LoggerDownload::AwaitAnswer() {
  const auto op = scope_.Enter();
  // An answer already buffered counts at once, without waiting.
  if (!link_.replyBuffer().isEmpty()) co_return true;
  const std::function<bool()> answered = [this] { return !link_.replyBuffer().isEmpty(); };
  const bool arrived =
      co_await link_.Until(answered, link_.hub().clock().Now().addMSecs(kAnswerWaitMs));
  co_return arrived;
}

QCoro::Task<std::optional<int>> LoggerDownload::GetMemChip() {
  const auto op = scope_.Enter();
  const quint8 cb = CommandByte();
  protocol::ExchangeFlags flags(link_, false);
  link_.ClearReplyBuffer();
  SendOne(cb);
  co_await link_.Dly(160);
  link_.SendByte("DNL");
  co_await link_.Dly(60);
  // What came before is the unit taking the command; the answer is what follows "DNM".
  link_.ClearReplyBuffer();
  link_.SendByte("DNM");
  co_await link_.Dly(60);
  const bool answered = co_await AwaitAnswer();
  if (!answered) co_return std::nullopt;
  // Let the rest of a slow answer arrive: the chip count is its last byte.
  co_await link_.Dly(60);
  // AwaitAnswer returned true, so the buffer is not empty. A last byte of 0x01 means 2 chips,
  // giving MaxRecords 8048.
  co_return static_cast<quint8>(link_.replyBuffer().back()) + 1;
}

QCoro::Task<bool> LoggerDownload::Start(Choice choice) {
  const auto op = scope_.Enter();
  // A second Start while one is starting or running gives false with no message.
  if (running_ || starting_) co_return false;
  starting_ = true;
  cancel_requested_ = false;
  // Resets starting_ on every return from Start, including each refusal.
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear_starting{starting_};

  // 1. A link to talk on.
  if (!link_.IsPortConnected()) {
    const QString why = link_.transport() == Transport::kSerial ? QStringLiteral("Port Not Open")
                                                                : QStringLiteral("Not Connected");
    co_return co_await Refuse(why);
  }
  // The turn stays in this local until step 8 moves it into turn_.
  DeviceLink::ExchangeTurn turn = link_.TakeExchangeTurn();
  if (!turn) {
    co_return co_await Refuse(QStringLiteral("Another exchange with the unit is running."));
  }
  // Clears what a previous download left, so SavedText and CloseFile see only this one.
  outcome_ = Outcome::kNone;
  lines_written_ = 0;
  lines_handed_ = 0;
  created_file_ = false;
  file_has_data_ = false;
  file_removed_ = false;
  receiver_.reset();
  status_.SetText(QString());

  // 2. The memory size.
  const std::optional<int> chips = co_await GetMemChip();
  // A Cancel during the chip query ends the start without a message.
  if (cancel_requested_) co_return false;
  if (!chips) {
    const QString why =
        link_.lost() ? link_.lostText() : QStringLiteral("No answer from the unit.");
    co_return co_await Refuse(why);
  }
  const int max_records = MaxRecords(*chips);

  // 3. Blocks between acknowledgements.
  const BlocksCheck blocks = CheckBlocksBetweenAck(choice.blocks_text);
  if (!blocks.error.isEmpty()) co_return co_await Refuse(blocks.error);
  // Stores the value only when the stored number or stored text differ, e.g. a stored " 5" is
  // rewritten as "5".
  if (settings_.GetInt(u"BlocksBetweenAck") != blocks.value ||
      settings_.Get(u"BlocksBetweenAck").trimmed() != QString::number(blocks.value)) {
    settings_.Set(u"BlocksBetweenAck", blocks.value);
  }

  // 4, 5. The numbers against the memory.
  list_.Append(QStringLiteral("Max number of records = %1\n").arg(max_records));
  const QString numbers = CheckRecordNumbers(choice.records, choice.offset, max_records);
  if (!numbers.isEmpty()) co_return co_await Refuse(numbers);
  // Negative numbers pass CheckRecordNumbers, so they are refused here with the same message as a
  // count too high.
  if (choice.records < 0 || choice.offset < 0) {
    co_return co_await Refuse(QStringLiteral("Number of records too high"));
  }

  // 6. Where to.
  settings_.Set(u"NumbOfRec", choice.records);
  settings_.Set(u"RecOffset", choice.offset);
  QString path = choice.path;
  if (path.isEmpty()) {
    path = co_await prompter_.ChooseSaveFile(QStringLiteral("Save Real-Time Data"),
                                             QStringLiteral("CSV (*.csv);;Text (*.txt)"),
                                             settings_.Get(u"WriteToFileName"));
    // An empty path means the save dialog was cancelled.
    if (path.isEmpty() || cancel_requested_) co_return false;
  }
  settings_.Set(u"WriteToFileName", path);

  // 7. The file.
  const bool file_ready = co_await OpenTheFile(path, choice.existing);
  if (!file_ready) co_return false;
  if (cancel_requested_) {
    // Closing as failed removes a file this start created, since it holds only its heading.
    CloseFile(true);
    co_return false;
  }

  // 8. The request.
  list_.Clear();
  turn_ = std::move(turn);
  const int records = choice.records;
  const int offset = choice.offset;
  records_expected_ = records;
  // Each number is sent as a low and a high byte, e.g. 1000 becomes 232 and 3.
  co_return co_await Download7720(quint8(records % 256), quint8(records / 256),
                                  quint8(offset % 256), quint8(offset / 256), blocks.value);
}

QCoro::Task<bool> LoggerDownload::OpenTheFile(const QString& path, ExistingFile existing) {
  const auto op = scope_.Enter();
  const QDateTime now = link_.hub().clock().Now();
  const QByteArray header = HeaderLine(now) + "\r\n" + ColumnLine() + "\r\n";
  const QFileInfo info(path);
  LoggerFile::Mode mode = LoggerFile::Mode::kAppend;
  // A dangling symlink counts as existing and is then refused, because it is not a regular file.
  const bool existed = info.exists() || info.isSymLink();
  if (existed) {
    if (!info.isFile()) co_return co_await Refuse(NotRegularFile(path));
    switch (existing) {
      case ExistingFile::kAsk: {
        const Answer answer = co_await prompter_.AskYesNoCancel(OverwriteQuestion(path));
        if (answer == Answer::kCancel) co_return false;
        // Answering No keeps append mode.
        if (answer == Answer::kYes) mode = LoggerFile::Mode::kReplace;
        break;
      }
      case ExistingFile::kOverwrite:
        mode = LoggerFile::Mode::kReplace;
        break;
      case ExistingFile::kAppend:
        break;
      case ExistingFile::kRefuse:
        co_return co_await Refuse(QStringLiteral("File \"%1\" already exists.").arg(path));
    }
  }
  const QString opened = file_.Open(path, mode);
  if (!opened.isEmpty()) co_return co_await Refuse(opened);
  path_ = path;
  // Lets CloseFile remove only a file this download made.
  created_file_ = !existed;
  // The heading is written in both modes, so appended data starts with a new heading.
  const QString written = file_.Write(header);
  if (!written.isEmpty()) {
    CloseFile(true);
    co_return co_await Refuse(written);
  }
  co_return true;
}

QCoro::Task<bool> LoggerDownload::Download7720(quint8 count_low, quint8 count_high,
                                               quint8 offset_low, quint8 offset_high,
                                               int blocks_between_ack) {
  const auto op = scope_.Enter();
  const quint8 cb = CommandByte();
  // Set before the first await, so that a Cancel or link loss during the request reaches Finish;
  // each later check of running_ stops this coroutine.
  running_ = true;
  emit RunningChanged(true);
  since_byte_.start();
  watchdog_.start();
  {
    protocol::ExchangeFlags flags(link_, false);
    SendOne(cb);
    co_await link_.Dly(80);
    link_.SendByte("DNL");
    co_await link_.Dly(60);
    link_.SendByte("DN2");
    co_await link_.Dly(60);
    link_.ClearReplyBuffer();
    SendOne(quint8(blocks_between_ack));
    co_await link_.Dly(60);
    if (!running_) co_return false;
    // The answer is the minutes since the newest record was stored.
    int minutes = 0;
    const bool answered = co_await AwaitAnswer();
    if (answered) {
      co_await link_.Dly(20);
      // With no answer, minutes stays 0 and the newest record is stamped with the current time.
      minutes = static_cast<quint8>(link_.replyBuffer().back());
    }
    if (!running_) co_return false;
    const QDateTime first_time = link_.hub().clock().Now().addSecs(-qint64(minutes) * 60);
    receiver_ = std::make_unique<BlockReceiver>(
        BlockReceiver::Sinks{[this](quint8 b) { SendOne(b); },
                             [this](const QByteArray& text) { WriteToFile(text); }},
        blocks_between_ack, cb, first_time);
  }
  // The header may follow the last parameter byte at once: the logger mode is on first.
  since_byte_.restart();
  stream_.SetLoggerMode([this](quint8 byte) { OnLoggerByte(byte); });
  emit Progress(0, records_expected_);
  // The unit is taken to have the person's count until the header replaces it in OnLoggerByte.
  const quint8 parameters[] = {count_low, count_high, offset_low, offset_high};
  for (int i = 0; i < 4; ++i) {
    if (!running_) co_return false;
    SendOne(parameters[i]);
    // There is no delay after the last byte, since the header may come at once.
    if (i < 3) co_await link_.Dly(60);
  }
  // False when the download already ended during the request.
  co_return running_;
}

void LoggerDownload::OnLoggerByte(quint8 byte) {
  since_byte_.restart();
  // After a failed write nothing more is taken: the counts stay those of the file.
  if (!receiver_ || finish_queued_ || outcome_ == Outcome::kFileError) return;
  // Read before Feed, so that the header's record count replaces the person's count exactly once,
  // on the byte that completes the header.
  const bool had_header = !receiver_->headerPending();
  receiver_->Feed(byte);
  if (!had_header && !receiver_->headerPending()) {
    records_expected_ = receiver_->recordsExpected();
  }
  const int received = receiver_->recordsReceived();
  // Progress is emitted only when the count changes, not for every byte.
  if (received != last_progress_) {
    last_progress_ = received;
    emit Progress(received, records_expected_);
  }
  if (receiver_->end() == BlockReceiver::End::kRunning) return;
  // Not from inside the parser's call into us: the logger mode is switched off from the
  // event loop, the rest of this chunk going nowhere.
  finish_queued_ = true;
  const BlockReceiver::End end = receiver_->end();
  QMetaObject::invokeMethod(
      this,
      [this, end] {
        finish_queued_ = false;
        // Another ending may have run Finish before this queued call.
        if (!running_) return;
        Finish(end == BlockReceiver::End::kComplete        ? Outcome::kComplete
               : end == BlockReceiver::End::kResetBoundary ? Outcome::kResetBoundary
                                                           : Outcome::kBadBlocks);
      },
      Qt::QueuedConnection);
}

void LoggerDownload::OnWatchdog() {
  // since_byte_ restarts on every logger byte, so only a quiet unit reaches the limit.
  if (running_ && since_byte_.elapsed() >= silence_limit_ms_) Finish(Outcome::kSilent);
}

void LoggerDownload::WriteToFile(const QByteArray& text) {
  // The receiver counts a record line before handing it over; only lines that reached the
  // file are this download's count.
  const int handed = receiver_ ? receiver_->linesWritten() : lines_handed_;
  // For example, if the receiver now reports 7 lines and 5 were seen before, this text carries 2
  // lines.
  const int lines = handed - lines_handed_;
  lines_handed_ = handed;
  // After a failed write the handed count still advances, but nothing more is written or counted.
  if (outcome_ == Outcome::kFileError) return;
  const QString error = file_.Write(text);
  if (error.isEmpty()) {
    lines_written_ += lines;
    file_has_data_ = true;
    return;
  }
  status_.SetText(error);
  // The outcome is set at once so OnLoggerByte stops feeding. Finish is queued because this call
  // runs inside the receiver's Feed.
  outcome_ = Outcome::kFileError;
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (running_) Finish(Outcome::kFileError);
      },
      Qt::QueuedConnection);
}

void LoggerDownload::CloseFile(bool failed) {
  file_.Close();
  // A file is removed only when the download failed, this download created it, nothing beyond its
  // heading was written and its path is known.
  if (!failed || !created_file_ || file_has_data_ || path_.isEmpty()) return;
  file_removed_ = QFile::remove(path_);
}

QString LoggerDownload::SavedText() const {
  const int records = recordsReceived();
  const auto count = [](int n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
  };
  QString text;
  // A full download of 500 records gives 499 lines, since the oldest record has no line of its
  // own.
  if (records > 0 && lines_written_ == records - 1) {
    // Each line is the energy between two records.
    text = count(lines_written_, "line", "lines") + QStringLiteral(" from ") +
           count(records, "record", "records") +
           QStringLiteral("; the oldest record only starts the count.");
  } else {
    text = count(lines_written_, "line", "lines") + QStringLiteral(" from ") +
           count(records, "record", "records") + QStringLiteral(" reached the file.");
  }
  if (file_removed_) {
    text += QStringLiteral(" \"%1\" held nothing and was removed.").arg(path_);
  }
  return text;
}

void LoggerDownload::Cancel() {
  cancel_requested_ = true;
  if (running_) Finish(Outcome::kCancelled);
}

void LoggerDownload::Finish(Outcome outcome) {
  if (!running_) return;
  running_ = false;
  watchdog_.stop();
  stream_.SetLoggerMode({});
  // Complete and reset-boundary endings keep the file; every other ending closes it as failed.
  CloseFile(outcome != Outcome::kComplete && outcome != Outcome::kResetBoundary);
  turn_.Release();
  const QString saved = QLatin1Char(' ') + SavedText();
  QString text;
  switch (outcome) {
    case Outcome::kComplete:
      text = QStringLiteral("Download complete.") + saved;
      break;
    case Outcome::kResetBoundary:
      // The reset-boundary message gets no saved-count text.
      text = QString::fromLatin1(kResetBoundaryCaution);
      break;
    case Outcome::kSilent:
      // Rounds up to whole seconds: 10000 ms gives 10, and 10500 gives 11.
      text = QStringLiteral("Download stopped: no data for %1 s.")
                 .arg((silence_limit_ms_ + 999) / 1000) +
             saved;
      break;
    case Outcome::kBadBlocks:
      text = QStringLiteral(
                 "Download stopped: a block failed its checksum more than %1 times "
                 "in a row.")
                 .arg(kMaxBadBlocksInARow) +
             saved;
      break;
    case Outcome::kCancelled:
      text = QStringLiteral("Download cancelled.") + saved;
      break;
    case Outcome::kFileError:
      // The file error's message was put in the status by WriteToFile.
      text = status_.Text() + saved;
      break;
    case Outcome::kLinkLost:
      text = QStringLiteral("Download stopped: the link to the unit was lost.") +
             (link_.lost() ? QStringLiteral(" (") + link_.lostText() + u')' : QString()) + saved;
      break;
    case Outcome::kNone:
      break;
  }
  outcome_ = outcome;
  status_.SetText(text);
  emit RunningChanged(false);
  emit Finished(outcome, text);
  link_.hub().Notify();
}

}  // namespace kym::logger
