/*
 * Drives the desktop tool's main window through QtTest, covering first-start defaults, transport
 * and speed choices, and the raw-data tab's decimal and hex views. It also covers settings kept
 * across window lifetimes, fit on a laptop-size screen, error text in the connection status boxes,
 * port and address input filtering, and a start with no display. init() clears the user-scope
 * KYMdisplay INI before each test function, so a test sees only the values it sets first or those
 * an earlier Window in the same test saved on closing. Tests that need a serial peer use
 * sim::Monitor's pseudo-terminal, and they wait with the QTRY macros because port opening and data
 * arrival happen through the event loop.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTableWidget>
#include <QToolButton>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTest>

#include "app/startup.h"
#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "scripted_prompter.h"
#include "sim/monitor.h"
#include "ui/connection_bar.h"
#include "ui/main_window.h"
#include "ui/realtime_tab.h"
#include "ui/settings_page.h"
#include "ui/terminal_panel.h"

using kym::Transport;

namespace {

// Uses the same INI format, scope and names the window's settings are kept under, so clear() wipes
// every stored choice.
void ForgetSettings() {
  QSettings store(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("KYMdisplay"),
                  QStringLiteral("KYMdisplay"));
  store.clear();
}

// A laptop's 1366x768 screen less the title bar and a panel.
constexpr QSize kLaptop(1366, 700);

// Writes a PNG only when KYM_SCREENSHOTS is set; it grabs at once, without processing events
// first.
void Screenshot(QWidget* w, const QString& name) {
  const QString dir = qEnvironmentVariable("KYM_SCREENSHOTS");
  if (dir.isEmpty()) return;
  w->grab().save(dir + u'/' + name + QStringLiteral(".png"));
}

// findChildren searches at every depth, so a button inside nested group boxes is found. The first
// exact caption match wins, and nullptr is returned when none matches.
QPushButton* ButtonIn(QWidget* frame, const QString& caption) {
  for (QPushButton* button : frame->findChildren<QPushButton*>()) {
    if (button->text() == caption) return button;
  }
  return nullptr;
}

// A loopback port nothing listens on.
quint16 ClosedPort() {
  // Listening on port 0 lets the system pick a free port. The server is destroyed on return, which
  // closes the port so that a connection to it is refused.
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// Members are built in declaration order, so clock precedes hub and settings and prompter exist
// before window takes them. The window is destroyed first.
struct Window {
  kym::SystemClock clock;
  kym::WaitHub hub{clock};
  kym::SettingsStore settings;
  kym::test::ScriptedPrompter prompter;
  kym::MainWindow window{settings, hub, &prompter};
};

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT
 private slots:
  // Runs before every test function, so no test inherits settings saved by another.
  void init() { ForgetSettings(); }
  void FirstStartWithNoSettings();
  void StoredTcpServerChoice();
  void TransportClickSwitchesFramesAndIsRemembered();
  void SpeedOptionsByCaption_data();
  void SpeedOptionsByCaption();
  void RawDataTabShowsTheDecimalView();
  void RawDataBoxKeepsItsLinesShort();
  void ClosingClosesThePortAndSavesIt();
  void ModelPacketFormatAndSpeedAreRemembered();
  void FitsALaptopScreen();
  void HintsAndErrorsMoveNothing();
  void ConnectionErrorsShowInTheirStatusBoxes();
  void PortAndAddressBoxesRefuseImpossibleValues_data();
  void PortAndAddressBoxesRefuseImpossibleValues();
  void WithoutADisplayOneLineAndExitOne();
  void WindowStateIsRemembered();
  void RecentPortsAreOffered();
  void FoldedTerminalGivesItsRoomToTheTabs();
  void DisabledButtonLeavesThePageWhereItIs();
  void RealtimeTabFitsALaptopWithTheTerminalOpen();
};

void MainWindowTest::FirstStartWithNoSettings() {
  Window w;
  QCOMPARE(w.window.windowTitle(), QStringLiteral(" KYM Data Display   Ver 2.35  "));
  // Option 1 is the serial transport, the only frame enabled, and the checked option alone is
  // drawn bold.
  QVERIFY(w.window.transportOption(1)->isChecked());
  QVERIFY(w.window.transportOption(1)->font().bold());
  QVERIFY(!w.window.transportOption(0)->font().bold());
  QVERIFY(w.window.serialFrame()->isEnabled());
  QVERIFY(!w.window.serverFrame()->isEnabled());
  QVERIFY(!w.window.clientFrame()->isEnabled());
  QCOMPARE(w.window.portBox()->text(), QStringLiteral("1"));
  QVERIFY(!w.window.link().IsSerialOpen());
  QCOMPARE(w.window.link().speed(), 19200);
  // Speed option 1 matches the link's 19200 starting speed.
  QVERIFY(w.window.speedOption(1)->isChecked());
  QCOMPARE(w.window.speedOption(1)->text(), QStringLiteral("19,200"));
  QCOMPARE(w.window.serverPortBox()->text(), QStringLiteral("8082"));
  QCOMPARE(w.window.clientHostBox()->text(), QStringLiteral("192.168.2.2"));
  QCOMPARE(w.window.clientPortBox()->text(), QStringLiteral("80"));
  // 252 is 0xFC, the default command byte.
  QCOMPARE(w.settings.GetInt(u"CMDbyte"), 252);
  QCOMPARE(w.window.connectAction()->text(), QStringLiteral("Open COM Port"));
  QCOMPARE(w.window.disconnectAction()->text(), QStringLiteral("Close COM Port"));
  // The chart file starts anew with the voltage chart's opening line.
  QFile chart(kym::ChartFilePath());
  QVERIFY(chart.open(QIODevice::ReadOnly));
  QVERIFY(chart.readAll().contains("caption='Voltage chart'"));
  // A first start must ask the user nothing.
  QVERIFY(w.prompter.Shown().isEmpty());
}

void MainWindowTest::StoredTcpServerChoice() {
  // Stored before the Window is built so the constructor reads it; 0 selects the TCP server
  // transport.
  kym::SettingsStore().Set(u"ComMethod", 0);
  Window w;
  QVERIFY(w.window.transportOption(0)->isChecked());
  QVERIFY(w.window.transportOption(0)->font().bold());
  QVERIFY(w.window.serverFrame()->isEnabled());
  QVERIFY(!w.window.serialFrame()->isEnabled());
  QCOMPARE(w.window.connectAction()->text(), QStringLiteral("Connect TCP/IP"));
  QCOMPARE(w.window.disconnectAction()->text(), QStringLiteral("Disconnect TCP/IP"));
  // Nothing is started at start-up.
  QCOMPARE(w.window.link().ServerState(), 0);
  QVERIFY(!w.window.link().isKeepListening());
}

void MainWindowTest::TransportClickSwitchesFramesAndIsRemembered() {
  Window w;
  w.window.transportOption(2)->click();
  QCOMPARE(w.window.link().transport(), Transport::kTcpClient);
  QVERIFY(w.window.clientFrame()->isEnabled());
  QVERIFY(!w.window.serialFrame()->isEnabled());
  QVERIFY(w.window.transportOption(2)->font().bold());
  // The client leaves the menu captions as they were.
  QCOMPARE(w.window.connectAction()->text(), QStringLiteral("Open COM Port"));
  // The choice is stored as "2" at the click, not on closing.
  QCOMPARE(w.settings.Get(u"ComMethod"), QStringLiteral("2"));
}

void MainWindowTest::SpeedOptionsByCaption_data() {
  QTest::addColumn<QString>("caption");
  QTest::addColumn<int>("speed");
  // Each row pairs the caption as written on the option, commas included for 115,200, with the
  // baud the link must take.
  QTest::newRow("9600") << QStringLiteral("9600") << 9600;
  QTest::newRow("57600") << QStringLiteral("57600") << 57600;
  QTest::newRow("115,200") << QStringLiteral("115,200") << 115200;
}

void MainWindowTest::SpeedOptionsByCaption() {
  QFETCH(QString, caption);
  QFETCH(int, speed);
  Window w;
  sim::Monitor monitor;
  w.window.portBox()->setText(monitor.ServePty());
  // The port name is given to the link directly as well as put in the box.
  w.window.link().SetPortName(w.window.portBox()->text());
  QRadioButton* option = nullptr;
  // Only the four speed options are searched; a caption matching none leaves option null and fails
  // the QVERIFY below.
  for (int i = 0; i < 4; ++i) {
    if (w.window.speedOption(i)->text() == caption) option = w.window.speedOption(i);
  }
  QVERIFY(option);
  option->click();
  QCOMPARE(w.window.link().speed(), speed);
  // A speed click reopens the port at once.
  QTRY_VERIFY(w.window.link().IsSerialOpen());
}

void MainWindowTest::RawDataTabShowsTheDecimalView() {
  Window w;
  sim::Monitor monitor;
  w.window.link().SetPortName(monitor.ServePty());
  w.window.tabs()->setCurrentWidget(w.window.rawDataBox());
  w.window.show();
  // As in the previous test, the speed click is what opens the port.
  w.window.speedOption(1)->click();
  QTRY_VERIFY(w.window.link().IsSerialOpen());
  monitor.Send(QByteArray("\x00\x41\xFE", 3));
  // Bytes 0x00, 0x41 and 0xFE appear in decimal as " 0 65 254", each value led by a space.
  QTRY_COMPARE(w.window.rawDataBox()->toPlainText(), QStringLiteral(" 0 65 254"));
  w.window.hexCheck()->click();
  monitor.Send(QByteArray("\x0A\xFF", 2));
  // In hex, 0x0A and 0xFF appear as " A FF", with no leading zero; the check reads the link's
  // terminal text.
  QTRY_VERIFY(w.window.link().terminal().Text().endsWith(QStringLiteral(" A FF")));
}

void MainWindowTest::RawDataBoxKeepsItsLinesShort() {
  // The decimal view has no line breaks of its own; the box puts some in between values,
  // so that appending never lays out one ever-growing line.
  Window w;
  w.window.tabs()->setCurrentWidget(w.window.rawDataBox());
  w.window.show();
  kym::TextModel& model = w.window.link().decimalView();
  // 300 appends of the same ten-value line build one long run of text in the model.
  for (int i = 0; i < 300; ++i) model.Append(QStringLiteral(" 254 255 5 0 17 128 9 64 1 3"));
  // Removing the inserted newlines gives back the model text exactly, so breaks are only added
  // between values and never replace a space.
  QTRY_COMPARE(w.window.rawDataBox()->toPlainText().remove(QLatin1Char('\n')), model.Text());
  const QStringList lines = w.window.rawDataBox()->toPlainText().split(QLatin1Char('\n'));
  QVERIFY(lines.size() > 1);
  for (const QString& line : lines) {
    // Each line starts with a space, so a break always falls just before a value's leading space.
    QVERIFY(line.startsWith(QLatin1Char(' ')));
    // A line may run past 1024 by at most one value; " 255" is the longest at 4 characters.
    QVERIFY(line.size() <= 1024 + 4);
  }
}

void MainWindowTest::ClosingClosesThePortAndSavesIt() {
  sim::Monitor monitor;
  const QString pty = monitor.ServePty();
  {
    Window w;
    w.window.portBox()->setText(pty);
    w.window.link().SetPortName(pty);
    w.window.speedOption(1)->click();
    QTRY_VERIFY(w.window.link().IsSerialOpen());
    // Closing the window closes the open port before the Window is destroyed.
    w.window.close();
    QVERIFY(!w.window.link().IsSerialOpen());
  }
  // A fresh SettingsStore, read after the window is gone, shows the port name was saved on
  // closing.
  QCOMPARE(kym::SettingsStore().Get(u"ComPort"), pty);
}

void MainWindowTest::ModelPacketFormatAndSpeedAreRemembered() {
  // All three values are stored before the Window is built, so its constructor reads them.
  kym::SettingsStore().Set(u"PacketMode", 5);
  kym::SettingsStore().Set(u"Model", 0);
  kym::SettingsStore().Set(u"RS232baud", 3);
  {
    Window w;
    kym::SettingsPage* page = w.window.settingsPage();
    QCOMPARE(page->packetFormatList()->currentIndex(), 5);
    QCOMPARE(page->modelList()->currentIndex(), 0);
    // Read, never applied: the port starts at 19200 whatever was chosen last time.
    QCOMPARE(w.window.link().speed(), 19200);
    QVERIFY(w.window.speedOption(1)->isChecked());

    // activated is a signal, and calling it emits it as a user's choice would; setCurrentIndex
    // would not emit it.
    page->packetFormatList()->activated(7);
    page->modelList()->activated(1);
    w.window.speedOption(0)->click();  // the index of the option is what is kept
    // The host "PRESET" needs is set beside it and kept.
    QTest::keyClicks(page->presetHostEdit(), QStringLiteral("127.0.0.1"));
    // Typed text is stored as it is typed, with no separate save.
    QCOMPARE(kym::SettingsStore().Get(u"WebServiceHost"), QStringLiteral("127.0.0.1"));
    QCOMPARE(kym::SettingsStore().Get(u"PacketMode"), QStringLiteral("7"));
    QCOMPARE(kym::SettingsStore().Get(u"RS232baud"), QStringLiteral("0"));
    QCOMPARE(kym::SettingsStore().Get(u"Model"), QStringLiteral("0"));  // saved at closing
    w.window.close();
  }
  // The model choice reaches the store only when the window closes.
  QCOMPARE(kym::SettingsStore().Get(u"Model"), QStringLiteral("1"));

  // A stored value that is no list index gives the default choice.
  kym::SettingsStore().Set(u"PacketMode", 99);
  Window w;
  QCOMPARE(w.window.settingsPage()->packetFormatList()->currentIndex(), 0);
}

void MainWindowTest::FitsALaptopScreen() {
  Window w;
  w.window.resize(kLaptop);
  w.window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w.window));
  // minimumSizeHint is the least size the layouts accept, which must fit inside 1366 × 700.
  const QSize least = w.window.minimumSizeHint();
  QVERIFY2(least.width() <= kLaptop.width() && least.height() <= kLaptop.height(),
           qPrintable(QStringLiteral("%1x%2").arg(least.width()).arg(least.height())));
  QCOMPARE(w.window.size(), kLaptop);
  QTabWidget* tabs = w.window.tabs();
  for (int i = 0; i < tabs->count(); ++i) {
    tabs->setCurrentIndex(i);
    // Lets the newly shown tab lay out before its sizes are read.
    QApplication::processEvents();
    QWidget* tab = tabs->currentWidget();
    // Tall pages scroll down; none needs scrolling sideways at this width.
    QList<QScrollArea*> areas = tab->findChildren<QScrollArea*>();
    // findChildren never returns the object itself, so a tab that is itself a scroll area is added
    // by hand.
    if (auto* own = qobject_cast<QScrollArea*>(tab)) areas.prepend(own);
    for (QScrollArea* area : areas) {
      // Hidden areas and areas with no content widget are skipped.
      if (!area->isVisible() || !area->widget()) continue;
      const int needed = area->widget()->minimumSizeHint().width();
      QVERIFY2(
          needed <= area->viewport()->width(),
          qPrintable(tabs->tabText(i) +
                     QStringLiteral(": %1 wide in %2").arg(needed).arg(area->viewport()->width())));
    }
    Screenshot(&w.window, QStringLiteral("main-1366-tab%1").arg(i));
  }
  // On a large screen the tabs take the room.
  tabs->setCurrentIndex(0);
  const int tabs_height = tabs->height();
  w.window.resize(1920, 1050);
  QApplication::processEvents();
  // The window gains 350 rows of height (1050 − 700), and more than 250 of them must go to the
  // tabs.
  QVERIFY(tabs->height() > tabs_height + 250);
  Screenshot(&w.window, QStringLiteral("main-1920"));
}

void MainWindowTest::HintsAndErrorsMoveNothing() {
  Window w;
  w.window.resize(kLaptop);
  w.window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w.window));
  QTabBar* bar = w.window.tabs()->tabBar();
  // The bar's position in window coordinates and the window size are recorded before anything is
  // shown.
  const QPoint bar_at = bar->mapTo(&w.window, QPoint());
  const QSize size = w.window.size();

  // The port list's hint, the display-mode notice and a long error in a status box.
  for (QLabel* label : w.window.findChildren<QLabel*>()) {
    if (label->text() == QStringLiteral("Click the port number to select")) label->show();
  }
  w.window.hexCheck()->click();
  // 120 x's make the error text far wider than the status box.
  w.window.portBox()->setText(QStringLiteral("/nonexistent/") + QString(120, u'x'));
  w.prompter.ExpectMessage(QStringLiteral("Error opening COM port"));
  ButtonIn(w.window.serialFrame(), QStringLiteral("Open Port"))->click();
  QTRY_VERIFY(w.prompter.AllSeen());
  // The status box must hold the long path while neither the bar nor the window moves.
  QVERIFY(w.window.serialStatusBox()->text().contains(QStringLiteral("xxxx")));
  QApplication::processEvents();
  QCOMPARE(bar->mapTo(&w.window, QPoint()), bar_at);
  QCOMPARE(w.window.size(), size);
}

void MainWindowTest::ConnectionErrorsShowInTheirStatusBoxes() {
  // Stored before the Window is built so that the server listens on the loopback address.
  kym::SettingsStore().Set(u"TCPlistenHost", QStringLiteral("127.0.0.1"));
  Window w;

  // A missing serial port: its name and the system's reason, beside the port.
  w.window.portBox()->setText(QStringLiteral("/nonexistent/ttyKYM"));
  w.prompter.ExpectMessage(QStringLiteral("Error opening COM port"));
  ButtonIn(w.window.serialFrame(), QStringLiteral("Open Port"))->click();
  QTRY_VERIFY(w.prompter.AllSeen());
  // The text joins the port name with the system's reason for the failure.
  QCOMPARE(w.window.serialStatusBox()->text(),
           QStringLiteral("Error opening /nonexistent/ttyKYM: No such file or directory"));

  // A refused TCP connection: the address and the reason, and they stay past a status tick.
  const QString port = QString::number(ClosedPort());
  w.window.transportOption(2)->click();
  w.window.clientHostBox()->setText(QStringLiteral("127.0.0.1"));
  w.window.clientPortBox()->setText(port);
  ButtonIn(w.window.clientFrame(), QStringLiteral("Connect"))->click();
  const QString refused = QStringLiteral("Error: Connection refused (127.0.0.1:") + port + u')';
  QTRY_COMPARE(w.window.clientStatusBox()->text(), refused);
  // Waits one full status interval plus 500 ms, so at least one periodic status update has run
  // before the error text is checked again.
  QTest::qWait(kym::DeviceLink::kStatusIntervalMs + 500);
  QCOMPARE(w.window.clientStatusBox()->text(), refused);
  // The terminal also logs which transport was in use when the connection failed.
  QVERIFY(w.window.link().terminal().Text().contains(QStringLiteral("source = tcpClient")));

  // A server port already taken: the address, the port and the reason.
  QTcpServer holder;
  // holder keeps a loopback port busy so that the window's listen on that port fails.
  QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
  w.window.transportOption(0)->click();
  w.window.serverPortBox()->setText(QString::number(holder.serverPort()));
  w.window.listenButton()->click();
  // Compared without QTRY: the failure text is already in the box when click() returns.
  QCOMPARE(w.window.serverStatusBox()->text(),
           QStringLiteral("Cannot listen on 127.0.0.1 port %1: The bound address is already in use")
               .arg(holder.serverPort()));
}

void MainWindowTest::PortAndAddressBoxesRefuseImpossibleValues_data() {
  QTest::addColumn<int>("box");  // 0 server port, 1 client port, 2 client address
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("kept");
  // Keystrokes that would make the text invalid are dropped one by one. Typing 99999 keeps 9999
  // because the fifth 9 would pass the port range, and the letter in 80a82 is dropped, leaving
  // 8082.
  QTest::newRow("server port 99999") << 0 << QStringLiteral("99999") << QStringLiteral("9999");
  QTest::newRow("server port letters") << 0 << QStringLiteral("80a82") << QStringLiteral("8082");
  // 65536 keeps 6553 because the last 6 would exceed 65535, while 65535 itself is kept whole.
  QTest::newRow("client port 65536") << 1 << QStringLiteral("65536") << QStringLiteral("6553");
  QTest::newRow("client port 65535") << 1 << QStringLiteral("65535") << QStringLiteral("65535");
  QTest::newRow("address part 300")
      << 2 << QStringLiteral("300.1.1.1") << QStringLiteral("30.1.1.1");
  QTest::newRow("address with a blank")
      << 2 << QStringLiteral("my host") << QStringLiteral("myhost");
  QTest::newRow("host name") << 2 << QStringLiteral("unit-7.local")
                             << QStringLiteral("unit-7.local");
}

void MainWindowTest::PortAndAddressBoxesRefuseImpossibleValues() {
  QFETCH(int, box);
  QFETCH(QString, typed);
  QFETCH(QString, kept);
  Window w;
  QLineEdit* edit = box == 0   ? w.window.serverPortBox()
                    : box == 1 ? w.window.clientPortBox()
                               : w.window.clientHostBox();
  // Selects the transport whose frame holds the box, since keystrokes sent to a box in a disabled
  // frame are ignored.
  w.window.transportOption(box == 0 ? 0 : 2)->click();
  edit->clear();
  QTest::keyClicks(edit, typed);
  QCOMPARE(edit->text(), kept);
}

void MainWindowTest::WithoutADisplayOneLineAndExitOne() {
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Removing these variables leaves Qt no display or platform plugin to choose from.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    env.remove(QString::fromLatin1(name));
  }
  process.setProcessEnvironment(env);
  // KYM_DISPLAY_PATH comes from the build and names the tool's executable.
  process.start(QStringLiteral(KYM_DISPLAY_PATH), {});
  QVERIFY(process.waitForFinished(10000));
  QCOMPARE(process.exitStatus(), QProcess::NormalExit);
  // The process must end normally with exit code 1, not crash, and write exactly one line to
  // stderr naming the display and kymctl.
  QCOMPARE(process.exitCode(), 1);
  const QByteArray err = process.readAllStandardError();
  QCOMPARE(err.count('\n'), 1);
  QVERIFY(err.contains("display"));
  QVERIFY(err.contains("kymctl"));
}

void MainWindowTest::WindowStateIsRemembered() {
  QList<int> sizes;
  {
    Window w;
    w.window.resize(1100, 650);
    w.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    w.window.tabs()->setCurrentIndex(2);
    w.window.hexCheck()->setChecked(true);
    w.window.terminalSplitter()->setSizes({400, 150});
    // The sizes are read back after setSizes because the splitter may adjust requested sizes; the
    // later compare uses what it actually took.
    sizes = w.window.terminalSplitter()->sizes();
    w.window.close();
  }
  {
    Window w;
    w.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QCOMPARE(w.window.size(), QSize(1100, 650));
    QCOMPARE(w.window.tabs()->currentIndex(), 2);
    QVERIFY(w.window.hexCheck()->isChecked());
    // The restored hex checkbox also drives the link's hex display.
    QVERIFY(w.window.link().hexDisplay());
    QCOMPARE(w.window.terminalSplitter()->sizes(), sizes);
    // The terminal panel is open by default.
    QVERIFY(w.window.terminalPanel()->IsOpen());
    // Folded away, it stays folded at the next start.
    w.window.terminalPanel()->foldButton()->click();
    QVERIFY(!w.window.terminalBox()->isVisible());
    w.window.close();
  }
  Window w;
  w.window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w.window));
  // The folded state saved by the second window is restored by the third.
  QVERIFY(!w.window.terminalPanel()->IsOpen());
  QVERIFY(!w.window.terminalBox()->isVisible());
}

void MainWindowTest::RecentPortsAreOffered() {
  sim::Monitor first;
  sim::Monitor second;
  const QString a = first.ServePty();
  const QString b = second.ServePty();
  {
    Window w;
    for (const QString& port : {a, b}) {
      w.window.portBox()->setText(port);
      ButtonIn(w.window.serialFrame(), QStringLiteral("Open Port"))->click();
      // Waits for the title to report the port open, so each port is recorded as used before it is
      // closed.
      QTRY_VERIFY(w.window.windowTitle().contains(QStringLiteral("is now open")));
      ButtonIn(w.window.serialFrame(), QStringLiteral("Close Port"))->click();
    }
    w.window.close();
  }
  Window w;
  QComboBox* choice = w.window.connectionBar()->portChoice();
  QVERIFY(choice->count() >= 2);
  // Newest first; choosing one puts its name (not its description) in the box.
  QCOMPARE(choice->itemData(0).toString(), b);
  QCOMPARE(choice->itemData(1).toString(), a);
  // Emitting activated acts like the user picking entry 1.
  choice->activated(1);
  QCOMPARE(w.window.portBox()->text(), a);
  QCOMPARE(w.window.link().portName(), a);
}

void MainWindowTest::FoldedTerminalGivesItsRoomToTheTabs() {
  Window w;
  w.window.resize(kLaptop);
  w.window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w.window));
  // The window must be active for the Ctrl+T shortcut to reach it.
  w.window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&w.window));
  const int open_height = w.window.tabs()->height();
  // Ctrl+T folds it and brings it back.
  QTest::keyClick(&w.window, Qt::Key_T, Qt::ControlModifier);
  // Folding the terminal has to give the tabs more than 50 extra rows.
  QTRY_VERIFY(w.window.tabs()->height() > open_height + 50);
  QVERIFY(!w.window.terminalBox()->isVisible());
  QTest::keyClick(&w.window, Qt::Key_T, Qt::ControlModifier);
  QTRY_VERIFY(w.window.terminalBox()->isVisible());
  // Unfolding must bring the tabs back to within 10 rows of their first height.
  QTRY_VERIFY(w.window.tabs()->height() < open_height + 10);
}

void MainWindowTest::DisabledButtonLeavesThePageWhereItIs() {
  // A button that has the focus and is disabled while its operation runs hands the focus
  // on; the page must not scroll to wherever the focus went.
  Window w;
  // At 900 × 420 the first tab's page is taller than its scroll area, which the maximum check
  // below confirms.
  w.window.resize(900, 420);
  w.window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w.window));
  auto* area = qobject_cast<QScrollArea*>(w.window.tabs()->widget(0));
  QVERIFY(area);
  QVERIFY(area->verticalScrollBar()->maximum() > 0);
  QPushButton* start = w.window.realtimeTab()->startButton();
  start->setFocus();
  QCOMPARE(area->verticalScrollBar()->value(), 0);
  for (QPushButton* b : {start, w.window.realtimeTab()->stopButton(),
                         w.window.realtimeTab()->onePacketButton()}) {
    // All three buttons are disabled together, so the focus cannot simply pass to one of them.
    b->setEnabled(false);
  }
  QApplication::processEvents();
  QCOMPARE(area->verticalScrollBar()->value(), 0);
}

void MainWindowTest::RealtimeTabFitsALaptopWithTheTerminalOpen() {
  Window w;
  w.window.resize(1366, 768);
  w.window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w.window));
  QVERIFY(w.window.terminalPanel()->IsOpen());
  QVERIFY(w.window.terminalBox()->isVisible());
  w.window.tabs()->setCurrentIndex(0);
  QApplication::processEvents();
  auto* area = qobject_cast<QScrollArea*>(w.window.tabs()->widget(0));
  QVERIFY(area);
  // A zero maximum on both bars means the whole page fits without scrolling.
  QCOMPARE(area->verticalScrollBar()->maximum(), 0);
  QCOMPARE(area->horizontalScrollBar()->maximum(), 0);
  QTableWidget* grid = w.window.realtimeTab()->grid();
  // rowAt gives the row under the viewport's bottom pixel, taken to be cut off, so one less is the
  // last whole row. An index of at least 15 means rows 0 through 15, sixteen in all, are fully
  // visible.
  const int last_whole_row = grid->rowAt(grid->viewport()->height() - 1) - 1;
  QVERIFY2(last_whole_row >= 15, qPrintable(QString::number(last_whole_row)));
  Screenshot(&w.window, QStringLiteral("main-1366x768-realtime"));
}

QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
