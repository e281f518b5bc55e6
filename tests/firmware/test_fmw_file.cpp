/*
 * Checks how firmware images in S19 form are turned into ".fmw" command files, how those files are
 * read back into blocks, and how older shifted ".fmw" files are decoded to ".bin". Generation runs
 * from a fixture or from a synthetic image written by KymImage into a temporary directory, and its
 * output is compared byte for byte with hand-derived fixtures or checked for refusal messages.
 * ReadFmwBlocks is tested on short hand-written texts and on a generated fixture. The old-format
 * tests cover the byte shift, the file-name rules and the full Decode path that writes both a
 * ".bin" and "Dcd.bin".
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "file_contents.h"
#include "firmware/firmware_files.h"
#include "firmware/fmw_file.h"
#include "firmware/old_fmw.h"
#include "s19_builder.h"

using kym::test::Filled;
using kym::test::S19;
using kym::test::SRecord;

namespace {

using kym::test::ReadFile;

// Fixtures live in the directory named by the KYM_FW_DATA macro, so each name is joined to it with
// a slash.
QString Fixture(const char* name) { return QStringLiteral(KYM_FW_DATA "/") + QLatin1String(name); }

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  // Succeeds only when the file opens and every byte is written; a short write counts as failure.
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A KYM-shaped image: 32-byte records of code from `code_start`, the vectors, and page 2 when
// asked for.
QByteArray KymImage(int code_start, int code_records, bool page2, int record_size = 32) {
  // Records are S-records built in address order: the code run, then the two vector records, then
  // the optional page-2 record.
  QList<QByteArray> records;
  // Only the first code record carries this fixed prefix and the letter "C"; the rest of it is
  // zero fill up to record_size.
  QByteArray first = QByteArray("\x01\x02\x03\x02\x0D", 5) + "C" + Filled(record_size - 6, 0);
  for (int i = 0; i < code_records; ++i) {
    const int address = code_start + i * record_size;
    // Each later record is filled with its own index, so records stay distinguishable; with
    // record_size 32 and code_start 0x2080 the third record sits at 0x20C0.
    records << SRecord('1', address, i == 0 ? first : Filled(record_size, i));
  }
  // The vector records stay 32 bytes even when record_size is changed, so only the code run is
  // rearranged.
  records << SRecord('1', 0xFFC0, Filled(32, 0x40)) << SRecord('1', 0xFFE0, Filled(32, 0x60));
  // Type '2' marks a record with a three-byte address, which is how page 2 at 0x028000 is reached.
  if (page2) records << SRecord('2', 0x028000, Filled(32, 0x11));
  return S19(records);
}

}  // namespace

class TestFmwFile : public QObject {
  Q_OBJECT
 private slots:
  void GeneratedFileMatchesHandDerivedFixture_data() {
    QTest::addColumn<bool>("zadadure");
    QTest::addColumn<QString>("fixture");
    QTest::newRow("communication processor") << false << "kym_small_com.fmw";
    QTest::newRow("ZAdadure device") << true << "kym_small_eng.fmw";
  }
  // Both rows build from the same S19 fixture and share one output name; only the flag picks which
  // fixture the bytes must match.
  void GeneratedFileMatchesHandDerivedFixture() {
    QFETCH(bool, zadadure);
    QFETCH(QString, fixture);
    QTemporaryDir out;
    const kym::GenerateOutcome result =
        kym::GenerateFmwFile(Fixture("kym_small.s19"), out.path(), zadadure, 48, nullptr);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.fmw_path, out.filePath("KYM_C Firmware 2.13.fmw"));
    QCOMPARE(ReadFile(result.fmw_path), ReadFile(Fixture(qPrintable(fixture))));
  }

  // Rows show how the letter picks both the file name and the header before the command text: "C"
  // and "E" get a full "KYMcom"/"KYMeng" header, the double quote gets only "<", and other letters
  // get neither.
  void NameAndHeader_data() {
    QTest::addColumn<QByteArray>("letter");
    QTest::addColumn<QByteArray>("major");
    QTest::addColumn<QByteArray>("minor");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("C 2.13") << QByteArray("C") << QByteArray("2") << QByteArray("13")
                            << "KYM_C Firmware 2.13.fmw" << QByteArray("KYMcom Ver2.13<49W82>");
    QTest::newRow("E 1.5") << QByteArray("E") << QByteArray("1") << QByteArray("5")
                           << "KYM_E Firmware 1.5.fmw" << QByteArray("KYMeng Ver1.5<49W82>");
    QTest::newRow("double quote") << QByteArray("\"") << QByteArray("3") << QByteArray("0")
                                  << "KYM_n Firmware 3.0.fmw" << QByteArray("<49W82>");
    QTest::newRow("other letter") << QByteArray("Q") << QByteArray("3") << QByteArray("0")
                                  << "KYM_Q Firmware 3.0.fmw" << QByteArray("49W82>");
    // Letters that cannot stand in a file name are written as "n", like the double quote.
    for (const QByteArray& letter :
         {QByteArray(1, '\0'), QByteArray("/"), QByteArray("\\"), QByteArray("\x1B"),
          QByteArray("\x7F"), QByteArray(":"), QByteArray("*")}) {
      // The row name shows the letter's byte in hex, since several of these letters are
      // unprintable.
      QTest::addRow("letter 0x%02X", quint8(letter[0]))
          << letter << QByteArray("3") << QByteArray("0") << "KYM_n Firmware 3.0.fmw"
          << QByteArray("49W82>");
    }
    QTest::newRow("Latin-1 letter")
        << QByteArray("\xC9") << QByteArray("3") << QByteArray("0")
        << QString::fromLatin1("KYM_\xC9 Firmware 3.0.fmw") << QByteArray("49W82>");
    // With an empty version the letter is left out of the name and each version number becomes
    // "n".
    QTest::newRow("no version") << QByteArray() << QByteArray() << QByteArray()
                                << "KYM_ Firmware n.n.fmw" << QByteArray("49W82>");
  }
  void NameAndHeader() {
    QFETCH(QByteArray, letter);
    QFETCH(QByteArray, major);
    QFETCH(QByteArray, minor);
    const kym::VersionInfo version{major, minor, letter};
    using Kind = kym::BootloaderCommand::Kind;
    // Each command is written as its bytes in hex, with a "W" after every block but the last and
    // ">" after the last; "I" gives "49" and "\x82" gives "82".
    const QList<kym::BootloaderCommand> commands{{Kind::kStart, "I", {}, -1, {}},
                                                 {Kind::kQuit, "\x82", {}, -1, {}}};
    QTEST(kym::FmwFileName(version), "name");
    QTEST(kym::FmwTextFromCommands(version, commands), "text");
  }

  void MissingMarkersRefusedAndNothingWritten_data() {
    QTest::addColumn<QByteArray>("s19");
    QTest::addColumn<bool>("zadadure");
    QTest::addColumn<QString>("what");
    // Code starting at 0x3000 leaves nothing at 0x2080, which the refusal message must name.
    QTest::newRow("no block at 2080") << KymImage(0x3000, 12, true) << false << "2080";
    QTest::newRow("no page 2") << KymImage(0x2080, 12, false) << false << "page 2";
    // 24 records of 16 bytes span the same 384 bytes as 12 records of 32, so only the record
    // layout differs.
    QTest::newRow("16-byte records") << KymImage(0x2080, 24, true, 16) << false << "rearranged";
  }
  void MissingMarkersRefusedAndNothingWritten() {
    QFETCH(QByteArray, s19);
    QFETCH(bool, zadadure);
    QFETCH(QString, what);
    QTemporaryDir dir;
    QVERIFY(WriteFile(dir.filePath("image.s19"), s19));
    const kym::GenerateOutcome result =
        kym::GenerateFmwFile(dir.filePath("image.s19"), dir.path(), zadadure, 48, nullptr);
    QVERIFY(!result.ok());
    QVERIFY2(result.error.contains(what), qPrintable(result.error));
    QVERIFY(result.error.contains("Nothing was written"));
    // The directory holds only the input image, which proves a refused generation leaves no
    // partial ".fmw" behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"image.s19"});
  }

  // With the flag set, an image without page 2 is accepted, unlike the "no page 2" refusal row
  // where the flag is clear.
  void EngineImageNeedsNoPage2() {
    QTemporaryDir dir;
    QVERIFY(WriteFile(dir.filePath("image.s19"), KymImage(0x2080, 12, false)));
    const kym::GenerateOutcome result =
        kym::GenerateFmwFile(dir.filePath("image.s19"), dir.path(), true, 48, nullptr);
    QVERIFY2(result.ok(), qPrintable(result.error));
    // Only the start of the output is checked: the header and the first blocks built from the code
    // at 0x2080.
    QVERIFY(ReadFile(result.fmw_path).startsWith("KYMcom Ver2.13<4AWCCW510DBC07W720DBC070F"));
  }

  void ReplayBlocks_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<QByteArray>>("blocks");
    // "W" separates blocks and ">" ends the last one, so "51 0D 0F 05" becomes one four-byte
    // block.
    QTest::newRow("header, blocks, end")
        << QByteArray("KYMcom Ver2.13<49WCCW510D0F05W82>")
        << QList<QByteArray>{"I", "\xCC", QByteArray("\x51\x0D\x0F\x05", 4), "\x82"};
    // Text with no "<" is read from its first character.
    QTest::newRow("no header") << QByteArray("49WCC>") << QList<QByteArray>{"I", "\xCC"};
    QTest::newRow("text after the end ignored")
        << QByteArray("<49W82>GARBAGE W") << QList<QByteArray>{"I", "\x82"};
    // Hex digits are read case-insensitively: "4a" gives "J".
    QTest::newRow("lower-case hex") << QByteArray("<4aWcc>") << QList<QByteArray>{"J", "\xCC"};
  }
  void ReplayBlocks() {
    QFETCH(QByteArray, text);
    const kym::FmwBlocks read = kym::ReadFmwBlocks(text);
    QVERIFY2(read.ok(), qPrintable(read.error));
    QTEST(read.blocks, "blocks");
  }

  void ReplayRefusesDamagedFiles_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("what");
    // Positions count from 1, so in "<49WC G>" the space is character 6.
    QTest::newRow("not hex") << QByteArray("<49WC G>") << "character 6: ' ' is not a hex digit";
    QTest::newRow("pair cut by the end") << QByteArray("<49W8>") << "character 6: '>' is not";
    // A field that ends after one hex digit is reported as cut short, while a ">" in that place is
    // reported as a bad digit.
    QTest::newRow("pair cut by the field") << QByteArray("<49W8") << "cut short";
    QTest::newRow("no end") << QByteArray("<49WCC") << "ends without \">\"";
  }
  void ReplayRefusesDamagedFiles() {
    QFETCH(QByteArray, text);
    QFETCH(QString, what);
    const kym::FmwBlocks read = kym::ReadFmwBlocks(text);
    QVERIFY(!read.ok());
    // A refused file yields no blocks at all, not the blocks read before the damage.
    QVERIFY(read.blocks.isEmpty());
    QVERIFY2(read.error.contains(what), qPrintable(read.error));
  }

  void ReplayOfGeneratedFile() {
    const kym::FmwBlocks read = kym::ReadFmwBlocks(ReadFile(Fixture("kym_small_com.fmw")));
    QVERIFY(read.ok());
    QCOMPARE(read.blocks.size(), 20);
    QCOMPARE(read.blocks[0], QByteArray("I"));
    QCOMPARE(read.blocks[2], QByteArray("\x51\x0D\xBC\x07", 4));
    // The fourth block holds a 32-byte record plus five more bytes.
    QCOMPARE(read.blocks[3].size(), 5 + 32);
    QCOMPARE(read.blocks.last(), QByteArray("\x82"));
  }

  void OldMonitorDecode_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("k");
    QTest::addColumn<QByteArray>("image");
    QTest::newRow("no quote: to the end") << QByteArray("ABC") << 1 << QByteArray("@AB");
    // Bytes before the first quote are kept, the quote is dropped, and reading stops at the next
    // quote, so "DEF" and "GH" are lost.
    QTest::newRow("between quotes") << QByteArray("x\"ABC\"DEF\"GH") << 0 << QByteArray("xABC");
    // Subtracting is done modulo 256: 0x01 - 0x10 gives 0xF1 and 0x10 - 0x10 gives 0x00.
    QTest::newRow("wraps below zero")
        << QByteArray("\"\x01\x10\"") << 0x10 << QByteArray("\xF1\x00", 2);
  }
  void OldMonitorDecode() {
    QFETCH(QByteArray, raw);
    QFETCH(int, k);
    QTEST(kym::ReadShiftedFmw(raw, k), "image");
  }

  void OldMonitorNames_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("bin");
    QTest::addColumn<QString>("save_name");
    // Only a lower-case ".fmw" keeps the full path for the save dialog; the other accepted
    // spellings fall back to "*.bin".
    QTest::newRow("lower") << "/a/LMD 7720.fmw" << true << "LMD 7720.bin"
                           << "/a/LMD 7720.bin";
    QTest::newRow("upper") << "/a/X.FMW" << true << "X.bin"
                           << "*.bin";
    QTest::newRow("capital") << "/a/X.Fmw" << true << "X.bin"
                             << "*.bin";
    QTest::newRow("other spelling") << "/a/X.fMw" << false << "X.bin"
                                    << "*.bin";
    // The save name is cut at the first ".fmw" anywhere in the path, while the ".bin" name comes
    // from the file name alone.
    QTest::newRow("first .fmw wins") << "/a.fmwdir/b.fmw" << true << "b.bin"
                                     << "/a.bin";
  }
  void OldMonitorNames() {
    QFETCH(QString, path);
    QTEST(kym::HasOldFmwExtension(path), "accepted");
    QTEST(kym::DecodedBinName(path), "bin");
    QTEST(kym::SaveDialogInitialName(path), "save_name");
  }

  void DecodeWritesDcdAndBin() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("staging") && QDir(dir.path()).mkpath("out"));
    // The quoted bytes 0x31 and 0x32 minus the shift 0x30 give 0x01 and 0x02; "tail" after the
    // closing quote is ignored.
    QVERIFY(WriteFile(dir.filePath("staging/old.fmw"), "\"\x31\x32\"tail"));
    const kym::DecodeOutcome out =
        kym::Decode("/somewhere/old.fmw", dir.filePath("staging/old.fmw"), dir.filePath("out"),
                    dir.filePath("staging"), 0x30);
    QVERIFY2(out.ok(), qPrintable(out.error));
    QCOMPARE(out.bin_path, dir.filePath("out/old.bin"));
    QCOMPARE(ReadFile(out.bin_path), QByteArray("\x01\x02"));
    // The same decoded bytes also go to "Dcd.bin" in the staging directory.
    QCOMPARE(ReadFile(dir.filePath("staging/Dcd.bin")), QByteArray("\x01\x02"));
  }
};

QTEST_GUILESS_MAIN(TestFmwFile)
#include "test_fmw_file.moc"
