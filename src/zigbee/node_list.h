#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace kym::zigbee {

// One radio that answered node discovery, its fields in the order the radio reports them.
struct XBeeNode {
  QByteArray my;  // 16-bit network address
  QByteArray sh;  // serial number, high 32 bits
  QByteArray sl;  // serial number, low 32 bits
  QByteArray ni;  // node identifier
  QByteArray parent;
  QByteArray device_type;  // "00" coordinator, "01" router, "02" end device
  QByteArray status;
  QByteArray profile_id;
  QByteArray manufacturer_id;

  // "SH:SL", how a binding names the radio.
  QString Address() const;
};

struct DiscoveryReply {
  QList<XBeeNode> nodes;
  // A record the reply ended in the middle of (fewer than nine fields): dropped.
  bool cut_record = false;
};

inline constexpr int kNodeFields = 9;

// Splits the radio's "ATND" answer into node records. Lines end with CR (the radio's own
// output) or CR LF; nine lines make a record (an empty node identifier among them is kept
// as an empty field), an empty line after them ends it, and the lone CR that ends the
// whole answer is no record at all. Every node reported is kept.
DiscoveryReply SplitNodeRecords(const QByteArray& reply);

// The listing: the count lines, then each node's fields.
QStringList ListingLines(const DiscoveryReply& reply);
// "Device is a Coordinator" / "Device is a Router" / "Device is an End Device".
QString DeviceTypeLine(const QByteArray& device_type);
// The letters that name the node at `index` (0-based) in the device test: "A" to "Z",
// then "AA", "AB", ... as spreadsheet columns run, so that every node has a name of its own.
QString DeviceLetters(int index);

// The selection lists: "ZigBee Device n" (or, for the monitors' lists, "Device n") per
// node, then "Broadcast".
QStringList SelectionEntries(int node_count, bool monitor_list = false);

}  // namespace kym::zigbee
