// Frames' small helpers and the settings record decoder, without a device.
#include <QtTest>

#include "protocol/command_sender.h"
#include "protocol/hex_byte.h"
#include "protocol/settings_record.h"

using kym::protocol::SettingsRecord;

namespace {

// A record line written field by field: 325 two-digit fields, each with a separator.
QByteArray RecordLine(const QMap<int, QByteArray>& fields, char separator = ',') {
  QByteArray line;
  // Missing keys default to "00", so every field takes exactly three characters (two digits, then
  // the separator) and field k starts at offset 3*k; field 248, for example, starts at 744.
  for (int k = 0; k < 325; ++k) line += fields.value(k, "00") + separator;
  return line;
}

}  // namespace

// Each private slot is run by QTest in turn; a slot named X_data feeds rows to slot X, which reads
// each column with QFETCH.
class ProtocolTest : public QObject {
  Q_OBJECT
 private slots:
  void HexByteValue_data();
  void HexByteValue();
  void ByteToHex();
  void CommandByteMenuAndChannels();
  void HardwareOptionLines_data();
  void HardwareOptionLines();
  void RecordDisplayLines();
  void ShortAndCorruptRecords();
};

// Digits are read as hex in either case, and one digit is enough. Text that is not hex, or empty,
// gives 0. Only the three-character row expects the too-long flag to be raised.
void ProtocolTest::HexByteValue_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<int>("value");
  QTest::addColumn<bool>("too_long");
  QTest::newRow("upper") << QByteArray("3A") << 58 << false;
  QTest::newRow("lower") << QByteArray("ff") << 255 << false;
  QTest::newRow("one digit") << QByteArray("a") << 10 << false;
  QTest::newRow("not hex") << QByteArray("G1") << 0 << false;
  QTest::newRow("empty") << QByteArray() << 0 << false;
  QTest::newRow("three characters") << QByteArray("123") << 0 << true;
}

void ProtocolTest::HexByteValue() {
  QFETCH(QByteArray, text);
  QFETCH(int, value);
  QFETCH(bool, too_long);
  // Starting false means the comparison below shows the flag was set by HexByteValue itself, and
  // only for the row that expects it.
  bool long_seen = false;
  QCOMPARE(kym::protocol::HexByteValue(text, &long_seen), value);
  QCOMPARE(long_seen, too_long);
}

// Output is always two upper-case digits with a leading zero, so 10 gives "0A" rather than "A".
void ProtocolTest::ByteToHex() {
  QCOMPARE(kym::protocol::ByteToHex(0), QByteArray("00"));
  QCOMPARE(kym::protocol::ByteToHex(10), QByteArray("0A"));
  QCOMPARE(kym::protocol::ByteToHex(171), QByteArray("AB"));
  QCOMPARE(kym::protocol::ByteToHex(255), QByteArray("FF"));
}

void ProtocolTest::CommandByteMenuAndChannels() {
  using kym::protocol::CommandByteForMenuIndex;
  // Indices 0 to 3 give 0xFC to 0xFF in order, 4 gives 0xF9, and 5 comes back to 0xFC. This
  // follows the five entries of CommandByteMenu.
  QCOMPARE(CommandByteForMenuIndex(0), quint8(0xFC));
  QCOMPARE(CommandByteForMenuIndex(3), quint8(0xFF));
  QCOMPARE(CommandByteForMenuIndex(4), quint8(0xF9));
  QCOMPARE(CommandByteForMenuIndex(5), quint8(0xFC));
  QCOMPARE(kym::protocol::CommandByteMenu(), QStringList({"0xFC", "0xFD", "0xFE", "0xFF", "0xF9"}));
  QCOMPARE(kym::protocol::CommandByteText(0xF9), QStringLiteral("0xF9"));

  // Thirty-two two-digit texts "01" to "32"; the entry "02" at kInitialChannelIndex puts that
  // index at 1.
  const QStringList channels = kym::protocol::ChannelTexts();
  QCOMPARE(channels.size(), 32);
  QCOMPARE(channels.first(), QStringLiteral("01"));
  QCOMPARE(channels.last(), QStringLiteral("32"));
  QCOMPARE(channels.at(kym::protocol::kInitialChannelIndex), QStringLiteral("02"));
}

// Each row places its hex text at field 248 and lists the block it should produce, starting with
// the decimal value: A0 = 160, 7F = 127, 80 = 128, B0 = 176, 84 = 132.
void ProtocolTest::HardwareOptionLines_data() {
  QTest::addColumn<QByteArray>("field");
  QTest::addColumn<QStringList>("lines");
  QTest::newRow("A0") << QByteArray("A0")
                      << QStringList{"Hardware Options = 160", "\tSet for WiFy module installed"};
  QTest::newRow("7F") << QByteArray("7F")
                      << QStringList{"Hardware Options = 127",
                                     "\tHardware Options ERROR! value 127 must be > 127"};
  QTest::newRow("80") << QByteArray("80")
                      << QStringList{"Hardware Options = 128", "\tSet for NO Modules !"};
  QTest::newRow("B0") << QByteArray("B0")
                      << QStringList{"Hardware Options = 176", "\tSet for WiFy module installed",
                                     "\tSet for XBee module installed"};
  QTest::newRow("84") << QByteArray("84")
                      << QStringList{"Hardware Options = 132", "\tError improper option value."};
}

void ProtocolTest::HardwareOptionLines() {
  QFETCH(QByteArray, field);
  QFETCH(QStringList, lines);
  // Only field 248 is set; every other field reads "00".
  const QStringList shown = SettingsRecord::Decode(RecordLine({{248, field}})).DisplayLines();
  // The block is found by its first line and compared whole. The line after it must begin the "Max
  // Channels" entry, which shows no extra option line slipped in.
  const qsizetype at = shown.indexOf(lines.first());
  QVERIFY(at >= 0);
  QCOMPARE(shown.mid(at, lines.size()), lines);
  QVERIFY(shown.at(at + lines.size()).startsWith("Max Channels = "));
}

void ProtocolTest::RecordDisplayLines() {
  // Field 0 set to A5 comes back as the binary line "10100101" in the tail.
  QMap<int, QByteArray> fields{
      {0, "A5"},   {49, "64"},  {50, "07"},  {97, "3A"},  {96, "FF"},  {120, "21"}, {121, "01"},
      {122, "04"}, {123, "09"}, {124, "05"}, {125, "3C"}, {130, "02"}, {180, "11"}, {181, "12"},
      {182, "28"}, {189, "FF"}, {246, "A5"}, {247, "01"}, {248, "A0"}, {249, "30"}, {306, "01"},
      {311, "06"}, {312, "07"}, {313, "08"}, {317, "02"}, {318, "58"}, {319, "0F"}, {320, "33"},
      {321, "00"}, {322, "C8"}, {323, "07"}, {324, "FD"}};
  const SettingsRecord record = SettingsRecord::Decode(RecordLine(fields));
  const QStringList lines = record.DisplayLines();

  // Two channels per line. Field 49 (0x64 = 100) is channel 1's type and field 50 (0x07 = 7) is
  // channel 2's. Channel 1's range digit "A" is shown as 10.
  QCOMPARE(lines.at(0), QStringLiteral("CH 1 CT Type = 100 / 10\tCH 2 CT Type = 7 / 3"));
  QCOMPARE(lines.at(23), QStringLiteral("CH 47 CT Type = 0 / 1\tCH 48 CT Type = 255 / 2"));
  const QStringList expected_rest{
      "PT type/range = 1 / 4",
      "Packet Format = 9",
      "Packet Interval = 5",
      "Wifi Reset Timer Setting (sec) = 60",
      "Wifi Missing Resp Cntr Setting (sec) = 0",
      "Wifi Options = 0",
      "Com2 Reset Timer Setting (sec) = 0",
      "Com2 Missing Resp Cntr Setting (sec) = 0",
      "Com2 Options = 2",
      "Packet Options Counter = 17",
      "Packet Temperature Options = 18",
      "Temperature 1 ROM code = 40,0,0,0,0,0,0,255",
      "Temperature 2 ROM code = 0,0,0,0,0,0,0,0",
  };
  // The block right after the 24 channel lines.
  QCOMPARE(lines.mid(24, expected_rest.size()), expected_rest);
  const QStringList tail{
      "10100101",
      "Additional 1wire Device Enabled = 1",
      "Hardware Options = 160",
      "\tSet for WiFy module installed",
      "Max Channels = 48",
      "Post Channel Selected 1 = 1",
      "Post Channel Selected 2 = 0",
      "Post Channel Selected 3 = 0",
      "Post Channel Selected 4 = 0",
      "Post Channel Selected 5 = 0",
      "Post Channel Selected 6 = 6",
      "Post Counters Selected = 7",
      "Post Degree Selected = 8",
      "Process Block Size = 600",
      "Pulse Channel Enabled = 15",
      "Flags3 Backup = 51",
      "InterChunk Time = 200",
      "BufferFullAddress = 2045",
  };
  // The tail is taken from the end, whatever lies between it and the block above.
  QCOMPARE(lines.mid(lines.size() - tail.size()), tail);
  // Pins the total at 61, so no line goes unaccounted for beyond the checked ones.
  QCOMPARE(lines.size(), 24 + 1 + 10 + 8 + tail.size());
  // Each line of the text ends in CR LF, the last one too.
  QVERIFY(record.DisplayText().endsWith("BufferFullAddress = 2045\r\n"));

  // Kept fields stay by position, the range digits one per channel.
  QCOMPARE(record.FieldText(0), QByteArray("A5"));
  // Field 131 is not in the map and keeps its default "00".
  QCOMPARE(record.FieldText(131), QByteArray("00"));
  // Range digits are kept as single characters, one per channel.
  QCOMPARE(record.CtRangeText(1), QByteArray("A"));
  QCOMPARE(record.CtRangeText(2), QByteArray("3"));
}

void ProtocolTest::ShortAndCorruptRecords() {
  // Separators are never looked at; a non-hex digit makes its field 0; fields past the end of
  // a short line read 0.
  QByteArray line = RecordLine({{121, "0Z"}, {122, "05"}}, '|').left(3 * 123 + 1);
  const SettingsRecord record = SettingsRecord::Decode(line);
  QCOMPARE(record.Field(121), 0);
  QCOMPARE(record.Field(122), 5);
  QCOMPARE(record.Field(123), 0);  // one character only
  // Field 248 lies past the end and reads 0. That fails the > 127 rule, as the next check shows.
  QCOMPARE(record.Field(248), 0);
  QVERIFY(record.DisplayLines().contains("\tHardware Options ERROR! value 0 must be > 127"));
  // Even an empty line yields the same 61 display lines as a full record.
  QCOMPARE(SettingsRecord::Decode(QByteArray()).DisplayLines().size(), 61);
}

// Runs without a GUI application; the moc include is needed because the Q_OBJECT class is declared
// in this source file.
QTEST_GUILESS_MAIN(ProtocolTest)
#include "test_protocol.moc"
