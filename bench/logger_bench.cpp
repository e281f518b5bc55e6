// How close a logger download comes to the line: records per second from the simulated
// LMD-7720 over a pseudo-terminal, its blocks paced as a 115200-baud line would carry them
// (11 520 bytes/s, 17 bytes a record: 677.6 records/s), with 100 blocks between
// acknowledgements. Goal: 0.9 of the line or better. The same download unpaced shows the
// headroom of the tool's side.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

#include "core/clock.h"
#include "core/prompter.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "link/device_link.h"
#include "logger/logger_download.h"
#include "realtime/realtime_stream.h"
#include "sim/kym_device.h"
#include "sim/logger_7720.h"
#include "sim/monitor.h"

namespace {

constexpr double kLineRecordsPerSecond = 11520.0 / 17.0;

struct Result {
  int records = 0;
  double whole_s = 0;   // from "Download" to the end, the request's pauses included
  double stream_s = 0;  // from the first record to the end
};

Result Download(int baud, int records) {
  kym::SystemClock clock;
  kym::WaitHub hub{clock};
  kym::SettingsStore settings;
  kym::CliPrompter prompter;
  kym::DeviceLink link{settings, prompter, hub};
  kym::RealtimeStream stream{link, prompter, settings};
  kym::logger::LoggerDownload download{link, stream, prompter, settings};
  sim::Monitor monitor;
  sim::KymDevice device{monitor};
  sim::Logger7720 unit{monitor, device};
  unit.SetChips(2);
  unit.SetWirePacing(baud);
  QTemporaryDir dir;
  link.SelectTransport(kym::Transport::kSerial, false);
  link.SetPortName(monitor.ServePty());
  link.SetSpeed(115200);
  bool opened = false;
  link.OpenCOM().then([&](bool ok) { opened = ok; });
  QDeadlineTimer open_limit(5000);
  while (!opened && !open_limit.hasExpired()) QCoreApplication::processEvents();
  if (!opened) return {};

  QElapsedTimer whole;
  QElapsedTimer from_header;
  QObject::connect(&download, &kym::logger::LoggerDownload::Progress, [&](int received, int) {
    if (received == 1 && !from_header.isValid()) from_header.start();
  });
  kym::logger::LoggerDownload::Choice choice;
  choice.records = records;
  choice.blocks_text = QStringLiteral("100");
  choice.path = dir.filePath(QStringLiteral("bench.csv"));
  choice.existing = kym::logger::LoggerDownload::ExistingFile::kOverwrite;
  whole.start();
  bool started = false;
  bool answered = false;
  download.Start(choice).then([&](bool ok) {
    started = ok;
    answered = true;
  });
  QDeadlineTimer limit(120000);
  while ((!answered || download.running()) && !limit.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
  Result r;
  if (!started || download.outcome() != kym::logger::LoggerDownload::Outcome::kComplete) return r;
  r.records = download.recordsReceived() - 1;
  r.whole_s = whole.elapsed() / 1000.0;
  r.stream_s = from_header.elapsed() / 1000.0;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int records = 8000;
  std::printf("logger download, %d records, 100 blocks between acknowledgements\n", records);
  std::printf("line limit at 115200 baud: %.1f records/s\n", kLineRecordsPerSecond);
  const Result paced = Download(115200, records);
  if (paced.records == 0) {
    std::printf("paced download failed\n");
    return 1;
  }
  const double whole_rate = paced.records / paced.whole_s;
  const double stream_rate = paced.records / paced.stream_s;
  std::printf(
      "paced 115200:  %.1f records/s whole (ratio %.3f), %.1f records/s from the first "
      "record (ratio %.3f)\n",
      whole_rate, whole_rate / kLineRecordsPerSecond, stream_rate,
      stream_rate / kLineRecordsPerSecond);
  const Result unpaced = Download(0, records);
  if (unpaced.records > 0) {
    const double rate = unpaced.records / unpaced.stream_s;
    std::printf("unpaced pty:   %.1f records/s from the first record (%.1f x the 115200 line)\n",
                rate, rate / kLineRecordsPerSecond);
  }
  // The request's own pauses (about 0.9 s) are part of the whole download.
  std::printf("goal: ratio >= 0.9 -> whole download %s, record stream %s\n",
              whole_rate / kLineRecordsPerSecond >= 0.9 ? "met" : "NOT met",
              stream_rate / kLineRecordsPerSecond >= 0.9 ? "met" : "NOT met");
  return 0;
}
