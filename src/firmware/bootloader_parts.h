#pragma once

// What the bootloader procedures share inside the firmware library: the texts they all say
// and the scope each operation runs in. Not for use outside src/firmware.

#include <QByteArray>
#include <QString>

#include "firmware/bootloader_exchange.h"
#include "link/device_link.h"

namespace kym::bootloader_parts {

inline constexpr char kNoLink[] = "No Serial ot TCP/IP connection. Open connection and try again";
inline constexpr char kRs232Only[] = "Firmware Upgrades must be donne using RS-232 port only!";
inline constexpr char kCrLf[] = "\r\n";
inline constexpr quint8 kAcknowledge = 252;
inline constexpr int kPageSize = 1024;  // "kB" in the progress line
// What to do after a transfer failed with the unit left in its bootloader.
inline constexpr char kUploadAgain[] =
    "upload the file again, without sending the bootload command.";
inline constexpr char kProgramAgain[] = "program it again, without the bootloader entry.";

inline QString Latin1(const QByteArray& bytes) { return QString::fromLatin1(bytes); }

}  // namespace kym::bootloader_parts

namespace kym {

// Holds the exchange turn and the busy state for one operation, and leaves the link as the
// operation found it however it ends: keep-alive off, reply capture off.
class BootloaderExchange::Scope {
 public:
  explicit Scope(BootloaderExchange& owner) : owner_(owner), turn_(owner.link_.TakeExchangeTurn()) {
    if (!turn_) return;
    owner_.busy_ = true;
    owner_.aborted_ = false;
    owner_.result_.clear();
    emit owner_.BusyChanged(true);
  }
  ~Scope() {
    if (!turn_) return;
    owner_.link_.SetKeepAlive(false);
    owner_.link_.SetReplyCapture(false);
    owner_.busy_ = false;
    emit owner_.BusyChanged(false);
  }
  explicit operator bool() const { return bool(turn_); }

 private:
  BootloaderExchange& owner_;
  DeviceLink::ExchangeTurn turn_;
};

}  // namespace kym
