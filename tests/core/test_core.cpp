/*
 * Tests the core layer without a GUI. They cover kym::WaitHub waits against fake and system
 * clocks, the size cap of kym::TextModel, and kym::SettingsStore defaults, storage locations,
 * per-key checks and checked writes. WaitHub tests start waits with Until or Sleep and watch them
 * through .then callbacks, RunTask or ParkedCount. Time moves through FakeClock::Set or its
 * auto-advance. Settings tests write to the real QSettings user store, and they check that its
 * file lies under XDG_CONFIG_HOME, which the run must set.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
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
  void ReceivedBytesWakeOnlyWaitsThatWatchThem();
  void AutoAdvanceRunsPausesInVirtualTime();
  void RealSleepLastsAtLeastItsTime();
  void ShutDownEndsEveryWait();
  void WaitsWokenOftenStillEndAtTheirOwnDeadlines();
  void TextModelKeepsTheNewestHalfPastItsCap();
  void SettingsDefaultsAndRoundTrip();
  void CsvFolderIsTheUsersDocumentsElseHome();
  void SettingChecks_data();
  void SettingChecks();
  void EveryDefaultPassesItsOwnCheck();
  void CheckedSetStoresOrRefuses();
};

// DeadlineSecond(n) is the start of the second n seconds after the current one, with the fraction
// dropped. From 10:00:57.900, 5 gives 10:01:02.000. From 23:59:59.999, 2 gives 00:00:01 of the
// next day. 0 gives the start of the current second.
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

// Until resolves true when its predicate holds after a Notify, or false once the clock reaches the
// deadline.
void CoreTest::UntilWakesOnNotifyAndOnTheClock() {
  kym::FakeClock clock(QDateTime(QDate(2026, 12, 12), QTime(10, 0, 57, 500)));
  kym::WaitHub hub(clock);
  bool flag = false;
  std::optional<bool> result;
  auto waiting =
      hub.Until([&] { return flag; }, hub.DeadlineSecond(5)).then([&](bool r) { result = r; });
  // One pass of the event loop with the predicate still false must leave the wait pending.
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
  // At 10:01:01.999 the wait is 1 ms short of its deadline and must stay pending. At exactly
  // 10:01:02.000 it ends with false. The 5 ms wait gives the hub a chance to react to the clock
  // change.
  clock.Set(QDateTime(QDate(2026, 12, 12), QTime(10, 1, 1, 999)));
  QTest::qWait(5);
  QVERIFY(!result);
  clock.Set(QDateTime(QDate(2026, 12, 12), QTime(10, 1, 2, 0)));
  QTRY_VERIFY(result.has_value());
  QVERIFY(!*result);
}

// Each predicate runs once when its wait is created. The flag wait's third argument is false, and
// as the checks show NotifyReceived then does not re-test it. The data predicate is never true and
// only counts its tests.
void CoreTest::ReceivedBytesWakeOnlyWaitsThatWatchThem() {
  kym::SystemClock clock;
  kym::WaitHub hub(clock);
  int data_tests = 0;
  int flag_tests = 0;
  bool flag = false;
  const QDateTime far = clock.Now().addSecs(60);
  auto data_wait = hub.Until([&] { return ++data_tests < 0; }, far);
  auto flag_wait = hub.Until([&] { ++flag_tests; return flag; }, far, false);
  QCOMPARE(hub.ParkedCount(), 2);
  QCOMPARE(data_tests, 1);
  QCOMPARE(flag_tests, 1);

  // A read wakes the wait that watches received data, not the other.
  hub.NotifyReceived();
  QTRY_COMPARE(data_tests, 2);
  // Gives the flag wait time to be re-tested wrongly before its count is checked.
  QTest::qWait(5);
  QCOMPARE(flag_tests, 1);
  QCOMPARE(hub.ParkedCount(), 2);

  // A plain notification wakes both; the flag wait then ends.
  flag = true;
  // Both notifications together re-test both waits. The flag wait ends true and one wait stays
  // parked.
  hub.NotifyReceived();
  hub.Notify();
  QTRY_VERIFY(flag_wait.isReady());
  QCOMPARE(flag_tests, 2);
  QTRY_COMPARE(data_tests, 3);
  QCOMPARE(hub.ParkedCount(), 1);

  // Shutting down ends the rest.
  hub.ShutDown();
  QTRY_VERIFY(data_wait.isReady());
}

// With auto-advance, 100 sleeps of 3000 ms move the fake clock exactly 300 s, and take under 5 s
// of real time.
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

// With the system clock, a 120 ms sleep must last at least 120 ms of real time.
void CoreTest::RealSleepLastsAtLeastItsTime() {
  kym::SystemClock clock;
  kym::WaitHub hub(clock);
  QElapsedTimer timer;
  timer.start();
  QVERIFY(RunTask(hub.Sleep(120)));
  QVERIFY2(timer.elapsed() >= 120, qPrintable(QString::number(timer.elapsed())));
}

// ShutDown ends a pending wait with false before returning, with no event loop pass. After it even
// a predicate that is already true yields false.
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
  // The timer notifies every 2 ms, so each wait is woken and re-parked many times before its
  // deadline.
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
    // No wait ends before its own deadline. They end in deadline order, 60, 150, then 240 ms, and
    // none is left parked.
    QVERIFY2(ended[i] >= deadlines_ms[i], qPrintable(QString::number(ended[i])));
  }
  QVERIFY(ended[1] <= ended[0] && ended[0] <= ended[2]);
  QCOMPARE(hub.ParkedCount(), 0);
}

// The cap is 10 characters. "abcdefgh" fits without a reset. Adding "ijk" makes 11, so the model
// keeps the newest half, 5 characters or "ghijk", and emits Reset once.
void CoreTest::TextModelKeepsTheNewestHalfPastItsCap() {
  kym::TextModel model(10);
  QSignalSpy reset(&model, &kym::TextModel::Reset);
  model.Append(QStringLiteral("abcdefgh"));
  QCOMPARE(reset.count(), 0);
  model.Append(QStringLiteral("ijk"));
  QCOMPARE(reset.count(), 1);
  QCOMPARE(model.Text(), QStringLiteral("ghijk"));
}

// Defaults for a fresh store. NumbOfRec is written under startup/ in a separate KYM ini file,
// while the main store's file must lie under XDG_CONFIG_HOME.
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

// Never the program's own folder: installed, that is /usr/bin.
void CoreTest::CsvFolderIsTheUsersDocumentsElseHome() {
  // HOME points to an empty temporary directory. Restore puts the old value back on every exit,
  // including a failed QCOMPARE that returns early. Without Documents the CSV folder is HOME
  // itself. Once Documents exists, a new store gives that folder.
  QTemporaryDir home;
  const QByteArray own_home = qgetenv("HOME");
  qputenv("HOME", QFile::encodeName(home.path()));
  struct Restore {
    QByteArray home;
    ~Restore() { qputenv("HOME", home); }
  } restore{own_home};
  QCOMPARE(kym::SettingsStore().Get(u"CSVpath"), home.path());
  QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Documents")));
  QCOMPARE(kym::SettingsStore().Get(u"CSVpath"), home.filePath(QStringLiteral("Documents")));
}

using Verdict = kym::SettingsStore::Verdict;

// kIncomplete is text not valid yet but not ruled out, as with empty text, "192.168." or "QMY".
// kImpossible is text no further typing can fix, such as port 99999 or "QPSQL".
void CoreTest::SettingChecks_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("text");
  QTest::addColumn<Verdict>("verdict");
  const auto row = [](const char* name, const char* key, const char* text, Verdict v) {
    QTest::newRow(name) << QString::fromLatin1(key) << QString::fromLatin1(text) << v;
  };
  row("port in range", "GatewayPort", "1460", Verdict::kValid);
  row("port 65535", "TCPport", "65535", Verdict::kValid);
  row("port 99999 can never be", "TCPport", "99999", Verdict::kImpossible);
  row("port 65536", "ClientRemotePort", "65536", Verdict::kImpossible);
  row("port 0 is not yet one", "ClientRemotePort", "0", Verdict::kIncomplete);
  row("port with a letter", "ClientRemotePort", "8a", Verdict::kImpossible);
  row("port empty", "GatewayPort", "", Verdict::kIncomplete);
  row("negative port", "GatewayPort", "-1", Verdict::kImpossible);
  row("byte 255", "CMDbyte", "255", Verdict::kValid);
  row("byte 256", "CMDbyte", "256", Verdict::kImpossible);
  row("unbounded counter below zero", "LastNumberUsed", "-3", Verdict::kValid);
  row("huge number", "LastNumberUsed", "99999999999", Verdict::kImpossible);
  row("IPv4", "ClientRemoteHost", "192.168.2.2", Verdict::kValid);
  row("IPv4 being typed", "ClientRemoteHost", "192.168.", Verdict::kIncomplete);
  row("IPv4 part above 255", "ClientRemoteHost", "300.1.1.1", Verdict::kImpossible);
  row("five parts", "ClientRemoteHost", "1.2.3.4.5", Verdict::kImpossible);
  row("host name", "ClientRemoteHost", "monitor-7.example.com", Verdict::kValid);
  row("host name with a blank", "ClientRemoteHost", "my host", Verdict::kImpossible);
  row("host name with an underscore", "WebServiceHost", "a_b", Verdict::kImpossible);
  row("label starting with a hyphen", "WebServiceHost", "-a.com", Verdict::kImpossible);
  row("two dots", "WebServiceHost", "a..com", Verdict::kImpossible);
  row("IPv6 loopback", "ClientRemoteHost", "::1", Verdict::kValid);
  row("IPv6 two gaps", "ClientRemoteHost", "1::2::3", Verdict::kImpossible);
  row("optional host empty", "WebServiceHost", "", Verdict::kValid);
  row("required host empty", "ClientRemoteHost", "", Verdict::kIncomplete);
  row("listen address", "TCPlistenHost", "127.0.0.1", Verdict::kValid);
  row("listen address is no name", "TCPlistenHost", "localhost", Verdict::kImpossible);
  row("broadcast may not be empty", "GatewayBroadcast", "", Verdict::kIncomplete);
  row("choice", "ProductionDbDriver", "QMYSQL", Verdict::kValid);
  row("choice being typed", "ProductionDbDriver", "QMY", Verdict::kIncomplete);
  row("no such choice", "ProductionDbDriver", "QPSQL", Verdict::kImpossible);
  row("flag", "SlowLink", "1", Verdict::kValid);
  row("flag 2", "SlowLink", "2", Verdict::kImpossible);
  row("decimal factor", "FlowFactor", "2.5", Verdict::kValid);
  row("zero factor", "FlowFactor", "0", Verdict::kIncomplete);
  row("two points", "FlowFactor", "1.2.3", Verdict::kImpossible);
  row("required text empty", "FirmToolCommand", "", Verdict::kIncomplete);
  row("free text", "ProductionDbPassword", "p@ss word;", Verdict::kValid);
}

void CoreTest::SettingChecks() {
  QFETCH(QString, key);
  QFETCH(QString, text);
  QFETCH(Verdict, verdict);
  // Every key in the table must be known. Validate returns an empty message exactly when Judge
  // says kValid.
  const kym::SettingsStore::Key* k = kym::SettingsStore::Find(key);
  QVERIFY(k);
  QCOMPARE(kym::SettingsStore::Judge(*k, text), verdict);
  QCOMPARE(kym::SettingsStore::Validate(key, text).isEmpty(), verdict == Verdict::kValid);
}

void CoreTest::EveryDefaultPassesItsOwnCheck() {
  // A default that its own check refuses would make Preferences refuse to save untouched.
  for (const kym::SettingsStore::Key& key : kym::SettingsStore::Keys()) {
    const QString name = QString::fromLatin1(key.name);
    QVERIFY2(kym::SettingsStore::Validate(name, kym::SettingsStore::Default(key)).isEmpty(),
             key.name);
    // Every key in a group needs a non-empty explanation.
    QVERIFY2(!key.group || (key.explanation && *key.explanation), key.name);
    // Find must return this very entry, so key names are unique: a duplicate would make Find
    // return the earlier one.
    QCOMPARE(kym::SettingsStore::Find(name), &key);
  }
  kym::SettingsStore settings;
  QCOMPARE(settings.Get(u"ProductionDbDriver"), QStringLiteral("QSQLITE"));
  QCOMPARE(settings.Get(u"ProductionDbName"), QStringLiteral("mypowerp_kym"));
  for (const char* key :
       {"ProductionDbHost", "ProductionDbUser", "ProductionDbPassword", "ProductionDbOptions"}) {
    QVERIFY2(kym::SettingsStore::Find(QString::fromLatin1(key)), key);
  }
}

// SetChecked returns an empty string on success or the reason for refusal. A refused write leaves
// the stored value as it was. Numbers are trimmed, so " 1500 " is stored as "1500".
void CoreTest::CheckedSetStoresOrRefuses() {
  kym::SettingsStore settings;
  QVERIFY(!settings.IsStored(u"GatewayPort"));
  QCOMPARE(settings.SetChecked(u"GatewayPort", u" 1500 "), QString());
  QCOMPARE(settings.Get(u"GatewayPort"), QStringLiteral("1500"));
  QVERIFY(settings.IsStored(u"GatewayPort"));

  QCOMPARE(settings.SetChecked(u"GatewayPort", u"99999"),
           QStringLiteral("GatewayPort must be a port number from 1 to 65535"));
  QCOMPARE(settings.SetChecked(u"WebServiceHost", u"a b"),
           QStringLiteral("WebServiceHost must be a host name or IP address, or empty"));
  QCOMPARE(settings.SetChecked(u"NoSuchKey", u"1"),
           QStringLiteral("no setting is called NoSuchKey"));
  QCOMPARE(settings.Get(u"GatewayPort"), QStringLiteral("1500"));

  // Text is kept exactly, blanks and all.
  QCOMPARE(settings.SetChecked(u"ProductionDbPassword", u" s3 cret "), QString());
  QCOMPARE(settings.Get(u"ProductionDbPassword"), QStringLiteral(" s3 cret "));

  // Reset removes the stored value, so Get falls back to the default 1460.
  settings.Reset(u"GatewayPort");
  QVERIFY(!settings.IsStored(u"GatewayPort"));
  QCOMPARE(settings.Get(u"GatewayPort"), QStringLiteral("1460"));
}

// A core application only, so these tests need no display.
QTEST_GUILESS_MAIN(CoreTest)
#include "test_core.moc"
