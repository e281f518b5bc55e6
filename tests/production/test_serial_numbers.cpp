// Serial-number programming of the LMD-7720: the day's counter, the number it gives, the
// log, and the three cells written blind to a simulated unit on a pseudo-terminal.
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "link/device_link.h"
#include "production/serial_numbers.h"
#include "production/serial_programmer.h"
#include "run_task.h"
#include "scripted_prompter.h"
#include "sim/lmd_unit.h"
#include "sim/monitor.h"

using kym::production::SerialProgrammer;
using kym::test::RunTask;
using kym::test::ScriptedPrompter;

namespace {

// One-byte QByteArray from an int, used to spell the binary parts of a frame; values from 0 to 255
// come through as written.
QByteArray B(int byte) { return QByteArray(1, char(byte)); }

// These prompt texts are matched exactly: kDone follows a successful programming, kAllUsed a
// refused one, and kQuestion is the OK/Cancel question before a counter change.
const QString kDone =
    QStringLiteral("Wait for Yellow LED to go out then cycle the power to test SN");
const QString kAllUsed = QStringLiteral("All serial numbers have been used for today");
const QString kQuestion = QStringLiteral(
    "Backing up the counter number may cause serial number duplication to occur. Are you sure "
    "you want to continue?");

// The tool on a day the test picks, and one LMD-7720 on command byte FC.
struct Rig {
  // The fake clock starts at 10:00 on the given day; the default, 7 March 2026, is the day
  // DayCounter's serial formula assumes.
  explicit Rig(QDate today = QDate(2026, 3, 7))
      : clock(QDateTime(today, QTime(10, 0))), hub(clock), line(monitor) {
    clock.SetAutoAdvance(true);
    line.AddUnit(0xFC);
    // The programmer is built on *link, so the link is made first.
    link = std::make_unique<kym::DeviceLink>(settings, prompter, hub);
    programmer = std::make_unique<SerialProgrammer>(*link, prompter, settings);
    link->SelectTransport(kym::Transport::kSerial, false);
    // The pty served by the monitor becomes the serial port but is not opened; tests that need a
    // live link call Open, and LinkCheckSendsNothing leaves it closed.
    link->SetPortName(monitor.ServePty());
  }
  // ShutDown runs in the destructor body, before any member is destroyed, so the link stops while
  // the monitor and line still exist.
  ~Rig() { link->ShutDown(); }
  // value_or(false) counts a task that ends without a value as a failure.
  bool Open() { return RunTask(link->OpenCOM()).value_or(false); }
  // The three keys the programmer reads as the stored month, day and number of units already
  // numbered that day.
  void Store(int month, int day, int counter) {
    settings.Set(u"LastMonthUsed", month);
    settings.Set(u"LastDay", day);
    settings.Set(u"LastNumberUsed", counter);
  }
  bool Program() { return RunTask(programmer->ProgramSerialNumber()).value_or(false); }

  kym::FakeClock clock;
  kym::WaitHub hub;
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  sim::Monitor monitor;
  sim::LmdLine line;
  std::unique_ptr<kym::DeviceLink> link;
  std::unique_ptr<SerialProgrammer> programmer;
};

// The blind frame that writes low, high and identity into cells 21, 22 and 23.
QByteArray CellWrites(int low, int high, int identity) {
  // Only the first cell's write carries CAL; for example, CellWrites(193, 49, 18) is FC,
  // CALMEMWRI, 21, 193, WRI, MEMWRI, 22, 49, WRI, MEMWRI, 23, 18, WRI.
  return B(0xFC) + "CALMEMWRI" + B(21) + B(low) + "WRI" + "MEMWRI" + B(22) + B(high) + "WRI" +
         "MEMWRI" + B(23) + B(identity) + "WRI";
}

}  // namespace

class SerialNumbersTest : public QObject {
  Q_OBJECT
 private slots:
  void FirstUnitOfTheDay_data();
  void FirstUnitOfTheDay();
  void DayCounter_data();
  void DayCounter();
  void LinkCheckSendsNothing_data();
  void LinkCheckSendsNothing();
  void CounterButtons_data();
  void CounterButtons();
};

void SerialNumbersTest::FirstUnitOfTheDay_data() {
  QTest::addColumn<QDate>("today");
  QTest::addColumn<int>("serial");
  QTest::addColumn<int>("low");
  QTest::addColumn<int>("high");
  QTest::addColumn<int>("identity");
  // month * 4096 + day * 64 + 1
  QTest::newRow("7 July 2026") << QDate(2026, 7, 7) << 29121 << 193 << 113 << 18;
  // 3*4096 + 7*64 + 1 = 12737 = 49*256 + 193. Because month*4096 is a multiple of 256, the low
  // byte is (day % 4)*64 + count, which gives 193 for day 7 or day 31 with a count of 1.
  QTest::newRow("7 March 2026") << QDate(2026, 3, 7) << 12737 << 193 << 49 << 18;
  // 12*4096 + 31*64 + 1 = 51137 = 199*256 + 193.
  QTest::newRow("31 December 2030") << QDate(2030, 12, 31) << 51137 << 193 << 199 << 22;
}

void SerialNumbersTest::FirstUnitOfTheDay() {
  QFETCH(QDate, today);
  QFETCH(int, serial);
  QFETCH(int, low);
  QFETCH(int, high);
  QFETCH(int, identity);
  Rig rig(today);
  QVERIFY(rig.Open());
  rig.Store(today.month(), today.day() - 1, 40);  // yesterday's count does not carry over
  QSignalSpy counter(rig.programmer.get(), &SerialProgrammer::CounterChanged);
  rig.prompter.ExpectMessage(kDone);
  QVERIFY(rig.Program());
  QVERIFY(rig.prompter.AllSeen());
  QCOMPARE(rig.programmer->log().Text(),
           QStringLiteral("Serial Number Programmed = %1\r\nMonth Number = %2\r\nDay Number = "
                          "%3\r\nUnit Count for Today = 1\r\nserial number low byte: %4\r\n"
                          "serial number hi byte: %5\r\nDeviceID number = %6\r\nReset LMD to "
                          "view changes")
               .arg(serial)
               .arg(today.month())
               .arg(today.day())
               .arg(low)
               .arg(high)
               .arg(identity));
  // QTRY waits because the bytes cross the pty asynchronously, and the monitor must receive the
  // three cell writes and nothing else.
  QTRY_COMPARE(rig.monitor.ReceivedBytes(), CellWrites(low, high, identity));
  // The simulated unit's cells hold the values, so the frame was taken as written.
  QCOMPARE(rig.line.unit(0).Cell(21), quint8(low));
  QCOMPARE(rig.line.unit(0).Cell(22), quint8(high));
  QCOMPARE(rig.line.unit(0).Cell(23), quint8(identity));
  // Get returns the stored text, so the count is compared as "1".
  QCOMPARE(rig.settings.Get(u"LastNumberUsed"), QStringLiteral("1"));
  QCOMPARE(rig.settings.GetInt(u"LastDay"), today.day());
  QCOMPARE(rig.settings.GetInt(u"LastMonthUsed"), today.month());
  // One CounterChanged signal, carrying the new count.
  QCOMPARE(counter.count(), 1);
  QCOMPARE(counter.at(0).at(0).toInt(), 1);
  // The writes are blind: no reply capture is left on the link.
  QVERIFY(!rig.link->replyCapture());
}

void SerialNumbersTest::DayCounter_data() {
  QTest::addColumn<QDate>("stored");  // the day of the stored counter
  QTest::addColumn<int>("count");
  QTest::addColumn<int>("next");  // 0: refused
  // 3*4096 + 7*64 + 64 = 12800, which gives low byte 0 and high byte 50.
  QTest::newRow("64th unit of the day") << QDate(2026, 3, 7) << 63 << 64;
  // A 65th would get 7 * 4096 + 8 * 64 + 1, the first number of 8 March.
  QTest::newRow("65th refused") << QDate(2026, 3, 7) << 64 << 0;
  // Counts above 64 are refused too, not wrapped.
  QTest::newRow("count left at 128 refused") << QDate(2026, 3, 7) << 128 << 0;
  QTest::newRow("new day resets") << QDate(2026, 3, 6) << 64 << 1;
  // The stored month and day must both match today; the same day in another month starts a new
  // count.
  QTest::newRow("new month, same day, resets") << QDate(2026, 2, 7) << 30 << 1;
  QTest::newRow("negative count starts at 1") << QDate(2026, 3, 7) << -5 << 1;
}

void SerialNumbersTest::DayCounter() {
  QFETCH(QDate, stored);
  QFETCH(int, count);
  QFETCH(int, next);
  Rig rig;
  QVERIFY(rig.Open());
  rig.Store(stored.month(), stored.day(), count);
  rig.prompter.ExpectMessage(next ? kDone : kAllUsed);
  QCOMPARE(rig.Program(), next != 0);
  QVERIFY(rig.prompter.AllSeen());
  if (!next) {
    // There is nothing to poll for, so a fixed wait gives any stray write time to arrive before
    // the check that nothing was sent.
    QTest::qWait(100);
    QVERIFY(rig.monitor.ReceivedBytes().isEmpty());
    QCOMPARE(rig.settings.GetInt(u"LastNumberUsed"), count);
    return;
  }
  const int serial = 3 * 4096 + 7 * 64 + next;
  QCOMPARE(int(rig.programmer->lastPlan().serial), serial);
  QCOMPARE(rig.settings.GetInt(u"LastNumberUsed"), next);
  QTRY_COMPARE(rig.monitor.ReceivedBytes(), CellWrites(serial % 256, serial / 256, 18));
  // This is why the cap is 64: 12288 + 448 + 65 = 12801 = 12288 + 512 + 1.
  QVERIFY(kym::production::PlanSerial(QDate(2026, 3, 7), 65).serial ==
          kym::production::PlanSerial(QDate(2026, 3, 8), 1).serial);
}

void SerialNumbersTest::LinkCheckSendsNothing_data() {
  QTest::addColumn<int>("transport");
  QTest::addColumn<QString>("message");
  QTest::newRow("serial port closed")
      << int(kym::Transport::kSerial) << QStringLiteral(" The COM port is not opened.");
  QTest::newRow("TCP server without its monitor")
      << int(kym::Transport::kTcpServer) << QStringLiteral("Not Connected");
  QTest::newRow("TCP client not connected")
      << int(kym::Transport::kTcpClient) << QStringLiteral("Not Connected");
}

void SerialNumbersTest::LinkCheckSendsNothing() {
  QFETCH(int, transport);
  QFETCH(QString, message);
  Rig rig;
  // The rig is never opened, so each transport is checked while unconnected.
  rig.link->SelectTransport(kym::Transport(transport), false);
  rig.Store(3, 7, 5);
  QSignalSpy first_tab(rig.programmer.get(), &SerialProgrammer::FirstTabWanted);
  rig.prompter.ExpectMessage(message);
  QVERIFY(!rig.Program());
  QVERIFY(rig.prompter.AllSeen());
  // A failed link check asks once for the first tab, and leaves the counter and the line
  // untouched.
  QCOMPARE(first_tab.count(), 1);
  QCOMPARE(rig.settings.GetInt(u"LastNumberUsed"), 5);
  QVERIFY(rig.monitor.ReceivedBytes().isEmpty());
}

void SerialNumbersTest::CounterButtons_data() {
  QTest::addColumn<int>("start");
  QTest::addColumn<bool>("advance");
  QTest::addColumn<int>("answer");  // -1: no question, the bound is told instead
  QTest::addColumn<int>("end");
  QTest::newRow("back, OK") << 5 << false << int(kym::Answer::kYes) << 4;
  QTest::newRow("advance, OK") << 5 << true << int(kym::Answer::kYes) << 6;
  QTest::newRow("advance, Cancel") << 5 << true << int(kym::Answer::kNo) << 5;
  // At the bounds 0 and 64 no question is asked; the bound message is shown and the count stays.
  QTest::newRow("back from 0") << 0 << false << -1 << 0;
  QTest::newRow("advance from 64") << 64 << true << -1 << 64;
  // 64 itself can be reached; only going past it is refused.
  QTest::newRow("advance to 64") << 63 << true << int(kym::Answer::kYes) << 64;
}

void SerialNumbersTest::CounterButtons() {
  QFETCH(int, start);
  QFETCH(bool, advance);
  QFETCH(int, answer);
  QFETCH(int, end);
  Rig rig;
  rig.Store(3, 7, start);
  if (answer < 0) {
    rig.prompter.ExpectMessage(QStringLiteral("The unit counter stays between 0 and 64."));
  } else {
    // kNo cancels, and the counter keeps its value.
    rig.prompter.Expect(ScriptedPrompter::Kind::kOkCancel, kQuestion, kym::Answer(answer));
  }
  const bool changed =
      RunTask(advance ? rig.programmer->AdvanceCounter() : rig.programmer->BackUpCounter())
          .value_or(false);
  // True only when the counter moved; Cancel and the bounds give false.
  QCOMPARE(changed, end != start);
  QVERIFY(rig.prompter.AllSeen());
  QCOMPARE(rig.settings.GetInt(u"LastNumberUsed"), end);
}

QTEST_GUILESS_MAIN(SerialNumbersTest)
#include "test_serial_numbers.moc"
