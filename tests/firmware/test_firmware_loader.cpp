// The firmware loader frame and the firmware tab with the bootloader exchange attached.
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/text_model.h"
#include "core/waits.h"
#include "firmware/bootloader_exchange.h"
#include "firmware/firmware_files.h"
#include "link/device_link.h"
#include "scripted_prompter.h"
#include "ui/firmware_loader.h"
#include "ui/firmware_tab.h"

using kym::test::ScriptedPrompter;

class TestFirmwareLoader : public QObject {
  Q_OBJECT

 private slots:
  // A single case covering the loader widgets and how the tab reacts to an attached bootloader
  // exchange.
  void frame();
};

void TestFirmwareLoader::frame() {
  kym::SystemClock clock;
  kym::WaitHub hub(clock);
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  kym::DeviceLink link(settings, prompter, hub);
  kym::TextModel firmware_log;
  kym::TextModel main_log;
  kym::FirmwareFiles files(prompter, settings, firmware_log, main_log, hub);
  kym::BootloaderExchange exchange(link, prompter, settings, firmware_log);
  kym::FirmwareLoader loader(exchange);
  kym::FirmwareTab tab(files);

  // Without an attached exchange the create-file check is disabled. Attaching enables it, and it
  // can then be unticked.
  QVERIFY(!tab.createFileCheck()->isEnabled());
  tab.AttachBootloader(exchange);
  QVERIFY(tab.createFileCheck()->isEnabled());
  tab.createFileCheck()->setChecked(false);
  QVERIFY(!tab.createFileCheck()->isChecked());

  // The address box starts at 2080. The Use entry tick and the Abort button act directly on the
  // exchange.
  QCOMPARE(loader.addressBox()->text(), QStringLiteral("2080"));
  loader.useEntryCheck()->setChecked(true);
  QVERIFY(exchange.useEntry());
  loader.abortButton()->click();
  QVERIFY(exchange.aborted());

  // A live programming without a link stops at the connection check.
  prompter.ExpectMessage(
      QStringLiteral("No Serial ot TCP/IP connection. Open connection and try again"));
  // No link has been opened, so generating stops at the connection message.
  tab.generateButton()->click();
  QTRY_VERIFY(prompter.AllSeen());

  prompter.ExpectMessage(QStringLiteral("Address Byte must be 4 characters"));
  // Three characters fail the four-character check before anything is read.
  loader.addressBox()->setText(QStringLiteral("208"));
  loader.readButton()->click();
  QTRY_VERIFY(prompter.AllSeen());

  kym::TransferProgress progress;
  progress.blocks_sent = 3;
  progress.blocks_total = 12;
  progress.bytes_sent = 1024;
  progress.bytes_total = 4096;
  progress.elapsed_ms = 2000;
  progress.remaining_ms = 6000;
  // The bar follows blocks: its value comes from blocks_sent and its maximum from blocks_total.
  // The byte and time fields are not checked here.
  emit exchange.ProgressChanged(progress);
  QCOMPARE(loader.progressBar()->value(), 3);
  QCOMPARE(loader.progressBar()->maximum(), 12);
  // The link is shut down before the locals are destroyed.
  link.ShutDown();
}

QTEST_MAIN(TestFirmwareLoader)
#include "test_firmware_loader.moc"
