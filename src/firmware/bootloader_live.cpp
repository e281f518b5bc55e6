/*
 * Implements live S19 programming. ChooseImage checks the link, asks for a file, stages and loads
 * it, and turns the image into a list of BootloaderCommand. ProgramLive may first enter the
 * bootloader with EnterWithAcks, then hands the list to RunCommandsAndQuit. RunCommands sends each
 * command, waits for any reply, advances the progress, and compares the reply with the acknowledge
 * byte only after the last write. Once an image has been chosen, every path of ProgramLive ends by
 * trying SendQuit, whether it succeeded or failed; SendQuit skips the send when the serial port
 * has closed.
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

// Live programming: an S19 image's erase and write commands sent to the bootloader, each one
// acknowledged, and the quit at the end.
namespace kym {

using namespace bootloader_parts;

QCoro::Task<bool> BootloaderExchange::ChooseImage(bool zadadure, QList<BootloaderCommand>& commands,
                                                  QString& warning) {
  const auto op = scope_.Enter();
  const bool link_ok = co_await CheckLinkForUpgrade();
  if (!link_ok) co_return false;
  const QString chosen = co_await prompter_.ChooseOpenFile(QStringLiteral("Open File"),
                                                           QStringLiteral("*.s19 (*.s19 *.S19)"),
                                                           settings_.Get(u"FirmPath2"));
  // An "Abort" pressed while the dialog was open counts as no choice.
  if (chosen.isEmpty() || aborted_) {
    Fail(QStringLiteral("No file chosen"));
    co_return false;
  }
  QString error;
  // StageFile returns an empty path on failure and puts the reason in error.
  const QString staged = StageFile(chosen, &error);
  if (staged.isEmpty()) {
    Fail(error);
    co_await prompter_.Message(error);
    co_return false;
  }
  // The chosen path is remembered as soon as staging succeeds, before the extension check, so the
  // next dialog opens there even after a file is rejected.
  settings_.Set(u"FirmPath2", chosen);
  // The extension is checked on the staged copy, not on the chosen path.
  if (!HasS19Extension(staged)) {
    Fail(QStringLiteral("Improper File Name or Invalid File"));
    co_await prompter_.Message(result_);
    co_return false;
  }
  LoadOutcome loaded = LoadFirmwareImage(staged, &firmware_log_);
  if (!loaded.ok()) {
    Fail(loaded.error);
    co_await prompter_.Message(loaded.error);
    co_return false;
  }
  file_name_ = chosen;
  emit FileNameChanged(file_name_);
  // The offset in force at choice time is baked into every command in the list.
  commands = BuildCommandList(loaded.image, zadadure, Offset());
  warning = LeftOutRecordsWarning(loaded.image);
  co_return true;
}

// 1: entered; 0: no answer (the message has been shown); -1: aborted.
QCoro::Task<int> BootloaderExchange::EnterWithAcks(bool zadadure, int settle_ms) {
  const auto op = scope_.Enter();
  // The buffer is cleared first, so the BTL wait only sees bytes that arrive after this sequence
  // starts.
  link_.ClearReplyBuffer();
  link_.SendByte("^^^");
  // The first two sends are spaced 80 ms apart and get no answer wait. A failed pause here can
  // only be an abort or a shutdown, so it maps to -1.
  const bool paused_sys = co_await Pause(80);
  if (!paused_sys) co_return -1;
  link_.SendByte("SYS");
  const bool paused_btl = co_await Pause(80);
  if (!paused_btl) co_return -1;
  link_.SendByte("BTL");
  const bool btl = co_await WaitForReply(2);
  // Abort is tested before the wait's result because WaitForReply also returns false on abort.
  // That case must give -1, not a timeout message.
  if (aborted_) co_return -1;
  if (!btl) {
    Fail(NoAnswer(QStringLiteral("BTL timeout")));
    co_await prompter_.Message(result_);
    co_return 0;
  }
  Log(QStringLiteral("BTL OK     "));
  // The buffer is cleared again, so this 4 s wait sees only the answer to B87/B89.
  link_.ClearReplyBuffer();
  link_.SendByte(zadadure ? "B87" : "B89");
  const bool entered = co_await WaitForReply(4);
  if (aborted_) co_return -1;
  if (!entered) {
    Fail(NoAnswer(QStringLiteral("B89 timeout")));
    co_await prompter_.Message(result_);
    co_return 0;
  }
  // ProgramLive passes 1000 ms here.
  const bool settled = co_await Pause(settle_ms);
  if (!settled) co_return -1;
  co_return 1;
}

QCoro::Task<bool> BootloaderExchange::ProgramLive(bool zadadure) {
  const auto op = scope_.Enter();
  // With no exchange turn, another operation holds the link. In that case this returns false
  // without touching result_ or the busy state.
  Scope scope(*this);
  if (!scope) co_return false;
  QList<BootloaderCommand> commands;
  QString warning;
  const bool chosen = co_await ChooseImage(zadadure, commands, warning);
  if (!chosen) co_return false;

  // Cleared again after the file choice, so only an "Abort" from here on ends the programming.
  aborted_ = false;
  link_.SetReplyCapture(true);
  firmware_log_.Clear();
  WarnLeftOut(warning);
  // The quit is built before entry so that every failure path below can send it.
  const QByteArray quit = EncodeString("X", Offset());
  if (use_entry_) {
    const int entered = co_await EnterWithAcks(zadadure, 1000);
    // With 0, EnterWithAcks has already set the result and shown the message; only -1 still needs
    // "Aborted". The plain SendQuit is used because entry did not complete.
    if (entered != 1) {
      if (entered < 0) Fail(QStringLiteral("Aborted"));
      co_await SendQuit(quit);
      co_return false;
    }
  }
  link_.SetReplyCapture(true);
  // Runs even without the entry step. A failure here is an abort or a shutdown, and the unit is
  // treated as entered.
  const bool waited = co_await Pause(1000);
  if (!waited) {
    Fail(QStringLiteral("Aborted"));
    co_await QuitAfterFailure(quit, true);
    co_return false;
  }
  const bool done = co_await RunCommandsAndQuit(commands, false, quit);
  co_return done;
}

QCoro::Task<bool> BootloaderExchange::RunCommandsAndQuit(const QList<BootloaderCommand>& commands,
                                                         bool stepwise, QByteArray quit) {
  const auto op = scope_.Enter();
  const bool done = co_await RunCommands(commands, stepwise);
  if (done) {
    co_await SendQuit(quit);
  } else {
    // entered is true here, because commands may already have reached the bootloader.
    co_await QuitAfterFailure(quit, true);
  }
  co_return done;
}

// Start, sync (or the stepwise sync), erases and writes; the quit command is the caller's.
QCoro::Task<bool> BootloaderExchange::RunCommands(const QList<BootloaderCommand>& commands,
                                                  bool stepwise) {
  const auto op = scope_.Enter();
  QByteArray& reply = link_.replyBuffer();
  // Progress totals skip the quit and count header plus data bytes. For example, a write with a
  // 6-byte header and 256 data bytes adds 262.
  qint64 total = 0;
  int count = 0;
  for (const BootloaderCommand& c : commands) {
    if (c.kind == BootloaderCommand::Kind::kQuit) continue;
    total += c.bytes.size() + c.data.size();
    ++count;
  }
  StartProgress(count, total);
  bool erase_asked = false;
  bool write_asked = false;
  bool first_writes = true;
  // Points at the final write in the list. Only that write's reply is compared with the
  // acknowledge byte below.
  const BootloaderCommand* last_write = nullptr;
  for (const BootloaderCommand& c : commands) {
    if (c.kind == BootloaderCommand::Kind::kWrite) last_write = &c;
  }

  for (const BootloaderCommand& c : commands) {
    using Kind = BootloaderCommand::Kind;
    // This is the default timeout text; the erase and write cases below replace it in some cases.
    QString timeout_text = QStringLiteral("S time out");
    switch (c.kind) {
      case Kind::kQuit:
        continue;
      case Kind::kStart:
      case Kind::kSync:
        if (stepwise) continue;  // the stepwise variant opens with its own sync
        link_.ClearReplyBuffer();
        link_.SendByte(c.bytes);
        co_await link_.hub().Yield();
        break;
      case Kind::kErase:
        if (stepwise && !erase_asked) {
          erase_asked = true;
          const bool go_on = co_await prompter_.AskYesNo(
              QStringLiteral("Ready to start erase procedure. Continue?"));
          if (!go_on) {
            Fail(QStringLiteral("Stopped"));
            co_return false;
          }
        }
        // first_writes flips on the first erase of a non-stepwise run, so the main log is reset
        // only once.
        if (first_writes && !stepwise) {
          // The main log starts afresh for the erase and write listing.
          link_.terminal().Set(QString::fromLatin1(kCrLf));
          link_.SetReplyCapture(true);
          first_writes = false;
        }
        link_.ClearReplyBuffer();
        {
          const bool sent = co_await link_.SendDataSafe(c.bytes);
          if (!sent) {
            Fail(QStringLiteral("Error opening in send data safe routine"));
            co_return false;
          }
        }
        co_await link_.hub().Yield();
        firmware_log_.Append(QStringLiteral("Erasing Block ") + Latin1(c.address) + kCrLf);
        if (stepwise) timeout_text = QStringLiteral("Erase timeout");
        break;
      case Kind::kWrite: {
        if (stepwise && !write_asked) {
          write_asked = true;
          const bool go_on = co_await prompter_.AskYesNo(
              QStringLiteral("Ready to start write procedure. Continue?"));
          if (!go_on) {
            Fail(QStringLiteral("Stopped"));
            co_return false;
          }
        }
        link_.ClearReplyBuffer();
        // The header's send result is checked only after the data has gone out, as the following
        // comment requires.
        const bool header_sent = co_await link_.SendDataSafe(c.bytes);
        co_await link_.hub().Yield();
        // The data always follows its header, "Abort" or not: a bootloader left inside a
        // write would take the quit command for one of its data bytes.
        if (c.slot == 0) co_await link_.hub().Sleep(20);
        firmware_log_.Append(QStringLiteral("Writing Block ") + Latin1(c.address) + kCrLf);
        const bool data_sent = co_await link_.SendDataSafe(c.data);
        if (!header_sent || !data_sent) {
          Fail(QStringLiteral("Error opening in send data safe routine"));
          co_return false;
        }
        co_await link_.hub().Yield();
        if (stepwise) {
          timeout_text = QStringLiteral("Write timeout");
        } else if (c.slot == 0) {
          timeout_text = QStringLiteral("Write time out");
        }
        break;
      }
    }
    // Start and sync get 4 s; erases and writes get kBlockSeconds (15 s).
    const int seconds = (c.kind == Kind::kStart || c.kind == Kind::kSync) ? 4 : kBlockSeconds;
    const bool answered = co_await WaitForReply(seconds);
    // Abort is tested before the answer, because WaitForReply is false on abort too.
    if (aborted_) {
      Fail(QStringLiteral("Aborted"));
      co_return false;
    }
    if (!answered) {
      Fail(NoAnswer(timeout_text));
      co_await prompter_.Message(result_);
      co_return false;
    }
    // Progress moves only after an answer, so an unanswered command is never counted.
    Advance(c.bytes.size() + c.data.size());
    if (&c == last_write) {
      firmware_log_.Append(QStringLiteral("\r\nDONE\r\n"));
      // The reply, passed through EncodeString with the current offset, must be exactly one byte
      // equal to kAcknowledge. A longer reply fails as well.
      if (EncodeString(reply, Offset()) != QByteArray(1, char(kAcknowledge))) {
        Log(QStringLiteral("      No Write ACK"));
        Fail(QStringLiteral("No Write ACK"));
        co_return false;
      }
    }
  }
  // Reached only when every command the loop did not skip was answered. A stepwise run skips start
  // and sync.
  result_ = QStringLiteral("Completed successfully");
  co_return true;
}

QCoro::Task<bool> BootloaderExchange::SendQuit(QByteArray quit) {
  const auto op = scope_.Enter();
  // Also after a time-out or "Abort": the bootloader must not be left waiting for data.
  // A serial port that went away with the unit can take nothing; say so in the log rather
  // than in another box on top of the failure.
  if (link_.transport() == Transport::kSerial && !link_.IsSerialOpen()) {
    firmware_log_.Append(QStringLiteral("\r\nQuit command not sent: the COM port is closed."));
    co_return false;
  }
  const bool sent = co_await link_.SendDataSafe(quit);
  co_await link_.hub().Yield();
  firmware_log_.Append(QStringLiteral("\r\nSent Quit command."));
  // Capture goes off after the quit; no answer to the quit is awaited.
  link_.SetReplyCapture(false);
  co_return sent;
}

}  // namespace kym
