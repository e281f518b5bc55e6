// Times an upload of a large .fmw file to the simulated monitor over a pseudo-terminal and
// prints the ratio of the transfer's wall time to what the link and the unit impose: each
// block's wire time at the link speed plus the bootloader's fixed answer latency.
//
//   firmware_upload_bench [--quick] [--latency-ms N] [--baud N]
//
// The image is written here: code 2080..FB7F in 32-byte records, the vectors, and pages 2, 4
// and 5 in full (with --quick: 4 KiB of code and page 2 only).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "core/clock.h"
#include "core/prompter.h"
#include "core/settings_store.h"
#include "core/text_model.h"
#include "core/waits.h"
#include "firmware/bootloader_exchange.h"
#include "firmware/firmware_files.h"
#include "link/device_link.h"
#include "sim/bootloader.h"
#include "sim/kym_device.h"
#include "sim/monitor.h"
#include "s19_builder.h"

namespace {

QByteArray Data(quint32 seed) {
  QByteArray d(32, Qt::Uninitialized);
  // Deterministic fill where byte i is (seed*31 + i*7) & 0xFF. For seed 0x2080 this gives 0x80,
  // 0x87, 0x8E and so on.
  for (int i = 0; i < 32; ++i) d[i] = char((seed * 31 + i * 7) & 0xFF);
  return d;
}

QByteArray BuildS19(bool quick) {
  // Every record ends in CRLF, and an S0 header record comes first.
  QByteArray s19 = kym::test::SRecord('0', 0, "bench") + "\r\n";
  const quint32 code_end = quick ? 0x3080 : 0xFB80;
  // Uses 32-byte S1 records. The full run covers 0xFB80-0x2080 = 56064 bytes in 1752 records;
  // --quick covers 4096 bytes in 128 records.
  for (quint32 a = 0x2080; a < code_end; a += 32) {
    QByteArray d = Data(a);
    if (a == 0x2080) d[3] = 2, d[4] = 13, d[5] = 'C';  // version 2.13, COM image
    s19 += kym::test::SRecord('1', a, d) + "\r\n";
  }
  // These two records cover 0xFFC0..0xFFFF.
  s19 += kym::test::SRecord('1', 0xFFC0, Data(0xFFC0)) + "\r\n";
  s19 += kym::test::SRecord('1', 0xFFE0, Data(0xFFE0)) + "\r\n";
  const QList<quint32> pages = quick ? QList<quint32>{2} : QList<quint32>{2, 4, 5};
  for (quint32 page : pages) {
    // Each page fills 0x8000..0xBFFF with 512 records at 24-bit addresses, so page 4 starts at
    // 0x048000. The seed adds the page number so the pages differ.
    for (quint32 a = 0x8000; a < 0xC000; a += 32)
      s19 += kym::test::SRecord('2', page << 16 | a, Data(a + page)) + "\r\n";
  }
  return s19;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const bool quick = args.contains(QStringLiteral("--quick"));
  int latency_ms = 2;
  int baud = 115200;
  // A flag given as the last argument has no value and is ignored. A non-numeric value makes toInt
  // return 0.
  for (int i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == QStringLiteral("--latency-ms")) latency_ms = args[i + 1].toInt();
    if (args[i] == QStringLiteral("--baud")) baud = args[i + 1].toInt();
  }

  QTemporaryDir dir;
  // Points the config and data directories at the temporary dir, so anything the run stores there
  // is removed with it.
  qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
  qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toLocal8Bit());
  const QString s19_path = dir.filePath(QStringLiteral("bench.s19"));
  {
    // The QFile closes at the end of this block, so the file is complete before GenerateFmwFile
    // reads it.
    QFile f(s19_path);
    if (!f.open(QIODevice::WriteOnly) || f.write(BuildS19(quick)) < 0) return 1;
  }
  const kym::GenerateOutcome fmw =
      kym::GenerateFmwFile(s19_path, dir.path(), false, kym::kDefaultEncodeOffset, nullptr);
  if (!fmw.ok()) {
    std::fprintf(stderr, "cannot generate the .fmw: %s\n", qPrintable(fmw.error));
    return 1;
  }

  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  sim::Bootloader boot(monitor, device);
  boot.SetLatency(latency_ms);
  boot.SetWirePacing(baud);
  if (monitor.ServePty(dir.filePath(QStringLiteral("kym"))).isEmpty()) return 1;
  // The simulated unit enters its bootloader for the COM processor before the link opens.
  boot.Enter(sim::Bootloader::Processor::kCom);

  kym::SystemClock clock;
  kym::WaitHub hub(clock);
  kym::SettingsStore settings;
  kym::CliPrompter prompter(true);
  prompter.SetFileAnswer(fmw.fmw_path);
  kym::DeviceLink link(settings, prompter, hub);
  kym::TextModel firmware_log;
  kym::BootloaderExchange exchange(link, prompter, settings, firmware_log);
  link.SetPortName(monitor.LinkPath());
  link.SetSpeed(baud);

  QElapsedTimer timer;
  qint64 started = -1;
  qint64 finished = -1;
  // started and finished come from the simulator's own steps, so the figure runs from its start
  // step to its quit step, not from the open. Notify wakes the Until wait in the coroutine.
  QObject::connect(&boot, &sim::Bootloader::StepDone, [&](const sim::Bootloader::Step& step) {
    if (step.kind == sim::Bootloader::Step::Kind::kStart) started = timer.elapsed();
    if (step.kind == sim::Bootloader::Step::Kind::kQuit) {
      finished = timer.elapsed();
      hub.Notify();
    }
  });
  bool ok = false;
  int blocks = 0;
  // The coroutine quits the application on every path, and app.exec returns only after that.
  auto run = [&]() -> QCoro::Task<> {
    const bool opened = co_await link.OpenCOM();
    if (opened) {
      timer.start();
      ok = co_await exchange.Upload(kym::FirmwareTarget::kCom, false);
      blocks = exchange.progress().blocks_total;
      // The quit command is not answered: the transfer ends when it has arrived.
      co_await hub.Until([&] { return finished >= 0; }, clock.Now().addSecs(5));
    }
    QCoreApplication::quit();
  };
  auto task = run();
  app.exec();
  link.ShutDown();
  // Fails if the upload returned false or either step was never seen, which includes the 5-second
  // wait running out.
  if (!ok || started < 0 || finished < 0) {
    std::fprintf(stderr, "upload failed: %s\n", qPrintable(exchange.result()));
    return 1;
  }
  const qint64 total = finished - started;
  // The imposed figure comes from the latency and pacing as set; MeasuredAnswerMs is what the
  // simulator's timers delivered.
  const qint64 imposed = boot.ImposedMs();
  std::printf("upload of %d blocks (%lld bytes programmed) at %d baud, %d ms answer latency\n",
              blocks,
              static_cast<long long>(boot.Programmed(sim::Bootloader::Processor::kCom).size()),
              baud, latency_ms);
  const double measured = boot.MeasuredAnswerMs();
  std::printf(
      "  transfer %lld ms; wire time + latencies: %lld ms as set, %.0f ms as the "
      "simulator's timers delivered them\n",
      static_cast<long long>(total), static_cast<long long>(imposed), measured);
  std::printf(
      "  ratio %.3f against the delivered latencies (goal <= 1.05), %.3f against the "
      "set ones\n",
      measured > 0 ? double(total) / measured : 0.0,
      imposed > 0 ? double(total) / double(imposed) : 0.0);
  return 0;
}
