/*
 * Drives a RealtimeTab over a RealtimeStream by pushing hand-built packet bytes through
 * ProcessByte, then checks what the grid, the named boxes, the chart series and axes, the flow
 * factor box and the CSV folder choice show. Each test builds the same chain in order: clock, wait
 * hub, settings, prompter, a device link set to a TCP client transport, then the stream over the
 * link and the tab over link and stream. The tab is built from the stream, so the stream comes
 * first. Rig declares the stream before the tab, so the tab is destroyed first.
 */
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>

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
  void AFrameShowsTheLastShownPacketNotALaterAbandonedOne();
  void PacketRateIsAveragedOverArrivals_data();
  void PacketRateIsAveragedOverArrivals();
  void ChartAxesAreRoundFromTheFirstPacket();
  void FlowFactorStaysAsTyped();
  void CsvDialogStartsInDocumentsThenTheLastFilesFolder();
  void CaptionsAndSumBoxAreReadable();
};

namespace {

// A tab on a stream that is fed bytes by hand.
struct Rig {
  kym::SystemClock clock;
  kym::WaitHub hub{clock};
  kym::SettingsStore settings;
  kym::test::ScriptedPrompter prompter;
  kym::DeviceLink link{settings, prompter, hub};
  std::unique_ptr<kym::RealtimeStream> stream;
  std::unique_ptr<kym::RealtimeTab> tab;

  // The CSV path is set to a folder before the stream is built, so the Status box starts at "No
  // File Selected". The transport is selected before the stream and tab are made over the link.
  Rig() {
    settings.Set(u"CSVpath", QDir::tempPath());
    link.SelectTransport(kym::Transport::kTcpClient, false);
    stream = std::make_unique<kym::RealtimeStream>(link, prompter, settings);
    tab = std::make_unique<kym::RealtimeTab>(link, *stream);
  }
  // Bytes go in one at a time, as a serial or TCP reader would hand them over, so any framing
  // inside ProcessByte is exercised byte by byte.
  void Feed(const kym::test::Wire& w) {
    for (char c : w.bytes()) stream->ProcessByte(static_cast<quint8>(c));
  }
};

}  // namespace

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
  // One checked packet carries the values read back below. The expectations take a channel's watts
  // as its counter over the packet's seconds, so 3000 over 10 s gives the " 300 W" in row 1.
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
  // Byte 603 is set to 0x7F and the second temperature box shows "*" instead of a reading.
  QCOMPARE(tab.temperatureBox(2)->text(), QStringLiteral("*"));
  QCOMPARE(tab.box(QStringLiteral("Status"))->text(), QStringLiteral("No File Selected"));

  // This packet is built without Checksum(), so its last byte is just the 1 set here and the
  // stream counts it as rejected instead of showing it.
  feed(Packet48(20).Set(625, 1));
  QCOMPARE(tab.box(QStringLiteral("Rejected Packet"))->text(), QStringLiteral("1"));

  // The chart keeps a bounded window of recent packets.
  for (int i = 0; i < kym::RealtimeTab::kChartWindow + 5; ++i) {
    // Each packet adds 2000 to channel 2's counter over 10 more seconds, so every point after the
    // first is 200 W. Feeding five more than the window checks that old points are dropped and the
    // series stays at kChartWindow.
    feed(Packet48(20 + 10 * i).Little(11, 3000 + 2000 * (i + 1), 5).Checksum());
  }
  QCOMPARE(tab.voltSeries()->count(), kym::RealtimeTab::kChartWindow);
  QCOMPARE(tab.channelSeries(2)->count(), kym::RealtimeTab::kChartWindow);
  QCOMPARE(tab.channelSeries(2)->points().last().y(), 200.0);
  // Only channel 2 was ticked, so the tab never makes a series for channel 1.
  QVERIFY(!tab.channelSeries(1));
}

void RealtimeTabTest::AFrameShowsTheLastShownPacketNotALaterAbandonedOne() {
  Rig rig;
  // Both packets arrive before the tab is drawn. The second has a channel beyond the watt
  // limit: it is decoded (voltage, seconds, temperatures) but not shown.
  rig.Feed(Packet48(10, 2304).Little(11, 3000, 5).Set(601, 40).Checksum());
  // The counter grows by 500000 over 10 s, giving 50000 W on channel 1. That is over the watt
  // limit, so the stream abandons this packet, but it has already decoded the voltage into
  // values().
  rig.Feed(Packet48(20, 2400).Little(11, 3000 + 10 * 50000, 5).Set(601, 90).Checksum());
  QCOMPARE(rig.stream->health().abandoned, 1);
  QCOMPARE(rig.stream->values().VoltText(), QStringLiteral("240.0 V"));
  // The boxes still hold the first packet: the stream's values moved on to 240.0 V, but the tab
  // only takes values from packets that are shown.
  QCOMPARE(rig.tab->box(QStringLiteral("VOLT"))->text(), QStringLiteral("230.4 V"));
  QCOMPARE(rig.tab->box(QStringLiteral("SECONDS"))->text(), QStringLiteral("10"));
  // Byte 601 held 40 in the first packet and the box shows 20.0 C, half a degree per step.
  QCOMPARE(rig.tab->temperatureBox(1)->text(), QStringLiteral("20.0 C"));
  QCOMPARE(rig.tab->grid()->item(1, 0)->text(), QStringLiteral(" 300 W"));
  QCOMPARE(rig.tab->voltSeries()->count(), 1);
  // The point is compared with 230.4 rounded through float, because the voltage passes through a
  // float on its way into the series and would not equal the double 230.4 exactly.
  QCOMPARE(rig.tab->voltSeries()->at(0).y(), double(230.4f));

  // The next shown packet replaces them all.
  rig.Feed(Packet48(30, 2310).Little(11, 3000 + 10 * 50000 + 10 * 700, 5).Checksum());
  QCOMPARE(rig.tab->box(QStringLiteral("VOLT"))->text(), QStringLiteral("231.0 V"));
  QCOMPARE(rig.tab->grid()->item(1, 0)->text(), QStringLiteral(" 700 W"));
  QCOMPARE(rig.tab->voltSeries()->count(), 2);
}

void RealtimeTabTest::PacketRateIsAveragedOverArrivals_data() {
  QTest::addColumn<QList<qint64>>("arrivals");
  QTest::addColumn<qint64>("now");
  QTest::addColumn<double>("rate");
  // 1.5 packets/s, whose whole-second counts alternate between 1 and 2.
  QList<qint64> steady;
  // Arrivals are 667 ms apart: seven gaps over 4669 ms is 1.5 per second.
  for (int i = 0; i < 8; ++i) steady << 1000 + i * 667;
  QTest::newRow("steady 1.5/s") << steady << steady.last() + 400 << 1.5;
  QTest::newRow("just after a packet") << steady << steady.last() << 1.5;
  // The source stops for 9338 ms, and 0.75 matches seven gaps over those 9.338 s since the last
  // arrival, so the rate keeps falling while nothing arrives.
  QTest::newRow("stopped: falls with time") << steady << steady.last() + 7 * 667 * 2 << 0.75;
  // Two arrivals 10 s apart give one gap per 10 s, and 2 s of quiet afterwards does not yet pull
  // the rate below 0.1.
  QTest::newRow("slow: one per 10 s") << QList<qint64>{0, 10000} << qint64(12000) << 0.1;
  // One arrival has no gap to measure, so the rate is 0, as it is with none.
  QTest::newRow("one packet") << QList<qint64>{500} << qint64(600) << 0.0;
  QTest::newRow("none") << QList<qint64>{} << qint64(600) << 0.0;
}

void RealtimeTabTest::PacketRateIsAveragedOverArrivals() {
  QFETCH(QList<qint64>, arrivals);
  QFETCH(qint64, now);
  QFETCH(double, rate);
  const std::deque<qint64> times(arrivals.begin(), arrivals.end());
  // The tolerance of 0.005 allows for 667 ms being only close to 2/3 s. The failure message prints
  // the rate that was actually computed.
  QVERIFY2(qAbs(kym::RealtimeTab::RateOf(times, now) - rate) < 0.005,
           qPrintable(QString::number(kym::RealtimeTab::RateOf(times, now))));
}

void RealtimeTabTest::ChartAxesAreRoundFromTheFirstPacket() {
  Rig rig;
  rig.tab->chartChannels()->item(0)->setCheckState(Qt::Checked);
  // Channel 1's counter sits at offset 6 here. The second packet adds 12340 over 10 s, which is
  // 1234 W, so the watt axis must reach at least 1234.
  rig.Feed(Packet48(10, 2304).Little(6, 12345, 5).Checksum());
  rig.Feed(Packet48(20, 2306).Little(6, 12345 + 10 * 1234, 5).Checksum());
  auto round = [](QValueAxis* axis) {
    const double step = axis->tickInterval();
    // A value counts as round when it is a whole number of tick intervals, within 1e-9 to allow
    // for floating error.
    auto whole = [step](double v) { return qAbs(v / step - std::round(v / step)) < 1e-9; };
    return step > 0 && whole(axis->min()) && whole(axis->max()) && axis->max() > axis->min();
  };
  QValueAxis* packets = rig.tab->packetAxis();
  QCOMPARE(packets->min(), 0.0);
  QCOMPARE(packets->max(), double(kym::RealtimeTab::kChartWindow));
  QVERIFY(round(packets));
  QValueAxis* volts = rig.tab->voltAxis();
  QVERIFY(round(volts));
  QVERIFY(volts->min() <= 230.4 && volts->max() >= 230.6);
  // The voltages only span 230.4 to 230.6, so the axis must stay within 10 V instead of widening
  // to a large round range.
  QVERIFY2(volts->max() - volts->min() <= 10, qPrintable(QString::number(volts->max())));
  QCOMPARE(volts->labelFormat(), QStringLiteral("%.0f"));
  QValueAxis* watts = rig.tab->wattsAxis();
  QVERIFY(round(watts));
  QCOMPARE(watts->min(), 0.0);
  QVERIFY(watts->max() >= 1234 && watts->max() <= 2000);

  // Past the window the packet axis moves with the packets.
  for (int i = 0; i < kym::RealtimeTab::kChartWindow; ++i) {
    rig.Feed(Packet48(30 + 10 * i, 2306).Little(6, 12345 + 10 * 1234, 5).Checksum());
  }
  // After kChartWindow + 2 packets the axis slides, keeping its width and ending at the count of
  // packets fed.
  QCOMPARE(packets->max() - packets->min(), double(kym::RealtimeTab::kChartWindow));
  QCOMPARE(rig.tab->packetAxis()->max(), double(kym::RealtimeTab::kChartWindow + 2));
}

void RealtimeTabTest::FlowFactorStaysAsTyped() {
  Rig rig;
  QLineEdit* box = rig.tab->flowFactorBox();
  // A fresh settings store gives a factor of 1, shown as "1".
  QCOMPARE(box->text(), QStringLiteral("1"));
  const struct {
    const char* typed;
    const char* shown;
    double factor;
  } cases[] = {{"2.50", "2.50", 2.5}, {" 0.125 ", " 0.125 ", 0.125}, {"abc", "0.125", 0.125},
               {"", "0.125", 0.125},  {"inf", "0.125", 0.125},       {"1e3", "1e3", 1000}};
  for (const auto& c : cases) {
    box->setText(QString::fromLatin1(c.typed));
    // QLineEdit::setText does not emit editingFinished, so the signal is raised by hand as if the
    // user had left the box.
    emit box->editingFinished();
    QCOMPARE(box->text(), QString::fromLatin1(c.shown));
    QCOMPARE(rig.stream->FlowFactor(), c.factor);
  }
  // The next run shows the same text.
  QCOMPARE(rig.settings.Get(u"FlowFactor"), QStringLiteral("1e3"));
  // A new stream over the same settings reads back the stored text, so both the shown text and the
  // parsed value carry over to the next run.
  kym::RealtimeStream again{rig.link, rig.prompter, rig.settings};
  QCOMPARE(again.FlowFactorText(), QStringLiteral("1e3"));
  QCOMPARE(again.FlowFactor(), 1000.0);
}

void RealtimeTabTest::CsvDialogStartsInDocumentsThenTheLastFilesFolder() {
  Rig rig;
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("run.csv"));
  QVERIFY(QFile(file).open(QIODevice::WriteOnly));
  QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // A platform without a documents folder falls back to the home folder, and the expected folder
  // follows that rule too.
  if (documents.isEmpty()) documents = QDir::homePath();
  const struct {
    QString setting;
    QString folder;
  } cases[] = {{QString(), documents},
               {dir.path(), documents},  // a folder: no file made yet
               {file, dir.path()},
               {dir.filePath(QStringLiteral("gone.csv")), dir.path()},  // the folder is there
               {dir.filePath(QStringLiteral("gone/run.csv")), documents}};
  // An empty setting or a bare folder starts the dialog in documents. A file path starts it in
  // that file's folder even when the file is gone, but only if the folder still exists.
  for (const auto& c : cases) {
    rig.settings.Set(u"CSVpath", c.setting);
    QCOMPARE(rig.stream->CsvDialogFolder(), c.folder);
  }
}

void RealtimeTabTest::CaptionsAndSumBoxAreReadable() {
  Rig rig;
  rig.tab->resize(1366, 600);
  rig.tab->show();
  // The widget is shown and exposed so the header has real section sizes before any width is
  // measured.
  QVERIFY(QTest::qWaitForWindowExposed(rig.tab.get()));
  QHeaderView* header = rig.tab->grid()->horizontalHeader();
  for (int c = 0; c < header->count(); ++c) {
    const QString caption = rig.tab->grid()->horizontalHeaderItem(c)->text();
    // Each column must be wider than its caption in the header's own font, so no caption is
    // clipped.
    QVERIFY2(header->sectionSize(c) > header->fontMetrics().horizontalAdvance(caption),
             qPrintable(caption));
  }
  // The columns fill the grid.
  int total = 0;
  for (int c = 0; c < header->count(); ++c) total += header->sectionSize(c);
  // The section widths add up exactly to the viewport width, with no gap left and no scroll bar
  // needed.
  QCOMPARE(total, rig.tab->grid()->viewport()->width());

  QVERIFY(!rig.tab->sumLabel()->text().isEmpty());
  // The sum label is the buddy of the "sum" box, so the label's mnemonic moves focus to that box.
  QCOMPARE(rig.tab->sumLabel()->buddy(), rig.tab->box(QStringLiteral("sum")));
}

QTEST_MAIN(RealtimeTabTest)
#include "test_realtime_tab.moc"
