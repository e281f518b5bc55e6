/*
 * Runs kymctl's offline firmware commands (fw gen, fw info, fmw decode) inside the test process
 * through RunFirmwareCommand, collecting exit code, stdout and stderr in a Run. The toolchain test
 * builds an S19 image with srec_cat from random code, vectors and paged data, then parses the
 * generated .fmw into blocks and undoes each byte with Plain to rebuild the memory it would
 * program, comparing that byte by byte with the inputs. Other tests use the fixture files under
 * KYM_FW_DATA, check refusals and their exit codes, and confirm that a failed gen leaves no output
 * file.
 */
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "cli/firmware_commands.h"
#include "core/settings_store.h"
#include "file_contents.h"
#include "firmware/fmw_file.h"
#include "s19_builder.h"

namespace {

struct Run {
  int code;
  QString out;
  QString err;
};

// The two QTextStreams write into run.out and run.err, so the command's output lands in the
// returned Run.
Run Kymctl(const QStringList& args) {
  Run run;
  QTextStream out(&run.out), err(&run.err);
  run.code = kym::RunFirmwareCommand(args, out, err);
  return run;
}

using kym::test::ReadFile;

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Each byte comes from the global generator, bounded(256) giving 0..255, so the image content
// differs on every run.
QByteArray RandomBytes(int size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (char& c : bytes) c = char(QRandomGenerator::global()->bounded(256));
  return bytes;
}

// The bootloader's view of a command byte: nibbles swapped back, the offset 48 added.
quint8 Plain(char encoded) {
  const quint8 b = quint8(encoded);
  // Swap the nibbles, add 48 and keep the low byte: 0x12 becomes 0x21 + 0x30 = 0x51, and 0xFE
  // becomes 0xEF + 0x30 = 0x11F, which is cut to 0x1F.
  return quint8((((b << 4) | (b >> 4)) + 48) & 0xFF);
}

}  // namespace

class TestFirmwareCli : public QObject {
  Q_OBJECT
 private slots:
  // Test mode points QStandardPaths at test locations, so the settings data folder written by fmw
  // decode stays out of the user's own.
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

  // An image laid out like a KYM build and written by srec_cat: the .fmw must program exactly
  // the code, the paged data and the jump table built from the vectors.
  void GenOnToolchainImage() {
    const QString srec_cat = QStandardPaths::findExecutable("srec_cat");
    if (srec_cat.isEmpty()) QSKIP("srec_cat not installed (scripts/install-deps installs it)");
    QTemporaryDir dir;
    QByteArray code = RandomBytes(0x2000);
    // The rest of the image is random, so the version 2.13 and type C in the expected .fmw name
    // can only come from these three fixed bytes.
    code[3] = 2;
    code[4] = 13;
    code[5] = 'C';
    const QByteArray vectors = RandomBytes(64);
    const QByteArray paged = RandomBytes(0x4000);
    QVERIFY(WriteFile(dir.filePath("code.bin"), code));
    QVERIFY(WriteFile(dir.filePath("vectors.bin"), vectors));
    QVERIFY(WriteFile(dir.filePath("paged.bin"), paged));
    QProcess tool;
    // Code at 0x2080, 64 vector bytes at 0xFFC0..0xFFFF, and 0x4000 paged bytes at 0x028000, which
    // is page 2, address 0x8000; 16-bit addresses with 32-byte records.
    tool.start(srec_cat,
               {dir.filePath("code.bin"), "-binary", "-offset", "0x2080",
                dir.filePath("vectors.bin"), "-binary", "-offset", "0xFFC0",
                dir.filePath("paged.bin"), "-binary", "-offset", "0x028000", "-o",
                dir.filePath("build.s19"), "-address-length=2", "-Output_Block_Size", "32"});
    QVERIFY(tool.waitForFinished(60000) && tool.exitCode() == 0);

    QDir(dir.path()).mkdir("out");
    const Run run = Kymctl({"fw", "gen", dir.filePath("build.s19"), "--out", dir.filePath("out")});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.code, 0);
    const QString fmw = dir.filePath("out/KYM_C Firmware 2.13.fmw");
    QCOMPARE(run.out, fmw + "\n");
    const QByteArray text = ReadFile(fmw);
    QVERIFY(text.startsWith("KYMcom Ver2.13<49WCCW510DBC07W720DBC070F"));

    const kym::FmwBlocks read = kym::ReadFmwBlocks(text);
    QVERIFY2(read.ok(), qPrintable(read.error));
    // What fw gen writes passes the check an upload makes before entering the bootloader.
    QCOMPARE(kym::CheckFmwCommands(read.blocks), QString());
    QMap<quint32, quint8> memory;  // page << 16 | address
    QList<quint32> erased;
    // Erase and write blocks carry page, high and low address bytes, packed into the same page <<
    // 16 | address key as memory; a write adds a length byte, so its size must be 5 + length.
    for (const QByteArray& block : read.blocks) {
      const char command = char(Plain(block[0]));
      if (command == 'E') {
        erased << (quint32(Plain(block[1])) << 16 | Plain(block[2]) << 8 | Plain(block[3]));
      } else if (command == 'W') {
        const quint32 at = quint32(Plain(block[1])) << 16 | Plain(block[2]) << 8 | Plain(block[3]);
        const int length = Plain(block[4]);
        QCOMPARE(block.size(), 5 + length);
        for (int i = 0; i < length; ++i) memory[at + i] = Plain(block[5 + i]);
      }
    }
    // The first block is the bare start letter, not encoded.
    QCOMPARE(read.blocks.first(), QByteArray("I"));
    QCOMPARE(Plain(read.blocks.last()[0]), quint8('X'));
    QCOMPARE(erased.first(), 0xFBA0u);
    QCOMPARE(erased[1], 0x02BF80u);  // the last page-2 block goes first
    QCOMPARE(erased[2], 0x2080u);
    // 32 two-byte vectors become 32 three-byte jumps at 0xFBA0..0xFBFF; the size check shows the
    // raw vectors at 0xFFC0 are not written themselves.
    QCOMPARE(memory.size(), code.size() + paged.size() + 96);
    for (int i = 0; i < code.size(); ++i) QCOMPARE(memory[0x2080 + i], quint8(code[i]));
    for (int i = 0; i < paged.size(); ++i) QCOMPARE(memory[0x028000 + i], quint8(paged[i]));
    for (int v = 0; v < 32; ++v) {  // JMP to each vector, the one at FFFE first
      QCOMPARE(memory[0xFBA0 + 3 * v], quint8(0xCC));
      QCOMPARE(memory[0xFBA1 + 3 * v], quint8(vectors[62 - 2 * v]));
      QCOMPARE(memory[0xFBA2 + 3 * v], quint8(vectors[63 - 2 * v]));
    }
  }

  void GenRefusesCorruptFileAndWritesNothing() {
    QTemporaryDir dir;
    QByteArray s19 = ReadFile(KYM_FW_DATA "/kym_small.s19");
    s19.replace("S12320A0A0A1", "S12320A0A0A2");  // one data digit changed
    QVERIFY(WriteFile(dir.filePath("bad.s19"), s19));
    const Run run = Kymctl({"fw", "gen", dir.filePath("bad.s19")});
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains("S19 file line 3: checksum"), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"bad.s19"});
  }

  // Pages 2, 4, 5, 6, 7 fill the paged slots; a record on page 8 is left out of the image,
  // and fw gen says so as fw info does, while still writing the file.
  void GenWarnsAboutRecordsLeftOut() {
    QTemporaryDir dir;
    const QByteArray s19 =
        kym::test::WithPagedRecords(ReadFile(KYM_FW_DATA "/kym_small.s19"), {4, 5, 6, 7, 8});
    QVERIFY(WriteFile(dir.filePath("paged.s19"), s19));
    const QString warning = "S2 records left out (page 8 and up): 1\n";

    // Without --out the .fmw is written next to the S19.
    const Run gen = Kymctl({"fw", "gen", dir.filePath("paged.s19")});
    QCOMPARE(gen.code, 0);
    QCOMPARE(gen.err, warning);
    QCOMPARE(gen.out, dir.filePath("KYM_C Firmware 2.13.fmw") + "\n");
    QVERIFY(QFile::exists(dir.filePath("KYM_C Firmware 2.13.fmw")));

    const Run info = Kymctl({"fw", "info", dir.filePath("paged.s19")});
    QCOMPARE(info.code, 0);
    QVERIFY2(info.out.endsWith(warning), qPrintable(info.out));
  }

  void GenForEngineBesideTheFile() {
    QTemporaryDir dir;
    // Copied with an upper-case .S19 extension, which gen still accepts; the engine output must
    // match the stored ENG fixture byte for byte.
    QVERIFY(QFile::copy(KYM_FW_DATA "/kym_small.s19", dir.filePath("small.S19")));
    const Run run = Kymctl({"fw", "gen", dir.filePath("small.S19"), "--engine"});
    QCOMPARE(run.code, 0);
    QCOMPARE(ReadFile(dir.filePath("KYM_C Firmware 2.13.fmw")),
             ReadFile(KYM_FW_DATA "/kym_small_eng.fmw"));
  }

  void Info() {
    const Run run = Kymctl({"fw", "info", KYM_FW_DATA "/kym_small.s19"});
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out, QString("version: 2.13  type: C\n"
                              "fmw name: KYM_C Firmware 2.13.fmw\n"
                              "paged slots: 1\n"
                              "slot 0: 11 records, 3 erase blocks\n"
                              "  ranges: 2080..217F FBA0..FBFF\n"
                              "  erase blocks: 2080 2100 FBA0\n"
                              "slot 1: 2 records, 1 erase blocks\n"
                              "  ranges: 02:8000..803F\n"
                              "  erase blocks: 028000\n"));
  }

  // Exit code 1 is for bad or unreadable files and 2 for wrong arguments; a mixed-case .fMw is
  // refused as a file name.
  void Refusals_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("not .s19") << QStringList{"fw", "gen", "image.hex"} << 1
                              << "Improper File Name or Invalid File";
    QTest::newRow("not .fmw spelling")
        << QStringList{"fmw", "decode", "old.fMw"} << 1 << "Improper File Name or Invalid File";
    QTest::newRow("missing file") << QStringList{"fw", "info", "/nonexistent/x.s19"} << 1
                                  << "Cannot read";
    QTest::newRow("usage") << QStringList{"fw", "gen"} << 2 << "usage: kymctl fw gen";
    QTest::newRow("unknown flag") << QStringList{"fw", "info", "a.s19", "--engine"} << 2
                                  << "usage:";
  }
  void Refusals() {
    QFETCH(QStringList, args);
    const Run run = Kymctl(args);
    QTEST(run.code, "code");
    QFETCH(QString, message);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
  }

  void DecodeOlderMonitorFile() {
    QTemporaryDir dir;
    // Only the bytes between the two quote characters are decoded; the text after the closing
    // quote is ignored.
    QVERIFY(WriteFile(dir.filePath("LMD.FMW"), "\"\x10\x20\xFF\"ignored"));
    const Run run = Kymctl({"fmw", "decode", dir.filePath("LMD.FMW"), "--out", dir.path()});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.code, 0);
    QCOMPARE(run.out, dir.filePath("LMD.bin") + "\n");
    // K is 0 until the settings give another.
    QCOMPARE(ReadFile(dir.filePath("LMD.bin")), QByteArray("\x10\x20\xFF"));
    // Besides the .bin named after the input, decode leaves the same bytes as Dcd.bin in the
    // settings data folder.
    QCOMPARE(ReadFile(QDir(kym::SettingsStore::DataFolder()).filePath("Dcd.bin")),
             QByteArray("\x10\x20\xFF"));
  }
};

QTEST_GUILESS_MAIN(TestFirmwareCli)
#include "test_firmware_cli.moc"
