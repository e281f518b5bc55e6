#include <QDir>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "link/device_link.h"
#include "packet_wire.h"
#include "realtime/realtime_stream.h"
#include "scripted_prompter.h"
#include "ui/realtime_tab.h"

using kym::test::Packet48;

class RealtimeTabTest : public QObject {
  Q_OBJECT
 private slots:
  void GridBoxesAndChartFollowThePackets();
};

void RealtimeTabTest::GridBoxesAndChartFollowThePackets() {
  kym::SystemClock clock;
  kym::WaitHub hub{clock};
  kym::SettingsStore settings;
  settings.Set(u"CSVpath", QDir::tempPath());  // a folder: no file chosen yet
  kym::test::ScriptedPrompter prompter;
  kym::DeviceLink link{settings, prompter, hub};
  link.SelectTransport(kym::Transport::kTcpClient, false);
  kym::RealtimeStream stream{link, prompter, settings};
  kym::RealtimeTab tab(link, stream);
  auto feed = [&](const kym::test::Wire& w) {
    for (char c : w.bytes()) stream.ProcessByte(static_cast<quint8>(c));
  };

  tab.chartChannels()->item(1)->setCheckState(Qt::Checked);  // channel 2
  feed(Packet48(10, 2304).Little(11, 3000, 5).Little(492, 250, 2).Set(603, 0x7F).Checksum());
  QCOMPARE(tab.grid()->item(1, 0)->text(), QStringLiteral(" 300 W"));
  QCOMPARE(tab.grid()->item(1, 2)->text(), QStringLiteral(".001"));
  QCOMPARE(tab.grid()->item(1, 3)->text(), QStringLiteral("5.00"));
  QCOMPARE(tab.grid()->item(1, 4)->text(), QStringLiteral("1152"));
  QCOMPARE(tab.grid()->item(1, 5)->text(), QStringLiteral("0.26"));
  QCOMPARE(tab.grid()->horizontalHeaderItem(2)->text(), QStringLiteral("Kilowatt-Hour"));
  QCOMPARE(tab.grid()->verticalHeaderItem(31)->text(), QStringLiteral("32:"));
  QCOMPARE(tab.box(QStringLiteral("VOLT"))->text(), QStringLiteral("230.4 V"));
  QCOMPARE(tab.box(QStringLiteral("PACKET SIZE"))->text(), QStringLiteral("625"));
  QCOMPARE(tab.box(QStringLiteral("SERIAL #"))->text(), QStringLiteral("01612345"));
  QCOMPARE(tab.temperatureBox(2)->text(), QStringLiteral("*"));
  QCOMPARE(tab.box(QStringLiteral("Status"))->text(), QStringLiteral("No File Selected"));

  feed(Packet48(20).Set(625, 1));
  QCOMPARE(tab.box(QStringLiteral("Rejected Packet"))->text(), QStringLiteral("1"));

  // The chart keeps a bounded window of recent packets.
  for (int i = 0; i < kym::RealtimeTab::kChartWindow + 5; ++i) {
    feed(Packet48(20 + 10 * i).Little(11, 3000 + 2000 * (i + 1), 5).Checksum());
  }
  QCOMPARE(tab.voltSeries()->count(), kym::RealtimeTab::kChartWindow);
  QCOMPARE(tab.channelSeries(2)->count(), kym::RealtimeTab::kChartWindow);
  QCOMPARE(tab.channelSeries(2)->points().last().y(), 200.0);
  QVERIFY(!tab.channelSeries(1));
}

QTEST_MAIN(RealtimeTabTest)
#include "test_realtime_tab.moc"
