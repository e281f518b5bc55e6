/*
 * Drives the Download window through the main window, with a scripted prompter answering every
 * dialog. Each test builds its own clock, wait hub, settings store and main window. The window is
 * reached only by triggering the menu bar's "Download" action, after which downloadWindow()
 * returns it. The middle test also runs the simulated LMD-7720 behind a pseudo-terminal, so a real
 * download fills the progress bar, the status line, the CSV file and the saved settings. The last
 * test covers the help button, the flags decoder fed from the dump box, and the refusal when no
 * port is open.
 */
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include "core/clock.h"
#include "core/waits.h"
#include "logger/logger_download.h"
#include "scripted_prompter.h"
#include "sim/kym_device.h"
#include "sim/logger_7720.h"
#include "sim/monitor.h"
#include "ui/download_window.h"
#include "ui/main_window.h"

using kym::test::ScriptedPrompter;

class DownloadWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void MenuOpensTheWindow();
  void DownloadShowsProgressAndWritesTheFile();
  void HelpAndFlags();
};

void DownloadWindowTest::MenuOpensTheWindow() {
  kym::SystemClock clock;
  kym::WaitHub hub{clock};
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  kym::MainWindow window{settings, hub, &prompter};
  QAction* item = nullptr;
  // Only the menu bar's top-level actions are searched, so a "Download" entry inside a submenu
  // would not be found and the QVERIFY below would fail.
  for (QAction* action : window.menuBar()->actions()) {
    if (action->text() == QStringLiteral("Download")) item = action;
  }
  QVERIFY(item);
  item->trigger();
  QVERIFY(window.downloadWindow());
  QVERIFY(window.downloadWindow()->isVisible());
  QCOMPARE(window.downloadWindow()->windowTitle(), QStringLiteral("Download"));
  // The window fits a 1366 x 768 screen.
  QVERIFY(window.downloadWindow()->width() <= 1366);
  QVERIFY(window.downloadWindow()->height() <= 700);
}

void DownloadWindowTest::DownloadShowsProgressAndWritesTheFile() {
  kym::SystemClock clock;
  kym::WaitHub hub{clock};
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  kym::MainWindow window{settings, hub, &prompter};
  sim::Monitor monitor;
  sim::KymDevice device{monitor};
  sim::Logger7720 unit{monitor, device};
  window.UseSerialPort(monitor.ServePty(), true);
  // QTRY_VERIFY keeps the event loop running until the link reports the pseudo-terminal open,
  // since the port may not be open at once.
  QTRY_VERIFY(window.link().IsSerialOpen());
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("logger.csv"));

  for (QAction* action : window.menuBar()->actions()) {
    if (action->text() == QStringLiteral("Download")) action->trigger();
  }
  kym::DownloadWindow* w = window.downloadWindow();
  QVERIFY(w);
  w->recordsBox()->setValue(500);
  w->offsetBox()->setValue(0);
  w->blocksBox()->setText(QStringLiteral("100"));
  // The save question must be queued before the click. The prompter answers it with Yes and the
  // temporary path, so no real dialog is shown.
  prompter.Expect(ScriptedPrompter::Kind::kSaveFile, QStringLiteral("Save Real-Time Data"),
                  kym::Answer::kYes, path);
  // Before any download, Cancel is disabled. During the run the two buttons swap, and at the end
  // they swap back.
  QVERIFY(!w->cancelButton()->isEnabled());
  w->downloadButton()->click();
  QTRY_VERIFY(window.loggerDownload().running());
  QVERIFY(w->cancelButton()->isEnabled());
  QVERIFY(!w->downloadButton()->isEnabled());
  // Waits up to 20 s while the event loop carries the whole 500-record transfer.
  QTRY_VERIFY_WITH_TIMEOUT(!window.loggerDownload().running(), 20000);
  QCOMPARE(w->progress()->maximum(), 500);
  QCOMPARE(w->progress()->value(), 500);
  QCOMPARE(w->progressText()->text(), QStringLiteral("500 of 500 records"));
  QCOMPARE(w->statusBox()->text(),
           QStringLiteral("Download complete. 499 lines from 500 records; the oldest "
                          "record only starts the count."));
  QVERIFY(w->downloadButton()->isEnabled());
  QVERIFY(!w->cancelButton()->isEnabled());
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  // 501 newlines: two heading lines plus 499 record lines, because each line is the difference
  // between two neighbouring records.
  QCOMPARE(file.readAll().count('\n'), 501);
  // The chosen values are stored in settings under these keys, as text.
  QCOMPARE(settings.Get(u"BlocksBetweenAck"), QStringLiteral("100"));
  QCOMPARE(settings.Get(u"NumbOfRec"), QStringLiteral("500"));
  QVERIFY(prompter.AllSeen());

  // The picture of the window, when asked for (checked by eye).
  const QString png = qEnvironmentVariable("KYM_DOWNLOAD_WINDOW_PNG");
  // Runs only when the variable names a file. 64 hex values cover addresses 128 to 191, which
  // reaches 178, so the flags box has text in the saved picture.
  if (!png.isEmpty()) {
    w->dumpBox()->setPlainText(
        QStringLiteral("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF").repeated(4));
    w->flagsButton()->click();
    w->grab().save(png);
  }
}

void DownloadWindowTest::HelpAndFlags() {
  kym::SystemClock clock;
  kym::WaitHub hub{clock};
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  kym::MainWindow window{settings, hub, &prompter};
  for (QAction* action : window.menuBar()->actions()) {
    if (action->text() == QStringLiteral("Download")) action->trigger();
  }
  kym::DownloadWindow* w = window.downloadWindow();
  // The help text uses "\r" between its sentences. Only its start is expected here, and the check
  // after the click confirms that the shown text goes on to a further sentence.
  prompter.ExpectMessage(
      QStringLiteral("Number of Data Blocks between Acknowlege Response.\rThe higher this value "
                     "is, the faster the download will be."));
  w->blocksHelpButton()->click();
  QVERIFY(prompter.AllSeen());
  QVERIFY(
      prompter.Shown().last().endsWith(QStringLiteral("\rThis may require some experimentation.")));

  prompter.ExpectMessage(QStringLiteral("The dump ends before address 178."));
  // Two values end far short of address 178, so the flags button shows only this message.
  w->dumpBox()->setPlainText(QStringLiteral("00 01"));
  w->flagsButton()->click();
  QVERIFY(prompter.AllSeen());
  // Forty zeros place 03 at address 168. The ten zeros added after the line break reach 178, so
  // the decoder reads across the line break.
  w->dumpBox()->setPlainText(QStringLiteral("00 ").repeated(40) + QStringLiteral("03"));
  w->dumpBox()->appendPlainText(QStringLiteral("00 ").repeated(10));
  w->flagsButton()->click();
  const QStringList lines = w->flagsBox()->toPlainText().split(QLatin1Char('\n'));
  QCOMPARE(lines.value(0), QStringLiteral("Flags02  3"));
  QVERIFY(lines.value(2).startsWith(QStringLiteral("Bit 1\t  1   \t")));
  QCOMPARE(lines.value(9), QStringLiteral("Flags01  0"));

  // "Download" with the port closed says so and starts nothing.
  prompter.ExpectMessage(QStringLiteral("Port Not Open"));
  // This test never opened a serial port.
  w->downloadButton()->click();
  QTRY_VERIFY(prompter.AllSeen());
  // QTRY because the button may only be re-enabled after the message has been handled.
  QTRY_VERIFY(w->downloadButton()->isEnabled());
}

QTEST_MAIN(DownloadWindowTest)
#include "test_download_window.moc"
