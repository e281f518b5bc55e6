// Splitting and listing the radio's node discovery answer, and the binding table.
#include <QtTest>

#include "core/settings_store.h"
#include "run_task.h"
#include "scripted_prompter.h"
#include "zigbee/node_list.h"
#include "zigbee/zigbee_bindings.h"

using kym::test::RunTask;
using kym::test::ScriptedPrompter;
using kym::zigbee::DiscoveryReply;
using kym::zigbee::ListingLines;
using kym::zigbee::SplitNodeRecords;
using kym::zigbee::ZigBeeBindings;

namespace {

// The node identifier of node k; node `unnamed` has none.
QByteArray NodeId(int k, int unnamed = 0) {
  // With the default unnamed of 0, every node is named, since nodes are counted from 1.
  return k == unnamed ? QByteArray() : "NODE" + QByteArray::number(k);
}

// One record as the radio sends it, the line end given.
QByteArray Record(int k, const char* type, const QByteArray& end, int unnamed = 0) {
  // Nine fields, each followed by end, then one more end that closes the record. For k = 2 and
  // "\r" this gives "002A\r13A200\r40B00002\rNODE2\rFFFE\r01\r00\rC105\r101E\r\r". The checks read
  // the fields as MY, SH, SL, node identifier, parent, device type, status, profile ID and
  // manufacturer ID.
  const QByteArray n = QByteArray::number(k);
  const QList<QByteArray> fields{"00" + n + "A", "13A200", "40B0000" + n, NodeId(k, unnamed),
                                 "FFFE",         type,     "00",          "C105",
                                 "101E"};
  QByteArray out;
  for (const QByteArray& field : fields) out += field + end;
  return out + end;
}

QByteArray Records(int count, const QByteArray& end, int unnamed = 0) {
  // count records, all of type 01, then one more end that closes the whole reply; a count of 0
  // gives that end alone.
  QByteArray out;
  for (int k = 1; k <= count; ++k) out += Record(k, "01", end, unnamed);
  return out + end;
}

}  // namespace

class ZigbeeNodesTest : public QObject {
  Q_OBJECT
 private slots:
  void SplitsTheDiscoveryAnswer_data();
  void SplitsTheDiscoveryAnswer();
  void ListsEveryField();
  void SelectionLists();
  void DeviceLettersPastZ_data();
  void DeviceLettersPastZ();
  void ReassignQuestion_data();
  void ReassignQuestion();
  void BindingsSavedAndShownAgain();
};

void ZigbeeNodesTest::SplitsTheDiscoveryAnswer_data() {
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<int>("nodes");
  QTest::addColumn<bool>("cut");
  QTest::addColumn<int>("unnamed");  // the node with an empty identifier, 0 for none
  QTest::newRow("nothing at all") << QByteArray() << 0 << false << 0;
  QTest::newRow("no node: the lone closing CR") << QByteArray("\r") << 0 << false << 0;
  QTest::newRow("one node, CR") << Records(1, "\r") << 1 << false << 0;
  QTest::newRow("eight nodes, CR: all kept") << Records(8, "\r") << 8 << false << 0;
  QTest::newRow("eight nodes, CR LF") << Records(8, "\r\n") << 8 << false << 0;
  // chopped(1) drops only the closing CR, and all three nodes must still come out.
  QTest::newRow("three nodes, no closing CR") << Records(3, "\r").chopped(1) << 3 << false << 0;
  // Record 3 is cut at 30 bytes. "003A\r13A200\r40B00003\rNODE3\r" is 27 bytes, so the cut falls
  // inside "FFFE"; the two whole records are kept and the cut is reported.
  QTest::newRow("cut in the middle of a line")
      << Records(2, "\r").chopped(1) + Record(3, "01", "\r").left(30) << 2 << true << 0;
  // Four whole lines without the empty line that ends a record also count as a cut record.
  QTest::newRow("cut after whole lines, no empty line")
      << Records(1, "\r").chopped(1) + QByteArray("0033\r13A200\r40B00003\rNODE3\r") << 1 << true
      << 0;
  // An empty node identifier is a field, not the end of the record.
  QTest::newRow("second of three has no identifier, CR") << Records(3, "\r", 2) << 3 << false << 2;
  QTest::newRow("first has no identifier, CR LF") << Records(2, "\r\n", 1) << 2 << false << 1;
  QTest::newRow("last has no identifier, no closing CR")
      << Records(2, "\r", 2).chopped(1) << 2 << false << 2;
  // The empty line after the SL is the empty identifier. It looks like a record's end, yet the
  // record must count as cut.
  QTest::newRow("cut right after an empty identifier")
      << Records(1, "\r").chopped(1) + QByteArray("0033\r13A200\r40B00003\r\r") << 1 << true << 0;
}

void ZigbeeNodesTest::SplitsTheDiscoveryAnswer() {
  QFETCH(QByteArray, reply);
  QFETCH(int, nodes);
  QFETCH(bool, cut);
  QFETCH(int, unnamed);
  const DiscoveryReply split = SplitNodeRecords(reply);
  QCOMPARE(split.nodes.size(), nodes);
  QCOMPARE(split.cut_record, cut);
  // Address joins SH and SL with a colon.
  for (int k = 1; k <= nodes; ++k) {
    const auto& node = split.nodes[k - 1];
    QCOMPARE(node.my, "00" + QByteArray::number(k) + "A");
    QCOMPARE(node.sl, "40B0000" + QByteArray::number(k));
    QCOMPARE(node.ni, NodeId(k, unnamed));
    QCOMPARE(node.parent, QByteArray("FFFE"));
    QCOMPARE(node.manufacturer_id, QByteArray("101E"));
    QCOMPARE(node.Address(), QStringLiteral("13A200:40B0000") + QString::number(k));
  }
  const QStringList lines = ListingLines(split);
  // With no node, the listing says so in its own line.
  if (nodes == 0) QVERIFY(lines.contains(QStringLiteral("ZigBee Search Found No ZigBee Devices.")));
  // A cut record adds exactly one "incomplete device record" line.
  QCOMPARE(lines.filter(QStringLiteral("incomplete device record")).size(), cut ? 1 : 0);
}

void ZigbeeNodesTest::ListsEveryField() {
  // Types 00, 01 and 02 map to Coordinator, Router and End Device. The third record ends its lines
  // with CR LF, so one reply mixes both line ends.
  const QByteArray reply = Record(1, "00", "\r") + Record(2, "01", "\r") + Record(3, "02", "\r\n");
  const QStringList lines = ListingLines(SplitNodeRecords(reply + "\r"));
  const QStringList expected{
      "Found   3      XBee Device(s).",
      "ZigBee Search Found   3      XBee Device(s).",
      "                                 ZigBee Device # 1",
      "MY = 001A",
      "SH = 13A200",
      "SL = 40B00001",
      "Node ID = NODE1",
      "ParentAddress = FFFE",
      "Device is a Coordinator",
      "Status = 00",
      "Profile ID = C105",
      "Manufacturer ID = 101E",
  };
  // Two summary lines come first, then ten per node. Node 1 runs from item 2 to 11, so its type is
  // item 8, node 2's is 18, node 3's is 28, and there are 32 lines in all.
  QCOMPARE(lines.mid(0, expected.size()), expected);
  QCOMPARE(lines[expected.size() + 6], QStringLiteral("Device is a Router"));
  QCOMPARE(lines[expected.size() + 16], QStringLiteral("Device is an End Device"));
  QCOMPARE(lines.size(), 2 + 3 * 10);
}

void ZigbeeNodesTest::SelectionLists() {
  // One entry per node with Broadcast last. true drops "ZigBee " from the names, and 0 leaves
  // Broadcast alone.
  QCOMPARE(kym::zigbee::SelectionEntries(2),
           (QStringList{"ZigBee Device 1", "ZigBee Device 2", "Broadcast"}));
  QCOMPARE(kym::zigbee::SelectionEntries(1, true), (QStringList{"Device 1", "Broadcast"}));
  QCOMPARE(kym::zigbee::SelectionEntries(0), QStringList{"Broadcast"});
}

void ZigbeeNodesTest::ReassignQuestion_data() {
  QTest::addColumn<bool>("yes");
  QTest::newRow("No leaves both choices") << false;
  QTest::newRow("Yes moves the address") << true;
}

void ZigbeeNodesTest::ReassignQuestion() {
  QFETCH(bool, yes);
  ZigBeeBindings bindings;
  ScriptedPrompter prompter;
  // Index 0 is shown as "Device 1". Re-assigning the first address to index 2 asks first: No
  // returns false and keeps both bindings, while Yes clears index 0 and moves the address.
  QVERIFY(*RunTask(bindings.Assign(0, QStringLiteral("13A200:40B00001"), prompter)));
  QVERIFY(*RunTask(bindings.Assign(2, QStringLiteral("13A200:40B00002"), prompter)));
  prompter.Expect(ScriptedPrompter::Kind::kYesNo,
                  QStringLiteral("A ZigBee address has already been assigned to \"Device 1\". "
                                 "Would you like to re-assing ZigBee address 13A200:40B00001 to "
                                 "this device?"),
                  yes ? kym::Answer::kYes : kym::Answer::kNo);
  QCOMPARE(*RunTask(bindings.Assign(2, QStringLiteral("13A200:40B00001"), prompter)), yes);
  QVERIFY(prompter.AllSeen());
  QCOMPARE(bindings.Address(0), yes ? QString() : QStringLiteral("13A200:40B00001"));
  QCOMPARE(bindings.Address(2),
           yes ? QStringLiteral("13A200:40B00001") : QStringLiteral("13A200:40B00002"));
}

void ZigbeeNodesTest::BindingsSavedAndShownAgain() {
  kym::SettingsStore store;
  ScriptedPrompter prompter;
  {
    ZigBeeBindings bindings;
    bindings.Load(store);
    QCOMPARE(bindings.Address(4), QString());
    QVERIFY(*RunTask(bindings.Assign(4, QStringLiteral("13A200:40B00003"), prompter)));
    QVERIFY(*RunTask(bindings.Assign(8, QStringLiteral("13A200:40B00001"), prompter)));
    // Assign marks the bindings dirty, and Save clears the mark.
    QVERIFY(bindings.Dirty());
    bindings.Save(store);
    QVERIFY(!bindings.Dirty());
  }
  // Indexes are stored one-based, so index 4 is "Device 5". Only bound indexes appear, in index
  // order, joined by ';'.
  QCOMPARE(store.Get(QStringLiteral("ZigBeeBindings")),
           QStringLiteral("Device 5=13A200:40B00003;Device 9=13A200:40B00001"));
  ZigBeeBindings again;
  // A fresh SettingsStore reads what the first one saved.
  again.Load(kym::SettingsStore());
  QCOMPARE(again.Address(4), QStringLiteral("13A200:40B00003"));
  QCOMPARE(again.Address(8), QStringLiteral("13A200:40B00001"));
  // A store edited by hand that names one address twice keeps it for the first monitor.
  const auto decoded = ZigBeeBindings::Decode(QStringLiteral("Device 2=A:B;Device 3=A:B;Junk"));
  // "Device 2" decodes to index 1. The duplicate for index 2 is dropped, and the entry without '='
  // leaves both checked values as they are.
  QCOMPARE(decoded.value(1), QStringLiteral("A:B"));
  QCOMPARE(decoded.value(2), QString());
}

void ZigbeeNodesTest::DeviceLettersPastZ_data() {
  QTest::addColumn<int>("index");
  QTest::addColumn<QString>("letters");
  QTest::newRow("first") << 0 << "A";
  QTest::newRow("26th") << 25 << "Z";
  QTest::newRow("27th: on past Z") << 26 << "AA";
  QTest::newRow("28th") << 27 << "AB";
  QTest::newRow("52nd") << 51 << "AZ";
  QTest::newRow("53rd") << 52 << "BA";
  QTest::newRow("702nd") << 701 << "ZZ";
  QTest::newRow("703rd") << 702 << "AAA";
}

void ZigbeeNodesTest::DeviceLettersPastZ() {
  QFETCH(int, index);
  QFETCH(QString, letters);
  // Letters run on like spreadsheet column names: 26 is "AA", 701 is "ZZ", and 702 starts three
  // letters with "AAA".
  QCOMPARE(kym::zigbee::DeviceLetters(index), letters);
}

QTEST_GUILESS_MAIN(ZigbeeNodesTest)
#include "test_zigbee_nodes.moc"
