/*
 * Checks the WIZnet settings record and the window fields built from it. SampleBytes lays out a
 * 159-byte record by hand; tests decode it with BoardRecord, turn it into fields with ShowRecord,
 * change a field with ApplyKeyValue and pack it back with PackFields, comparing bytes at known
 * offsets. Further tests check that ParseAnswer accepts an answer only with the right tag for the
 * state and a whole record, and that AnswerStream cuts a byte stream into whole messages.
 */
#include <QTest>

#include "gateway/board_fields.h"
#include "gateway/board_record.h"
#include "gateway/gateway_answer.h"

using kym::gateway::BoardFields;
using kym::gateway::BoardRecord;

// The WIZnet settings record and the window's fields, byte by byte.
class GatewayRecordTest : public QObject {
  Q_OBJECT
 private slots:
  void RecordRoundTrip();
  void Packing_data();
  void Packing();
  void ShowingCodes_data();
  void ShowingCodes();
  void AnswersTakenOnlyWhole();
  void StreamSplitsMessages();
};

namespace {

// A record written out by hand, offset by offset.
QByteArray SampleBytes() {
  // Unset bytes stay zero, so text fields shorter than their space end in zero bytes.
  QByteArray r(159, '\0');
  const QByteArray mac = QByteArray::fromHex("0008DC123456");
  r.replace(0, 6, mac);
  r[6] = 2;                                           // Server
  r.replace(7, 4, QByteArray::fromHex("C0A8010A"));   // 192.168.1.10
  r.replace(11, 4, QByteArray::fromHex("FFFFFF00"));  // 255.255.255.0
  r.replace(15, 4, QByteArray::fromHex("C0A80101"));  // 192.168.1.1
  r.replace(19, 2, QByteArray::fromHex("1388"));      // 5000
  r.replace(21, 4, QByteArray::fromHex("0A000001"));  // 10.0.0.1
  r.replace(25, 2, QByteArray::fromHex("1F93"));      // 8083
  r[27] = char(0xF4);                                 // 9600
  r[28] = 7;
  r[29] = 2;  // Even
  r[30] = 1;
  r[31] = 2;  // CTS/RTS
  r[32] = 0x0A;
  r.replace(33, 2, QByteArray::fromHex("00FF"));
  r.replace(35, 2, QByteArray::fromHex("FFFF"));
  r.replace(37, 2, QByteArray::fromHex("012C"));  // 300
  r[39] = 0;                                      // debug on
  r[40] = 1;
  r[41] = 2;
  r[42] = 1;  // DHCP
  r[43] = 1;
  r[44] = 1;
  r[45] = 1;
  r.replace(46, 4, QByteArray::fromHex("08080808"));
  r.replace(50, 11, "example.org");
  r[82] = 1;
  r.replace(83, 3, QByteArray::fromHex("2B2C2D"));
  r.replace(86, 4, "user");
  // The password fills all 32 bytes of its field, leaving no zero byte after it.
  r.replace(118, 32, QByteArray(32, 'p'));  // a text filling its field
  r[150] = 1;
  r.replace(151, 8, "12345678");
  return r;
}

}  // namespace

void GatewayRecordTest::RecordRoundTrip() {
  const QByteArray bytes = SampleBytes();
  const auto record = BoardRecord::Decode(bytes);
  QVERIFY(record);
  QCOMPARE(record->Encode(), bytes);
  // One byte short of 159 and decoding fails.
  QVERIFY(!BoardRecord::Decode(bytes.left(158)));

  const BoardFields f = kym::gateway::ShowRecord(*record);
  QCOMPARE(f.mac, QStringLiteral("00:08:DC:12:34:56"));
  QCOMPARE(f.mode, 2);
  QCOMPARE(f.local_ip, QStringLiteral("192.168.1.10"));
  QCOMPARE(f.port, QStringLiteral("5000"));
  QCOMPARE(f.server_port, QStringLiteral("8083"));
  QCOMPARE(f.speed, QStringLiteral("9600"));
  QCOMPARE(f.delimiter_char, QStringLiteral("0A"));
  QCOMPARE(f.inactivity_time, QStringLiteral("300"));
  QVERIFY(f.serial_debug);
  QCOMPARE(f.version, QStringLiteral("1.2"));
  QCOMPARE(f.connection, QStringLiteral("Connected"));
  QCOMPARE(f.domain, QStringLiteral("example.org"));
  // The three serial code bytes are shown as two hex digits each.
  QCOMPARE(f.serial_code[0] + f.serial_code[1] + f.serial_code[2], QStringLiteral("2B2C2D"));
  QCOMPARE(f.pppoe_password, QString(32, QLatin1Char('p')));
  QCOMPARE(f.tcp_password, QStringLiteral("12345678"));
  QVERIFY(record->HasSerialConfig());  // minor 2
  QVERIFY(record->HasTcpPassword());   // minor not 0

  // Packing the shown fields back gives the same bytes, but the connection byte is 0.
  const auto packed = kym::gateway::PackFields(f, *record);
  QCOMPARE(packed.error, QString());
  QByteArray expected = bytes;
  expected[44] = 0;
  // Offset 44 is the connection byte, shown as "Connected" when it was 1.
  QCOMPARE(packed.record.Encode(), expected);
}

void GatewayRecordTest::Packing_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("value");
  QTest::addColumn<QString>("error");
  QTest::addColumn<int>("offset");
  QTest::addColumn<QByteArray>("bytes");

  QTest::newRow("server port 8083") << "server_port"
                                    << "8083"
                                    << "" << 25 << QByteArray::fromHex("1F93");
  QTest::newRow("inactivity 300") << "inactivity_time"
                                  << "300"
                                  << "" << 37 << QByteArray::fromHex("012C");
  QTest::newRow("local ip") << "local_ip"
                            << "10.1.2.3"
                            << "" << 7 << QByteArray::fromHex("0A010203");
  QTest::newRow("speed 115200") << "speed"
                                << "115200"
                                << "" << 27 << QByteArray::fromHex("FF");
  // Lower-case hex is accepted and written as the byte 0xFE.
  QTest::newRow("delimiter char hex") << "delimiter_char"
                                      << "fe"
                                      << "" << 32 << QByteArray::fromHex("FE");
  QTest::newRow("three numbers") << "local_ip"
                                 << "10.1.2"
                                 << "Invalid IP Address." << 0 << QByteArray();
  QTest::newRow("above 255") << "local_ip"
                             << "10.1.2.256"
                             << "Invalid IP Address." << 0 << QByteArray();
  QTest::newRow("empty part") << "local_ip"
                              << "10..2.3"
                              << "Invalid IP Address." << 0 << QByteArray();
  // A letter gives the general message, while a wrong count or range of numbers gives the IP
  // message.
  QTest::newRow("a letter") << "local_ip"
                            << "10.a.2.3"
                            << "Invalid parameter value." << 0 << QByteArray();
  QTest::newRow("subnet") << "subnet"
                          << "255.255.0"
                          << "Invalid Subnet Mask." << 0 << QByteArray();
  QTest::newRow("gateway") << "gateway"
                           << "1.2.3.4.5"
                           << "Invalid Gateway Address." << 0 << QByteArray();
  QTest::newRow("server ip") << "server_ip"
                             << "300.1.1.1"
                             << "Invalid Server IP Address." << 0 << QByteArray();
  QTest::newRow("dns ip") << "dns_ip"
                          << ""
                          << "Invalid DNS Server IP Address." << 0 << QByteArray();
  // 65536 does not fit the two-byte port field.
  QTest::newRow("port too big") << "port"
                                << "65536"
                                << "Invalid parameter value." << 0 << QByteArray();
  QTest::newRow("port not a number") << "server_port"
                                     << "80x"
                                     << "Invalid parameter value." << 0 << QByteArray();
  QTest::newRow("speed not listed") << "speed"
                                    << "14400"
                                    << "Invalid parameter value." << 0 << QByteArray();
  // The domain field runs from offset 50 to 81, 32 bytes, so 33 characters do not fit.
  QTest::newRow("domain of 33") << "domain" << QString(33, QLatin1Char('d'))
                                << "Invalid parameter value." << 0 << QByteArray();
  // The TCP password field holds eight bytes, from offset 151 to 158.
  QTest::newRow("tcp password of 9") << "tcp_password"
                                     << "123456789"
                                     << "Invalid parameter value." << 0 << QByteArray();
  QTest::newRow("delimiter char not hex") << "delimiter_char"
                                          << "G1"
                                          << "Invalid parameter value." << 0 << QByteArray();
}

// Each row changes one field of the sample; on success the new bytes are found at the row's offset
// and the MAC is unchanged, otherwise only the error is compared.
void GatewayRecordTest::Packing() {
  QFETCH(QString, key);
  QFETCH(QString, value);
  QFETCH(QString, error);
  QFETCH(int, offset);
  QFETCH(QByteArray, bytes);
  const auto working = BoardRecord::Decode(SampleBytes());
  BoardFields fields = kym::gateway::ShowRecord(*working);
  QCOMPARE(kym::gateway::ApplyKeyValue(fields, key, value), QString());
  const auto packed = kym::gateway::PackFields(fields, *working);
  QCOMPARE(packed.error, error);
  if (error.isEmpty()) {
    QCOMPARE(packed.record.Encode().mid(offset, bytes.size()), bytes);
    QCOMPARE(kym::gateway::ShowRecord(packed.record).mac, QStringLiteral("00:08:DC:12:34:56"));
  }
}

void GatewayRecordTest::ShowingCodes_data() {
  QTest::addColumn<int>("code");
  QTest::addColumn<QString>("speed");
  QTest::newRow("F4h") << 0xF4 << "9600";
  // Codes without a listed speed are shown as 1200.
  QTest::newRow("00h is not listed") << 0x00 << "1200";
  QTest::newRow("BBh") << 0xBB << "230400";
  QTest::newRow("A0h") << 0xA0 << "1200";
}

void GatewayRecordTest::ShowingCodes() {
  QFETCH(int, code);
  QFETCH(QString, speed);
  QByteArray bytes = SampleBytes();
  bytes[27] = char(code);
  QCOMPARE(kym::gateway::ShowRecord(*BoardRecord::Decode(bytes)).speed, speed);
}

void GatewayRecordTest::AnswersTakenOnlyWhole() {
  using kym::gateway::ParseAnswer;
  const QByteArray record = SampleBytes();
  QVERIFY(ParseAnswer(1, "IMIN" + record));
  // 162 bytes is four for the tag plus 158 of the record, one short.
  QVERIFY(!ParseAnswer(1, ("IMIN" + record).left(162)));  // short: dropped
  // "IMIN" is taken only in state 1 and "SETC" only in state 2, and tags are matched
  // case-sensitively.
  QVERIFY(!ParseAnswer(2, "IMIN" + record));              // wrong state
  QVERIFY(!ParseAnswer(1, "SETC" + record));
  QVERIFY(ParseAnswer(2, "SETC" + record));
  QVERIFY(!ParseAnswer(0, "SETC" + record));
  QVERIFY(!ParseAnswer(1, "imin" + record));
  // Bytes after a whole record are ignored by ParseAnswer.
  QCOMPARE(ParseAnswer(1, "IMIN" + record + "tail")->record.Encode(), record);
}

void GatewayRecordTest::StreamSplitsMessages() {
  kym::gateway::AnswerStream stream;
  const QByteArray one = "IMIN" + SampleBytes();
  // The first 100 bytes are not a whole message, so they are held back and nothing is returned.
  QCOMPARE(stream.Take(one.left(100)).size(), size_t(0));
  // The held bytes join the rest of the first message, a second whole message follows, and the
  // trailing junk yields nothing.
  const auto messages = stream.Take(one.mid(100) + one + "junk");
  QCOMPARE(messages.size(), size_t(2));
  QCOMPARE(messages[1], one);
  // A later whole message comes out alone, so the junk was dropped rather than kept in front of
  // it.
  QCOMPARE(stream.Take(one).size(), size_t(1));  // the junk did not stick
}

QTEST_GUILESS_MAIN(GatewayRecordTest)
#include "test_gateway_record.moc"
