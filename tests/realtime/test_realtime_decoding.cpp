/*
 * Feeds hand-built packets through StreamParser into PacketDecoder without any link: the Rig is
 * both the parser's decoder sink and the decoder's hooks, so every framed packet reaches the
 * decoder and each acknowledgement or beep is recorded in order. Packets are laid out with Wire at
 * 1-based byte positions. The tests cover how the frame length is chosen from the header family,
 * the flag bytes and the chunk size, then checksum handling, temperature encodings, derived
 * channel values, counter wrap, repeated seconds, the watt limit, the shorter variant, the
 * multi-record family, and the number patterns used for display texts.
 */
#include <QTest>
#include <optional>

#include "packet_wire.h"
#include "realtime/number_format.h"
#include "realtime/packet_decoder.h"
#include "realtime/realtime_values.h"
#include "realtime/stream_parser.h"

using kym::FormatNumber;
using kym::PacketDecoder;
using kym::RealtimeValues;
using kym::StreamParser;
using kym::test::Packet48;
using kym::test::Wire;
using Outcome = PacketDecoder::Outcome;

namespace {

// Parser and decoders without a link: records what reached the decoders and the order of
// the acknowledgement ('A') and the beeps ('B').
struct Rig final : StreamParser::Decoders, PacketDecoder::Hooks {
  // values is declared before decoder, and decoder before parser, because members are built in
  // that order and each takes a reference to what comes before it.
  RealtimeValues values;
  PacketDecoder decoder{values, *this};
  StreamParser parser{*this};
  QList<int> lengths;
  QList<Outcome> outcomes;
  QByteArray events;
  // A copy of the most recent framed packet, so Framing can check which slots the parser filled.
  StreamParser::Packet last{};

  void DisplayKYMData(const StreamParser::Packet& p, int length) override {
    lengths << length;
    last = p;
    // One outcome per framed packet, in arrival order, so tests read the newest with
    // outcomes.last().
    outcomes << decoder.DisplayKYMData(p, length);
  }
  void DisplayDataZAZ(const StreamParser::Packet& p, int length) override {
    lengths << length;
    last = p;
    outcomes << decoder.DisplayDataZAZ(p, length);
  }
  void SendAcknowledge() override { events += 'A'; }
  void Beep() override { events += 'B'; }

  // The whole text as one received chunk.
  void Feed(const QByteArray& bytes) { Feed(bytes, bytes.size()); }
  // The chunk length is set before the bytes because the parser uses it when choosing a frame
  // length: 619 is chosen only in a chunk of exactly 619 bytes.
  void Feed(const QByteArray& bytes, qsizetype chunk_length) {
    parser.SetLastChunkLength(chunk_length);
    for (char c : bytes) parser.ProcessByte(static_cast<quint8>(c));
  }
  Outcome FeedOne(const Wire& w) {
    Feed(w.bytes());
    // When no packet reached the decoder, FeedOne reports kOutOfRange, so a test expecting
    // kAccepted still fails.
    return outcomes.isEmpty() ? Outcome::kOutOfRange : outcomes.last();
  }
};

// A family 05 packet of any length with seconds 10 and FF FE at bytes 617 and 618; no checksum is
// set.
Wire Flagged(int length) {
  Wire w(length, 0x05);
  w.Little(586, 10, 3).Set(617, 0xFF).Set(618, 0xFE);
  return w;
}

// A multi-record packet: five 65-byte records, each with its own header, the same seconds.
Wire MultiRecord(quint32 seconds, quint64 channel1_ws, quint32 aux1_ws) {
  // Record r starts at 65·r; the Wire constructor gives record 0 its header, so the loop writes
  // headers for records 1 to 4 only. Every record carries voltage 2301 and the same seconds, while
  // only record 0 carries the channel counter, the aux counter and bytes 30 to 33.
  Wire w(325, 0x13);
  for (int r = 0; r < 5; ++r) {
    const int base = 65 * r;
    if (r > 0) w.Set(base + 1, 0xFE).Set(base + 2, 0xFF).Set(base + 3, 0x13);
    w.Big(base + 4, 2301, 2).Little(base + 38, seconds, 3);
  }
  w.Little(6, channel1_ws, 5).Little(41, aux1_ws, 4).Little(30, 321, 2).Set(33, 7);
  return w;
}

}  // namespace

class RealtimeDecodingTest : public QObject {
  Q_OBJECT
 private slots:
  void Framing_data();
  void Framing();
  void ChecksumAcceptAndReject_data();
  void ChecksumAcceptAndReject();
  void Temperatures_data();
  void Temperatures();
  void ChannelValuesAndTexts();
  void ZeroIntervalAndWrapsAndWattLimit();
  void ShortVariantKeepsWhatItDoesNotCarry();
  void MultiRecordSlotsAndRepeatCheck();
  void NumberFormats_data();
  void NumberFormats();
};

void RealtimeDecodingTest::Framing_data() {
  QTest::addColumn<QByteArray>("stream");
  QTest::addColumn<int>("chunk_length");
  QTest::addColumn<QList<int>>("lengths");

  // A valid packet that several rows reuse, either alone or after other bytes.
  const QByteArray checked = Packet48(10).Checksum().bytes();
  QTest::newRow("625-byte packet") << checked << 625 << QList<int>{625};
  // FE and FF are separated by 00 here, so no header forms until the real packet; the chunk is 9 +
  // 625 = 634 bytes.
  QTest::newRow("stray bytes before the header")
      << QByteArray("\x01\xFE\x00\xFF\x05junk", 9) + checked << 634 << QList<int>{625};
  // FF FE at 617-618 in a chunk of any other size: collected as 621 bytes.
  QTest::newRow("621 by slots 617/618") << Flagged(621).bytes() << 621 << QList<int>{621};
  QTest::newRow("619 in a chunk of exactly 619") << Flagged(619).bytes() << 619 << QList<int>{619};
  // Both flag bytes are needed: FF at 617 with 00 at 618 keeps the full 625 length.
  QTest::newRow("FF only at 617 stays 625")
      << Packet48(10).Set(617, 0xFF).Set(618, 0x00).bytes() << 625 << QList<int>{625};
  QTest::newRow("429 for FE FF 07") << Wire(429, 0x07).bytes() << 429 << QList<int>{429};
  QTest::newRow("325 for FE FF 13") << Wire(325, 0x13).bytes() << 325 << QList<int>{325};
  // A header pattern inside a packet's body does not start a new frame, so two 625-byte packets
  // come out of the 1250-byte chunk.
  QTest::newRow("FE FF 05 inside a body")
      << Packet48(10).Set(100, 0xFE).Set(101, 0xFF).Set(102, 0x05).Checksum().bytes() + checked
      << 1250 << QList<int>{625, 625};
}

void RealtimeDecodingTest::Framing() {
  QFETCH(QByteArray, stream);
  QFETCH(int, chunk_length);
  Rig rig;
  rig.Feed(stream, chunk_length);
  QTEST(rig.lengths, "lengths");
  // The header is not stored: slot 4 holds the first byte after it.
  QCOMPARE(rig.last[1] + rig.last[2] + rig.last[3], 0);
  // Searching back from size − 3 finds the last header start, which is the second packet in the
  // two-packet row; the byte three past it is the first stored byte, slot 4. For a single packet
  // that is index 3 of the stream.
  QCOMPARE(rig.last[4],
           static_cast<quint8>(stream.at(stream.lastIndexOf("\xFE\xFF", stream.size() - 3) + 3)));
}

void RealtimeDecodingTest::ChecksumAcceptAndReject_data() {
  QTest::addColumn<bool>("corrupt");
  QTest::addColumn<QByteArray>("events");
  QTest::addColumn<int>("rejected");
  QTest::newRow("sum matches") << false << QByteArray("A") << 0;
  // Even a bad packet is acknowledged before the three beeps.
  QTest::newRow("sum wrong: acknowledged first, then three beeps")
      << true << QByteArray("ABBB") << 1;
}

void RealtimeDecodingTest::ChecksumAcceptAndReject() {
  QFETCH(bool, corrupt);
  Rig rig;
  // A single packet with 5000 Ws on channel 1 after 10 s gives 500 W.
  Wire w = Packet48(10).Little(6, 5000, 5).Checksum();
  // Byte 625 is index 624; adding one (wrapping in quint8) makes the sum wrong.
  if (corrupt) w.Set(625, static_cast<quint8>(w.bytes().at(624)) + 1);
  const Outcome outcome = rig.FeedOne(w);
  QCOMPARE(outcome, corrupt ? Outcome::kBadChecksum : Outcome::kAccepted);
  QTEST(rig.events, "events");
  QTEST(rig.values.RejectedCount(), "rejected");
  // A rejected packet leaves channel 1's watts text empty.
  QCOMPARE(rig.values.row(1).watts, corrupt ? QString() : QStringLiteral(" 500 W"));
}

void RealtimeDecodingTest::Temperatures_data() {
  QTest::addColumn<int>("family");
  QTest::addColumn<int>("low");
  QTest::addColumn<int>("high");
  QTest::addColumn<QString>("text");
  QTest::newRow("48: 2C 00") << 5 << 0x2C << 0x00 << "22.0 C";
  QTest::newRow("48: 2C 80 negative") << 5 << 0x2C << 0x80 << "-22.0 C";
  QTest::newRow("48: 7F 00 no reading") << 5 << 0x7F << 0x00 << "*";
  QTest::newRow("48: 10 40 no reading") << 5 << 0x10 << 0x40 << "*";
  QTest::newRow("48: 01 00 half a degree") << 5 << 0x01 << 0x00 << ".5 C";
  QTest::newRow("32: 2C 81") << 7 << 0x2C << 0x81 << "-150.0 C";
  QTest::newRow("32: 7F 00 is a reading") << 7 << 0x7F << 0x00 << "63.5 C";
}

void RealtimeDecodingTest::Temperatures() {
  QFETCH(int, family);
  QFETCH(int, low);
  QFETCH(int, high);
  Rig rig;
  const bool is32 = family == 7;
  Wire w = is32 ? Wire(429, 0x07) : Packet48(10);
  // Two bytes per sensor after base 601 (family 05) or 409 (family 07), so sensor 3 is at base +
  // 4; the seconds field is at 586 or 394.
  const int sensor3 = (is32 ? 409 : 601) + 4;
  w.Little(is32 ? 394 : 586, 10, 3).Set(sensor3, low).Set(sensor3 + 1, high);
  // The 429-byte family 07 packet is accepted without its checksum being set here.
  if (!is32) w.Checksum();
  QCOMPARE(rig.FeedOne(w), Outcome::kAccepted);
  QTEST(rig.values.Temperature(3), "text");
}

void RealtimeDecodingTest::ChannelValuesAndTexts() {
  Rig rig;
  // This first packet, at 100 s with zero counters, is the baseline for the next one.
  rig.FeedOne(Packet48(100).Checksum());
  // 10 s later: channel 1 grew 12 345 Ws, channel 2 6 000 Ws, channel 3's polarized counter
  // grew too; currents 10 A on channels 1 and 2.
  Wire w = Packet48(110, 1200);
  w.Little(6, 12345, 5).Little(11, 6000, 5).Little(16, 1000, 5).Little(246 + 10, 1000, 5);
  w.Little(490, 500, 2).Little(492, 500, 2).Little(589 + 3, 77, 3).Checksum();
  QCOMPARE(rig.FeedOne(w), Outcome::kAccepted);

  const RealtimeValues& v = rig.values;
  // 12345 Ws over 10 s is 1234.5 W, kept as 1234; kWh is 12345 / 3 600 000 ≈ 0.0034, shown as
  // ".003".
  QCOMPARE(v.WattsWhole(1), 1234);
  QCOMPARE(v.row(1).watts, QStringLiteral(" 1234 W"));
  QCOMPARE(v.row(1).watt_seconds, QStringLiteral("12345"));
  QCOMPARE(v.row(1).kwh, QStringLiteral(".003"));
  QCOMPARE(v.row(1).amps, QStringLiteral("10.00"));
  QCOMPARE(v.row(1).va, QStringLiteral("1200"));
  // 10 A at 120 V is 1200 VA; channel 1's 1234 W exceeds that, and the PF is held at 1.00, while
  // channel 2 has 600 W / 1200 VA = 0.50.
  QCOMPARE(v.row(1).pf, QStringLiteral("1.00"));  // VA below the watts
  QCOMPARE(v.row(2).pf, QStringLiteral("0.50"));
  QCOMPARE(v.row(3).watts, QStringLiteral("-100 W"));
  QCOMPARE(v.row(3).pf, QString());  // no current: no VA
  QCOMPARE(v.row(4).watts, QStringLiteral(" 0 W"));
  QCOMPARE(v.row(4).kwh, QStringLiteral(".000"));
  // 1234 + 600 = 1834; the voltage is 1200 tenths, shown as 120.0 V; the serial joins 16 (as
  // "016") and 12345.
  QCOMPARE(v.TwoChannelSum(), QStringLiteral("1834"));
  QCOMPARE(v.VoltText(), QStringLiteral("120.0 V"));
  QCOMPARE(v.Volts(), 120.0f);
  QCOMPARE(v.SerialText(), QStringLiteral("01612345"));
  // Pulse counters are three bytes each from 589, so 589 + 3 is counter 2.
  QCOMPARE(v.PulseCount(2), 77u);
  QCOMPARE(v.Seconds(), 110u);
  QCOMPARE(rig.events, QByteArray("AA"));
}

void RealtimeDecodingTest::ZeroIntervalAndWrapsAndWattLimit() {
  Rig rig;
  // The counter wraps at 2^24: 16 777 216 − 16 777 206 + 4 = 14 s, and 9800 Ws / 14 s = 700 W.
  rig.FeedOne(Packet48(0xFFFFF6).Little(6, 1000, 5).Checksum());
  // The seconds counter wrapped from 16 777 206 to 4: 14 s.
  QCOMPARE(rig.FeedOne(Packet48(4).Little(6, 1000 + 14 * 700, 5).Checksum()), Outcome::kAccepted);
  QCOMPARE(rig.values.WattsWhole(1), 700);

  // An unchanged seconds counter: counted as rejected, the watts stay, nothing divides by 0.
  QCOMPARE(rig.FeedOne(Packet48(4).Little(6, 1000 + 14 * 700, 5).Checksum()), Outcome::kAccepted);
  QCOMPARE(rig.values.RejectedCount(), 1);
  QCOMPARE(rig.values.row(1).watts, QStringLiteral(" 700 W"));

  // 40 000 W on channel 48 abandons the packet; the grid keeps the last shown values, and
  // the next packet counts from the abandoned one.
  QCOMPARE(rig.FeedOne(Packet48(14).Little(6, 10800 + 7000, 5).Little(241, 400000, 5).Checksum()),
           Outcome::kOutOfRange);
  QCOMPARE(rig.values.row(1).watts, QStringLiteral(" 700 W"));
  // Channel 48's counter has not moved since the abandoned packet, so its delta is 0 and the
  // packet is accepted; channel 1's 5000 Ws over 10 s gives 500 W.
  QCOMPARE(rig.FeedOne(Packet48(24).Little(6, 17800 + 5000, 5).Little(241, 400000, 5).Checksum()),
           Outcome::kAccepted);
  QCOMPARE(rig.values.row(1).watts, QStringLiteral(" 500 W"));
}

void RealtimeDecodingTest::ShortVariantKeepsWhatItDoesNotCarry() {
  Rig rig;
  Wire first = Packet48(10);
  // The full packet sets temperature 1 from byte 601 and pulse counter 1 to 5 at 589.
  first.Set(601, 0x2C).Little(589, 5, 3).Checksum();
  rig.FeedOne(first);
  // The 619-byte variant writes new values into the temperature, pulse and polarized slots as
  // well, so the checks can show which of them are read.
  Wire shorter(619, 0x05);
  shorter.Little(586, 20, 3).Little(6, 4000, 5).Little(246, 4000, 5).Set(601, 0x30);
  shorter.Little(589, 9, 3).Set(617, 0xFF).Set(618, 0xFE);
  // Fed whole, the chunk length is 619, which the parser needs to choose the 619-byte frame.
  rig.Feed(shorter.bytes());
  QCOMPARE(rig.lengths.last(), 619);
  QCOMPARE(rig.values.row(1).watts, QStringLiteral(" 400 W"));  // polarized not read: no "-"
  QCOMPARE(rig.values.Temperature(1), QStringLiteral("22.0 C"));
  QCOMPARE(rig.values.PulseCount(1), 5u);
}

void RealtimeDecodingTest::MultiRecordSlotsAndRepeatCheck() {
  Rig rig;
  // The first multi-record packet sets the baseline at 100 s.
  rig.Feed(MultiRecord(100, 0, 0).bytes());
  rig.Feed(MultiRecord(110, 25000, 14400).bytes());
  QCOMPARE(rig.outcomes.last(), Outcome::kMultiRecordShown);
  QCOMPARE(rig.events, QByteArray());  // this family is not acknowledged
  // 25 000 Ws over 10 s is 2500 W; the aux counter's 14 400 Ws gives 1440 W; voltage 2301 is shown
  // as 230.1 V.
  QCOMPARE(rig.values.row(1).watts, QStringLiteral(" 2500 W"));
  QCOMPARE(rig.values.row(3).watts, QStringLiteral(" 1440 W"));  // aux counter 1 is slot 3
  QCOMPARE(rig.values.AuxWatts(1), 1440.0f);
  QCOMPARE(rig.values.SerialText(), QStringLiteral("700321"));
  QCOMPARE(rig.values.VoltText(), QStringLiteral("230.1 V"));
  QCOMPARE(rig.values.Temperature(1), QStringLiteral("0"));

  // The same seconds again counts as a repeat: rejected once, and row 1 keeps 2500 W.
  rig.Feed(MultiRecord(110, 30000, 20000).bytes());
  QCOMPARE(rig.outcomes.last(), Outcome::kRepeated);
  QCOMPARE(rig.values.RejectedCount(), 1);
  QCOMPARE(rig.values.row(1).watts, QStringLiteral(" 2500 W"));
}

void RealtimeDecodingTest::NumberFormats_data() {
  QTest::addColumn<double>("value");
  QTest::addColumn<QString>("pattern");
  QTest::addColumn<QString>("text");
  // In these patterns '#' drops leading zeros, so a value below one starts with the point, and '0'
  // always prints its digit.
  QTest::newRow("no leading zero") << 0.0034 << "############.000"
                                   << ".003";
  QTest::newRow("amps") << 10.0 << "####.00"
                        << "10.00";
  QTest::newRow("zero amps") << 0.0 << "####.00"
                             << ".00";
  QTest::newRow("VA rounds half up") << 1200.5 << "####0"
                                     << "1201";
  QTest::newRow("zero VA") << 0.0 << "####0"
                           << "0";
  QTest::newRow("PF") << 0.456 << "0.00"
                      << "0.46";
  QTest::newRow("pps") << -1.005 << "##0.00"
                       << "-1.00";
  QTest::newRow("average") << 2.5 << "###0.00"
                           << "2.50";
}

void RealtimeDecodingTest::NumberFormats() {
  QFETCH(double, value);
  QFETCH(QString, pattern);
  QTEST(FormatNumber(value, pattern), "text");
}

// No widgets are needed, so no GUI application object is created.
QTEST_GUILESS_MAIN(RealtimeDecodingTest)
#include "test_realtime_decoding.moc"
