/*
 * Provides the pieces that every bootloader procedure of BootloaderExchange is built from. Each
 * wait enters the operation scope. Answer waits go through Until, which adds "Abort" to the
 * caller's condition so that a pending wait ends as soon as the flag is set. WaitForReply and
 * RxWait watch the link's reply buffer, while Pause only watches for abort or shutdown.
 * StartProgress resets the transfer counters and Advance moves them on after each answered block,
 * emitting ProgressChanged each time. CheckLinkForUpgrade is the gate before any upgrade: with no
 * link it fails with a message, and a non-serial link needs a yes.
 */
#include "firmware/bootloader_exchange.h"

#include "core/prompter.h"
#include "core/settings_store.h"
#include "firmware/bootloader_parts.h"
#include "firmware/firmware_files.h"
#include "firmware/fmw_file.h"
#include "link/device_link.h"
#include "link/socket_state.h"
#include "protocol/hex_byte.h"

// The exchange primitives every bootloader procedure is built from: the operation's scope,
// logging, the waits (answer, pause, reply text), progress, and the link check before an
// upgrade. The procedures themselves have a file each: bootloader_upload.cpp (.fmw files),
// bootloader_live.cpp (S19 programming), bootloader_stepwise.cpp, bootloader_entry.cpp and
// bootloader_read.cpp.
namespace kym {

using namespace bootloader_parts;

namespace {

// Turns milliseconds into minutes:seconds with two-digit seconds, so 125400 ms becomes 125 s and
// shows as "2:05". Minutes are not capped: 3600000 ms shows as "60:00".
QString ClockText(qint64 ms) {
  const qint64 s = ms / 1000;
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

// Divides bytes by kPageSize (1024) and shows one decimal, so 35328 bytes show as "34.5".
QString ProgressText(const TransferProgress& p) {
  QString text = QStringLiteral("Block %1 of %2  %3 of %4 kB  %5 elapsed")
                     .arg(p.blocks_sent)
                     .arg(p.blocks_total)
                     .arg(double(p.bytes_sent) / kPageSize, 0, 'f', 1)
                     .arg(double(p.bytes_total) / kPageSize, 0, 'f', 1)
                     .arg(ClockText(p.elapsed_ms));
  // The "left" part appears only once remaining_ms is non-negative. It stays -1 from StartProgress
  // until Advance has counted sent bytes.
  if (p.remaining_ms >= 0) text += QStringLiteral("  %1 left").arg(ClockText(p.remaining_ms));
  return text;
}

BootloaderExchange::BootloaderExchange(DeviceLink& link, Prompter& prompter,
                                       SettingsStore& settings, TextModel& firmware_log,
                                       QObject* parent)
    : QObject(parent),
      link_(link),
      prompter_(prompter),
      settings_(settings),
      firmware_log_(firmware_log),
      sender_(link, settings) {}

// Sets the flag that every wait condition in this class tests. It then notifies the hub so that
// the pending wait sees the change.
void BootloaderExchange::Abort() {
  aborted_ = true;
  link_.hub().Notify();
}

// Read from the settings at each call, so a changed offset applies to the next command encoded.
int BootloaderExchange::Offset() const { return EncodeOffsetSetting(settings_); }

// Every line goes both to the link's terminal and out through Logged.
void BootloaderExchange::Log(const QString& text) {
  link_.terminal().Append(text);
  emit Logged(text);
}

// An empty warning means the image leaves nothing out, and nothing is written.
void BootloaderExchange::WarnLeftOut(const QString& warning) {
  if (warning.isEmpty()) return;
  firmware_log_.Append(warning + kCrLf);
  Log(warning + kCrLf);
}

// NoAnswer prefers the link's own loss text when the link is marked lost. The message is shown
// before returning false, so callers can co_return this result directly.
QCoro::Task<bool> BootloaderExchange::LinkLostNow() {
  Fail(NoAnswer(QString::fromLatin1(kNoLink)));
  co_await prompter_.Message(result_);
  co_return false;
}

void BootloaderExchange::LogStillInBootloader(const char* next) {
  Log(QStringLiteral("\r\nThe monitor is still in its bootloader: ") + QLatin1String(next) + kCrLf);
}

// The quit is always attempted. The log lines are written only when the bootloader was entered. A
// quit that went out means the firmware may be incomplete; a quit that could not go out leaves the
// unit in its bootloader.
QCoro::Task<> BootloaderExchange::QuitAfterFailure(QByteArray quit, bool entered) {
  const auto op = scope_.Enter();
  const bool sent = co_await SendQuit(quit);
  if (!entered) co_return;
  if (sent) {
    Log(QStringLiteral(
        "\r\nThe upgrade failed in the bootloader and the quit command was sent: the monitor's "
        "firmware may be incomplete; program it again.\r\n"));
  } else {
    LogStillInBootloader(kProgramAgain);
  }
}

// Any one of the three, the serial port, the server socket or the client socket, is enough.
bool BootloaderExchange::IsAnyLinkUp() const {
  return link_.IsSerialOpen() || link_.ServerState() == kSocketConnected ||
         link_.ClientState() == kSocketConnected;
}

// --- waits -------------------------------------------------------------------------------

QCoro::Task<bool> BootloaderExchange::Until(std::function<bool()> condition, QDateTime deadline) {
  const auto op = scope_.Enter();
  // An answer wait: it also ends at once when the link goes down.
  const std::function<bool()> met_or_aborted = [&] { return aborted_ || condition(); };
  // A true result can still mean "Abort", because aborted_ is part of the condition. The check on
  // the next line tells the two apart.
  const bool met = co_await link_.Until(met_or_aborted, deadline);
  co_return met && !aborted_;
}

QString BootloaderExchange::NoAnswer(const QString& text) const {
  return link_.lost() ? link_.lostText() : text;
}

QCoro::Task<bool> BootloaderExchange::Pause(int ms) {
  const auto op = scope_.Enter();
  const QDateTime deadline = link_.hub().clock().Now().addMSecs(ms);
  const std::function<bool()> aborted = [this] { return aborted_; };
  // This uses the hub's Until rather than link_.Until, so a dropped link does not cut a pause
  // short. The result is true only when the full time passed without abort or shutdown.
  co_await link_.hub().Until(aborted, deadline);
  co_return !aborted_ && !link_.hub().IsShutDown();
}

QCoro::Task<bool> BootloaderExchange::WaitForReply(int seconds) {
  const auto op = scope_.Enter();
  // Any byte in the buffer counts as the reply; its content is not checked here.
  const std::function<bool()> answered = [this] { return !link_.replyBuffer().isEmpty(); };
  const bool replied = co_await Until(answered, link_.hub().DeadlineSecond(seconds));
  co_return replied;
}

QCoro::Task<bool> BootloaderExchange::RxWait(int seconds, QByteArray text1, QByteArray text2) {
  const auto op = scope_.Enter();
  // Capture is on for the wait and is switched off afterwards whatever the outcome. Callers that
  // still need capture turn it back on after each RxWait.
  link_.SetReplyCapture(true);
  const QByteArray& reply = link_.replyBuffer();
  // If both texts are empty, or only text1 is empty, any reply byte is enough. If only text2 is
  // empty, text1 must appear. With both given, either one ends the wait, as with "ON" / "OFF".
  const std::function<bool()> awaited = [&] {
    if (text1.isEmpty() && text2.isEmpty()) return !reply.isEmpty();
    if (text2.isEmpty()) return reply.contains(text1);
    if (text1.isEmpty() && !reply.isEmpty()) return true;
    return reply.contains(text1) || reply.contains(text2);
  };
  const bool matched = co_await Until(awaited, link_.hub().DeadlineSecond(seconds));
  link_.SetReplyCapture(false);
  co_return matched;
}

// --- progress ----------------------------------------------------------------------------

void BootloaderExchange::StartProgress(int blocks, qint64 bytes) {
  // Resetting to the struct's defaults also puts remaining_ms back to -1.
  progress_ = {};
  progress_.blocks_total = blocks;
  progress_.bytes_total = bytes;
  progress_start_ = link_.hub().clock().Now();
  emit ProgressChanged(progress_);
}

void BootloaderExchange::Advance(qint64 bytes) {
  ++progress_.blocks_sent;
  progress_.bytes_sent += bytes;
  progress_.elapsed_ms = progress_start_.msecsTo(link_.hub().clock().Now());
  if (progress_.bytes_sent > 0) {
    // A linear estimate from the average rate. For example, 3000 ms elapsed with 10240 of 40960
    // bytes sent gives 3000 × 30720 / 10240 = 9000 ms left. The guard above avoids dividing by
    // zero.
    progress_.remaining_ms = progress_.elapsed_ms * (progress_.bytes_total - progress_.bytes_sent) /
                             progress_.bytes_sent;
  }
  emit ProgressChanged(progress_);
}

// --- the link before an upgrade ----------------------------------------------------------

QCoro::Task<bool> BootloaderExchange::CheckLinkForUpgrade() {
  const auto op = scope_.Enter();
  if (!IsAnyLinkUp()) {
    Fail(QString::fromLatin1(kNoLink));
    co_await prompter_.Message(result_);
    co_return false;
  }
  // Any network transport gets a yes/no question. Only a "no" fails, and then no second message is
  // shown because the question already said why.
  if (link_.transport() != Transport::kSerial) {
    const bool go_on = co_await prompter_.AskYesNo(QString::fromLatin1(kRs232Only) +
                                                   QStringLiteral("\n\nContinue anyway?"));
    if (!go_on) {
      Fail(QString::fromLatin1(kRs232Only));
      co_return false;
    }
  }
  co_return true;
}

}  // namespace kym
