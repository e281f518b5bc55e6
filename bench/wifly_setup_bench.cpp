// CPU the tool spends on the guided WiFly set-up run in real time against kym-sim (its own
// process, so the simulator's work is not counted), against an idle event loop with the
// same port open over the same wall time. The set-up mostly waits: the ratio should stay
// at or below 2.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "core/clock.h"
#include "core/prompter.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "link/device_link.h"
#include "modules/command_center.h"
#include "modules/wifly_setup.h"

namespace {

double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

template <typename Task>
void Wait(Task& task) {
  while (!task.isReady()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qputenv("XDG_CONFIG_HOME", QByteArray("/tmp/kym-bench-config"));
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("kym"));
  QProcess sim;
  sim.start(QStringLiteral(KYM_SIM_PATH), {"--pty", "--link", path});
  if (!sim.waitForReadyRead(5000)) {
    std::fprintf(stderr, "wifly_setup_bench: kym-sim did not start\n");
    return 1;
  }
  kym::SystemClock clock;
  kym::WaitHub hub(clock);
  kym::SettingsStore settings;
  kym::CliPrompter prompter(true);
  kym::DeviceLink link(settings, prompter, hub);
  kym::CommandCenter center(link, prompter);
  kym::WiFlySetup setup(center);
  setup.ftp_host = QStringLiteral("127.0.0.1");
  setup.remote_host = QStringLiteral("127.0.0.1");
  link.SelectTransport(kym::Transport::kSerial, false);
  link.SetPortName(path);
  auto open = link.OpenCOM();
  Wait(open);

  QElapsedTimer wall;
  double cpu_before = CpuMs();
  wall.start();
  bool completed = false;
  auto run = setup.Run(false).then([&completed](kym::WiFlySetup::Outcome outcome) {
    completed = outcome == kym::WiFlySetup::Outcome::kCompleted;
  });
  Wait(run);
  const qint64 setup_wall = wall.elapsed();
  const double setup_cpu = CpuMs() - cpu_before;
  std::printf("guided set-up: %s, wall %lld ms, cpu %.1f ms\n",
              completed ? "completed" : "did not complete", static_cast<long long>(setup_wall),
              setup_cpu);

  // The same port open, nothing running, over the same wall time.
  cpu_before = CpuMs();
  bool idle_done = false;
  QTimer::singleShot(int(setup_wall), Qt::PreciseTimer, [&idle_done] { idle_done = true; });
  while (!idle_done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const double idle_cpu = CpuMs() - cpu_before;
  std::printf("idle event loop: wall %lld ms, cpu %.1f ms\n", static_cast<long long>(setup_wall),
              idle_cpu);
  // An idle loop costs next to nothing, so the plain ratio mostly measures the work of the
  // exchange itself (every line sent and answered, the port reopened); the second figure
  // takes the baseline as at least one millisecond of CPU per second of wall time.
  const double floor_ms = setup_wall / 1000.0;
  std::printf("ratio set-up / idle: %.2f; with the 1 ms/s floor: %.2f (goal <= 2)\n",
              setup_cpu / std::max(idle_cpu, 0.001), setup_cpu / std::max(idle_cpu, floor_ms));
  std::printf("set-up cpu per wall second: %.3f ms\n", setup_cpu * 1000.0 / setup_wall);
  link.ShutDown();
  sim.terminate();
  sim.waitForFinished(5000);
  return completed ? 0 : 1;
}
