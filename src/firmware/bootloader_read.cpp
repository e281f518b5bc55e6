/*
 * Reads a span of firmware memory through the bootloader. It checks for a four-hex-digit address
 * and a decimal length from 1 to 255, then takes the exchange turn. It sends "R" and a four-byte
 * request, and after 80 ms shows whatever bytes arrived as spaced, upper-case hex in the read-out
 * model.
 */
#include <cctype>

#include "core/prompter.h"
#include "core/settings_store.h"
#include "firmware/bootloader_exchange.h"
#include "firmware/bootloader_parts.h"
#include "firmware/firmware_files.h"
#include "firmware/fmw_file.h"
#include "link/device_link.h"
#include "link/socket_state.h"
#include "protocol/hex_byte.h"

// Reading the firmware memory out through the bootloader ("Read Frimware").
namespace kym {

using namespace bootloader_parts;

QCoro::Task<bool> BootloaderExchange::ReadFirmware(QString address, QString length) {
  const auto op = scope_.Enter();
  if (address.size() != 4) {
    co_await prompter_.Message(QStringLiteral("Address Byte must be 4 characters"));
    co_return false;
  }
  bool hex_ok = true;
  for (QChar c : address) {
    if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 0x7F) {
      hex_ok = false;
    }
  }
  bool length_ok = false;
  // The text is trimmed, so " 12 " is accepted as 12.
  const int count = length.trimmed().toInt(&length_ok);
  // A non-hex digit would read address 0000, and a length past 255 would wrap in its byte.
  if (!hex_ok) {
    co_await prompter_.Message(QStringLiteral("Address must be four hex digits"));
    co_return false;
  }
  if (!length_ok || count < 1 || count > 255) {
    co_await prompter_.Message(QStringLiteral("Length (bytes) must be 1 to 255"));
    co_return false;
  }
  // All checks run before the turn is taken, so bad input never occupies the link.
  Scope scope(*this);
  if (!scope) co_return false;
  const QByteArray digits = address.toLatin1();
  // For example, "1A2F" gives high 0x1A and low 0x2F.
  const int high = protocol::HexByteValue(digits.left(2));
  const int low = protocol::HexByteValue(digits.mid(2, 2));
  link_.SetReplyCapture(true);
  link_.ClearReplyBuffer();
  // Over a network link there is no serial port to reopen.
  if (link_.transport() == Transport::kSerial) co_await link_.OpenCOM();
  link_.SendByte("R");
  co_await Pause(20);
  QByteArray request;
  // The request is a zero byte, the address high, the address low and the count, and each is sent
  // with its own SendByte call.
  request.append(char(0));
  request.append(char(high));
  request.append(char(low));
  request.append(char(count));
  for (char b : request) link_.SendByte(QByteArray(1, b));
  // There is no reply wait: only bytes that arrived within these 80 ms are shown.
  co_await Pause(80);
  QString shown;
  for (char c : link_.replyBuffer()) {
    // Each byte becomes " XX", so 0x0a shows as " 0A".
    shown += QStringLiteral(" %1").arg(quint8(c), 2, 16, QLatin1Char('0')).toUpper();
  }
  read_out_.Set(shown);
  link_.SetReplyCapture(false);
  co_return true;
}

}  // namespace kym
