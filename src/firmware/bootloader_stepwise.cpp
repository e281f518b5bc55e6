/*
 * Drives the step-by-step S19 programming. After ChooseImage it sends the caret sequence up to
 * twice, then SYS and BTL, each waiting for "OK". It then sends the entry code, pauses two
 * seconds, and sends the "S" sync with kAcknowledge and the option byte. The command list then
 * goes to RunCommandsAndQuit in stepwise mode, which skips the image's own start and sync and asks
 * before the erases and the writes. Every failure on the way goes through timed_out, which records
 * the reason, or "Aborted", and sends the quit.
 */
#include "core/prompter.h"
#include "core/settings_store.h"
#include "firmware/bootloader_exchange.h"
#include "firmware/bootloader_parts.h"
#include "firmware/firmware_files.h"
#include "firmware/fmw_file.h"
#include "link/device_link.h"
#include "link/socket_state.h"
#include "protocol/hex_byte.h"

// Step programming: the S19 image sent step by step, with a question before the erases
// and before the writes.
namespace kym {

using namespace bootloader_parts;

QCoro::Task<bool> BootloaderExchange::ProgramS19Stepwise(bool zadadure, quint8 option) {
  const auto op = scope_.Enter();
  Scope scope(*this);
  if (!scope) co_return false;
  QList<BootloaderCommand> commands;
  QString warning;
  const bool chosen = co_await ChooseImage(zadadure, commands, warning);
  if (!chosen) co_return false;
  link_.SetReplyCapture(true);
  firmware_log_.Clear();
  WarnLeftOut(warning);
  // This variant quits with "Q", encoded with the current offset.
  const QByteArray quit = EncodeString("Q", Offset());

  // `entered`: the bootloader code has gone out, so the unit may be in its bootloader.
  auto timed_out = [&](const QString& text, bool entered) -> QCoro::Task<bool> {
    if (!aborted_) {
      Fail(NoAnswer(text));
      co_await prompter_.Message(result_);
    } else {
      Fail(QStringLiteral("Aborted"));
    }
    // entered is false for failures before the entry code went out, so no line about the
    // bootloader is logged for them.
    co_await QuitAfterFailure(quit, entered);
    co_return false;
  };

  bool caret_ok = false;
  // At most two caret attempts, each waiting 2 s for "OK". It stops early on success or on abort.
  for (int attempt = 0; attempt < 2 && !caret_ok && !aborted_; ++attempt) {
    link_.ClearReplyBuffer();
    Log(QStringLiteral("sending ^^^") + kCrLf);
    link_.SendByte("^^^");
    caret_ok = co_await RxWait(2, "OK");
  }
  // RxWait switches capture off on the way out, so it is switched back on after each wait.
  link_.SetReplyCapture(true);
  if (!caret_ok) {
    const bool quit = co_await timed_out(QStringLiteral("Erase timeout"), false);
    co_return quit;
  }
  for (const char* piece : {"SYS", "BTL"}) {
    link_.ClearReplyBuffer();
    Log(QStringLiteral("sending ") + QLatin1String(piece) + kCrLf);
    link_.SendByte(piece);
    // Each piece gets up to 12 s.
    const bool ok = co_await RxWait(12, "OK");
    link_.SetReplyCapture(true);
    if (!ok) {
      const bool quit = co_await timed_out(QStringLiteral("Erase timeout"), false);
      co_return quit;
    }
  }
  const QByteArray code = zadadure ? "B87" : "B89";
  link_.ClearReplyBuffer();
  Log(QStringLiteral("sending ") + Latin1(code) + kCrLf);
  link_.SendByte(code);
  Log(QStringLiteral("wait two seconds") + kCrLf);
  const bool waited = co_await Pause(2000);
  if (!waited) {
    // The text is empty because a failed pause means an abort or a shutdown, not a missing answer.
    const bool quit = co_await timed_out(QString(), true);
    co_return quit;
  }

  link_.ClearReplyBuffer();
  link_.SendByte(EncodeString("S", Offset()));
  co_await link_.hub().Yield();
  QByteArray pair;
  pair.append(char(kAcknowledge));
  pair.append(char(option));
  link_.SendByte(EncodeString(pair, Offset()));
  co_await link_.hub().Yield();
  // Any reply byte counts as the sync's answer. An abort during the wait is reported by timed_out.
  const bool synced = co_await WaitForReply(4);
  if (!synced) {
    const bool quit = co_await timed_out(QStringLiteral("S time out"), true);
    co_return quit;
  }

  const bool done = co_await RunCommandsAndQuit(commands, true, quit);
  co_return done;
}

}  // namespace kym
