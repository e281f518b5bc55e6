#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSettings>
#include <QTabWidget>
#include <QTest>

#include "app/startup.h"
#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "scripted_prompter.h"
#include "sim/monitor.h"
#include "ui/main_window.h"
#include "ui/settings_page.h"

using kym::Transport;

namespace {

void ForgetSettings() {
  QSettings store(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("KYMdisplay"),
                  QStringLiteral("KYMdisplay"));
  store.clear();
}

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
};

void MainWindowTest::FirstStartWithNoSettings() {
  Window w;
  QCOMPARE(w.window.windowTitle(), QStringLiteral(" KYM Data Display   Ver 2.35  "));
  QVERIFY(w.window.transportOption(1)->isChecked());
  QVERIFY(w.window.transportOption(1)->font().bold());
  QVERIFY(!w.window.transportOption(0)->font().bold());
  QVERIFY(w.window.serialFrame()->isEnabled());
  QVERIFY(!w.window.serverFrame()->isEnabled());
  QVERIFY(!w.window.clientFrame()->isEnabled());
  QCOMPARE(w.window.portBox()->text(), QStringLiteral("1"));
  QVERIFY(!w.window.link().IsSerialOpen());
  QCOMPARE(w.window.link().speed(), 19200);
  QVERIFY(w.window.speedOption(1)->isChecked());
  QCOMPARE(w.window.speedOption(1)->text(), QStringLiteral("19,200"));
  QCOMPARE(w.window.serverPortBox()->text(), QStringLiteral("8082"));
  QCOMPARE(w.window.clientHostBox()->text(), QStringLiteral("192.168.2.2"));
  QCOMPARE(w.window.clientPortBox()->text(), QStringLiteral("80"));
  QCOMPARE(w.settings.GetInt(u"CMDbyte"), 252);
  QCOMPARE(w.window.connectAction()->text(), QStringLiteral("Open COM Port"));
  QCOMPARE(w.window.disconnectAction()->text(), QStringLiteral("Close COM Port"));
  // The chart file starts anew with the voltage chart's opening line.
  QFile chart(kym::ChartFilePath());
  QVERIFY(chart.open(QIODevice::ReadOnly));
  QVERIFY(chart.readAll().contains("caption='Voltage chart'"));
  QVERIFY(w.prompter.Shown().isEmpty());
}

void MainWindowTest::StoredTcpServerChoice() {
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
  QCOMPARE(w.settings.Get(u"ComMethod"), QStringLiteral("2"));
}

void MainWindowTest::SpeedOptionsByCaption_data() {
  QTest::addColumn<QString>("caption");
  QTest::addColumn<int>("speed");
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
  w.window.link().SetPortName(w.window.portBox()->text());
  QRadioButton* option = nullptr;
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
  w.window.speedOption(1)->click();
  QTRY_VERIFY(w.window.link().IsSerialOpen());
  monitor.Send(QByteArray("\x00\x41\xFE", 3));
  QTRY_COMPARE(w.window.rawDataBox()->toPlainText(), QStringLiteral(" 0 65 254"));
  w.window.hexCheck()->click();
  monitor.Send(QByteArray("\x0A\xFF", 2));
  QTRY_VERIFY(w.window.link().terminal().Text().endsWith(QStringLiteral(" A FF")));
}

void MainWindowTest::RawDataBoxKeepsItsLinesShort() {
  // The decimal view has no line breaks of its own; the box puts some in between values,
  // so that appending never lays out one ever-growing line.
  Window w;
  kym::TextModel& model = w.window.link().decimalView();
  for (int i = 0; i < 300; ++i) model.Append(QStringLiteral(" 254 255 5 0 17 128 9 64 1 3"));
  QTRY_COMPARE(w.window.rawDataBox()->toPlainText().remove(QLatin1Char('\n')), model.Text());
  const QStringList lines = w.window.rawDataBox()->toPlainText().split(QLatin1Char('\n'));
  QVERIFY(lines.size() > 1);
  for (const QString& line : lines) {
    QVERIFY(line.startsWith(QLatin1Char(' ')));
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
    w.window.close();
    QVERIFY(!w.window.link().IsSerialOpen());
  }
  QCOMPARE(kym::SettingsStore().Get(u"ComPort"), pty);
}

void MainWindowTest::ModelPacketFormatAndSpeedAreRemembered() {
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

    page->packetFormatList()->activated(7);
    page->modelList()->activated(1);
    w.window.speedOption(0)->click();  // the index of the option is what is kept
    // The host "PRESET" needs is set beside it and kept.
    QTest::keyClicks(page->presetHostEdit(), QStringLiteral("127.0.0.1"));
    QCOMPARE(kym::SettingsStore().Get(u"WebServiceHost"), QStringLiteral("127.0.0.1"));
    QCOMPARE(kym::SettingsStore().Get(u"PacketMode"), QStringLiteral("7"));
    QCOMPARE(kym::SettingsStore().Get(u"RS232baud"), QStringLiteral("0"));
    QCOMPARE(kym::SettingsStore().Get(u"Model"), QStringLiteral("0"));  // saved at closing
    w.window.close();
  }
  QCOMPARE(kym::SettingsStore().Get(u"Model"), QStringLiteral("1"));

  // A stored value that is no list index gives the default choice.
  kym::SettingsStore().Set(u"PacketMode", 99);
  Window w;
  QCOMPARE(w.window.settingsPage()->packetFormatList()->currentIndex(), 0);
}

QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
