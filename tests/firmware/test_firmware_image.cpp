#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "core/text_model.h"
#include "firmware/bootloader_commands.h"
#include "firmware/firmware_image.h"
#include "s19_builder.h"

using kym::test::Filled;
using kym::test::S19;
using kym::test::SRecord;

namespace {

// Reads a fixture from the KYM_FW_DATA folder. A missing or unreadable file aborts the whole run
// through qFatal instead of failing one case.
QByteArray ReadFixture(const char* name) {
  QFile f(QStringLiteral(KYM_FW_DATA "/") + QLatin1String(name));
  if (!f.open(QIODevice::ReadOnly)) qFatal("missing fixture %s", name);
  return f.readAll();
}

// Joins the data bytes of a slot's records in list order, so a slot built from contiguous records
// gives back the original binary.
QByteArray SlotBytes(const kym::PageSlot& slot) {
  QByteArray bytes;
  for (const kym::ImageRecord& r : slot.records) bytes += r.DataBytes();
  return bytes;
}

// Latin-1 conversion, letting results be compared against QStringList literals.
QStringList Texts(const QList<QByteArray>& list) {
  QStringList out;
  for (const QByteArray& b : list) out << QString::fromLatin1(b);
  return out;
}

// True only if the process finishes within 60 seconds, exits normally and returns 0. A program
// that cannot start or that hangs gives false.
bool RunTool(const QString& tool, const QStringList& args) {
  QProcess p;
  p.start(tool, args);
  return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

class TestFirmwareImage : public QObject {
  Q_OBJECT
 private slots:
  // IncrementPage steps the page in place and returns whether stepping may go on. Page 3 is
  // skipped, and stepping from 7 gives 8 with false.
  void IncrementPage_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("go_on");
    QTest::newRow("2 skips 3") << 2 << 4 << true;
    QTest::newRow("4") << 4 << 5 << true;
    QTest::newRow("6") << 6 << 7 << true;
    QTest::newRow("7 ends") << 7 << 8 << false;
  }
  void IncrementPage() {
    QFETCH(int, from);
    int page = from;
    QFETCH(bool, go_on);
    QCOMPARE(kym::IncrementPage(page), go_on);
    QTEST(page, "to");
  }

  // Each row adds one record after a valid 2080 record. A record starting above FB80 and below
  // FFC0 is refused, and so is one whose bytes reach FBA0 (FB70 plus 49 bytes ends at FBA0). FB80
  // with 32 bytes, which ends at FB9F, is accepted, and so is the area from FFC0.
  void BootloaderOverlap_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("FB60") << SRecord('1', 0xFB60, Filled(32, 0)) << true;
    QTest::newRow("FB80") << SRecord('1', 0xFB80, Filled(32, 0)) << true;
    QTest::newRow("FB81") << SRecord('1', 0xFB81, Filled(1, 0)) << false;
    QTest::newRow("FBA0") << SRecord('1', 0xFBA0, Filled(32, 0)) << false;
    QTest::newRow("FFBF") << SRecord('1', 0xFFBF, Filled(1, 0)) << false;
    QTest::newRow("FFC0") << SRecord('1', 0xFFC0, Filled(32, 0)) << true;
    QTest::newRow("FFE0") << SRecord('1', 0xFFE0, Filled(32, 0)) << true;
    QTest::newRow("FB70 ends at FB9F") << SRecord('1', 0xFB70, Filled(48, 0)) << true;
    QTest::newRow("FB70 runs into FBA0") << SRecord('1', 0xFB70, Filled(49, 0)) << false;
    QByteArray lower = SRecord('1', 0xFB90, Filled(4, 0));
    // The same record with lower-case hex digits after the type. Its refusal shows that digits are
    // read without regard to case.
    QTest::newRow("fb90 in lower case") << QByteArray("S1" + lower.mid(2).toLower()) << false;
  }
  void BootloaderOverlap() {
    QFETCH(QByteArray, line);
    const kym::ParseOutcome out = kym::ParseS19(S19({SRecord('1', 0x2080, Filled(32, 0)), line}));
    QFETCH(bool, accepted);
    if (accepted) {
      QVERIFY2(out.ok(), qPrintable(out.error));
    } else {
      QVERIFY(out.error.startsWith(
          "Address will overlap with bootload code. Reduce the memory used in Page0 and use "
          "extended memory"));
      QVERIFY(out.error.contains("line 3"));
    }
  }

  // The rows expect a new erase block after every four 32-byte records (128 bytes), and whenever a
  // record sits more than 128 above the one before. 2100 is exactly 128 above 2080 and joins its
  // block, while 2101 opens a new one.
  void EraseBlocks_data() {
    QTest::addColumn<QList<int>>("addresses");  // 32-byte records
    QTest::addColumn<QStringList>("blocks");
    QTest::newRow("one per four records")
        << QList<int>{0x2080, 0x20A0, 0x20C0, 0x20E0, 0x2100, 0x2120, 0x2140, 0x2160, 0x2180}
        << QStringList{"2080", "2100", "2180"};
    QTest::newRow("gap over 128 opens a block")
        << QList<int>{0x2080, 0x20A0, 0x2200, 0x2220} << QStringList{"2080", "2200"};
    QTest::newRow("exactly 128 above stays") << QList<int>{0x2080, 0x2100} << QStringList{"2080"};
    QTest::newRow("129 above opens") << QList<int>{0x2080, 0x2101} << QStringList{"2080", "2101"};
  }
  void EraseBlocks() {
    QFETCH(QList<int>, addresses);
    QList<QByteArray> records;
    for (int a : addresses) records << SRecord('1', a, Filled(32, a));
    const kym::ParseOutcome out = kym::ParseS19(S19(records));
    QVERIFY2(out.ok(), qPrintable(out.error));
    QFETCH(QStringList, blocks);
    QCOMPARE(Texts(out.image.page_slots[0].erase_blocks), blocks);
  }

  // Slot 0 holds the S1 records, and slots from 1 on hold S2 records page by page. With pages
  // 2,5,5,5 the first page-5 record lands in the slot after page 2's, the one IncrementPage gives
  // page 4. The next page-5 record advances one more slot and the last one stays there, giving
  // three slots. Page 8 records are counted in ignored_records instead of failing the parse.
  void PageSlots_data() {
    QTest::addColumn<QList<int>>("pages");  // one S2 record each, at 8000 of that page
    QTest::addColumn<QStringList>("first_address_per_slot");
    QTest::addColumn<int>("ignored");
    QTest::newRow("2,4,5,6,7") << QList<int>{2, 4, 5, 6, 7}
                               << QStringList{"028000", "048000", "058000", "068000", "078000"}
                               << 0;
    QTest::newRow("page 8 is left out quietly")
        << QList<int>{2, 4, 5, 6, 7, 8, 8}
        << QStringList{"028000", "048000", "058000", "068000", "078000"} << 2;
    QTest::newRow("2 to 5 advances one slot per record")
        << QList<int>{2, 5, 5, 5} << QStringList{"028000", "058000", "058000"} << 0;
  }
  void PageSlots() {
    QFETCH(QList<int>, pages);
    QFETCH(QStringList, first_address_per_slot);
    QList<QByteArray> records{SRecord('1', 0x2080, Filled(32, 0))};
    // The page goes in the top byte above 8000, so page 5 gives 058000.
    for (int p : pages) records << SRecord('2', (p << 16) | 0x8000, Filled(32, p));
    const kym::ParseOutcome out = kym::ParseS19(S19(records));
    QVERIFY2(out.ok(), qPrintable(out.error));
    QCOMPARE(out.image.paged_slots, first_address_per_slot.size());
    // Paged slots are numbered from 1, since slot 0 is the S1 code.
    for (int s = 1; s <= out.image.paged_slots; ++s) {
      QCOMPARE(QString::fromLatin1(out.image.page_slots[s].records.first().address),
               first_address_per_slot[s - 1]);
    }
    QTEST(out.image.ignored_records, "ignored");
  }

  void PageByteSentIsTheRecordsOwn() {
    // Page 5 reached straight from page 2 lands in the slot numbered for page 4; the bootloader
    // still gets page 5: (5 - 0x30) mod 256 = D5, nibbles swapped 5D.
    QList<QByteArray> records{SRecord('1', 0x2080, Filled(32, 0)),
                              SRecord('2', 0x028000, Filled(32, 0)),
                              SRecord('2', 0x058000, Filled(32, 0))};
    const kym::ParseOutcome out = kym::ParseS19(S19(records));
    QVERIFY2(out.ok(), qPrintable(out.error));
    const auto commands = kym::BuildCommandList(out.image, false, 48);
    // The list ends with the quit command, so the item before it is the last write, which went to
    // slot 2.
    const auto& write = commands[commands.size() - 2];
    QCOMPARE(write.slot, 2);
    // The bytes are W, page 5, address 80 00 and length 20, each encoded as in EncodeString.
    QCOMPARE(write.bytes.toHex().toUpper(), QByteArray("725D050D0F"));
  }

  void MalformedRecordsRefused_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("what");
    const QByteArray good1 = SRecord('1', 0x2080, Filled(32, 0));
    const QByteArray good2 = SRecord('1', 0x20A0, Filled(32, 1));
    QByteArray bad_sum = good2;
    // Flips the last checksum digit between 0 and 1, so the sum is wrong whatever it was.
    bad_sum[bad_sum.size() - 1] = bad_sum.endsWith('0') ? '1' : '0';
    QTest::newRow("checksum") << S19({good1, bad_sum}) << "line 3: checksum is";
    QByteArray bad_count = good2;
    // A count of 24 hex is 36, one more than the 35 the record holds.
    bad_count[3] = '4';  // 23 -> 24
    QTest::newRow("byte count") << S19({bad_count, good1}) << "line 2: byte count is 36";
    QByteArray bad_digit = good2;
    // Index 20 is reported as column 21, so columns count from 1.
    bad_digit[20] = 'G';
    QTest::newRow("not hex") << S19({good1, good1, bad_digit})
                             << "line 4: character 'G' at column 21 is not a hex digit";
    QTest::newRow("odd digits") << S19({good1 + "0"}) << "line 2: odd";
    QTest::newRow("empty line inside") << S19({good1, "", good2}) << "line 3: empty line";
    QTest::newRow("not a record") << S19({good1, "hello"}) << "line 3: not an S-record";
    // Once an S2 record has appeared, a later S1 is refused. S3 records are refused outright.
    QTest::newRow("S1 after S2") << S19({good1, SRecord('2', 0x028000, Filled(4, 0)), good2})
                                 << "line 4: this S1 record";
    QTest::newRow("S3") << S19({good1, SRecord('3', 0x00028000, Filled(4, 0))})
                        << "line 3: this S3 record";
  }
  void MalformedRecordsRefused() {
    kym::TextModel log;
    log.Set("before");
    QFETCH(QByteArray, text);
    QFETCH(QString, what);
    // A log holding earlier text is passed in, so the failure path runs with logging attached.
    const kym::ParseOutcome out = kym::ParseS19(text, &log);
    QVERIFY(!out.ok());
    QVERIFY2(out.error.contains(what), qPrintable(out.error));
  }

  void RecordListLimitRefused() {
    QList<QByteArray> records;
    // 12002 one-byte records exceed the 12001-record cap of slot 0. The exact comparison shows
    // that the repeated address does not raise another error first.
    for (int i = 0; i < 12002; ++i) records << SRecord('1', 0x2080, Filled(1, i));
    const kym::ParseOutcome out = kym::ParseS19(S19(records));
    QCOMPARE(out.error,
             QString("The image is too large: page slot 0 would hold more than 12001 records."));
  }

  void FirstLineMustBeS0_data() {
    QTest::addColumn<QByteArray>("text");
    // A file starting with S1, or an empty file, fails before anything is logged, so the old log
    // text stays.
    QTest::newRow("S1 first") << SRecord('1', 0x2080, Filled(4, 0)) + "\r\n";
    QTest::newRow("empty") << QByteArray();
  }
  void FirstLineMustBeS0() {
    kym::TextModel log;
    log.Set("kept");
    QFETCH(QByteArray, text);
    const kym::ParseOutcome out = kym::ParseS19(text, &log);
    QCOMPARE(out.error, QString("First line was not an S0 record"));
    QCOMPARE(log.Text(), QString("kept"));
  }

  // A successful parse replaces the old log text with one line per record. Each line gives the
  // address, the count byte and its decimal value, then 32 data bytes followed by the checksum
  // byte. The log ends with two dots, and the fixture gives ten such lines.
  void ParseLogAndVersion() {
    kym::TextModel log;
    log.Set("old text");
    const kym::ParseOutcome out = kym::ParseS19(ReadFixture("kym_small.s19"), &log);
    QVERIFY2(out.ok(), qPrintable(out.error));
    QCOMPARE(out.image.version.major, QByteArray("2"));
    QCOMPARE(out.image.version.minor, QByteArray("13"));
    QCOMPARE(out.image.version.type_letter, QByteArray("C"));
    QVERIFY(log.Text().startsWith(
        "Start address = 2080  Len = 23 (dec 32)   Data = "
        "AABBCC020D43000102030405060708090A0B0C0D0E0F1011121314151617181974\r\n"
        "Start address = 20A0  Len = 23 (dec 32)   Data = A0A1"));
    QVERIFY(log.Text().endsWith("7E7F0D\r\n.."));
    QCOMPARE(log.Text().count("Start address"), 10);
  }

  // RelocateVectors adds three 32-byte records at FBA0, FBC0 and FBE0 after the eight others in
  // slot 0, and it adds FBA0 as an erase block. Each of the 32 vectors becomes CC plus two
  // vector_buffer entries, 96 bytes in all, in buffer order. The data starts CC 7E 7F from entries
  // 0 and 1 and ends CC 40 41 from entries 62 and 63.
  void VectorRelocation() {
    kym::ParseOutcome out = kym::ParseS19(ReadFixture("kym_small.s19"));
    QVERIFY(out.ok());
    QString error;
    QVERIFY2(kym::RelocateVectors(out.image, &error), qPrintable(error));
    const kym::PageSlot& slot0 = out.image.page_slots[0];
    QCOMPARE(slot0.records.size(), 11);
    QCOMPARE(Texts(slot0.erase_blocks), (QStringList{"2080", "2100", "FBA0"}));
    QCOMPARE(out.image.vector_buffer[0], QByteArray("7E"));
    QCOMPARE(out.image.vector_buffer[1], QByteArray("7F"));
    QCOMPARE(out.image.vector_buffer[62], QByteArray("40"));
    QCOMPARE(out.image.vector_buffer[63], QByteArray("41"));
    const kym::ImageRecord& fba0 = slot0.records[8];
    QCOMPARE(fba0.address, QByteArray("FBA0"));
    QCOMPARE(fba0.data_length, 32);
    QVERIFY(fba0.data_text.startsWith("CC7E7FCC7C7DCC7A7B"));
    QCOMPARE(slot0.records[9].address, QByteArray("FBC0"));
    QCOMPARE(slot0.records[10].address, QByteArray("FBE0"));
    QVERIFY(slot0.records[10].data_text.endsWith("CC4243CC4041"));

    // For each slot, ListingText gives a header with the write and erase counts, then the erase
    // block addresses, then one line per record. The paged slot has two writes and one erase block
    // at 028000.
    const QString listing = kym::ListingText(out.image);
    QVERIFY(listing.startsWith(
        "Total write blocks = 11      Total Erase blocks = 3\r\n"
        "Block0 = 2080\r\nBlock1 = 2100\r\nBlock2 = FBA0\r\n"
        "block address = 2080  writedata= "
        "AABBCC020D43000102030405060708090A0B0C0D0E0F1011121314151617181974\r\n"));
    QVERIFY(
        listing.contains("Total write blocks = 2      Total Erase blocks = 1\r\n"
                         "Block0 = 028000\r\nblock address = 028000  writedata= 5A5A"));
  }

  // Parsing succeeds in both rows, and only relocation fails: once with no vector records, once
  // with the vectors split into 16-byte records.
  void VectorsMissingRefused_data() {
    QTest::addColumn<QList<QByteArray>>("records");
    QTest::newRow("no vectors") << QList<QByteArray>{SRecord('1', 0x2080, Filled(32, 0))};
    QTest::newRow("16-byte vector records") << QList<QByteArray>{
        SRecord('1', 0x2080, Filled(32, 0)), SRecord('1', 0xFFC0, Filled(16, 0)),
        SRecord('1', 0xFFD0, Filled(16, 0)), SRecord('1', 0xFFE0, Filled(16, 0)),
        SRecord('1', 0xFFF0, Filled(16, 0))};
  }
  void VectorsMissingRefused() {
    QFETCH(QList<QByteArray>, records);
    kym::ParseOutcome out = kym::ParseS19(S19(records));
    QVERIFY(out.ok());
    QString error;
    QVERIFY(!kym::RelocateVectors(out.image, &error));
    QVERIFY(error.startsWith("Reset vector error"));
  }

  // The rows show the encoding: each byte minus the offset modulo 256, with its two hex digits
  // then swapped. For E (45) that is 45-30=15, swapped to 51. 00 gives D0, swapped to 0D. The
  // length never changes.
  void EncodeString_data() {
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("out_hex");
    QTest::newRow("sync") << QByteArray("\xFC") << 48 << QByteArray("CC");
    QTest::newRow("erase 2080") << QByteArray("E\x00\x20\x80", 4) << 48 << QByteArray("510D0F05");
    QTest::newRow("quit") << QByteArray("X") << 48 << QByteArray("82");
    QTest::newRow("offset 0 swaps only") << QByteArray("\x12\xAB") << 0 << QByteArray("21BA");
  }
  void EncodeString() {
    QFETCH(QByteArray, in);
    QFETCH(int, offset);
    const QByteArray out = kym::EncodeString(in, offset);
    QCOMPARE(out.size(), in.size());
    QTEST(out.toHex().toUpper(), "out_hex");
  }

  void CommandList() {
    kym::ParseOutcome out = kym::ParseS19(ReadFixture("kym_small.s19"));
    QVERIFY(kym::RelocateVectors(out.image, nullptr));
    const auto commands = kym::BuildCommandList(out.image, false, 48);
    // The list is a start command, the sync byte CC, and four erases (three slot 0 blocks and one
    // for 028000). Then come thirteen writes (11 in slot 0 and 2 paged) and quit.
    QCOMPARE(commands.size(), 2 + 4 + 13 + 1);
    QCOMPARE(commands[0].bytes, QByteArray("I"));
    QCOMPARE(commands[1].bytes.toHex().toUpper(), QByteArray("CC"));
    QCOMPARE(commands[2].bytes.toHex().toUpper(), QByteArray("510D0F05"));
    // The last erase is 02 80 00 encoded, the paged block.
    QCOMPARE(commands[5].bytes.toHex().toUpper(), QByteArray("512D050D"));
    // The first write is W, page 00, address 20 80 and length 20, with the 32 data bytes carried
    // separately in data.
    QCOMPARE(commands[6].bytes.toHex().toUpper(), QByteArray("720D0F050F"));
    QCOMPARE(commands[6].data.size(), 32);
    QCOMPARE(commands.last().bytes.toHex().toUpper(), QByteArray("82"));
    // Passing true makes the list start with J instead of I.
    QCOMPARE(kym::BuildCommandList(out.image, true, 48).first().bytes, QByteArray("J"));
  }

  void ToolchainImagesReadBack_data() {
    QTest::addColumn<QString>("tool");
    QTest::newRow("srec_cat") << "srec_cat";
    QTest::newRow("objcopy") << "objcopy";
  }
  void ToolchainImagesReadBack() {
    QFETCH(QString, tool);
    const QString exe = QStandardPaths::findExecutable(tool);
    // Skips instead of failing when the tool is not on PATH.
    if (exe.isEmpty()) QSKIP("tool not installed (scripts/install-deps installs it)");
    QTemporaryDir dir;
    // Contents are random on each run. 6000 bytes from 2080 end at 37EF, well below FB80, and 3000
    // bytes from 8000 stay inside page 2.
    QByteArray code(6000, Qt::Uninitialized), paged(3000, Qt::Uninitialized);
    for (char& c : code) c = char(QRandomGenerator::global()->bounded(256));
    for (char& c : paged) c = char(QRandomGenerator::global()->bounded(256));
    QFile code_file(dir.filePath("code.bin"));
    QVERIFY(code_file.open(QIODevice::WriteOnly));
    code_file.write(code);
    code_file.close();
    QFile paged_file(dir.filePath("paged.bin"));
    QVERIFY(paged_file.open(QIODevice::WriteOnly));
    paged_file.write(paged);
    paged_file.close();
    QByteArray text;
    if (tool == "srec_cat") {
      // -address-length=2 lets addresses that fit 16 bits come out as S1 and the paged part as S2.
      // Records hold 32 data bytes.
      QVERIFY(
          RunTool(exe, {dir.filePath("code.bin"), "-binary", "-offset", "0x2080",
                        dir.filePath("paged.bin"), "-binary", "-offset", "0x028000", "-o",
                        dir.filePath("out.s19"), "-address-length=2", "-Output_Block_Size", "32"}));
      QFile f(dir.filePath("out.s19"));
      QVERIFY(f.open(QIODevice::ReadOnly));
      text = f.readAll();
    } else {
      // Each input is converted on its own and the outputs are merged below. The merge drops the
      // termination records of both files.
      QVERIFY(RunTool(exe, {"-I", "binary", "-O", "srec", "--change-addresses", "0x2080",
                            dir.filePath("code.bin"), dir.filePath("code.s19")}));
      QVERIFY(RunTool(exe, {"-I", "binary", "-O", "srec", "--change-addresses", "0x28000",
                            dir.filePath("paged.bin"), dir.filePath("paged.s19")}));
      QFile a(dir.filePath("code.s19")), b(dir.filePath("paged.s19"));
      QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
      // One file: the S0 and S1 lines of the first, the S2 lines of the second.
      for (const QByteArray& line : a.readAll().split('\n')) {
        if (line.startsWith("S0") || line.startsWith("S1")) text += line + '\n';
      }
      for (const QByteArray& line : b.readAll().split('\n')) {
        if (line.startsWith("S2")) text += line + '\n';
      }
    }
    const kym::ParseOutcome out = kym::ParseS19(text);
    QVERIFY2(out.ok(), qPrintable(out.error));
    // There is one paged slot, and both slots reassemble to the original binaries.
    QCOMPARE(out.image.paged_slots, 1);
    QCOMPARE(SlotBytes(out.image.page_slots[0]), code);
    QCOMPARE(SlotBytes(out.image.page_slots[1]), paged);
  }
};

// No GUI is needed, since nothing here creates widgets.
QTEST_GUILESS_MAIN(TestFirmwareImage)
#include "test_firmware_image.moc"
