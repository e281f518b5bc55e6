// kym-sim: a simulated monitor on a pseudo-terminal or loopback TCP, for tests and demos.
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

#include "sim/bootloader.h"
#include "sim/modules.h"
#include "sim/kym_device.h"
#include "sim/jig_bench.h"
#include "sim/lmd_unit.h"
#include "sim/logger_7720.h"
#include "sim/monitor.h"
#include "sim/program.h"
#include "sim/replay.h"
#include "sim/multi_monitor.h"
#include "sim/xbee_radio.h"

namespace {

using sim::Fail;
using sim::PrintLine;
using sim::QuitOnSignals;

// Only these five exact texts map to a packet kind; anything else, including padded or
// zero-prefixed text such as " 625", gives nullopt, which main reports as the --stream error.
std::optional<sim::PacketKind> KindForSize(const QString& size) {
  if (size == QLatin1String("625")) return sim::PacketKind::k48Checked;
  if (size == QLatin1String("621")) return sim::PacketKind::k48Flagged;
  if (size == QLatin1String("619")) return sim::PacketKind::k48Short;
  if (size == QLatin1String("429")) return sim::PacketKind::k32;
  if (size == QLatin1String("325")) return sim::PacketKind::kMultiRecord;
  return std::nullopt;
}

// A house with something on every channel, one feeding back, so the demo shows all columns.
void LoadDemoValues(sim::KymDevice& device) {
  // Channel n draws 40·n + 15 watts, so channel 1 gets 55 W and channel 3 gets 135 W. The flag is
  // true only for n == 3, the feeding-back channel, and the third value is watts / 118, e.g. 55 /
  // 118 ≈ 0.47.
  for (int n = 1; n <= sim::KymDevice::kChannels; ++n) {
    const double watts = 40.0 * n + 15;
    device.SetLoad(n, {watts, n == 3, watts / 118.0});
  }
  device.SetVoltage(121.4);
  device.SetTemperature(1, 21.5);
  device.SetTemperature(2, -4.0);
  // Pulse inputs 1..4 get rates 0.5, 1.0, 1.5 and 2.0.
  for (int k = 1; k <= 4; ++k) device.SetPulseRate(k, 0.5 * k);
}

}  // namespace

// Options are declared and parsed first and then checked one by one. Any bad value returns Fail
// before the event loop starts, so a bad command line never opens a transport that is left
// running.
int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("kym-sim"));
  // KYM_VERSION has to expand to a string literal because QStringLiteral takes only literals;
  // addVersionOption below prints it for --version.
  QCoreApplication::setApplicationVersion(QStringLiteral(KYM_VERSION));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Simulated Kestrova (KYM) monitor. Prints the pty path or TCP port on its first line "
      "and runs until interrupted."));
  parser.addHelpOption();
  parser.addVersionOption();
  // Options with no value name are flags read with isSet. Options that have a default, such as
  // --stream with "625", make value() return that default when they are absent, so the parsing
  // further down always has text to work on.
  const QCommandLineOption pty_option(QStringLiteral("pty"),
                                      QStringLiteral("Serve on a pseudo-terminal."));
  const QCommandLineOption link_option(QStringLiteral("link"),
                                       QStringLiteral("Keep a symlink to the pty slave at PATH."),
                                       QStringLiteral("PATH"));
  const QCommandLineOption server_option(QStringLiteral("tcp-server"),
                                         QStringLiteral("Listen on 127.0.0.1:PORT (0 = any)."),
                                         QStringLiteral("PORT"));
  const QCommandLineOption client_option(
      QStringLiteral("tcp-client"),
      QStringLiteral("Connect to the tool's TCP server at HOST:PORT, reconnecting when dropped."),
      QStringLiteral("HOST:PORT"));
  const QCommandLineOption remote_option(QStringLiteral("allow-remote"),
                                         QStringLiteral("Allow a non-loopback --tcp-client host."));
  const QCommandLineOption stream_option(
      QStringLiteral("stream"),
      QStringLiteral("Real-time packet size: 625 (default), 621, 619, 429 or 325."),
      QStringLiteral("SIZE"), QStringLiteral("625"));
  const QCommandLineOption interval_option(QStringLiteral("interval-ms"),
                                           QStringLiteral("Time between packets (default 1000)."),
                                           QStringLiteral("MS"), QStringLiteral("1000"));
  const QCommandLineOption now_option(
      QStringLiteral("stream-now"),
      QStringLiteral("Stream at once instead of waiting for \"Start Real-time\"."));
  const QCommandLineOption byte_option(
      QStringLiteral("command-byte"),
      QStringLiteral("Command byte in hex (FC default; 0 = no command-byte frames)."),
      QStringLiteral("HEX"), QStringLiteral("FC"));
  const QCommandLineOption generation_option(
      QStringLiteral("generation"),
      QStringLiteral("Firmware generation the probes see: current (default), old-bootloader, "
                     "older-firmware, 115200."),
      QStringLiteral("NAME"), QStringLiteral("current"));
  const QCommandLineOption in_boot_option(
      QStringLiteral("in-bootloader"),
      QStringLiteral("Start inside the COM or ENG bootloader (com, eng)."), QStringLiteral("CPU"));
  const QCommandLineOption baud_change_option(
      QStringLiteral("baud-change"),
      QStringLiteral("On \"B89\" say \"Wait for baud change\" and drop the link for a moment."));
  const QCommandLineOption latency_option(
      QStringLiteral("boot-latency-ms"),
      QStringLiteral("Delay before each bootloader answer (default 0)."), QStringLiteral("MS"),
      QStringLiteral("0"));
  const QCommandLineOption offset_option(
      QStringLiteral("encode-offset"),
      QStringLiteral("Offset of the bootloader command encoding (default 48)."),
      QStringLiteral("N"), QStringLiteral("48"));
  const QCommandLineOption fault_option(
      QStringLiteral("boot-fault"),
      QStringLiteral("silent:N, wrong-ack:N or hang-up:N for bootloader command N (start = 0)."),
      QStringLiteral("KIND:N"));
  const QCommandLineOption dump_option(
      QStringLiteral("dump-flash"),
      QStringLiteral("After each quit, write the flash pages to DIR."), QStringLiteral("DIR"));
  const QCommandLineOption model_option(
      QStringLiteral("model"),
      QStringLiteral("kym (default) or lmd7720: older single-phase units with memory cells."),
      QStringLiteral("NAME"), QStringLiteral("kym"));
  const QCommandLineOption units_option(
      QStringLiteral("units"),
      QStringLiteral("lmd7720: the command bytes of the units sharing the line (default FC)."),
      QStringLiteral("HEX,HEX,..."), QStringLiteral("FC"));
  const QCommandLineOption lmd_fault_option(
      QStringLiteral("lmd-fault"),
      QStringLiteral("lmd7720 fault of the first unit: silent, missing-ack:N (piece N of each "
                     "frame, 0 = command byte) or no-data-byte."),
      QStringLiteral("KIND"));
  // The help text lists options in the order they are added, so these calls only decide how --help
  // is grouped.
  parser.addOptions({model_option, units_option, lmd_fault_option});
  const QCommandLineOption rate_option(
      QStringLiteral("rate"),
      QStringLiteral("Stream N packets a second instead of one per interval; prints the "
                     "packets sent at the end."),
      QStringLiteral("N"));
  const QCommandLineOption after_option(
      QStringLiteral("stream-after"),
      QStringLiteral("Start streaming MS milliseconds after start-up."), QStringLiteral("MS"));
  const QCommandLineOption for_option(QStringLiteral("stream-for"),
                                      QStringLiteral("Stop streaming after MS milliseconds."),
                                      QStringLiteral("MS"));
  const QCommandLineOption xbee_option(
      QStringLiteral("xbee"),
      QStringLiteral("Fit an XBee radio behind the monitor's pass-through with N nodes in range."),
      QStringLiteral("N"));
  const QCommandLineOption xbee_version_option(
      QStringLiteral("xbee-version"), QStringLiteral("The radio's answer to ATVR (default 2264)."),
      QStringLiteral("VR"), QStringLiteral("2264"));
  const QCommandLineOption xbee_fault_option(
      QStringLiteral("xbee-fault"),
      QStringLiteral("no-ok-9600 (radio still at 19200), no-ok:ATxx (that command gets no "
                     "answer) or cut-record (the last discovery record stops short)."),
      QStringLiteral("FAULT"));
  const QCommandLineOption xbee_guard_option(
      QStringLiteral("xbee-guard-ms"), QStringLiteral("The radio's guard time (default 1000)."),
      QStringLiteral("MS"), QStringLiteral("1000"));
  const QCommandLineOption xbee_discovery_option(
      QStringLiteral("xbee-discovery-ms"),
      QStringLiteral("Delay of the node discovery answer (default 1500)."), QStringLiteral("MS"),
      QStringLiteral("1500"));
  parser.addOptions({xbee_option, xbee_version_option, xbee_fault_option, xbee_guard_option,
                     xbee_discovery_option});
  parser.addOptions({pty_option, link_option, server_option, client_option, remote_option,
                     stream_option, interval_option, now_option, byte_option, generation_option,
                     in_boot_option, baud_change_option, latency_option, offset_option,
                     fault_option, dump_option, rate_option, after_option, for_option});
  // Every component registers its options before process(), which stops the program on any option
  // it does not know.
  sim::Logger7720::AddOptions(parser);
  sim::AddModuleOptions(parser);
  sim::JigBench::AddOptions(parser);
  sim::Replay::AddOptions(parser);
  sim::MultiMonitor::AddOptions(parser);
  parser.process(app);
  // A multi-monitor run takes over completely and returns its own exit code before any of the
  // single-monitor checks below.
  if (sim::MultiMonitor::Wanted(parser)) return sim::MultiMonitor::Run(app, parser);
  const bool on_jig = sim::JigBench::Wanted(parser);
  if (on_jig && !parser.isSet(pty_option)) return Fail(QStringLiteral("--on-jig needs --pty"));

  // Adding the flags as ints counts the transports chosen; both zero and two or more are refused.
  const int transports = int(parser.isSet(pty_option)) + int(parser.isSet(server_option)) +
                         int(parser.isSet(client_option));
  if (transports != 1)
    return Fail(QStringLiteral("choose one of --pty, --tcp-server, --tcp-client"));

  const std::optional<sim::PacketKind> kind = KindForSize(parser.value(stream_option));
  if (!kind) return Fail(QStringLiteral("--stream takes 625, 621, 619, 429 or 325"));
  bool ok = false;
  // toInt clears ok on text that is not a number, and values below 1 ms are refused as well.
  const int interval_ms = parser.value(interval_option).toInt(&ok);
  if (!ok || interval_ms < 1) return Fail(QStringLiteral("bad --interval-ms"));
  // Parsed as hex, so the default "FC" gives 252; "0" is allowed and, as the help says, turns off
  // command-byte frames.
  const uint command_byte = parser.value(byte_option).toUInt(&ok, 16);
  if (!ok || command_byte > 0xFF) return Fail(QStringLiteral("bad --command-byte"));

  const QString model = parser.value(model_option);
  if (model != QLatin1String("kym") && model != QLatin1String("lmd7720")) {
    return Fail(QStringLiteral("--model takes kym or lmd7720"));
  }
  // The unit on the jig is an LMD-7720 of its own: no other unit answers on its line.
  const bool lmd = model == QLatin1String("lmd7720") || on_jig;

  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  device.SetPacketKind(*kind);
  device.SetIntervalMs(interval_ms);
  // On an LMD-7720 line the units answer the command-byte frames.
  device.SetCommandByte(lmd ? 0 : quint8(command_byte));
  LoadDemoValues(device);

  sim::LmdLine lmd_line(monitor);
  sim::JigBench jig_bench;
  // The data logger is the KYM's, or on an LMD-7720 line the first unit's.
  const std::unique_ptr<sim::Logger7720> logger =
      lmd && !on_jig ? std::make_unique<sim::Logger7720>(monitor, lmd_line)
                     : std::make_unique<sim::Logger7720>(monitor, device);
  // ApplyOptions returns empty text on success or the message to fail with. The if-initializer
  // keeps that text scoped to this check.
  if (const QString bad = logger->ApplyOptions(parser); !bad.isEmpty()) return Fail(bad);
  if (lmd && !on_jig) {
    // The default "FC" gives one unit. Each piece is trimmed, so "FC, FD" also works.
    for (const QString& hex : parser.value(units_option).split(QLatin1Char(','))) {
      const uint b = hex.trimmed().toUInt(&ok, 16);
      // A value such as 1FC is refused even though its low byte is a command byte, because b >
      // 0xFF is tested as well.
      if (!ok || !sim::LmdUnit::IsCommandByte(quint8(b)) || b > 0xFF) {
        return Fail(QStringLiteral("--units takes command bytes F9, FC, FD, FE, FF"));
      }
      lmd_line.AddUnit(quint8(b));
    }
    lmd_line.SetPacketKind(*kind);
    lmd_line.SetIntervalMs(interval_ms);
    const QString fault = parser.value(lmd_fault_option);
    if (fault == QLatin1String("silent")) {
      lmd_line.unit(0).SetFault(sim::LmdUnit::Fault::kSilent);
    } else if (fault == QLatin1String("no-data-byte")) {
      lmd_line.unit(0).SetFault(sim::LmdUnit::Fault::kNoDataByte);
    } else if (fault.startsWith(QLatin1String("missing-ack:"))) {
      // mid(12) skips the 12 characters of "missing-ack:", so "missing-ack:3" gives piece 3. The
      // help defines piece 0 as the command byte, and negative pieces are refused.
      const int piece = fault.mid(12).toInt(&ok);
      if (!ok || piece < 0) return Fail(QStringLiteral("bad --lmd-fault"));
      lmd_line.unit(0).SetFault(sim::LmdUnit::Fault::kMissingAck, piece);
    } else if (!fault.isEmpty()) {
      // An empty --lmd-fault means no fault; any other unknown text is an error.
      return Fail(QStringLiteral("bad --lmd-fault"));
    }
    // The first unit's serial number is what its cells 21..23 hold: "^^^RQSSRN" and the
    // packets report what serial-number programming wrote.
    auto report_serial = [&device, &lmd_line] {
      const sim::LmdUnit& unit = lmd_line.unit(0);
      device.SetSerialNumber(unit.Cell(23), quint16(unit.Cell(21) | (unit.Cell(22) << 8)));
    };
    // Called once so the packets report the stored serial before any command arrives.
    report_serial();
    // Only a "MEM WRI" command can change the cells, so the serial is read again just then. The
    // connection is tied to &device and ends when the device is destroyed.
    QObject::connect(&lmd_line, &sim::LmdLine::CommandTaken, &device,
                     [report_serial](quint8, const QByteArray& command) {
                       if (command == "MEM WRI") report_serial();
                     });
  } else if (parser.isSet(units_option) || parser.isSet(lmd_fault_option)) {
    return Fail(QStringLiteral("--units and --lmd-fault need --model lmd7720"));
  }

  sim::Modules modules(monitor, device);
  if (const QString error = sim::ApplyModuleOptions(parser, modules); !error.isEmpty()) {
    return Fail(error);
  }
  sim::Bootloader bootloader(monitor, device);
  const QString generation = parser.value(generation_option);
  // "current" leaves the bootloader's generation as it was constructed; any name other than the
  // four is refused.
  if (generation == QLatin1String("old-bootloader")) {
    bootloader.SetGeneration(sim::Bootloader::Generation::kOldBootloader);
  } else if (generation == QLatin1String("older-firmware")) {
    bootloader.SetGeneration(sim::Bootloader::Generation::kOlderFirmware);
  } else if (generation == QLatin1String("115200")) {
    bootloader.SetGeneration(sim::Bootloader::Generation::kBaud115200);
  } else if (generation != QLatin1String("current")) {
    return Fail(QStringLiteral("bad --generation"));
  }
  const int boot_latency = parser.value(latency_option).toInt(&ok);
  if (!ok || boot_latency < 0) return Fail(QStringLiteral("bad --boot-latency-ms"));
  bootloader.SetLatency(boot_latency);
  const int offset = parser.value(offset_option).toInt(&ok);
  // The offset must fit in a byte, 0..255.
  if (!ok || offset < 0 || offset > 255) return Fail(QStringLiteral("bad --encode-offset"));
  bootloader.SetOffset(offset);
  bootloader.SetBaudChange(parser.isSet(baud_change_option));
  if (parser.isSet(fault_option)) {
    // Exactly one colon is accepted: "silent:3" gives index 3, while "silent" or "silent:1:2"
    // fail. parts[1] is read only when there are two parts.
    const QStringList parts = parser.value(fault_option).split(QLatin1Char(':'));
    const int index = parts.size() == 2 ? parts[1].toInt(&ok) : -1;
    if (parts.size() != 2 || !ok || index < 0) return Fail(QStringLiteral("bad --boot-fault"));
    if (parts[0] == QLatin1String("silent")) {
      bootloader.SetFault(sim::Bootloader::Fault::kSilent, index);
    } else if (parts[0] == QLatin1String("wrong-ack")) {
      bootloader.SetFault(sim::Bootloader::Fault::kWrongAck, index);
    } else if (parts[0] == QLatin1String("hang-up")) {
      bootloader.SetFault(sim::Bootloader::Fault::kHangUp, index);
    } else {
      return Fail(QStringLiteral("bad --boot-fault"));
    }
  }
  // Entering the bootloader here, before any transport opens, means the tool's first probe already
  // finds it inside.
  if (parser.isSet(in_boot_option)) {
    const QString cpu = parser.value(in_boot_option);
    if (cpu != QLatin1String("com") && cpu != QLatin1String("eng")) {
      return Fail(QStringLiteral("--in-bootloader takes com or eng"));
    }
    bootloader.Enter(cpu == QLatin1String("com") ? sim::Bootloader::Processor::kCom
                                                 : sim::Bootloader::Processor::kEng);
  }
  const QString dump_folder = parser.value(dump_option);
  // This runs on each bootloader quit. A failed dump prints a line but does not stop the
  // simulator. dump_folder and bootloader are captured by reference and live until main returns.
  QObject::connect(&bootloader, &sim::Bootloader::Left, &app,
                   [&](sim::Bootloader::Processor processor) {
                     const bool com = processor == sim::Bootloader::Processor::kCom;
                     PrintLine(QStringLiteral("bootloader %1: quit, %2 bytes programmed")
                                   .arg(com ? QStringLiteral("COM") : QStringLiteral("ENG"))
                                   .arg(bootloader.Programmed(processor).size()));
                     if (!dump_folder.isEmpty() && !bootloader.DumpFlash(dump_folder)) {
                       PrintLine(QStringLiteral("cannot write the flash to ") + dump_folder);
                     }
                   });

  // The pty path is the first output line, as the description promises; in a jig run the jig's
  // path follows on the second line.
  if (parser.isSet(pty_option)) {
    const QString path = monitor.ServePty(parser.value(link_option));
    if (path.isEmpty()) return Fail(monitor.LastError());
    PrintLine(path);
    if (on_jig) {
      if (const QString bad = jig_bench.Start(parser, monitor); !bad.isEmpty()) return Fail(bad);
      PrintLine(jig_bench.jigPath());
    }
  } else if (parser.isSet(server_option)) {
    bool ok = false;
    // Port 0 is allowed and lets the system choose; TcpPort() then prints the port actually bound.
    const uint port = parser.value(server_option).toUInt(&ok);
    if (!ok || port > 65535) return Fail(QStringLiteral("bad port"));
    if (!monitor.ListenTcp(quint16(port))) return Fail(monitor.LastError());
    PrintLine(QString::number(monitor.TcpPort()));
  } else {
    const QString target = parser.value(client_option);
    // The last colon splits the text, so the host part can itself contain colons. colon > 0 needs
    // a non-empty host: "localhost:7000" gives host "localhost" and port 7000. Unlike
    // --tcp-server, port 0 is refused.
    const qsizetype colon = target.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const uint port = colon > 0 ? target.mid(colon + 1).toUInt(&ok) : 0;
    if (!ok || port == 0 || port > 65535) return Fail(QStringLiteral("expected HOST:PORT"));
    // The remote permission is set before ConnectTcp, because that call is where the host is used.
    monitor.SetAllowRemote(parser.isSet(remote_option));
    if (!monitor.ConnectTcp(target.left(colon), quint16(port), true)) {
      return Fail(monitor.LastError());
    }
    PrintLine(target);
  }

  sim::Replay replay(monitor);
  if (const QString bad = replay.ApplyOptions(parser, device); !bad.isEmpty()) return Fail(bad);

  // After the pty exists: the radio looks at the tool's speed through it.
  std::unique_ptr<sim::XBeeRadio> radio;
  if (parser.isSet(xbee_option)) {
    const int nodes = parser.value(xbee_option).toInt(&ok);
    // Nodes are limited to 0..100; 0 gives a radio with no sample nodes.
    if (!ok || nodes < 0 || nodes > 100) return Fail(QStringLiteral("bad --xbee"));
    radio = std::make_unique<sim::XBeeRadio>(monitor, device);
    // The radio gets the --command-byte value as given, not the 0 the device gets on an LMD-7720
    // line.
    radio->SetMonitorCommandByte(quint8(command_byte));
    radio->SetVersion(parser.value(xbee_version_option).toLatin1());
    radio->AddSampleNodes(nodes);
    const int guard = parser.value(xbee_guard_option).toInt(&ok);
    if (!ok || guard < 0) return Fail(QStringLiteral("bad --xbee-guard-ms"));
    radio->SetGuardMs(guard);
    const int discovery = parser.value(xbee_discovery_option).toInt(&ok);
    if (!ok || discovery < 0) return Fail(QStringLiteral("bad --xbee-discovery-ms"));
    radio->SetDiscoveryMs(discovery);
    // Two faults must match exactly; "no-ok:" is a prefix, and the text after its six characters
    // names the silent command, so "no-ok:ATND" silences "ATND".
    const QString fault = parser.value(xbee_fault_option);
    if (fault == QLatin1String("no-ok-9600")) {
      radio->SetStartSpeedCode(4);
    } else if (fault.startsWith(QLatin1String("no-ok:"))) {
      radio->SetSilentCommand(fault.mid(6).toLatin1());
    } else if (fault == QLatin1String("cut-record")) {
      radio->SetCutLastRecord(true);
    } else if (!fault.isEmpty()) {
      return Fail(QStringLiteral("bad --xbee-fault"));
    }
    QObject::connect(radio.get(), &sim::XBeeRadio::SettingsWritten, &app,
                     [](const sim::XBeeRadio::Settings& s) {
                       PrintLine(QStringLiteral("xbee: written NI %1, ID %2, BD %3")
                                     .arg(QString::fromLatin1(s.ni), QString::fromLatin1(s.id))
                                     .arg(s.bd));
                     });
  }

  if (parser.isSet(rate_option)) {
    const int rate = parser.value(rate_option).toInt(&ok);
    // The rate must be at least one packet a second.
    if (!ok || rate < 1) return Fail(QStringLiteral("bad --rate"));
    device.SetPacketRate(rate);
  }
  if (parser.isSet(now_option)) {
    // In any LMD setup, the jig included, --stream-now starts the line instead of the device.
    if (lmd) {
      lmd_line.StartRealtime();
    } else {
      device.StartRealtime();
    }
  }
  // after_ms is read even when the option is absent; empty text then gives 0, so the --stream-for
  // delay below starts from start-up.
  const int after_ms = parser.value(after_option).toInt(&ok);
  if (parser.isSet(after_option)) {
    if (!ok || after_ms < 0) return Fail(QStringLiteral("bad --stream-after"));
    // --stream-after always starts the device, even on an LMD-7720 line.
    QTimer::singleShot(after_ms, &device, [&device] { device.StartRealtime(); });
  }
  if (parser.isSet(for_option)) {
    const int for_ms = parser.value(for_option).toInt(&ok);
    if (!ok || for_ms < 1) return Fail(QStringLiteral("bad --stream-for"));
    // The stop time is counted from start-up: --stream-after 2000 --stream-for 5000 stops
    // streaming at 7000 ms.
    QTimer::singleShot(qMax(0, after_ms) + for_ms, &device, [&device] { device.StopRealtime(); });
  }
  QuitOnSignals(app);
  // The event loop runs until a signal handled by QuitOnSignals ends it; the packet count for
  // --rate is printed after that.
  const int code = app.exec();
  if (parser.isSet(rate_option))
    PrintLine(QStringLiteral("packets sent %1").arg(device.PacketsSent()));
  return code;
}
