#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/text_model.h"
#include "core/waits.h"
#include "run_task.h"

using kym::test::RunTask;

class CoreTest : public QObject {
  Q_OBJECT
 private slots:
  void DeadlineSecondEndsAtTheStartOfTheSecond_data();
  void DeadlineSecondEndsAtTheStartOfTheSecond();
  void UntilWakesOnNotifyAndOnTheClock();
  void AutoAdvanceRunsPausesInVirtualTime();
  void RealSleepLastsAtLeastItsTime();
  void ShutDownEndsEveryWait();
  void WaitsWokenOftenStillEndAtTheirOwnDeadlines();
  void TextModelKeepsTheNewestHalfPastItsCap();
  void SettingsDefaultsAndRoundTrip();
};

void CoreTest::DeadlineSecondEndsAtTheStartOfTheSecond_data() {
  QTest::addColumn<QTime>("now");
  QTest::addColumn<int>("seconds");
  QTest::addColumn<QDateTime>("deadline");
  const QDate day(2026, 12, 12);
  QTest::newRow("0 s is the current second")
      << QTime(10, 0, 30, 400) << 0 << QDateTime(day, QTime(10, 0, 30));
  QTest::newRow("5 s from :57 ends at :02 of the next minute")
      << QTime(10, 0, 57, 900) << 5 << QDateTime(day, QTime(10, 1, 2));
  QTest::newRow("4 s from :58") << QTime(10, 0, 58, 0) << 4 << QDateTime(day, QTime(10, 1, 2));
  QTest::newRow("past midnight") << QTime(23, 59, 59, 999) << 2
                                 << QDateTime(day.addDays(1), QTime(0, 0, 1));
}

void CoreTest::DeadlineSecondEndsAtTheStartOfTheSecond() {
  QFETCH(QTime, now);
  QFETCH(int, seconds);
  QFETCH(QDateTime, deadline);
  kym::FakeClock clock(QDateTime(QDate(2026, 12, 12), now));
  kym::WaitHub hub(clock);
  QCOMPARE(hub.DeadlineSecond(seconds), deadline);
}

void CoreTest::UntilWakesOnNotifyAndOnTheClock() {
  kym::FakeClock clock(QDateTime(QDate(2026, 12, 12), QTime(10, 0, 57, 500)));
  kym::WaitHub hub(clock);
  bool flag = false;
  std::optional<bool> result;
  auto waiting =
      hub.Until([&] { return flag; }, hub.DeadlineSecond(5)).then([&](bool r) { result = r; });
  QCoreApplication::processEvents();
  QVERIFY(!result);
  flag = true;
  hub.Notify();
  QTRY_VERIFY(result.has_value());
  QVERIFY(*result);

  // A wait from :57 of 5 s gives up exactly when the clock reaches :02, not a minute on.
  result.reset();
  auto expiring =
      hub.Until([] { return false; }, hub.DeadlineSecond(5)).then([&](bool r) { result = r; });
  clock.Set(QDateTime(QDate(2026, 12, 12), QTime(10, 1, 1, 999)));
  QTest::qWait(5);
  QVERIFY(!result);
  clock.Set(QDateTime(QDate(2026, 12, 12), QTime(10, 1, 2, 0)));
  QTRY_VERIFY(result.has_value());
  QVERIFY(!*result);
}

void CoreTest::AutoAdvanceRunsPausesInVirtualTime() {
  const QDateTime start(QDate(2026, 12, 12), QTime(9, 0, 0));
  kym::FakeClock clock(start);
  clock.SetAutoAdvance(true);
  kym::WaitHub hub(clock);
  auto script = [](kym::WaitHub* h) -> QCoro::Task<> {
    for (int i = 0; i < 100; ++i) co_await h->Sleep(3000);
  };
  QElapsedTimer real;
  real.start();
  QVERIFY(RunTask(script(&hub), 5000));
  QCOMPARE(clock.Now(), start.addSecs(300));
  QVERIFY(real.elapsed() < 5000);
}

void CoreTest::RealSleepLastsAtLeastItsTime() {
  kym::SystemClock clock;
  kym::WaitHub hub(clock);
  QElapsedTimer timer;
  timer.start();
  QVERIFY(RunTask(hub.Sleep(120)));
  QVERIFY2(timer.elapsed() >= 120, qPrintable(QString::number(timer.elapsed())));
}

void CoreTest::ShutDownEndsEveryWait() {
  kym::SystemClock clock;
  kym::WaitHub hub(clock);
  std::optional<bool> result;
  auto waiting =
      hub.Until([] { return false; }, clock.Now().addSecs(60)).then([&](bool r) { result = r; });
  hub.ShutDown();
  QVERIFY(result.has_value());
  QVERIFY(!*result);
  QVERIFY(!RunTask(hub.Until([] { return true; }, clock.Now().addSecs(1))).value());
}

void CoreTest::WaitsWokenOftenStillEndAtTheirOwnDeadlines() {
  // A stream wakes every wait with each read; each parks again on the one shared timer.
  kym::SystemClock clock;
  kym::WaitHub hub(clock);
  QTimer reads;
  QObject::connect(&reads, &QTimer::timeout, &hub, &kym::WaitHub::Notify);
  reads.start(2);
  QElapsedTimer elapsed;
  elapsed.start();
  const QDateTime start = clock.Now();
  const int deadlines_ms[] = {150, 60, 240};
  std::vector<qint64> ended(3, -1);
  std::vector<QCoro::Task<>> waits;
  for (int i = 0; i < 3; ++i) {
    waits.push_back(hub.Until([] { return false; }, start.addMSecs(deadlines_ms[i]))
                        .then([&ended, &elapsed, i](bool met) {
                          if (!met) ended[i] = elapsed.elapsed();
                        }));
  }
  QTRY_VERIFY_WITH_TIMEOUT(ended[2] >= 0 && ended[0] >= 0 && ended[1] >= 0, 10000);
  for (int i = 0; i < 3; ++i) {
    QVERIFY2(ended[i] >= deadlines_ms[i], qPrintable(QString::number(ended[i])));
  }
  QVERIFY(ended[1] <= ended[0] && ended[0] <= ended[2]);
  QCOMPARE(hub.ParkedCount(), 0);
}

void CoreTest::TextModelKeepsTheNewestHalfPastItsCap() {
  kym::TextModel model(10);
  QSignalSpy reset(&model, &kym::TextModel::Reset);
  model.Append(QStringLiteral("abcdefgh"));
  QCOMPARE(reset.count(), 0);
  model.Append(QStringLiteral("ijk"));
  QCOMPARE(reset.count(), 1);
  QCOMPARE(model.Text(), QStringLiteral("ghijk"));
}

void CoreTest::SettingsDefaultsAndRoundTrip() {
  kym::SettingsStore settings;
  QCOMPARE(settings.Get(u"ComMethod"), QStringLiteral("1"));
  QCOMPARE(settings.Get(u"TCPport"), QStringLiteral("8082"));
  QCOMPARE(settings.Get(u"ClientRemoteHost"), QStringLiteral("192.168.2.2"));
  QCOMPARE(settings.Get(u"ClientRemotePort"), QStringLiteral("80"));
  QCOMPARE(settings.GetInt(u"CMDbyte"), 252);
  QCOMPARE(settings.GetInt(u"BlocksBetweenAck"), 14);
  settings.Set(u"ComPort", QStringLiteral("/dev/ttyUSB3"));
  settings.Set(u"NumbOfRec", 120);
  QCOMPARE(settings.Get(u"ComPort"), QStringLiteral("/dev/ttyUSB3"));
  // The logger's keys live under their own application name.
  QSettings logger(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("KYM"),
                   QStringLiteral("KYM"));
  QCOMPARE(logger.value(QStringLiteral("startup/NumbOfRec")).toString(), QStringLiteral("120"));
  QSettings main(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("KYMdisplay"),
                 QStringLiteral("KYMdisplay"));
  QVERIFY(main.fileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
}

QTEST_GUILESS_MAIN(CoreTest)
#include "test_core.moc"
