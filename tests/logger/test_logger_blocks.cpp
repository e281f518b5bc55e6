/*
 * Unit-tests the logger's block decoding without a device. It covers the checks on record numbers
 * and on the blocks-between-acknowledgement text, the per-channel energy and power figures, the
 * BlockReceiver state machine, and the flags dump viewer. Blocks are built by hand as 16 data
 * bytes plus an 8-bit sum. They are fed byte by byte into a BlockReceiver whose two sinks collect
 * the bytes it sends back and the text it writes to the file. The header block goes in first, then
 * record blocks, newest first.
 */
#include <QTest>

#include "logger/flags_viewer.h"
#include "logger/logger_blocks.h"

using namespace kym::logger;

namespace {

// A block as the unit sends it: the 16 bytes and their sum.
QByteArray Block(QByteArray data) {
  // Short data is padded with zeros to 16 bytes. The sum wraps at 256 and is appended as byte 16.
  data.resize(16, '\0');
  quint8 sum = 0;
  for (char c : data) sum = quint8(sum + quint8(c));
  return data + char(sum);
}

QByteArray HeaderBlock(int records, int intervals_since, int chips, int current, int previous) {
  QByteArray d(16, '\0');
  // 16-bit values are stored low byte first: 7 records becomes 07 00.
  d[6] = char(records & 0xFF);
  d[7] = char(records >> 8);
  d[8] = char(intervals_since & 0xFF);
  d[9] = char(intervals_since >> 8);
  // The chip count is stored as count minus one.
  d[10] = char(chips - 1);
  d[14] = char(current);
  d[15] = char(previous);
  return Block(d);
}

// Channel 1 and AUX1 counters; flags as the top bits of bytes 3 and 6.
QByteArray RecordBlock(quint32 ch1, quint16 aux1, bool power = false, bool changed = false) {
  QByteArray d(16, '\0');
  d[0] = char(ch1 & 0xFF);
  d[1] = char((ch1 >> 8) & 0xFF);
  // The channel 1 counter has only 23 bits. The top bit of index 2 carries the power flag, and the
  // top bit of index 5 carries the interval-changed flag.
  d[2] = char(((ch1 >> 16) & 0x7F) | (power ? 0x80 : 0));
  d[5] = char(changed ? 0x80 : 0);
  d[6] = char(aux1 & 0xFF);
  d[7] = char(aux1 >> 8);
  return Block(d);
}

// Sets both flag bytes to all ones, which the receiver treats as the reset boundary, as
// ResetBoundaryEnds shows.
QByteArray BoundaryBlock() {
  QByteArray d(16, '\0');
  d[2] = char(0xFF);
  d[5] = char(0xFF);
  return Block(d);
}

// The sinks capture this, so a Run must stay where it was built. The unique_ptr member already
// rules out copying it.
struct Run {
  QByteArray sent;
  QByteArray file;
  std::unique_ptr<BlockReceiver> receiver;
  explicit Run(int blocks_between_ack,
               QDateTime start = QDateTime(QDate(2026, 3, 14), QTime(12, 0))) {
    // 0xFC is the byte the receiver sends as an acknowledgement. Record times are counted back
    // from start.
    receiver = std::make_unique<BlockReceiver>(
        BlockReceiver::Sinks{[this](quint8 b) { sent += char(b); },
                             [this](const QByteArray& t) { file += t; }},
        blocks_between_ack, quint8(0xFC), start);
  }
  void Feed(const QByteArray& bytes) {
    for (char c : bytes) receiver->Feed(quint8(c));
  }
  QList<QByteArray> Lines() const {
    QList<QByteArray> lines = file.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    // A trailing '\r' is removed so lines compare without CRLF.
    for (QByteArray& l : lines) l.chop(l.endsWith('\r') ? 1 : 0);
    return lines;
  }
};

}  // namespace

class TestLoggerBlocks : public QObject {
  Q_OBJECT
 private slots:
  void StartChecks_data();
  void StartChecks();
  void BlocksBetweenAck_data();
  void BlocksBetweenAck();
  void ChannelValues_data();
  void ChannelValues();
  void HeaderAcknowledgementsAndTimes();
  void BadChecksumIsAnsweredAndTheRepeatTaken();
  void TooManyBadBlocksEndTheDownload();
  void ResetBoundaryEnds();
  void FlagsWriteTheirLines();
  void FlagsViewer();
};

void TestLoggerBlocks::StartChecks_data() {
  QTest::addColumn<int>("chips");
  QTest::addColumn<int>("max");
  QTest::addColumn<int>("records");
  QTest::addColumn<int>("offset");
  QTest::addColumn<QString>("message");
  const QString sum = "The number of records plus the offset is greater than the available memory.";
  QTest::newRow("one chip, all") << 1 << 3952 << 3952 << 0 << QString();
  QTest::newRow("one chip, one too many") << 1 << 3952 << 3953 << 0 << "Number of records too high";
  QTest::newRow("offset too high") << 1 << 3952 << 10 << 3953 << "Record Offset too high";
  // 3000 + 1000 = 4000 exceeds 3952. In the next row, 2952 + 1000 equals 3952 exactly and passes.
  QTest::newRow("sum too high") << 1 << 3952 << 3000 << 1000 << sum;
  QTest::newRow("sum just fits") << 1 << 3952 << 2952 << 1000 << QString();
  // Two chips give 8048, which is 4096 more than one chip.
  QTest::newRow("two chips") << 2 << 8048 << 8048 << 0 << QString();
}

void TestLoggerBlocks::StartChecks() {
  QFETCH(int, chips);
  QFETCH(int, max);
  QFETCH(int, records);
  QFETCH(int, offset);
  QFETCH(QString, message);
  QCOMPARE(MaxRecords(chips), max);
  // An empty message means the numbers are accepted.
  QCOMPARE(CheckRecordNumbers(records, offset, max), message);
}

void TestLoggerBlocks::BlocksBetweenAck_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("value");
  QTest::addColumn<QString>("message");
  const QString numeric = "The delay value must be numeric.";
  const QString range = "Delay value is out of range. 0 to 255 is the valid range.";
  QTest::newRow("14") << "14" << 14 << QString();
  QTest::newRow("0") << "0" << 0 << QString();
  // Surrounding spaces are accepted.
  QTest::newRow("255") << " 255 " << 255 << QString();
  QTest::newRow("256") << "256" << 0 << range;
  QTest::newRow("-1") << "-1" << 0 << range;
  QTest::newRow("letters") << "ten" << 0 << numeric;
  QTest::newRow("empty") << "" << 0 << numeric;
}

void TestLoggerBlocks::BlocksBetweenAck() {
  QFETCH(QString, text);
  QFETCH(int, value);
  QFETCH(QString, message);
  const BlocksCheck check = CheckBlocksBetweenAck(text);
  QCOMPARE(check.error, message);
  // The value is compared only for accepted rows.
  if (message.isEmpty()) QCOMPARE(check.value, value);
}

void TestLoggerBlocks::ChannelValues_data() {
  QTest::addColumn<int>("channel");
  QTest::addColumn<uint>("newer");
  QTest::addColumn<uint>("older");
  QTest::addColumn<int>("minutes");
  QTest::addColumn<QString>("texts");  // Ws, kWh, W as they appear in the line
  // Main counters wrap at 2^23, so 10 - 8388600 + 8388608 = 18 counts. 18 × 256 Ws = 4608 Ws,
  // which is 76.80 W over 60 s and .00128 kWh, written .001.
  QTest::newRow("main across the 2^23 wrap") << 0 << 10u << 8388600u << 1 << "4608,.001,76.80";
  // A one-minute auxiliary count is 64 Ws: 1000 × 64 = 64000 Ws, which is 1066.67 W and .018 kWh.
  QTest::newRow("aux, 1 minute") << 2 << 1000u << 0u << 1 << "64000,.018,1066.67";
  // Auxiliary counters wrap at 65536: 5 - 65531 + 65536 = 10 counts, which is 640 Ws.
  QTest::newRow("aux across 65536") << 2 << 5u << 65531u << 1 << "640,.000,10.67";
  // Over five minutes an auxiliary count is 256 Ws: 256000 Ws / 300 s = 853.33 W.
  QTest::newRow("aux, 5 minutes") << 2 << 1000u << 0u << 5 << "256000,.071,853.33";
  QTest::newRow("nothing used") << 1 << 77u << 77u << 15 << "0,.000,0.00";
}

void TestLoggerBlocks::ChannelValues() {
  QFETCH(int, channel);
  QFETCH(uint, newer);
  QFETCH(uint, older);
  QFETCH(int, minutes);
  QFETCH(QString, texts);
  std::array<ChannelUse, kChannels> uses{};
  uses[channel] = ChannelBetween(channel, newer, older, minutes);
  const QList<QByteArray> fields =
      RecordLine(QDateTime(QDate(2026, 1, 2), QTime(3, 4)), uses).split(',');
  // Date and time, then three fields for each of seven channels.
  QCOMPARE(fields.size(), 2 + 21);
  QCOMPARE(fields[0], QByteArray("02/01/2026"));
  QCOMPARE(fields[1], QByteArray("03:04"));
  // Channel k's three fields start at index 2 + 3k.
  const QByteArray mine = fields.mid(2 + 3 * channel, 3).join(',');
  QCOMPARE(QString::fromLatin1(mine), texts);
}

void TestLoggerBlocks::HeaderAcknowledgementsAndTimes() {
  Run run(3);
  // 7 records, newest stored 2 intervals of 15 minutes before the first record time.
  run.Feed(HeaderBlock(7, 2, 2, 15, 5));
  // The header alone is acknowledged with one command byte.
  QCOMPARE(run.sent, QByteArray("\xFC"));
  QCOMPARE(run.receiver->recordsExpected(), 7);
  QCOMPARE(run.receiver->chips(), 2);
  QCOMPARE(run.receiver->intervalInUse(), 15);
  // Counters fall by 10 per record, so each step is 10 counts.
  for (int i = 0; i < 7; ++i) run.Feed(RecordBlock(1000 - 10 * i, 0));
  // The command byte after every third record.
  QCOMPARE(run.sent, QByteArray("\xFC\xFC\xFC"));
  QCOMPARE(run.receiver->end(), BlockReceiver::End::kComplete);
  const QList<QByteArray> lines = run.Lines();
  // Seven records give six lines.
  QCOMPARE(lines.size(), 6);
  // 12:00 less 30 minutes is the newest record; each line one interval further back.
  QVERIFY2(lines[0].startsWith("14/03/2026,11:15,2560,.001,2.84,"), lines[0]);
  // Six intervals of 15 minutes before 11:30 is 10:00.
  QVERIFY2(lines[5].startsWith("14/03/2026,10:00,"), lines[5]);
}

void TestLoggerBlocks::BadChecksumIsAnsweredAndTheRepeatTaken() {
  Run run(0);
  QByteArray header = HeaderBlock(2, 0, 1, 1, 1);
  // The raised checksum fails the check. The receiver answers 0xFD and goes on waiting for the
  // header.
  header[16] = char(quint8(header[16]) + 1);
  run.Feed(header);
  QCOMPARE(run.sent, QByteArray("\xFD"));
  QVERIFY(run.receiver->headerPending());
  run.Feed(HeaderBlock(2, 0, 1, 1, 1));
  QCOMPARE(run.sent, QByteArray("\xFD\xFC"));
  run.Feed(RecordBlock(100, 100));
  QByteArray bad = RecordBlock(90, 90);
  bad[3] = 'x';  // a byte hit on the way
  run.Feed(bad);
  // The damaged block is answered with 0xFD and not counted.
  QCOMPARE(run.sent, QByteArray("\xFD\xFC\xFD"));
  QCOMPARE(run.receiver->recordsReceived(), 1);
  // The repeat is taken as the second record, which completes the two expected.
  run.Feed(RecordBlock(90, 90));
  QCOMPARE(run.receiver->end(), BlockReceiver::End::kComplete);
  QCOMPARE(run.Lines().size(), 1);
  // 10 counts × 256 Ws = 2560 Ws in one minute, which is 42.67 W.
  QVERIFY(run.Lines()[0].contains(",2560,.001,42.67,"));
}

void TestLoggerBlocks::TooManyBadBlocksEndTheDownload() {
  for (const int bad : {20, 21}) {
    Run run(0);
    run.Feed(HeaderBlock(5, 0, 1, 1, 1));
    run.Feed(RecordBlock(100, 100));
    QByteArray broken = RecordBlock(90, 90);
    // Flipping the checksum's low bit makes every copy fail.
    broken[16] = char(quint8(broken[16]) ^ 1);
    for (int i = 0; i < bad; ++i) run.Feed(broken);
    // Twenty refusals are still asked again; the twenty-first ends it.
    QCOMPARE(run.receiver->end() == BlockReceiver::End::kBadBlocks, bad > 20);
    // 0xFD goes out for the first 20 failures only. The 21st ends the download without an answer.
    QCOMPARE(run.sent.count('\xFD'), 20);
  }
}

void TestLoggerBlocks::ResetBoundaryEnds() {
  Run run(0);
  run.Feed(HeaderBlock(10, 0, 1, 1, 1));
  run.Feed(RecordBlock(100, 100));
  run.Feed(RecordBlock(90, 90));
  run.Feed(BoundaryBlock());
  QCOMPARE(run.receiver->end(), BlockReceiver::End::kResetBoundary);
  // Two records make one line, and the boundary block adds none.
  QCOMPARE(run.Lines().size(), 1);
  const QByteArray after = run.file;
  run.Feed(RecordBlock(80, 80));
  // Once ended, the receiver writes nothing for further blocks.
  QCOMPARE(run.file, after);
}

void TestLoggerBlocks::FlagsWriteTheirLines() {
  Run run(0);
  // The current interval is 1 minute and the previous one 5 minutes.
  run.Feed(HeaderBlock(5, 0, 1, 1, 5));
  run.Feed(RecordBlock(1000, 1000));
  run.Feed(RecordBlock(990, 990, true));
  // The interval changed here: this step and older ones are 5-minute steps, where an
  // auxiliary count is 256 Ws.
  run.Feed(RecordBlock(980, 980, false, true));
  run.Feed(RecordBlock(970, 970));
  // A second change finds the interval already switched: unknown.
  run.Feed(RecordBlock(960, 960, false, true));
  const QList<QByteArray> lines = run.Lines();
  // Each flag writes an empty line and its message above the line for that record. The power-flag
  // line still uses 1-minute steps, so its auxiliary 10 counts are 640 Ws and 10.67 W. From the
  // first change on, 2560 Ws over 300 s is 8.53 W on both channels, with stamps 5 minutes apart.
  const QList<QByteArray> expected_starts = {
      "",
      "Power to LMD-7720 was interupted.",
      "14/03/2026,11:59,2560,.001,42.67,0,.000,0.00,640,.000,10.67,",
      "",
      "LMD-7720 storage interval was modified. Now using previous interval value.",
      "14/03/2026,11:54,2560,.001,8.53,0,.000,0.00,2560,.001,8.53,",
      "14/03/2026,11:49,",
      "",
      "LMD-7720 storage interval was modified. Now using previous interval value.",
      "",
      "Unknown LMD-7720 storage interval. Assuming previous interval value",
      "14/03/2026,11:44,",
  };
  QCOMPARE(lines.size(), expected_starts.size());
  for (int i = 0; i < lines.size(); ++i) {
    QVERIFY2(
        expected_starts[i].isEmpty() ? lines[i].isEmpty() : lines[i].startsWith(expected_starts[i]),
        lines[i]);
  }
}

void TestLoggerBlocks::FlagsViewer() {
  // Addresses 128..178: zeros, then Flags02 = 0x81 at 168 and Flags7 = 0x02 at 178.
  QByteArray dump;
  // Addresses 128 to 178 are written as uppercase two-digit hex. A CRLF follows addresses 143, 159
  // and 175, and a space follows the others.
  for (int address = 128; address <= 178; ++address) {
    const int value = address == 168 ? 0x81 : address == 178 ? 0x02 : 0;
    dump += QByteArray::number(value, 16).rightJustified(2, '0').toUpper();
    dump += address % 16 == 15 ? "\r\n" : " ";
  }
  const FlagsView view = ViewFlags(dump);
  QCOMPARE(view.error, QString());
  const QStringList lines = view.text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  // 11 flag bytes, each with a name line and eight bit lines. SkipEmptyParts drops any blank lines
  // between groups.
  QCOMPARE(lines.size(), 11 * 9);
  // 0x81 is 129, with bits 0 and 7 set.
  QCOMPARE(lines[0], QStringLiteral("Flags02  129"));
  QVERIFY(lines[1].startsWith(QStringLiteral("Bit 0\t  1   \t")));
  QVERIFY(lines[2].startsWith(QStringLiteral("Bit 1\t  0   \t")));
  QVERIFY(lines[8].startsWith(QStringLiteral("Bit 7\t  1   \t")));
  QCOMPARE(lines[9 * 10], QStringLiteral("Flags7  2"));
  QVERIFY(lines[9 * 10 + 2].startsWith(QStringLiteral("Bit 1\t  1   \t")));
  // Bit lines carry text after the value, so they are longer than 12 characters.
  for (const QString& line : lines) QVERIFY(line.size() > 12 || line.startsWith("Flags"));

  // Dropping 6 characters removes "00 " and "02 ", so addresses 177 and 178 are missing.
  QVERIFY(!ViewFlags(dump.left(dump.size() - 6)).error.isEmpty());  // ends before 178
  // 'G' is not a hex digit, and the next input ends on a lone digit.
  QVERIFY(!ViewFlags("00 0G").error.isEmpty());
  QVERIFY(!ViewFlags("00 0").error.isEmpty());
}

QTEST_GUILESS_MAIN(TestLoggerBlocks)
#include "test_logger_blocks.moc"
