#include "core/prompter.h"
#include "core/settings_store.h"
#include "firmware/bootloader_exchange.h"
#include "firmware/bootloader_parts.h"
#include "firmware/firmware_files.h"
#include "firmware/fmw_file.h"
#include "link/device_link.h"
#include "link/socket_state.h"
#include "protocol/hex_byte.h"

// Entering the bootloader: the caret entry with its acknowledgement waits, the older
// monitors' entry, the flasher's preparation and the manual entry frame.
namespace kym {

using namespace bootloader_parts;

QCoro::Task<bool> BootloaderExchange::StartBootload(bool zadadure) {
  const auto op = scope_.Enter();
  Scope scope(*this);
  if (!scope) co_return false;
  link_.SetReplyCapture(true);
  const int entered = co_await EnterWithAcks(zadadure, 3000);
  co_return entered == 1;
}

QCoro::Task<> BootloaderExchange::BootLoadCmd() {
  const auto op = scope_.Enter();
  if (!link_.IsSerialOpen()) co_await link_.OpenCOM();
  link_.SendByte(QByteArray(1, char(sender_.CommandByte())));
  co_await link_.hub().Sleep(200);
  link_.SendByte("BTL");
  co_await link_.hub().Sleep(28);
  link_.SendByte("B88");
  co_await link_.hub().Sleep(400);
  // The outside flasher takes the port over.
  link_.ClosePort();
}

QCoro::Task<bool> BootloaderExchange::BeforeFlash(bool may_enter) {
  const auto op = scope_.Enter();
  Scope scope(*this);
  if (!scope) co_return false;
  if (may_enter && use_entry_) co_await BootLoadCmd();
  // Closed as the person would close it, so that the link does not reopen it by itself
  // while the flasher runs.
  link_.ClosePortByUser();
  co_return true;
}

QCoro::Task<> BootloaderExchange::SendBootloadEntry(FirmwareTarget target) {
  const auto op = scope_.Enter();
  Scope scope(*this);
  if (!scope) co_return;
  const char* const entry = target == FirmwareTarget::kCom ? "SYS BTL B89" : "SYS BTL B87";
  co_await sender_.Run(entry);
}

}  // namespace kym
