/*
 * Builds one test fixture in which the tool and a simulated monitor with its module share a single
 * event loop over a pseudo-terminal. The constructor builds the objects in dependency order: fake
 * clock, wait hub, device link, command center and WiFly set-up. It then configures the simulated
 * device and modules, serves the monitor in a temporary directory and opens the link. Success is
 * recorded in opened, which tests check before using the link. The destructor stops the ticker
 * before shutting the link down.
 */
#pragma once

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "link/device_link.h"
#include "modules/command_center.h"
#include "modules/hf_panel.h"
#include "modules/wifly_panel.h"
#include "modules/wifly_setup.h"
#include "run_task.h"
#include "scripted_prompter.h"
#include "sim/kym_device.h"
#include "sim/modules.h"
#include "sim/monitor.h"

namespace kym::test {

// The tool and the simulated monitor with its module on one event loop, over a
// pseudo-terminal, with the tool's clock running twenty times faster than real time.
struct ModuleRig {
  ModuleRig() {
    fake = new FakeClock(QDateTime::currentDateTime());
    // clock owns the FakeClock, while fake stays a non-owning pointer so tests can advance time by
    // hand.
    clock.reset(fake);
    ticker.setInterval(1);
    // Each 1 ms timer tick moves fake time on by 20 ms, which gives the twenty-fold speed; a test
    // that stops ticker, as UploadWaitEnds does, controls time alone.
    QObject::connect(&ticker, &QTimer::timeout, [this] { fake->AdvanceMs(20); });
    ticker.start();
    hub = std::make_unique<WaitHub>(*clock);
    link = std::make_unique<DeviceLink>(settings, prompter, *hub);
    center = std::make_unique<CommandCenter>(*link, prompter);
    setup = std::make_unique<WiFlySetup>(*center);
    setup->ftp_host = QStringLiteral("127.0.0.1");
    setup->remote_host = QStringLiteral("127.0.0.1");
    device.SetSerialNumber(0, 12345);
    modules.SetDelays(20, 30, 60);
    modules.SetStrictBridgeExit(false);
    const QString path = monitor.ServePty(dir.filePath(QStringLiteral("kym")));
    link->SetPortName(monitor.LinkPath());
    // opened is true only when the pty path is non-empty and OpenCOM finishes with true; a task
    // that yields no value counts as failure through value_or(false).
    opened = !path.isEmpty() && RunTask(link->OpenCOM()).value_or(false);
  }
  ~ModuleRig() {
    ticker.stop();
    link->ShutDown();
  }

  QTemporaryDir dir;
  QTimer ticker;
  FakeClock* fake = nullptr;
  std::unique_ptr<Clock> clock;
  std::unique_ptr<WaitHub> hub;
  SettingsStore settings;
  ScriptedPrompter prompter;
  std::unique_ptr<DeviceLink> link;
  std::unique_ptr<CommandCenter> center;
  std::unique_ptr<WiFlySetup> setup;
  // Members are built in declaration order, so monitor must come after dir and before device and
  // modules, which take it by reference.
  sim::Monitor monitor;
  sim::KymDevice device{monitor};
  sim::Modules modules{monitor, device};
  bool opened = false;
};

}  // namespace kym::test
