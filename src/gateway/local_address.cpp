#include "gateway/local_address.h"

#include <QNetworkInterface>

namespace kym::gateway {

namespace {

// Puts a[0] in the top byte, the same order toIPv4Address uses, so the two values can be compared
// directly.
quint32 ToNumber(const BoardRecord::Address& a) {
  return (quint32(a[0]) << 24) | (quint32(a[1]) << 16) | (quint32(a[2]) << 8) | a[3];
}

}  // namespace

QString LocalComputerAddress(const BoardRecord::Address& board_ip,
                             const BoardRecord::Address& board_mask) {
  const quint32 board = ToNumber(board_ip);
  const quint32 mask = ToNumber(board_mask);
  QString first;
  for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
    const auto flags = iface.flags();
    if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack)) {
      continue;
    }
    for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
      const QHostAddress ip = entry.ip();
      if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback()) continue;
      if (first.isEmpty()) first = ip.toString();
      // A zero mask skips subnet matching, so the first address found is returned.
      if (mask != 0 && (ip.toIPv4Address() & mask) == (board & mask)) return ip.toString();
    }
  }
  return first;
}

}  // namespace kym::gateway
