// The simulated monitor's answers: caret and command-byte frames, the settings record, and
// the real-time packets, checked byte by byte against the wire layout written out here.
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "sim/kym_device.h"
#include "sim/monitor.h"

namespace {

// The tool's side of a loopback TCP link to the simulated monitor.
struct Bench {
  // ListenTcp(0) lets the system pick a free port, which is why the tool connects to TcpPort()
  // read afterwards. Each read is kept whole in chunks and also added to got, so tests can check
  // both the bytes and how they were split.
  Bench() : device(monitor) {
    monitor.ListenTcp(0);
    tool.connectToHost(QHostAddress::LocalHost, monitor.TcpPort());
    QObject::connect(&tool, &QTcpSocket::readyRead, &tool, [this] {
      const QByteArray chunk = tool.readAll();
      chunks.append(chunk);
      got += chunk;
    });
  }
  bool Ready() {
    // The tool must be connected and the monitor must have seen the connection too. Otherwise a
    // write could go out before the simulated device is attached.
    return tool.waitForConnected(3000) && QTest::qWaitFor([&] { return monitor.IsConnected(); });
  }
  // Writes the pieces one by one with `gap_ms` between them, as the tool's senders do.
  void Write(const QList<QByteArray>& pieces, int gap_ms) {
    // Each piece is given a singleShot delay that grows by gap_ms. The writes only run while the
    // event loop spins, which the QTRY macros in the tests do.
    int delay = 0;
    for (const QByteArray& piece : pieces) {
      QTimer::singleShot(delay, &tool, [this, piece] { tool.write(piece); });
      delay += gap_ms;
    }
  }
  sim::Monitor monitor;
  sim::KymDevice device;
  QTcpSocket tool;
  QByteArray got;
  QList<QByteArray> chunks;
};

quint64 LittleEndian(const QByteArray& p, int at, int width) {  // `at` 1-based
  quint64 v = 0;
  // Reads from the highest byte down, shifting left each time, so bytes 05 04 03 02 01 at
  // positions 6 to 10 give 0x0102030405.
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | uchar(p[at - 1 + i]);
  return v;
}
// Two bytes, high byte first, at the 1-based position `at`.
int BigEndian16(const QByteArray& p, int at) { return uchar(p[at - 1]) * 256 + uchar(p[at]); }
int At(const QByteArray& p, int at) { return uchar(p[at - 1]); }

// Each field in the settings record is two characters followed by one more, so field k starts at 3
// * k.
QByteArray Field(const QByteArray& record, int k) { return record.mid(3 * k, 2); }

}  // namespace

class TestSimDevice : public QObject {
  Q_OBJECT
 private slots:
  void CaretFramesFromPieces_data();
  void CaretFramesFromPieces();
  void SettingsWrittenAreReadBack();
  void Requests_data();
  void Requests();
  void CommandByteFramesAcknowledgedOnlyForOwnByte();
  void PacketLayouts_data();
  void PacketLayouts();
  void TemperaturePairs_data();
  void TemperaturePairs();
  void StreamsAfterStartAndCountersAgree();
  void PacketFaults();
  void ToolAcknowledgementIsNotAFrame();
  void ProgramStreamsOnlyAfterStart();
};

void TestSimDevice::CaretFramesFromPieces_data() {
  QTest::addColumn<QList<QByteArray>>("pieces");
  QTest::addColumn<int>("gap_ms");
  QTest::addColumn<QByteArray>("group");
  QTest::addColumn<QByteArray>("code");
  QTest::addColumn<QByteArray>("argument");

  QTest::newRow("packet format") << QList<QByteArray>{"^^^", "SYS", "PKT", "09"} << 100
                                 << QByteArray("SYS") << QByteArray("PKT") << QByteArray("09");
  QTest::newRow("CT type as typed, no terminator")
      << QList<QByteArray>{"^^^", "C05", "TYP", "7"} << 100 << QByteArray("C05")
      << QByteArray("TYP") << QByteArray("7");
  QTest::newRow("chunk size in one write")
      << QList<QByteArray>{"^^^SYSPKS600"} << 0 << QByteArray("SYS") << QByteArray("PKS")
      << QByteArray("600");
  QTest::newRow("timer with CR LF") << QList<QByteArray>{"^^^", "SYS", "WAR200\r\n"} << 100
                                    << QByteArray("SYS") << QByteArray("WAR") << QByteArray("200");
  QTest::newRow("URL ends at CR") << QList<QByteArray>{"^^^", "SYS", "URL", "kym.test/a b", "\r"}
                                  << 100 << QByteArray("SYS") << QByteArray("URL")
                                  << QByteArray("kym.test/a b");
  QList<QByteArray> set_time{"^^^", "SYS", "DTM"};
  // Sends the date and time one character per write, 10 ms apart, followed by two carriage
  // returns, so the argument is assembled from 17 single-byte pieces.
  for (char c : QByteArray("24,03,09,09,05,07")) set_time.append(QByteArray(1, c));
  set_time << "\r"
           << "\r";
  QTest::newRow("set time one character per write")
      << set_time << 10 << QByteArray("SYS") << QByteArray("DTM")
      << QByteArray("24,03,09,09,05,07");
  QTest::newRow("bootloader entry after 800 ms")
      << QList<QByteArray>{"^^^", "SYS", "BTL", "B89"} << 800 << QByteArray("SYS")
      << QByteArray("BTL") << QByteArray("B89");
  // This frame has a three-letter group and no code: the empty code and "07" argument show how the
  // frame is split.
  QTest::newRow("polarity toggle") << QList<QByteArray>{"^^^CHT07\r\n"} << 0 << QByteArray("CHT")
                                   << QByteArray("") << QByteArray("07");
  QTest::newRow("1-wire ROM read") << QList<QByteArray>{"^^^TMP", "ROW3"} << 20 << QByteArray("TMP")
                                   << QByteArray("ROW") << QByteArray("3");
  QTest::newRow("noise before the frame")
      << QList<QByteArray>{"zz\r\n^", "^^RQS", "SRN"} << 50 << QByteArray("RQS")
      << QByteArray("SRN") << QByteArray("");
}

void TestSimDevice::CaretFramesFromPieces() {
  QFETCH(QList<QByteArray>, pieces);
  QFETCH(int, gap_ms);
  Bench bench;
  QVERIFY(bench.Ready());
  bench.Write(pieces, gap_ms);
  // Exactly one command is expected, so no piece may be taken as a frame of its own.
  QTRY_COMPARE_WITH_TIMEOUT(bench.device.Commands().size(), 1, 5000);
  const sim::Command& got = bench.device.Commands().first();
  QCOMPARE(got.frame, sim::Command::Frame::kCaret);
  QVERIFY(got.known);
  QTEST(got.group, "group");
  QTEST(got.code, "code");
  QTEST(got.argument, "argument");
}

void TestSimDevice::SettingsWrittenAreReadBack() {
  Bench bench;
  QVERIFY(bench.Ready());
  bench.Write({"^^^",         "C05", "TYP", "7",        // CT type of channel 5
               "^^^",         "C06", "RNG", "3",        // range of channel 6: high digit of pair 2
               "^^^",         "SYS", "PKT", "09",       // packet format
               "^^^",         "SYS", "IVL", "005",      // interval
               "^^^",         "SYS", "WAR", "200\r\n",  // Wi-Fi reset timer
               "^^^",         "SYS", "WRR", "256\r\n",  // out of range: kept as it was
               "^^^",         "SYS", "HDW", "11",       // WiFly + XBee
               "^^^SYSPKS600"},
              60);
  // All eight writes are known commands. The pieces are 60 ms apart, so this waits up to 5 s for
  // the last one.
  QTRY_COMPARE_WITH_TIMEOUT(bench.device.Commands().size(), 8, 5000);
  QCOMPARE(bench.device.Commands().at(1).group, QByteArray("C06"));

  bench.got.clear();
  bench.Write({"^^^RQS", "ALL", "\r\n"}, 0);
  // The request's answer comes back as two CRLF lines, and the settings record is the second.
  QTRY_VERIFY(bench.got.count("\r\n") == 2);
  const QList<QByteArray> lines = bench.got.split('\n');
  // chopped(1) removes the '\r' left after splitting on '\n'. The 975 characters then hold 325
  // fields of three characters each.
  const QByteArray record = lines.at(1).chopped(1);
  QCOMPARE(record.size(), 975);
  QCOMPARE(Field(record, 49 + 4), QByteArray("07"));
  // Channels 5 and 6 share this field, one digit each: 3 for channel 6 as written, and 4 for
  // channel 5, which was never written.
  QCOMPARE(Field(record, 99), QByteArray("34"));  // channel 6 range 3, channel 5 default 4
  QCOMPARE(Field(record, 123), QByteArray("09"));
  QCOMPARE(Field(record, 124), QByteArray("05"));
  // C8 is 200 in hex, the Wi-Fi reset timer written above. The next field holds 05, because the
  // out-of-range 256 was not stored.
  QCOMPARE(Field(record, 125), QByteArray("C8"));
  QCOMPARE(Field(record, 126), QByteArray("05"));
  QCOMPARE(Field(record, 248), QByteArray("B0"));
  // 0x0258 is 600, the chunk size from "^^^SYSPKS600", stored high byte first across two fields.
  QCOMPARE(Field(record, 317) + Field(record, 318), QByteArray("0258"));
  QCOMPARE(Field(record, 324), QByteArray("FD"));  // buffer-full address 2045 = 07FD
  QCOMPARE(bench.device.CtRange(6), 3);
}

void TestSimDevice::Requests_data() {
  QTest::addColumn<QList<QByteArray>>("pieces");
  QTest::addColumn<QByteArray>("reply");
  QTest::newRow("serial number") << QList<QByteArray>{"^^^RQSSRN"} << QByteArray("00704242\r\n");
  QTest::newRow("COM version") << QList<QByteArray>{"^^^RQSVR1"} << QByteArray("2.35\r\n");
  QTest::newRow("ENG version") << QList<QByteArray>{"^^^RQSVR2"} << QByteArray("1.20\r\n");
  QTest::newRow("chunk size") << QList<QByteArray>{"^^^RQSPKS"} << QByteArray("600,200,2045\r\n");
  QTest::newRow("time set then read")
      << QList<QByteArray>{"^^^", "SYS", "DTM", "24,03,09,09,05,07", "\r", "\r",
                           "^^^", "RQS", "DTM"}
      // The unit's clock runs on: a second may tick between the set and the read.
      << QByteArray("24,03,09,09,05,07\r\n|24,03,09,09,05,08\r\n");
  QTest::newRow("URL written then read")
      << QList<QByteArray>{"^^^", "SYS", "URL", "kym.test", "\r", "^^^", "RQS", "URL"}
      << QByteArray("kym.test\r\n");
  QTest::newRow("real-time state") << QList<QByteArray>{"^^^", "RQSRTL"} << QByteArray("OFF\r\n");
}

void TestSimDevice::Requests() {
  QFETCH(QList<QByteArray>, pieces);
  QFETCH(QByteArray, reply);
  Bench bench;
  bench.device.SetSerialNumber(7, 4242);
  QVERIFY(bench.Ready());
  bench.Write(pieces, 30);
  QTRY_VERIFY(bench.got.endsWith("\r\n"));
  // A row can list several accepted replies separated by '|', so the set-then-read time passes
  // whether or not the clock ticked in between.
  QVERIFY2(reply.split('|').contains(bench.got), bench.got.constData());
}

void TestSimDevice::CommandByteFramesAcknowledgedOnlyForOwnByte() {
  Bench bench;
  bench.device.SetCommandByte(0xFD);
  QVERIFY(bench.Ready());
  const QByteArray ack("\xFC", 1);

  // Discovery: FC gets no answer, FD gets the acknowledge byte.
  bench.Write({QByteArray("\xFC", 1), QByteArray("\xFD", 1)}, 100);
  // Only the byte set as the command byte is answered. FC is written first and must get nothing,
  // otherwise got would hold two bytes.
  QTRY_COMPARE(bench.got, ack);

  // A whole frame: every accepted piece is acknowledged, and it starts the stream.
  bench.got.clear();
  // A one-minute interval keeps streamed packets out of got while the three acknowledge bytes are
  // compared.
  bench.device.SetIntervalMs(60 * 1000);
  bench.Write({QByteArray("\xFD", 1), "TOG", "XTD"}, 100);
  QTRY_COMPARE(bench.got, ack + ack + ack);
  QTRY_VERIFY(bench.device.IsStreaming());
  const sim::Command& got = bench.device.Commands().last();
  QCOMPARE(got.frame, sim::Command::Frame::kCommandByte);
  QCOMPARE(got.group + got.code, QByteArray("TOGXTD"));

  // Argument bytes are acknowledged one by one.
  bench.got.clear();
  bench.Write({QByteArray("\xFD", 1), "SET", "IV3", QByteArray("\x2C", 1), QByteArray("\x01", 1)},
              20);
  // One acknowledge for the command byte, one for each three-letter piece and one for each of the
  // two argument bytes: five in all.
  QTRY_COMPARE(bench.got, ack.repeated(5));
  QCOMPARE(bench.device.Commands().last().argument, QByteArray("\x2C\x01", 2));
}

void TestSimDevice::PacketLayouts_data() {
  QTest::addColumn<sim::PacketKind>("kind");
  QTest::addColumn<int>("length");
  QTest::addColumn<int>("family");
  QTest::newRow("48 checked") << sim::PacketKind::k48Checked << 625 << 0x05;
  QTest::newRow("48 flagged") << sim::PacketKind::k48Flagged << 621 << 0x05;
  QTest::newRow("48 short") << sim::PacketKind::k48Short << 619 << 0x05;
  QTest::newRow("32") << sim::PacketKind::k32 << 429 << 0x07;
  QTest::newRow("multi-record") << sim::PacketKind::kMultiRecord << 325 << 0x13;
}

void TestSimDevice::PacketLayouts() {
  QFETCH(sim::PacketKind, kind);
  QFETCH(int, length);
  QFETCH(int, family);
  sim::PacketValues v;
  v.voltage_tenths = 1214;
  v.absolute_ws[0] = 0x0102030405ull;
  v.absolute_ws[1] = 77;
  v.polarized_ws[0] = 0x0A0B0C0D0Eull;
  v.serial_number = 0x3039;
  v.device_id = 16;
  v.current_fiftieths[0] = 500;
  v.seconds = 0x123456;
  v.pulses = {1, 2, 3, 0xABCDEF};
  const QByteArray p = sim::BuildPacket(kind, v);
  QCOMPARE(p.size(), length);
  // Every layout starts with FE FF followed by a family byte, which differs between the
  // 48-channel, 32-channel and multi-record kinds.
  QCOMPARE(p.left(3), QByteArray("\xFE\xFF") + char(family));
  QCOMPARE(BigEndian16(p, 4), 1214);
  // The voltage and the first two absolute counters are in the same place in every kind, so they
  // are checked before the layouts part ways.
  QCOMPARE(LittleEndian(p, 6, 5), 0x0102030405ull);
  QCOMPARE(LittleEndian(p, 11, 5), 77ull);

  if (kind == sim::PacketKind::kMultiRecord) {
    QCOMPARE(LittleEndian(p, 16, 5), 0x0A0B0C0D0Eull);
    // In this kind the serial number is stored low byte first, while the other layouts put the
    // high byte first.
    QCOMPARE(LittleEndian(p, 30, 2), 0x3039ull);  // low byte first here
    QCOMPARE(At(p, 33), 16);
    QCOMPARE(LittleEndian(p, 38, 3), 0x123456ull);
    // The seconds appear again 65 bytes further on, in the second record.
    QCOMPARE(LittleEndian(p, 65 + 38, 3), 0x123456ull);  // second record
    return;
  }
  const bool is32 = kind == sim::PacketKind::k32;
  // From here the 32-channel packet puts each field at a smaller offset than the 48-channel one.
  QCOMPARE(LittleEndian(p, is32 ? 166 : 246, 5), 0x0A0B0C0D0Eull);
  QCOMPARE(BigEndian16(p, is32 ? 326 : 486), 0x3039);
  QCOMPARE(At(p, is32 ? 329 : 489), 16);
  QCOMPARE(LittleEndian(p, is32 ? 330 : 490, 2), 500ull);
  QCOMPARE(LittleEndian(p, is32 ? 394 : 586, 3), 0x123456ull);
  QCOMPARE(LittleEndian(p, is32 ? 406 : 598, 3), 0xABCDEFull);  // pulse counter 4
  if (is32) return;
  const bool flagged = length != 625;
  // Only the 625-byte packet carries a checksum. The shorter 48-channel kinds are told apart by
  // whether bytes 617 and 618 hold FF FE.
  QCOMPARE(At(p, 617) == 0xFF && At(p, 618) == 0xFE, flagged);
  if (!flagged) {
    int sum = 0;
    for (int i = 1; i <= 624; ++i) sum += At(p, i);
    // The checksum is the sum of bytes 1 to 624, mod 256.
    QCOMPARE(At(p, 625), sum % 256);
  }
}

void TestSimDevice::TemperaturePairs_data() {
  QTest::addColumn<bool>("is32");
  QTest::addColumn<double>("celsius");
  QTest::addColumn<bool>("reading");
  QTest::addColumn<int>("low");
  QTest::addColumn<int>("high");
  // The rows fit half-degree steps with the sign in the high byte's top bit: 22.0 gives 44 = 0x2C,
  // and -150.0 gives 300 = 0x12C, which is low byte 0x2C and high byte 0x01 | 0x80.
  QTest::newRow("48: 22.0") << false << 22.0 << true << 0x2C << 0x00;
  QTest::newRow("48: -22.0") << false << -22.0 << true << 0x2C << 0x80;
  // With no reading the pair is 7F 00.
  QTest::newRow("48: none") << false << 0.0 << false << 0x7F << 0x00;
  QTest::newRow("32: -150.0") << true << -150.0 << true << 0x2C << 0x81;
  QTest::newRow("32: 21.5") << true << 21.5 << true << 0x2B << 0x00;
}

void TestSimDevice::TemperaturePairs() {
  QFETCH(bool, is32);
  QFETCH(double, celsius);
  QFETCH(bool, reading);
  const std::optional<double> t = reading ? std::optional<double>(celsius) : std::nullopt;
  sim::PacketValues v;
  v.temperatures[2] = t;
  const QByteArray p =
      sim::BuildPacket(is32 ? sim::PacketKind::k32 : sim::PacketKind::k48Flagged, v);
  // Each sensor takes two bytes from the start of the temperature block, so index 2, the third
  // sensor, begins four bytes in.
  const int at = (is32 ? 409 : 601) + 2 * 2;  // sensor 3
  QTEST(At(p, at), "low");
  QTEST(At(p, at + 1), "high");
}

void TestSimDevice::StreamsAfterStartAndCountersAgree() {
  Bench bench;
  bench.device.SetIntervalMs(40);
  bench.device.SetSecondsPerPacket(10);
  // Channel 2 carries 1234.5 W and 10 A. Channel 4 carries 300 W with the polarity flag set, so
  // its energy also lands in a polarized counter.
  bench.device.SetLoad(2, {1234.5, false, 10.0});
  bench.device.SetLoad(4, {300, true, 2.5});
  QVERIFY(bench.Ready());
  QSignalSpy sent(&bench.device, &sim::KymDevice::PacketSent);

  bench.Write({"^^^", "SYS", "_ON"}, 50);
  // Waits for at least three full 625-byte packets before stopping, so a second and third packet
  // exist to compare below.
  QTRY_VERIFY(bench.got.size() >= 3 * 625);
  bench.Write({"^^^", "SYS", "OFF"}, 20);
  QTRY_VERIFY(!bench.device.IsStreaming());
  const int packets = bench.device.Packets().size();
  QVERIFY(bench.got.size() >= 3 * 625);

  // What went out is what the simulator says it sent, packet after packet.
  QByteArray expected_wire;
  for (const sim::ExpectedPacket& p : bench.device.Packets()) expected_wire += p.bytes;
  // The list is read after OFF, but bytes may still be in flight, so the comparison is retried
  // until got catches up.
  QTRY_COMPARE(bench.got, expected_wire);
  QCOMPARE(sent.count(), packets);

  // Second and third packets: 10 s apart, counters grown by watts × 10.
  const QByteArray second = bench.got.mid(625, 625);
  const QByteArray third = bench.got.mid(2 * 625, 625);
  QCOMPARE(LittleEndian(third, 586, 3) - LittleEndian(second, 586, 3), 10ull);
  const quint64 grown2 = LittleEndian(third, 11, 5) - LittleEndian(second, 11, 5);
  // 1234.5 W over 10 s adds 12345 watt-seconds. One more is allowed, for a fraction carried over
  // from earlier packets.
  QVERIFY(grown2 == 12345 || grown2 == 12345 + 1);
  QCOMPARE(*bench.device.Packets().at(2).channels.at(1).watts, qint64(grown2 / 10));
  // Channel 4's polarized counter begins 15 bytes past channel 1's at 246, and grows by 300 W × 10
  // s = 3000.
  QCOMPARE(LittleEndian(third, 251 + 10, 5) - LittleEndian(second, 251 + 10, 5), 3000ull);
  QVERIFY(bench.device.Packets().at(2).channels.at(3).polarity);
  QVERIFY(!bench.device.Packets().at(2).channels.at(1).polarity);
  QCOMPARE(LittleEndian(third, 490 + 2, 2), 500ull);  // 10 A in 0.02 A steps
}

void TestSimDevice::PacketFaults() {
  Bench bench;
  bench.device.SetLoad(1, {100, false, 1});
  QVERIFY(bench.Ready());
  auto next = [&](sim::PacketFault fault, int param = 0) {
    // Both buffers are cleared before each fault, so each check sees only the one packet that
    // fault produced.
    bench.got.clear();
    bench.chunks.clear();
    bench.device.InjectFault(fault, param);
    bench.device.SendOnePacket();
  };

  next(sim::PacketFault::kBadChecksum);
  QTRY_COMPARE(bench.got.size(), 625);
  int sum = 0;
  for (int i = 1; i <= 624; ++i) sum += At(bench.got, i);
  QVERIFY(At(bench.got, 625) != sum % 256);
  QVERIFY(!bench.device.Packets().last().intact);

  next(sim::PacketFault::kTruncate, 300);
  QTRY_COMPARE(bench.got.size(), 300);
  bench.got.clear();
  // This full packet is still marked not intact, because the tool would read it as the rest of the
  // cut packet.
  bench.device.SendOnePacket();  // eaten by the cut one on the tool's side
  QTRY_COMPARE(bench.got.size(), 625);
  QVERIFY(!bench.device.Packets().last().intact);

  next(sim::PacketFault::kGarbageBefore, 7);
  QTRY_COMPARE(bench.got.size(), 7 + 625);
  QVERIFY(!bench.got.left(7).contains("\xFE\xFF"));
  QCOMPARE(bench.got.mid(7, 3), QByteArray("\xFE\xFF\x05"));

  next(sim::PacketFault::kSplit, 200);
  QTRY_COMPARE(bench.got.size(), 625);
  // A 625-byte packet sent in 200-byte pieces arrives as 200, 200, 200 and 25 bytes: four reads.
  QCOMPARE(bench.chunks.size(), 4);

  const quint64 before = bench.device.Packets().last().seconds;
  // The seconds must already be past 1, otherwise the reset to 1 below could not be told apart
  // from normal counting.
  QVERIFY(before > 1);
  next(sim::PacketFault::kCounterReset);
  QTRY_COMPARE(bench.got.size(), 625);
  QCOMPARE(LittleEndian(bench.got, 586, 3), 1ull);
  // After the reset the seconds start again at 1, so channel 1's 100 W load puts just 100
  // watt-seconds on its counter.
  QCOMPARE(LittleEndian(bench.got, 6, 5), 100ull);

  next(sim::PacketFault::kRepeatSeconds);
  QTRY_COMPARE(bench.got.size(), 625);
  QCOMPARE(LittleEndian(bench.got, 586, 3), 1ull);
  // The seconds repeat at 1, so no time has passed and no watts can be worked out for channel 1.
  QVERIFY(!bench.device.Packets().last().channels.at(0).watts.has_value());

  // The short 48-channel packet goes out as one piece: its length tells it apart.
  bench.device.SetPacketKind(sim::PacketKind::k48Short);
  bench.got.clear();
  bench.chunks.clear();
  bench.device.SendOnePacket();
  QTRY_COMPARE(bench.got.size(), 619);
  // The 619 bytes must be the last ones the monitor sent, and arrive in one piece.
  QCOMPARE(bench.monitor.SentBytes().right(619), bench.got);
}

void TestSimDevice::ToolAcknowledgementIsNotAFrame() {
  Bench bench;
  QVERIFY(bench.Ready());
  bench.device.SendOnePacket();
  QTRY_COMPARE(bench.got.size(), 625);
  bench.tool.write(QByteArray("\xFC", 1));
  // A single FC right after a packet is counted as an acknowledgement, and no reply byte comes
  // back.
  QTRY_COMPARE(bench.device.PacketAcknowledgements(), 1);
  // A lone FC outside the acknowledge slot is the command byte and is answered.
  bench.tool.write(QByteArray("\xFC", 1));
  // Because the acknowledge slot was already used, this second FC is read as the default command
  // byte and answered with one FC.
  QTRY_COMPARE(bench.got.size(), 626);
  QCOMPARE(bench.got.back(), '\xFC');
}

void TestSimDevice::ProgramStreamsOnlyAfterStart() {
  QProcess sim;
  // KYM_SIM_PATH is supplied at build time. With port 0 the program picks its own port and prints
  // it as its first output line, which is read below. Stream length 429 is the 32-channel packet,
  // family 07.
  sim.start(KYM_SIM_PATH, {"--tcp-server", "0", "--stream", "429", "--interval-ms", "30"});
  QVERIFY(sim.waitForStarted());
  QTRY_VERIFY(sim.canReadLine());
  const quint16 port = quint16(sim.readLine().trimmed().toUInt());
  QTcpSocket tool;
  QByteArray got;
  connect(&tool, &QTcpSocket::readyRead, &tool, [&] { got += tool.readAll(); });
  tool.connectToHost(QHostAddress::LocalHost, port);
  QVERIFY(tool.waitForConnected(3000));
  tool.write("^^^RQSSRN");
  QTRY_VERIFY(got.endsWith("\r\n"));
  // A request answered before the start command must come back with no packet header in it.
  QVERIFY(!got.contains("\xFE\xFF"));  // no packets before "Start Real-time"
  got.clear();
  tool.write("^^^SYS_ON");
  QTRY_VERIFY(got.size() >= 2 * 429);
  QCOMPARE(got.left(3), QByteArray("\xFE\xFF\x07"));
  sim.terminate();
  QVERIFY(sim.waitForFinished(5000));
  // terminate() must let the program shut down by itself and exit with code 0 within 5 s.
  QCOMPARE(sim.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestSimDevice)
#include "test_sim_device.moc"
