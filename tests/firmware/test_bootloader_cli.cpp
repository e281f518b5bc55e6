// kymctl's "fw upload" and "fw program" against the simulated monitor over a pseudo-terminal.
#include <QTemporaryDir>
#include <QTest>

#include "cli/fw_device_commands.h"
#include "run_task.h"
#include "sim/bootloader.h"
#include "sim/kym_device.h"
#include "sim/monitor.h"

namespace kym::cli {
extern const char kUsageText[] = "usage: kymctl (test)\n";
}

using kym::test::RunTask;
using Processor = sim::Bootloader::Processor;

class TestBootloaderCli : public QObject {
  Q_OBJECT

 private slots:
  void flashes_data();
  void flashes();
  void stopsAtQuestionWithoutYes();
};

void TestBootloaderCli::flashes_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<bool>("engine");
  QTest::addColumn<bool>("enter_first");
  const QString data = QStringLiteral(KYM_FW_DATA "/");
  QTest::newRow("upload COM, unit already in its bootloader")
      << QStringList{"upload", data + "kym_small_com.fmw", "--com", "--yes"} << false << true;
  QTest::newRow("program ENG with the entry")
      << QStringList{"program", data + "kym_small.s19", "--engine", "--use-entry"} << true << false;
}

void TestBootloaderCli::flashes() {
  QFETCH(QStringList, args);
  QFETCH(bool, engine);
  QFETCH(bool, enter_first);
  QTemporaryDir dir;
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  sim::Bootloader boot(monitor, device);
  QVERIFY(!monitor.ServePty(dir.filePath(QStringLiteral("kym"))).isEmpty());
  if (enter_first) boot.Enter(engine ? Processor::kEng : Processor::kCom);

  kym::cli::Session session(args.contains(QStringLiteral("--yes")));
  kym::cli::ConnectionOptions options;
  options.transport = kym::Transport::kSerial;
  options.port = monitor.LinkPath();
  const auto code = RunTask(kym::cli::RunFwDevice(session, options, args), 30000);
  QCOMPARE(code, std::optional<int>(0));
  QCOMPARE(boot.Quits(), 1);
  // 8 code records of 32 bytes, 2 paged records and the 96-byte jump table.
  QCOMPARE(boot.Programmed(engine ? Processor::kEng : Processor::kCom).size(),
           8 * 32 + 2 * 32 + 96);
}

void TestBootloaderCli::stopsAtQuestionWithoutYes() {
  QTemporaryDir dir;
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  sim::Bootloader boot(monitor, device);
  QVERIFY(!monitor.ServePty(dir.filePath(QStringLiteral("kym"))).isEmpty());
  boot.Enter(Processor::kCom);

  kym::cli::Session session(false);
  kym::cli::ConnectionOptions options;
  options.transport = kym::Transport::kSerial;
  options.port = monitor.LinkPath();
  const QStringList args{"upload", QStringLiteral(KYM_FW_DATA "/kym_small_com.fmw")};
  const auto code = RunTask(kym::cli::RunFwDevice(session, options, args));
  QCOMPARE(code, std::optional<int>(1));
  QVERIFY(session.prompter().RefusedQuestion().contains(QStringLiteral("19,200 baud")));
  QTest::qWait(50);
  QVERIFY(monitor.ReceivedBytes().isEmpty());
}

QTEST_GUILESS_MAIN(TestBootloaderCli)
#include "test_bootloader_cli.moc"
