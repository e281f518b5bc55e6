// CPU the process spends while an operation waits: a 5-second RxTimeOut on a serial port
// that receives nothing, and a Dly(2000). The baseline is an event loop that only waits
// for a single timer over the same wall time; the waits should cost about the same.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>

#include "core/clock.h"
#include "core/prompter.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "link/device_link.h"
#include "sim/monitor.h"

namespace {

// Sums user and system CPU time of the whole process in milliseconds, so work done by any of its
// threads is counted.
double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

template <typename Start>
void Measure(const char* name, Start start, double& cpu_ms, double& wall_ms) {
  QElapsedTimer wall;
  const double cpu_before = CpuMs();
  wall.start();
  bool done = false;
  start(done);
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  wall_ms = static_cast<double>(wall.elapsed());
  cpu_ms = CpuMs() - cpu_before;
  std::printf("%-34s wall %7.0f ms   cpu %7.2f ms\n", name, wall_ms, cpu_ms);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qputenv("XDG_CONFIG_HOME", QByteArray("/tmp/kym-bench-config"));
  kym::SystemClock clock;
  kym::WaitHub hub(clock);
  kym::SettingsStore settings;
  kym::CliPrompter prompter;
  kym::DeviceLink link(settings, prompter, hub);
  sim::Monitor monitor;
  link.SelectTransport(kym::Transport::kSerial, false);
  // The port name is the pseudo-terminal the simulator serves.
  link.SetPortName(monitor.ServePty());
  bool opened = false;
  auto open = link.OpenCOM().then([&](bool ok) { opened = ok; });
  while (!open.isReady()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  if (!opened) {
    std::fprintf(stderr, "bench_waits: cannot open the simulator's port\n");
    return 1;
  }

  double base_cpu = 0, base_wall = 0;
  Measure(
      "baseline: one 5 s timer",
      [](bool& done) { QTimer::singleShot(5000, Qt::PreciseTimer, [&done] { done = true; }); },
      base_cpu, base_wall);

  double rx_cpu = 0, rx_wall = 0;
  // Nothing is sent on the pseudo-terminal, so RxTimeOut ends by its timeout. The boolean it
  // yields is ignored.
  auto rx = [&](bool& done) {
    (void)link.RxTimeOut(5, "never").then([&done](bool) { done = true; });
  };
  Measure("RxTimeOut(5) receiving nothing", rx, rx_cpu, rx_wall);

  double dly_cpu = 0, dly_wall = 0;
  auto dly = [&](bool& done) { (void)link.Dly(2000).then([&done] { done = true; }); };
  Measure("Dly(2000)", dly, dly_cpu, dly_wall);

  std::printf("RxTimeOut cpu %.2f ms (goal under 10 ms); %.2fx the baseline's cpu\n", rx_cpu,
              base_cpu > 0 ? rx_cpu / base_cpu : 0.0);
  std::printf("Dly(2000) cpu %.2f ms; cpu/wall %.5f vs baseline %.5f\n", dly_cpu,
              dly_cpu / dly_wall, base_cpu / base_wall);
  link.ShutDown();
  return 0;
}
