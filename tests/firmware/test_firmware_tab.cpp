/*
 * Drives the firmware tab end to end against a fake clock and a scripted prompter. The cases cover
 * generating firmware files from S19 images, the access-code gate, converting an older monitor
 * file and running an external flasher command. Each case starts from an empty data folder and
 * from the fresh clock, hub, prompter, logs and FirmwareFiles that init builds, then creates and
 * shows the tab through MakeTab. Prompts a case expects are queued before the click, and cleanup
 * checks that each one was shown. The flasher cases use small shell scripts staged as firm.com in
 * place of the real tool.
 */
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/text_model.h"
#include "core/waits.h"
#include "file_contents.h"
#include "firmware/bootloader_exchange.h"
#include "firmware/firmware_files.h"
#include "link/device_link.h"
#include "run_task.h"
#include "s19_builder.h"
#include "scripted_prompter.h"
#include "sim/bootloader.h"
#include "sim/kym_device.h"
#include "sim/monitor.h"
#include "ui/firmware_tab.h"

using kym::test::ScriptedPrompter;
using Kind = ScriptedPrompter::Kind;

namespace {

using kym::test::ReadFile;

// False if the file cannot be opened or if fewer bytes than given were written.
bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Gives the path of a file in the data folder, where the tab stages its inputs and decoded output.
QString Staged(const QString& name) {
  return QDir(kym::SettingsStore::DataFolder()).filePath(name);
}

// The text the tab puts in the main log after the flasher finishes.
const QString kDone =
    "If the DOS window displayed 100% programmed then this task is complete. Verify the proper "
    "version by selecting \"4. Flash\" option on the main menu of your LMD-7710.";

}  // namespace

class TestFirmwareTab : public QObject {
  Q_OBJECT
 private slots:
  // Removing the data folder keeps files staged by an earlier case out of this one. The fake clock
  // advances by itself, so time moves without the test stepping it.
  void init() {
    QDir(kym::SettingsStore::DataFolder()).removeRecursively();
    clock_ = std::make_unique<kym::FakeClock>(QDateTime(QDate(2026, 1, 5), QTime(10, 0)));
    clock_->SetAutoAdvance(true);
    hub_ = std::make_unique<kym::WaitHub>(*clock_);
    prompter_ = std::make_unique<ScriptedPrompter>();
    firmware_log_ = std::make_unique<kym::TextModel>();
    main_log_ = std::make_unique<kym::TextModel>();
    files_ = std::make_unique<kym::FirmwareFiles>(*prompter_, settings_, *firmware_log_, *main_log_,
                                                  *hub_);
  }
  // The tab is destroyed before files_, which it was built on. Then every queued prompt must have
  // been shown.
  void cleanup() {
    tab_.reset();
    files_.reset();
    QVERIFY(prompter_->AllSeen());
  }

  // Without an attached bootloader the create-file check is forced on and locked. The output name
  // carries the fixture's version fields (type C, 2.13), and the file must match kym_small_com.fmw
  // byte for byte. The S19 is also copied into the data folder, and its path is saved under
  // FirmPath2.
  void GenerateWritesTheFileBesideTheS19() {
    QTemporaryDir dir;
    QVERIFY(QFile::copy(KYM_FW_DATA "/kym_small.s19", dir.filePath("kym.s19")));
    MakeTab();
    QVERIFY(tab_->createFileCheck()->isChecked());
    QVERIFY(!tab_->createFileCheck()->isEnabled());
    prompter_->Expect(Kind::kOpenFile, "Open File", kym::Answer::kYes, dir.filePath("kym.s19"));
    tab_->generateButton()->click();
    const QString fmw = dir.filePath("KYM_C Firmware 2.13.fmw");
    QTRY_VERIFY(QFile::exists(fmw));
    QCOMPARE(ReadFile(fmw), ReadFile(KYM_FW_DATA "/kym_small_com.fmw"));
    QVERIFY(QFile::exists(Staged("kym.s19")));
    QCOMPARE(settings_.Get(u"FirmPath2"), dir.filePath("kym.s19"));
    QTRY_VERIFY(tab_->logBox()->toPlainText().contains("Firmware file written: " + fmw));
    QVERIFY(tab_->logBox()->toPlainText().startsWith("Start address = 2080  Len = 23 (dec 32)"));
  }

  // Pages 8 and 9 lie past page 7, so their records are left out and counted, yet the file is
  // still written.
  void GenerateWarnsAboutRecordsLeftOut() {
    QTemporaryDir dir;
    QVERIFY(WriteFile(
        dir.filePath("paged.s19"),
        kym::test::WithPagedRecords(ReadFile(KYM_FW_DATA "/kym_small.s19"), {4, 5, 6, 7, 8, 9})));
    MakeTab();
    prompter_->Expect(Kind::kOpenFile, "Open File", kym::Answer::kYes, dir.filePath("paged.s19"));
    tab_->generateButton()->click();
    QTRY_VERIFY(QFile::exists(dir.filePath("KYM_C Firmware 2.13.fmw")));
    QTRY_VERIFY(tab_->logBox()->toPlainText().endsWith("S2 records left out (page 8 and up): 2\n"));
  }

  void GenerateRefusals_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    QByteArray corrupt = ReadFile(KYM_FW_DATA "/kym_small.s19");
    corrupt.replace("S12320A0A0A1", "S12320A0A0A2");
    QTest::newRow("checksum") << "bad.s19" << corrupt << "S19 file line 3: checksum";
    // A name without the .s19 extension is refused by name.
    QTest::newRow("extension") << "image.txt" << QByteArray("S0") << "Improper File Name";
  }
  void GenerateRefusals() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(WriteFile(dir.filePath(name), content));
    MakeTab();
    prompter_->Expect(Kind::kOpenFile, "Open File", kym::Answer::kYes, dir.filePath(name));
    prompter_->ExpectMessage(message);
    tab_->generateButton()->click();
    QTRY_VERIFY(prompter_->AllSeen());
    // After a refusal the button is usable again, and only the input file is in the folder.
    QTRY_VERIFY(tab_->generateButton()->isEnabled());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{name});
  }

  // The box must hold the whole code. A prefix leaves Generate disabled, and the full code enables
  // it and hides the box.
  void AccessCodeUnlocksGenerate() {
    files_->SetSetting(u"FirmAccessCode", "7720");
    MakeTab();
    QVERIFY(!tab_->generateButton()->isEnabled());
    QVERIFY(tab_->accessCodeBox()->isVisible());
    tab_->accessCodeBox()->setText("77");
    QVERIFY(!tab_->generateButton()->isEnabled());
    tab_->accessCodeBox()->setText("7720");
    QVERIFY(tab_->generateButton()->isEnabled());
    QVERIFY(!tab_->accessCodeBox()->isVisible());
  }

  void ConvertOlderMonitorFile() {
    QTemporaryDir dir;
    // The input is 11 22 12 FF 0F 22 55, converted with offset 0x10. Each kept byte comes out
    // minus 0x10 modulo 256: 11 gives 01, 12 gives 02, FF gives EF and 0F gives FF. The two quote
    // bytes (22) and the final 55 do not appear in the output. The result lands as Dcd.bin and as
    // lmd.bin, named after the input, in the data folder, and also at the chosen save path.
    QVERIFY(WriteFile(dir.filePath("lmd.fmw"), "\x11\"\x12\xFF\x0F\"\x55"));
    MakeTab();
    tab_->offsetBox()->setValue(0x10);
    prompter_->Expect(Kind::kOpenFile, "Open File", kym::Answer::kYes, dir.filePath("lmd.fmw"));
    prompter_->Expect(Kind::kSaveFile, "Save File", kym::Answer::kYes, dir.filePath("copy.bin"));
    tab_->convertButton()->click();
    QTRY_VERIFY(QFile::exists(dir.filePath("copy.bin")));
    const QByteArray decoded("\x01\x02\xEF\xFF", 4);
    QCOMPARE(ReadFile(Staged("Dcd.bin")), decoded);
    QCOMPARE(ReadFile(Staged("lmd.bin")), decoded);
    QCOMPARE(ReadFile(dir.filePath("copy.bin")), decoded);
    QCOMPARE(settings_.Get(u"FirmPath"), dir.filePath("lmd.fmw"));
  }

  void FlasherRunsAndShowsClosingText() {
    QDir().mkpath(kym::SettingsStore::DataFolder());
    QVERIFY(WriteFile(Staged("firm.com"), "echo \"flashing $3 on $1 at $2: 100% programmed\"\n"));
    QVERIFY(WriteFile(Staged("Dcd.bin"), "image"));
    // {tool}, {port} and {file} are replaced by firm.com, the ComPort setting and the image path,
    // as the log check below shows.
    files_->SetSetting(u"FirmToolCommand", "sh {tool} {port}:d 115200 {file}");
    MakeTab();
    tab_->flashButton()->click();
    QTRY_COMPARE(main_log_->Text(), kDone);
    QVERIFY2(
        firmware_log_->Text().contains("flashing " + Staged("Dcd.bin") + " on " +
                                       settings_.Get(u"ComPort") + ":d at 115200: 100% programmed"),
        qPrintable(firmware_log_->Text()));
  }

  void FlasherMissingPieces_data() {
    QTest::addColumn<bool>("have_tool");
    QTest::addColumn<bool>("have_image");
    QTest::addColumn<bool>("browse");
    QTest::addColumn<QString>("message");
    // With firm.com missing and browsing declined, no message is shown. With browsing cancelled,
    // the not-found message appears. A missing Dcd.bin gives its own message.
    QTest::newRow("no firm.com, no browsing") << false << true << false << QString();
    QTest::newRow("no firm.com, browse cancelled")
        << false << true << true
        << "The \"firm.com\" file was not found. Make sure it is located in the application path.";
    QTest::newRow("no Dcd.bin") << true << false << false << "Decoded File Not Found. Try Again.";
  }
  void FlasherMissingPieces() {
    QFETCH(bool, have_tool);
    QFETCH(bool, have_image);
    QFETCH(bool, browse);
    QFETCH(QString, message);
    QDir().mkpath(kym::SettingsStore::DataFolder());
    if (have_tool) QVERIFY(WriteFile(Staged("firm.com"), "exit 0\n"));
    if (have_image) QVERIFY(WriteFile(Staged("Dcd.bin"), "image"));
    if (!have_tool) {
      prompter_->Expect(Kind::kYesNo,
                        "Could not locate Firm.com files. Would you like to browse for it? Try "
                        "the LMD-7720 application folder.",
                        browse ? kym::Answer::kYes : kym::Answer::kNo);
      if (browse) prompter_->Expect(Kind::kOpenFile, "Locate Firm.com File", kym::Answer::kYes);
    }
    if (!message.isEmpty()) prompter_->ExpectMessage(message);
    MakeTab();
    tab_->flashButton()->click();
    QTRY_VERIFY(prompter_->AllSeen());
    QTRY_VERIFY(tab_->flashButton()->isEnabled());
    // Saying No to browsing also clears the decoded image away.
    QCOMPARE(QFile::exists(Staged("Dcd.bin")), have_image && (have_tool || browse));
    QCOMPARE(main_log_->Text(), QString());
  }

  // The flasher reads the bootloader's answers from the serial port; the tool must have
  // closed it by the time the flasher starts, with "Use ->" ticked or not.
  void FlasherHasThePortToItself_data() {
    QTest::addColumn<bool>("chosen_bin");
    QTest::addColumn<bool>("use_entry");
    QTest::newRow("Dcd.bin") << false << false;
    QTest::newRow("Dcd.bin, Use -> ticked") << false << true;
    QTest::newRow("a chosen .bin") << true << false;
    QTest::newRow("a chosen .bin, Use -> ticked") << true << true;
  }
  void FlasherHasThePortToItself() {
    QFETCH(bool, chosen_bin);
    QFETCH(bool, use_entry);
    QTemporaryDir dir;
    // A simulated monitor, device and bootloader are served on a pseudo-terminal, which the link
    // then opens as its serial port.
    sim::Monitor monitor;
    sim::KymDevice device(monitor);
    sim::Bootloader boot(monitor, device);
    QVERIFY(!monitor.ServePty(dir.filePath("kym")).isEmpty());
    kym::DeviceLink link(settings_, *prompter_, *hub_);
    link.SetPortName(monitor.LinkPath());
    QCOMPARE(kym::test::RunTask(link.OpenCOM()), std::optional<bool>(true));
    kym::BootloaderExchange exchange(link, *prompter_, settings_, *firmware_log_);
    exchange.SetUseEntry(use_entry);

    // A stand-in flasher that says it has started, then holds on until the test lets it go.
    QDir().mkpath(kym::SettingsStore::DataFolder());
    const QString started = dir.filePath("started");
    const QString go = dir.filePath("go");
    // The script touches the started file, then polls for the go file every 0.01 s up to 1000
    // times (about 10 s) before printing its result.
    QVERIFY(WriteFile(Staged("firm.com"),
                      "touch \"$2\"; i=0\n"
                      "while [ ! -e \"$3\" ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
                      "echo \"$1: 100% programmed\"\n"));
    QVERIFY(WriteFile(Staged("Dcd.bin"), "image"));
    QVERIFY(WriteFile(dir.filePath("lmd.bin"), "image"));
    files_->SetSetting(u"FirmToolCommand", "sh {tool} {file} " + started + " " + go);
    MakeTab();
    tab_->AttachBootloader(exchange);
    if (chosen_bin) {
      prompter_->Expect(Kind::kOpenFile, "Open File", kym::Answer::kYes, dir.filePath("lmd.bin"));
      tab_->flashBinButton()->click();
    } else {
      tab_->flashButton()->click();
    }
    QTRY_VERIFY(QFile::exists(started));
    // The link's serial port must already be closed while the flasher runs.
    QVERIFY(!link.IsSerialOpen());
    QVERIFY(WriteFile(go, ""));
    QTRY_COMPARE(main_log_->Text(), kDone);
    // The older unit's entry goes out only before a chosen .bin, and only with "Use ->".
    const bool entered = chosen_bin && use_entry;
    // The bootloader sees the single entry B88 only in the chosen .bin row with Use -> ticked. In
    // every other row the monitor must have received no bytes at all.
    QTRY_COMPARE(boot.Entries(), entered ? QList<QByteArray>{"B88"} : QList<QByteArray>{});
    if (!entered) QCOMPARE(monitor.ReceivedBytes(), QByteArray());
    // The tab holds the local exchange, so the tab is destroyed and SetBeforeFlash is reset on
    // files_ before the exchange and link go out of scope.
    tab_.reset();
    files_->SetBeforeFlash({});
    link.ShutDown();
  }

  void FlasherThatCannotStartIsReported() {
    QDir().mkpath(kym::SettingsStore::DataFolder());
    QTemporaryDir dir;
    QVERIFY(WriteFile(dir.filePath("lmd.bin"), "image"));
    // A command path that does not exist makes the process fail to start.
    files_->SetSetting(u"FirmToolCommand", "/nonexistent/flasher {file}");
    MakeTab();
    prompter_->Expect(Kind::kOpenFile, "Open File", kym::Answer::kYes, dir.filePath("lmd.bin"));
    prompter_->ExpectMessage("The flasher could not be started");
    tab_->flashBinButton()->click();
    QTRY_VERIFY(prompter_->AllSeen());
    QCOMPARE(main_log_->Text(), QString());
    // The chosen .bin is still copied into the data folder before the start fails.
    QVERIFY(QFile::exists(Staged("lmd.bin")));
  }

 private:
  // Showing the tab is what makes the isVisible checks meaningful.
  void MakeTab() {
    tab_ = std::make_unique<kym::FirmwareTab>(*files_);
    tab_->show();
  }

  // settings_ lives for the whole test object and is not reset in init, so values saved in one
  // case remain for later ones.
  kym::SettingsStore settings_;
  // Members are destroyed in reverse order, so tab_ and files_ go before the logs, prompter, hub
  // and clock they refer to.
  std::unique_ptr<kym::FakeClock> clock_;
  std::unique_ptr<kym::WaitHub> hub_;
  std::unique_ptr<ScriptedPrompter> prompter_;
  std::unique_ptr<kym::TextModel> firmware_log_;
  std::unique_ptr<kym::TextModel> main_log_;
  std::unique_ptr<kym::FirmwareFiles> files_;
  std::unique_ptr<kym::FirmwareTab> tab_;
};

QTEST_MAIN(TestFirmwareTab)
#include "test_firmware_tab.moc"
