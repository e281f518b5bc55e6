#include "zigbee/node_list.h"

namespace kym::zigbee {

QString XBeeNode::Address() const { return QString::fromLatin1(sh + ':' + sl); }

DiscoveryReply SplitNodeRecords(const QByteArray& reply) {
  DiscoveryReply result;
  QList<QByteArray> fields;
  auto close_record = [&] {
    if (fields.isEmpty()) return;
    if (fields.size() < kNodeFields) {
      result.cut_record = true;
    } else {
      // A record with more lines than we know keeps its first nine; the rest are the
      // radio's, not ours to guess at.
      result.nodes.append({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5],
                           fields[6], fields[7], fields[8]});
    }
    fields.clear();
  };
  qsizetype start = 0;
  while (start < reply.size()) {
    qsizetype end = reply.indexOf('\r', start);
    const bool terminated = end >= 0;
    if (!terminated) end = reply.size();
    QByteArray line = reply.mid(start, end - start);
    start = end + 1;
    // CR LF: the LF belongs to the line end, not to the next line.
    if (terminated && start < reply.size() && reply[start] == '\n') ++start;
    if (line.startsWith('\n')) line.remove(0, 1);
    if (!terminated) {
      // The answer stopped in the middle of a line: whatever record it belongs to is cut.
      if (!line.isEmpty()) fields.append(line);
      if (!fields.isEmpty()) {
        result.cut_record = true;
        fields.clear();
      }
      break;
    }
    // Nine lines make a record; an empty one among them is an empty field (a radio with no
    // node identifier), and only after them does an empty line end the record. An empty
    // line between records (the one that ends the whole answer) is no record at all.
    if (line.isEmpty() && (fields.isEmpty() || fields.size() >= kNodeFields)) {
      close_record();
    } else {
      fields.append(line);
    }
  }
  // No empty line after the last fields: the record did not arrive whole.
  if (!fields.isEmpty()) {
    result.cut_record = true;
    fields.clear();
  }
  return result;
}

QString DeviceTypeLine(const QByteArray& device_type) {
  if (device_type == "00") return QStringLiteral("Device is a Coordinator");
  if (device_type == "01") return QStringLiteral("Device is a Router");
  if (device_type == "02") return QStringLiteral("Device is an End Device");
  return QStringLiteral("Device type = ") + QString::fromLatin1(device_type);
}

QStringList ListingLines(const DiscoveryReply& reply) {
  QStringList lines;
  const int count = int(reply.nodes.size());
  if (count == 0) {
    lines << QStringLiteral("ZigBee Search Found No ZigBee Devices.");
  } else {
    lines << QStringLiteral("Found   %1      XBee Device(s).").arg(count)
          << QStringLiteral("ZigBee Search Found   %1      XBee Device(s).").arg(count);
  }
  if (reply.cut_record) {
    lines << QStringLiteral("An incomplete device record at the end of the reply was left out.");
  }
  auto text = [](const QByteArray& field) { return QString::fromLatin1(field); };
  for (int n = 1; n <= count; ++n) {
    const XBeeNode& node = reply.nodes[n - 1];
    lines << QStringLiteral("                                 ZigBee Device # ") +
                 QString::number(n)
          << QStringLiteral("MY = ") + text(node.my) << QStringLiteral("SH = ") + text(node.sh)
          << QStringLiteral("SL = ") + text(node.sl) << QStringLiteral("Node ID = ") + text(node.ni)
          << QStringLiteral("ParentAddress = ") + text(node.parent)
          << DeviceTypeLine(node.device_type) << QStringLiteral("Status = ") + text(node.status)
          << QStringLiteral("Profile ID = ") + text(node.profile_id)
          << QStringLiteral("Manufacturer ID = ") + text(node.manufacturer_id);
  }
  return lines;
}

QString DeviceLetters(int index) {
  QString letters;
  for (int n = index + 1; n > 0; n = (n - 1) / 26) {
    letters.prepend(QLatin1Char(char('A' + (n - 1) % 26)));
  }
  return letters;
}

QStringList SelectionEntries(int node_count, bool monitor_list) {
  QStringList entries;
  const QString prefix =
      monitor_list ? QStringLiteral("Device ") : QStringLiteral("ZigBee Device ");
  for (int n = 1; n <= node_count; ++n) entries << prefix + QString::number(n);
  entries << QStringLiteral("Broadcast");
  return entries;
}

}  // namespace kym::zigbee
