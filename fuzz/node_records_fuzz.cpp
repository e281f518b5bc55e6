// The XBee's node-discovery answer as it comes from the radio: any bytes. Every node kept
// has its nine fields (nine lines make a record, an empty one among them too), none holding
// a line end, and the listing has exactly the lines those nodes make.
#include <cstddef>
#include <cstdint>

#include "zigbee/node_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kym::zigbee;
  const QByteArray reply(reinterpret_cast<const char*>(data), qsizetype(size));
  const DiscoveryReply split = SplitNodeRecords(reply);
  // Each field was a line of its own, ended by a CR.
  if (split.nodes.size() * kNodeFields > reply.count('\r')) __builtin_trap();
  for (const XBeeNode& node : split.nodes) {
    for (const QByteArray* field :
         {&node.my, &node.sh, &node.sl, &node.ni, &node.parent, &node.device_type, &node.status,
          &node.profile_id, &node.manufacturer_id}) {
      if (field->contains('\r')) __builtin_trap();
    }
    if (!node.Address().contains(QLatin1Char(':'))) __builtin_trap();
  }
  const qsizetype count_lines = split.nodes.isEmpty() ? 1 : 2;
  const qsizetype expected =
      count_lines + (split.cut_record ? 1 : 0) + split.nodes.size() * (kNodeFields + 1);
  if (ListingLines(split).size() != expected) __builtin_trap();
  if (SelectionEntries(int(split.nodes.size())).size() != split.nodes.size() + 1) __builtin_trap();
  return 0;
}
