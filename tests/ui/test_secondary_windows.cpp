// The main window's secondary windows: owned by the main window, their boxes over the
// window that asked, their results in front; and the link around them: a monitor that comes
// back resumes its real-time stream, the title follows the transport, the TCP addresses
// are remembered, the ZigBee search, the download's result and the firmware upload's end.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <QWindow>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "logger/logger_download.h"
#include "realtime/realtime_stream.h"
#include "run_task.h"
#include "scripted_prompter.h"
#include "sim/bootloader.h"
#include "sim/kym_device.h"
#include "sim/logger_7720.h"
#include "sim/monitor.h"
#include "sim/xbee_radio.h"
#include "ui/download_window.h"
#include "ui/factory_window.h"
#include "ui/firmware_loader.h"
#include "ui/lmd_windows.h"
#include "ui/main_window.h"
#include "ui/realtime_tab.h"
#include "ui/xbee_panel.h"
#include "ui/zigbee_window.h"

using kym::test::ScriptedPrompter;

namespace {

int FreeUdpPort() {
  QUdpSocket probe;
  probe.bind(QHostAddress::LocalHost, 0);
  return probe.localPort();
}

void ForgetSettings() {
  QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("KYMdisplay"),
            QStringLiteral("KYMdisplay"))
      .clear();
  kym::SettingsStore store;
  store.Set(u"TCPlistenHost", QStringLiteral("127.0.0.1"));
  // The gateway window searches at once: only on this machine, from and to ports no other
  // test uses.
  store.Set(u"GatewayBroadcast", QStringLiteral("127.0.0.1"));
  store.Set(u"GatewayLocalPort", FreeUdpPort());
  store.Set(u"GatewayPort", FreeUdpPort());
}

QAction* MenuItem(const QList<QAction*>& actions, const QString& caption) {
  for (QAction* action : actions) {
    if (action->text() == caption) return action;
    if (action->menu()) {
      if (QAction* found = MenuItem(action->menu()->actions(), caption)) return found;
    }
  }
  return nullptr;
}

void Choose(kym::MainWindow& window, const QString& caption) {
  QAction* item = MenuItem(window.menuBar()->actions(), caption);
  QVERIFY2(item, qPrintable(caption));
  item->trigger();
}

template <typename T>
T* Shown() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* found = qobject_cast<T*>(w); found && found->isVisible()) return found;
  }
  return nullptr;
}

// The visible message box whose text starts with `text`.
QMessageBox* Box(const QString& text) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box && box->isVisible() && box->text().startsWith(text)) return box;
  }
  return nullptr;
}

// Whether `w` is the active window, or the window of a box or dialog open over it.
bool InFront(QWidget* w) {
  for (QWidget* a = QApplication::activeWindow(); a;
       a = a->parentWidget() ? a->parentWidget()->window() : nullptr) {
    if (a == w) return true;
  }
  return false;
}

quint16 FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

QByteArray ThreeNodes() {
  QByteArray reply;
  for (int k = 1; k <= 3; ++k) {
    const QByteArray n = QByteArray::number(k);
    reply += "000" + n + "\r0013A200\r40C0000" + n + "\rMON" + n + "\rFFFE\r01\r00\rC105\r101E\r\r";
  }
  return reply + "\r";
}

// The main window with the tool's own dialogs (`scripted` false) or a scripted prompter.
struct Desk {
  explicit Desk(bool scripted = true) {
    ForgetSettings();
    window = std::make_unique<kym::MainWindow>(settings, hub, scripted ? &prompter : nullptr);
    window->show();
    QApplication::setActiveWindow(window.get());
  }
  kym::SystemClock clock;
  kym::WaitHub hub{clock};
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  std::unique_ptr<kym::MainWindow> window;
};

}  // namespace

class SecondaryWindowsTest : public QObject {
  Q_OBJECT
 private slots:
  void SecondaryWindowsBelongToTheMainWindow();
  void BoxesGoOverTheWindowThatAsked();
  void DownloadResultIsNeverLeftHidden();
  void MonitorThatComesBackStreamsAgain_data();
  void MonitorThatComesBackStreamsAgain();
  void TitleFollowsTheTransport();
  void TcpAddressesAreRemembered();
  void ZigBeeSearchSaysWhatHappened();
  void FirmwareUploadEndsWithItsResult();
};

// Each secondary window is a window of its own owned by the main window: it stays with it
// (transient for it) and goes when it goes.
void SecondaryWindowsTest::SecondaryWindowsBelongToTheMainWindow() {
  Desk d;
  kym::MainWindow& main = *d.window;
  const QStringList items{"Download",      "Preset WiFi",      "Corvex Configuration",
                          "ZigBee Window", "Factory",          "KYM Settings",
                          "Offset Adjust", "Set Command Byte", "CT Reference"};
  for (const QString& caption : items) {
    QSet<QWidget*> before;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible()) before.insert(w);
    }
    Choose(main, caption);
    QWidget* opened = nullptr;
    QTRY_VERIFY2_WITH_TIMEOUT(
        [&] {
          for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && !before.contains(w) && !qobject_cast<QDialog*>(w)) opened = w;
          }
          return opened != nullptr;
        }(),
        qPrintable(caption), 5000);
    QVERIFY2(opened->isWindow(), qPrintable(caption));
    QVERIFY2(opened->parentWidget() == &main, qPrintable(caption));
    QVERIFY2(
        opened->windowHandle() && opened->windowHandle()->transientParent() == main.windowHandle(),
        qPrintable(caption));
    // Brought to the front as it opens.
    QTRY_VERIFY2(InFront(opened), qPrintable(caption));
  }
}

// Every box and file dialog takes the window that asked as its parent, window-modal, so it
// opens over that window and leaves it in front.
void SecondaryWindowsTest::BoxesGoOverTheWindowThatAsked() {
  Desk d(false);
  kym::MainWindow& main = *d.window;

  // Factory: the question about unread values, then "Print Now?".
  Choose(main, "Factory");
  auto* factory = main.findChild<kym::FactoryWindow*>();
  QVERIFY(factory && factory->isVisible());
  factory->zigbeeOption(false)->click();
  factory->printButton()->click();
  QMessageBox* box = nullptr;
  QTRY_VERIFY((box = Box("Not read from the unit")) != nullptr);
  QCOMPARE(box->parentWidget(), factory);
  QCOMPARE(box->windowModality(), Qt::WindowModal);
  QCOMPARE(box->windowHandle()->transientParent(), factory->windowHandle());
  box->button(QMessageBox::Yes)->click();
  QTRY_VERIFY((box = Box("Print Now?")) != nullptr);
  QCOMPARE(box->parentWidget(), factory);
  box->button(QMessageBox::No)->click();
  // Once answered, the window that asked is the one in front.
  QTRY_VERIFY(InFront(factory));

  // ZigBee: the re-assign question.
  Choose(main, "ZigBee Window");
  kym::ZigBeeWindow* zigbee = Shown<kym::ZigBeeWindow>();
  QVERIFY(zigbee);
  main.findChild<kym::ZigBeeController*>()->radio().TakeDiscoveryReply(ThreeNodes());
  for (int monitor : {0, 1}) {
    zigbee->monitorBox(monitor)->setCurrentIndex(1);
    emit zigbee->monitorBox(monitor)->activated(1);
  }
  QTRY_VERIFY((box = Box("A ZigBee address has already been assigned")) != nullptr);
  QCOMPARE(box->parentWidget(), zigbee);
  box->button(QMessageBox::No)->click();
  QTRY_VERIFY(InFront(zigbee));

  // Download: its message with the port closed comes from the download it started.
  Choose(main, "Download");
  kym::DownloadWindow* download = main.downloadWindow();
  QVERIFY(download);
  QApplication::setActiveWindow(&main);
  download->downloadButton()->click();
  QTRY_VERIFY((box = Box("Port Not Open")) != nullptr);
  QCOMPARE(box->parentWidget(), download);
  QTRY_VERIFY(InFront(download));
  box->button(QMessageBox::Ok)->click();
  QTRY_VERIFY(InFront(download));

  // The CT grid's file dialog.
  Choose(main, "KYM Settings");
  auto* grid = main.findChild<kym::CtGridWindow*>();
  QVERIFY(grid);
  grid->saveButton()->click();
  QFileDialog* dialog = nullptr;
  QTRY_VERIFY((dialog = Shown<QFileDialog>()) != nullptr);
  QCOMPARE(dialog->parentWidget(), grid);
  dialog->reject();
  QTRY_VERIFY(InFront(grid));

  // Boxes of the main window's own tabs stay over the main window.
  main.transportOption(1)->click();
  main.portBox()->setText(QStringLiteral("/nonexistent/ttyKYM"));
  QApplication::setActiveWindow(download);
  for (QPushButton* button : main.serialFrame()->findChildren<QPushButton*>()) {
    if (button->text() == QStringLiteral("Open Port")) button->click();
  }
  QTRY_VERIFY((box = Box("Error opening COM port")) != nullptr);
  QCOMPARE(box->parentWidget(), &main);
  box->button(QMessageBox::Ok)->click();
}

// The download's file dialog goes over the Download window; the window is closed while the
// download runs, and comes back to the front with the result, which says why there is one
// line less than records.
void SecondaryWindowsTest::DownloadResultIsNeverLeftHidden() {
  Desk d(false);
  kym::MainWindow& main = *d.window;
  sim::Monitor monitor;
  sim::KymDevice device{monitor};
  sim::Logger7720 unit{monitor, device};
  main.UseSerialPort(monitor.ServePty(), true);
  QTRY_VERIFY(main.link().IsSerialOpen());
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("logger.csv"));

  Choose(main, "Download");
  kym::DownloadWindow* w = main.downloadWindow();
  w->recordsBox()->setValue(200);
  w->offsetBox()->setValue(0);
  w->blocksBox()->setText(QStringLiteral("100"));
  w->downloadButton()->click();
  QFileDialog* dialog = nullptr;
  QTRY_VERIFY((dialog = Shown<QFileDialog>()) != nullptr);
  QCOMPARE(dialog->parentWidget(), w);
  QCOMPARE(dialog->windowModality(), Qt::WindowModal);
  // The file name typed as a person would.
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  QVERIFY(name);
  name->setText(path);
  // The person closes the window, and turns to the main window, as soon as the download
  // runs.
  QObject::connect(&main.loggerDownload(), &kym::logger::LoggerDownload::RunningChanged, w,
                   [w, &main](bool running) {
                     if (!running) return;
                     w->close();
                     QApplication::setActiveWindow(&main);
                   });
  static_cast<QDialog*>(dialog)->accept();
  QTRY_VERIFY2_WITH_TIMEOUT(
      !main.loggerDownload().running() &&
          main.loggerDownload().outcome() != kym::logger::LoggerDownload::Outcome::kNone,
      qPrintable(w->statusBox()->text() + u'|' + main.loggerDownload().path()), 20000);
  QVERIFY(w->isVisible());
  QTRY_VERIFY(InFront(w));
  QCOMPARE(w->progressText()->text(), QStringLiteral("200 of 200 records"));
  QCOMPARE(w->linesText()->text(),
           QStringLiteral("199 lines from 200 records; the oldest record only starts the count"));
  QCOMPARE(kym::DownloadWindow::LinesText(200, 200), QStringLiteral("200 lines from 200 records"));
}

void SecondaryWindowsTest::MonitorThatComesBackStreamsAgain_data() {
  QTest::addColumn<bool>("tcp");
  QTest::newRow("TCP server, the monitor connects again") << true;
  QTest::newRow("serial port, reopened") << false;
}

// Real-time was running when the link dropped; the monitor comes back with its real-time
// output off. The start goes out again by itself, and the status box says the link is back.
void SecondaryWindowsTest::MonitorThatComesBackStreamsAgain() {
  QFETCH(bool, tcp);
  Desk d;
  kym::MainWindow& main = *d.window;
  sim::Monitor monitor;
  sim::KymDevice device{monitor};
  device.SetIntervalMs(60 * 1000);
  QTemporaryDir dir;
  if (tcp) {
    main.transportOption(0)->click();
    main.serverPortBox()->setText(QString::number(FreePort()));
    main.listenButton()->click();
    QVERIFY(monitor.ConnectTcp(QStringLiteral("127.0.0.1"), main.serverPortBox()->text().toUShort(),
                               true));
  } else {
    QVERIFY(!monitor.ServePty(dir.filePath(QStringLiteral("kym"))).isEmpty());
    main.UseSerialPort(monitor.LinkPath(), true);
    // Opened, and done opening.
    QTRY_VERIFY(main.windowTitle().endsWith(QStringLiteral(" is now open.")));
  }
  QTRY_VERIFY(main.link().IsPortConnected());
  kym::RealtimeStream& stream = main.realtime();
  QCOMPARE(stream.CreateCsvFile(dir.filePath(QStringLiteral("log.csv")), false), QString());
  main.realtimeTab()->startButton()->click();
  QTRY_VERIFY(device.IsStreaming());
  device.SendOnePacket();
  QTRY_VERIFY(stream.health().accepted == 1);

  monitor.HangUp();
  device.StopRealtime();
  QTRY_COMPARE(stream.csv().status().Text(), QStringLiteral("Link lost"));
  QTRY_VERIFY(!main.link().IsPortConnected());
  QVERIFY(monitor.ComeBack());
  QTRY_VERIFY_WITH_TIMEOUT(main.link().IsPortConnected(), 10000);
  QTRY_COMPARE(stream.csv().status().Text(), QStringLiteral("Link back"));
  QTRY_VERIFY_WITH_TIMEOUT(device.IsStreaming(), 10000);
  device.SendOnePacket();
  QTRY_VERIFY(stream.health().accepted == 2);
  QTRY_COMPARE(stream.csv().status().Text(), QStringLiteral("Successful writing to CSV file."));

  // Stopped by the person: a later drop and return start nothing. What the tool sends
  // next is the person's own request, with no start before it.
  main.realtimeTab()->stopButton()->click();
  QTRY_VERIFY(!device.IsStreaming());
  QTRY_VERIFY(!main.link().exchangeBusy());
  monitor.HangUp();
  QTRY_VERIFY(!main.link().IsPortConnected());
  QVERIFY(monitor.ComeBack());
  monitor.ClearReceived();
  QTRY_VERIFY_WITH_TIMEOUT(main.link().IsPortConnected(), 10000);
  QTRY_COMPARE(stream.csv().status().Text(), QStringLiteral("Link back"));
  QTRY_VERIFY(!main.link().exchangeBusy());
  main.realtimeTab()->onePacketButton()->click();
  QTRY_VERIFY(monitor.ReceivedBytes().contains("SPK"));
  QVERIFY(!monitor.ReceivedBytes().contains("_ON"));
  QVERIFY(!device.IsStreaming());
}

// The title speaks of the transport in use: a TCP server's last word goes with it, and the
// TCP client says when it is connected.
void SecondaryWindowsTest::TitleFollowsTheTransport() {
  Desk d;
  kym::MainWindow& main = *d.window;
  const QString base = kym::DeviceLink::BaseCaption();
  sim::Monitor monitor;
  main.transportOption(0)->click();
  main.serverPortBox()->setText(QString::number(FreePort()));
  main.listenButton()->click();
  QVERIFY(monitor.ConnectTcp(QStringLiteral("127.0.0.1"), main.serverPortBox()->text().toUShort()));
  QTRY_COMPARE(main.windowTitle(), QStringLiteral("Connected"));
  monitor.HangUp();
  QTRY_COMPARE(main.windowTitle(), base + QStringLiteral("TCP Server Closing"));

  main.transportOption(2)->click();
  QCOMPARE(main.windowTitle(), base);
  QTcpServer server;
  QVERIFY(server.listen(QHostAddress::LocalHost, 0));
  main.clientHostBox()->setText(QStringLiteral("127.0.0.1"));
  main.clientPortBox()->setText(QString::number(server.serverPort()));
  main.link().ConnectClient();
  QTRY_COMPARE(main.windowTitle(), base + QStringLiteral("TCP Client Connected"));
  main.link().DisconnectClient();
  QTRY_COMPARE(main.windowTitle(), base);
}

// The server's port and the client's address and port, once used, are there at the next
// start.
void SecondaryWindowsTest::TcpAddressesAreRemembered() {
  const QString server_port = QString::number(FreePort());
  QTcpServer peer;
  QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
  {
    Desk d;
    kym::MainWindow& main = *d.window;
    main.transportOption(0)->click();
    main.serverPortBox()->setText(server_port);
    main.listenButton()->click();
    main.transportOption(2)->click();
    main.clientHostBox()->setText(QStringLiteral("127.0.0.1"));
    main.clientPortBox()->setText(QString::number(peer.serverPort()));
    for (QPushButton* button : main.clientFrame()->findChildren<QPushButton*>()) {
      if (button->text() == QStringLiteral("Connect")) button->click();
    }
    QTRY_VERIFY(main.link().IsPortConnected());
  }
  kym::SystemClock clock;
  kym::WaitHub hub{clock};
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  kym::MainWindow again(settings, hub, &prompter);
  QCOMPARE(again.serverPortBox()->text(), server_port);
  QCOMPARE(again.clientHostBox()->text(), QStringLiteral("127.0.0.1"));
  QCOMPARE(again.clientPortBox()->text(), QString::number(peer.serverPort()));
}

// A radio that does not answer "+++" gets the hint to preset it; a search that ends takes
// its moving label down; "Save" says what it stored.
void SecondaryWindowsTest::ZigBeeSearchSaysWhatHappened() {
  Desk d;
  kym::MainWindow& main = *d.window;
  sim::Monitor monitor;
  sim::KymDevice device{monitor};
  sim::XBeeRadio radio{monitor, device};
  radio.AddSampleNodes(2);
  radio.SetStartSpeedCode(4);
  radio.SetGuardMs(100);
  radio.SetDiscoveryMs(300);
  main.UseSerialPort(monitor.ServePty(), true);
  QTRY_VERIFY(main.link().IsSerialOpen());
  Choose(main, "ZigBee Window");
  kym::ZigBeeWindow* window = Shown<kym::ZigBeeWindow>();
  QVERIFY(window);

  // Not in pass-through: nothing answers "+++".
  window->searchButton()->click();
  QTRY_VERIFY_WITH_TIMEOUT(window->searchButton()->isEnabled(), 20000);
  QVERIFY2(window->listingBox()->toPlainText().contains(
               QStringLiteral("No response to +++ \u2014 is the radio preset? (Preset XBee)")),
           qPrintable(window->listingBox()->toPlainText()));

  kym::zigbee::XBeeRadio& tool_radio = main.findChild<kym::ZigBeeController*>()->radio();
  QVERIFY(*kym::test::RunTask(tool_radio.ThruMode()));
  QTRY_VERIFY(radio.InPassThrough());
  window->searchButton()->click();
  QTRY_VERIFY(window->progressLabel()->text().startsWith(QStringLiteral("Wait")));
  QTRY_VERIFY_WITH_TIMEOUT(window->searchButton()->isEnabled(), 40000);
  QCOMPARE(window->progressLabel()->text(),
           QStringLiteral("Search ended: 2 ZigBee device(s) found."));

  const QString address = tool_radio.nodes().at(1).Address();
  window->monitorBox(4)->setCurrentIndex(2);
  emit window->monitorBox(4)->activated(2);
  QTRY_COMPARE(window->bindings().Address(4), address);
  window->saveButton()->click();
  QCOMPARE(window->savedLabel()->text(), QStringLiteral("Saved: Device 5: ") + address);
  QVERIFY(d.prompter.AllSeen());
}

// After an upload the loader's step line holds the outcome, not the unit's last answer.
void SecondaryWindowsTest::FirmwareUploadEndsWithItsResult() {
  Desk d;
  kym::MainWindow& main = *d.window;
  sim::Monitor monitor;
  sim::KymDevice device{monitor};
  sim::Bootloader boot{monitor, device};
  QTemporaryDir dir;
  QVERIFY(!monitor.ServePty(dir.filePath(QStringLiteral("kym"))).isEmpty());
  main.UseSerialPort(monitor.LinkPath(), true);
  QTRY_VERIFY(main.link().IsSerialOpen());
  kym::FirmwareLoader* loader = main.firmwareLoader();
  // The unit waits in its bootloader already.
  boot.Enter(sim::Bootloader::Processor::kCom);
  loader->sendBootloadCheck()->setChecked(false);
  d.prompter.Expect(ScriptedPrompter::Kind::kYesNo, QStringLiteral("set to 19,200 baud"));
  d.prompter.Expect(ScriptedPrompter::Kind::kOpenFile, QStringLiteral("Open File"),
                    kym::Answer::kYes, QStringLiteral(KYM_FW_DATA "/kym_small_com.fmw"));
  loader->uploadButton()->click();
  QTRY_VERIFY(!loader->uploadButton()->isEnabled());
  QTRY_VERIFY(!loader->statusBox()->text().isEmpty());
  QTRY_VERIFY_WITH_TIMEOUT(loader->uploadButton()->isEnabled(), 40000);
  QTRY_COMPARE(loader->statusBox()->text(), QStringLiteral("Completed successfully"));
  QCOMPARE(loader->progressBar()->value(), loader->progressBar()->maximum());
  QVERIFY(d.prompter.AllSeen());
}

QTEST_MAIN(SecondaryWindowsTest)
#include "test_secondary_windows.moc"
