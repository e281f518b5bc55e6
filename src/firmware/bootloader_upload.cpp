/*
 * Runs the .fmw upload. Upload checks the link, then reads the whole file and checks it against
 * the chosen processor before anything is sent. When asked to send the bootload command, it first
 * queries the unit's state with Probe and then enters the COM or ENG bootloader, reconnecting if
 * the COM side changes speed. Finally it replays the file's blocks with SendBlocks. SendBlocks
 * waits for a reply after each block except the last, and records how far it got in
 * blocks_answered_ and timed_out_. Upload reads those two to explain a failure in the main log.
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

// Upload: a multi-channel .fmw file replayed block by block, after bringing the
// communication processor or the metering engine into its bootloader.
namespace kym {

using namespace bootloader_parts;

QCoro::Task<bool> BootloaderExchange::Upload(FirmwareTarget target, bool send_bootload) {
  const auto op = scope_.Enter();
  Scope scope(*this);
  // Without a turn this returns false and nothing is logged or sent.
  if (!scope) co_return false;
  const bool link_ok = co_await CheckLinkForUpgrade();
  if (!link_ok) co_return false;

  const QString crlf2 = QStringLiteral("\r\n\r\n");
  // More than one of these lines can appear when several links are up.
  if (link_.IsSerialOpen()) Log(QStringLiteral("Serial communication port is OPEN") + crlf2);
  if (link_.ServerState() == kSocketConnected)
    Log(QStringLiteral("TCP Server connection OK") + crlf2);
  if (link_.ClientState() == kSocketConnected)
    Log(QStringLiteral("TCP Client connection OK") + crlf2);
  link_.SetReplyCapture(true);

  // Without the bootload command, the person must confirm the baud rate, and "no" stops the
  // upload.
  if (!send_bootload) {
    const bool go_on = co_await prompter_.AskYesNo(
        QStringLiteral("Make sure that the communication module is set to 19,200 baud. Continue?"));
    if (!go_on) {
      Fail(QStringLiteral("Stopped"));
      co_return false;
    }
    // The unit is already in its bootloader; keep the link alive while the file is chosen.
    link_.SetKeepAlive(true);
  }

  // The file is chosen, read and checked whole before the unit hears anything from this
  // upload, the probes included: a damaged file must never leave it in its bootloader. The
  // file as chosen is read, not the staged copy (the copy is only a keepsake).
  const QString chosen = co_await prompter_.ChooseOpenFile(
      QStringLiteral("Open File"), QStringLiteral("*.fmw (*.fmw)"), settings_.Get(u"FirmPath2"));
  if (chosen.isEmpty() || aborted_) {
    Fail(QStringLiteral("No file chosen"));
    co_return false;
  }
  QString error;
  // Staging only has to succeed; the path it returns is not used further.
  if (StageFile(chosen, &error).isEmpty()) {
    Fail(error);
    co_await prompter_.Message(error);
    co_return false;
  }
  FmwBlocks read = ReadFmwFile(chosen);
  if (!read.ok()) {
    Fail(read.error);
    co_await prompter_.Message(read.error);
    co_return false;
  }
  // An empty string means the blocks fit the chosen target. The flag passed is true for ENG.
  const QString wrong_target = CheckFmwTarget(read.blocks, target == FirmwareTarget::kEng);
  if (!wrong_target.isEmpty()) {
    Fail(wrong_target);
    co_await prompter_.Message(wrong_target);
    co_return false;
  }
  // Keep-alive was switched on only in the branch above and is switched off once the file is
  // checked.
  link_.SetKeepAlive(false);

  if (send_bootload) {
    const bool probed = co_await Probe();
    // Probe has already set the result and shown any message.
    if (!probed) co_return false;
  }

  link_.SetReplyCapture(true);
  file_name_ = chosen;
  emit FileNameChanged(file_name_);
  const bool paused = co_await Pause(80);
  if (!paused) co_return false;
  status_.SetText(QStringLiteral("Sending bootload command."));

  if (send_bootload) {
    bool entered = false;
    if (target == FirmwareTarget::kCom) {
      entered = co_await EnterComBootloader();
    } else {
      entered = co_await EnterEngBootloader();
    }
    if (!entered) co_return false;
  }
  // Checked after entry, because a COM entry may have dropped and reopened the link.
  if (!link_.IsPortConnected()) {
    Fail(NoAnswer(QString::fromLatin1(kNoLink)));
    Log(kCrLf + result_ + kCrLf);
    co_return false;
  }

  const bool sent = co_await SendBlocks(std::move(read.blocks));
  if (sent) co_return true;
  // An answered block takes precedence over a time-out: once any block was answered, the unit is
  // known to be in its bootloader. For example, a time-out at block 5 logs the still-in-bootloader
  // line.
  if (blocks_answered_ > 0) {
    // It answered as a bootloader, and nothing has made it leave.
    LogStillInBootloader(kUploadAgain);
  } else if (timed_out_ && !send_bootload) {
    // No block was answered and the command was not sent, so the person is asked whether the unit
    // is in its bootloader, and send_bootload_hint_ is named.
    Log(QStringLiteral("\r\nNo answer from a bootloader: is the monitor in its bootloader? If not, "
                       "upload with the bootload command (") +
        send_bootload_hint_ + QStringLiteral(").\r\n"));
  } else if (timed_out_) {
    Log(
        QStringLiteral("\r\nNo answer from a bootloader to the first block, although the monitor "
                       "took the bootload command.\r\n"));
  }
  // An abort or a lost link with no answered block adds nothing here, because result_ already says
  // why.
  co_return false;
}

QCoro::Task<bool> BootloaderExchange::Probe() {
  const auto op = scope_.Enter();
  // A reference to the live buffer, so every later check sees the latest bytes.
  QByteArray& reply = link_.replyBuffer();
  link_.ClearReplyBuffer();
  link_.SendByte("^^^");
  co_await link_.hub().Yield();
  link_.SendByte("RQSRTL");
  co_await link_.hub().Yield();
  // "ON" or "OFF" within 2 s is required. Without it the upload ends with a message.
  const bool rtl = co_await RxWait(2, "ON", "OFF");
  if (aborted_) co_return false;
  if (!rtl) {
    Fail(NoAnswer(QStringLiteral("No communication. Exiting")));
    co_await prompter_.Message(result_);
    co_return false;
  }
  Log(QStringLiteral("Detected \"Real-Time\" status: ") + Latin1(reply) + kCrLf);

  link_.ClearReplyBuffer();
  link_.SendByte("^^^");
  co_await link_.hub().Yield();
  link_.SendByte("RQSCMP");
  co_await link_.hub().Yield();
  const bool cmp = co_await RxWait(2, "1", "2");
  if (aborted_) co_return false;
  // A missing answer is fatal only when the link went. Otherwise it is taken as older COM
  // firmware.
  if (!cmp && link_.lost()) co_return co_await LinkLostNow();
  if (cmp) {
    Log(QStringLiteral("Communicating with Com Port ") + Latin1(reply) + kCrLf);
  } else {
    Log(QStringLiteral("COM Firmware older than 2.13") + kCrLf);
  }

  const bool settled_blv = co_await Pause(380);
  if (!settled_blv) co_return false;
  link_.ClearReplyBuffer();
  link_.SendByte("^^^");
  co_await link_.hub().Yield();
  const bool paused_blv = co_await Pause(20);
  if (!paused_blv) co_return false;
  link_.SendByte("RQSBLV");
  co_await link_.hub().Yield();
  const bool old_bootloader = co_await RxWait(2, "ER");
  if (aborted_) co_return false;
  if (!old_bootloader && link_.lost()) co_return co_await LinkLostNow();
  if (old_bootloader) Log(QStringLiteral("Old Bootloader version") + kCrLf);
  // This looks at whatever is in the reply, whatever the wait returned.
  if (reply.contains('2')) Log(QStringLiteral("Version 2 bootloader detected") + kCrLf);

  const bool settled_bd1 = co_await Pause(280);
  if (!settled_bd1) co_return false;
  link_.ClearReplyBuffer();
  link_.SendByte("^^^");
  co_await link_.hub().Yield();
  const bool paused_bd1 = co_await Pause(20);
  if (!paused_bd1) co_return false;
  link_.SendByte("RQSBD1");
  co_await link_.hub().Yield();
  // Both texts are "ER", so this behaves like a wait for "ER" alone.
  const bool older = co_await RxWait(2, "ER", "ER");
  if (aborted_) co_return false;
  if (!older && link_.lost()) co_return co_await LinkLostNow();
  // The outcomes are checked in order: "ER" means older firmware, '9' stops for the baud rate,
  // "55" means OK, and anything else is treated as older firmware.
  if (older) {
    Log(QStringLiteral("Detect older firmware version. Continue....") + kCrLf);
  } else if (reply.contains('9')) {
    Fail(
        QStringLiteral("Baud is currently set for 115200. Change to 19200 and try again once the "
                       "baud change has completed."));
    co_await prompter_.Message(result_);
    co_return false;
  } else if (reply.contains("55")) {
    Log(QStringLiteral("Baud rate OK ") + QString::number(19200) + kCrLf);
    // Capture goes off here; Upload switches it back on after Probe returns.
    link_.SetReplyCapture(false);
  } else {
    Log(QStringLiteral("Detect older firmware version. Continue....") + kCrLf);
  }
  co_return true;
}

QCoro::Task<bool> BootloaderExchange::EnterComBootloader() {
  const auto op = scope_.Enter();
  QByteArray& reply = link_.replyBuffer();
  link_.SendByte("^^^SYS");
  co_await link_.hub().Yield();
  // The buffer is cleared between the two sends, before BTLB89 goes out.
  link_.ClearReplyBuffer();
  link_.SendByte("BTLB89");
  co_await link_.hub().Yield();
  co_await link_.hub().Yield();
  status_.SetText(QStringLiteral("Waiting for response from BTL89 command.\r\n\r\n"));
  // Two 3 s waits run one after the other, for "Backing" and then for a carriage return. The reply
  // is logged only if both came.
  const bool backing = co_await RxWait(3, "Backing");
  const bool line_end = co_await RxWait(3, "\r");
  if (aborted_) co_return false;
  if (backing && line_end) Log(Latin1(reply));

  // Switched back on because each RxWait turns capture off.
  link_.SetReplyCapture(true);
  status_.SetText(QString());
  // "ait" or "89" ends this 8 s wait.
  const std::function<bool()> b89_answer = [&] {
    return reply.contains("ait") || reply.contains("89");
  };
  const bool answered = co_await Until(b89_answer, link_.hub().DeadlineSecond(8));
  if (aborted_) co_return false;
  // A missing answer is not fatal on its own; only the status text changes.
  if (!answered) status_.SetText(QStringLiteral("No B89 response."));
  // A link that went for a baud change is brought back below; any other loss ends here.
  if (!reply.contains("ait") && !link_.IsPortConnected()) co_return co_await LinkLostNow();

  if (reply.contains("ait")) {
    co_await prompter_.Message(QStringLiteral(
        "Wait for baud change to complete. Refer to the KYM \"Comm LED\". Do not click until "
        "ready."));
    // Each Reconnect has up to 10 s. After a failure the person is asked, and each "yes" starts
    // another round with no limit.
    for (;;) {
      const bool up = co_await Reconnect(10);
      if (aborted_) co_return false;
      if (up) break;
      // Keep-alive is switched off before the question is asked.
      link_.SetKeepAlive(false);
      const bool again =
          co_await prompter_.AskYesNo(QStringLiteral("Connection error. Try again?"));
      if (!again) {
        Fail(QStringLiteral("Connection error."));
        // The unit said it is changing speed for its bootloader.
        LogStillInBootloader(kUploadAgain);
        co_return false;
      }
    }
    link_.SetReplyCapture(true);
  }
  if (reply.contains("89")) Log(QStringLiteral("Got B89") + kCrLf);
  status_.SetText(Latin1(reply));
  co_return true;
}

QCoro::Task<bool> BootloaderExchange::Reconnect(int seconds) {
  const auto op = scope_.Enter();
  // One deadline covers the whole reconnection, not each attempt.
  const QDateTime deadline = link_.hub().DeadlineSecond(seconds);
  switch (link_.transport()) {
    case Transport::kTcpServer: {
      // As a server, this listens once and then only waits for the monitor to connect again, or
      // for an abort.
      link_.Listen();
      // Not an answer wait: the link is down until the monitor connects again.
      const std::function<bool()> up_or_aborted = [this] {
        return aborted_ || link_.ServerState() == kSocketConnected;
      };
      const bool up = co_await link_.hub().Until(up_or_aborted, deadline);
      co_return up && !aborted_;
    }
    case Transport::kSerial:
    case Transport::kTcpClient:
      // The unit is still switching when the first attempt is made; keep trying quietly
      // until the deadline instead of reporting each refused attempt.
      while (!aborted_ && link_.hub().clock().Now() < deadline) {
        bool up = false;
        if (link_.transport() == Transport::kSerial) {
          up = co_await link_.OpenCOM();
        } else {
          co_await link_.ConnectClient();
          up = link_.ClientState() == kSocketConnected;
        }
        if (up) co_return true;
        // Attempts are 250 ms apart, so a 10 s deadline allows roughly 40 of them.
        const bool paused = co_await Pause(250);
        if (!paused) co_return false;
      }
      co_return false;
  }
  // Any other transport value gives false.
  co_return false;
}

QCoro::Task<bool> BootloaderExchange::EnterEngBootloader() {
  const auto op = scope_.Enter();
  QByteArray& reply = link_.replyBuffer();
  co_await sender_.EnterSYS();
  link_.ClearReplyBuffer();
  link_.SendByte("BTL");
  // 800 ms pass between BTL and B87. An abort or a shutdown during the pause ends this with false.
  const bool paused = co_await Pause(800);
  if (!paused) co_return false;
  link_.SendByte("B87");
  co_await link_.hub().Yield();
  qsizetype shown = 0;
  // The condition also echoes new reply bytes to the log and tracks shown, so each byte is logged
  // once. "B87" in the reply ends the 6 s wait.
  const std::function<bool()> b87_answer = [&] {
    if (reply.size() > shown) {
      Log(Latin1(reply.mid(shown)));
      shown = reply.size();
    }
    return reply.contains("B87");
  };
  const bool entered = co_await Until(b87_answer, link_.hub().DeadlineSecond(6));
  if (aborted_) co_return false;
  if (!entered) {
    Fail(NoAnswer(
        QStringLiteral("No response from bootload command. Make sure there is a communication "
                       "connection and try again.")));
    co_await prompter_.Message(result_);
    co_return false;
  }
  // The 800 ms settle is false only on abort or shutdown.
  const bool settled = co_await Pause(800);
  co_return settled;
}

QCoro::Task<bool> BootloaderExchange::SendBlocks(QList<QByteArray> blocks) {
  const auto op = scope_.Enter();
  // Reset for every replay, so Upload reads only this run's outcome.
  blocks_answered_ = 0;
  timed_out_ = false;
  qint64 total = 0;
  for (const QByteArray& b : blocks) total += b.size();
  StartProgress(int(blocks.size()), total);
  link_.SetReplyCapture(true);
  for (qsizetype i = 0; i < blocks.size(); ++i) {
    // Cleared before each block, so the wait sees only that block's answer.
    link_.ClearReplyBuffer();
    link_.SendByte(blocks[i]);
    co_await link_.hub().Yield();
    // One dot is written to the terminal per block sent.
    link_.terminal().Append(QStringLiteral("."));
    // The last block is the quit command: nothing answers it.
    if (i + 1 == blocks.size()) {
      // With 3 blocks, two are awaited and the third is counted without any wait.
      Advance(blocks[i].size());
      break;
    }
    const bool answered = co_await WaitForReply(kBlockSeconds);
    if (aborted_) {
      Fail(QStringLiteral("Aborted"));
      co_return false;
    }
    if (!answered && link_.lost()) {
      // Seen at once, not after the block's time-out on a closed port.
      status_.SetText(link_.lostText());
      Log(QStringLiteral("ERROR\r\n") + link_.lostText());
      link_.SetReplyCapture(false);
      Fail(link_.lostText());
      co_return false;
    }
    if (!answered) {
      status_.SetText(QStringLiteral("Timeout Error!"));
      Log(QStringLiteral("ERROR"));
      link_.SetReplyCapture(false);
      Fail(QStringLiteral("Timeout Error!"));
      // Set only for a plain time-out, not for an abort or a lost link.
      timed_out_ = true;
      co_return false;
    }
    // This counter lets Upload tell a unit already in its bootloader from one that never answered.
    ++blocks_answered_;
    Advance(blocks[i].size());
  }
  Log(QStringLiteral("\r\n\r\n          Completed successfully"));
  result_ = QStringLiteral("Completed successfully");
  co_return true;
}

}  // namespace kym
