/*
 * Simulates many monitors in one process. The constructor gives each Unit fixed loads, a serial
 * number and a staggered phase. Start opens one TCP socket per unit and starts a shared 5 ms
 * timer, and each unpaused Tick writes to every connected unit the packets its rate has called for
 * since its link came up. Each socket's connect, disconnect and error signals keep the unit's up
 * flag and retry timer current, while Drop and random churn cut links on purpose. Run checks the
 * command line and runs the event loop until a signal quits it.
 */
#include "sim/multi_monitor.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace sim {

// One simulated monitor. Its socket is parented to the MultiMonitor and replaced on each Connect.
// up is true only between that socket's connected signal and a loss or Drop, which is what lets
// Tick use socket without a null check.
struct MultiMonitor::Unit {
  int index = 0;
  quint16 port = 0;
  QTcpSocket* socket = nullptr;
  bool up = false;
  PacketValues values;
  std::array<double, 48> watts{};
  std::array<double, 48> carry{};
  // Packets the rate had called for when the link last came up, and since then.
  double phase = 0;
  qint64 due_base = 0;
  qint64 made = 0;
  // made counts every packet the schedule reached, and sent counts only those written. The rest
  // are held_back and are never sent later.
  qint64 sent = 0;
  qint64 held_back = 0;
  qint64 up_since_ms = 0;
  QTimer reconnect;
};

namespace {

bool IsLoopback(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

}  // namespace

// Loads run from 5 W to 5 + 96 × 25 = 2405 W; unit 0, channel 1 gives 5 + 11 × 25 = 280 W.
double MultiMonitor::LoadWatts(int unit, int channel) {
  // Something different on every channel of every unit, within what the decoder takes.
  return 5.0 + ((unit * 37 + channel * 11) % 97) * 25.0;
}

MultiMonitor::MultiMonitor(const Options& options, QObject* parent)
    : QObject(parent), options_(options), random_(options.seed) {
  for (int i = 0; i < options_.count; ++i) {
    auto unit = std::make_unique<Unit>();
    unit->index = i;
    unit->port = quint16(options_.port + (options_.spread_ports ? i : 0));
    PacketValues& v = unit->values;
    v.device_id = options_.device_id;
    v.serial_number = quint16(options_.first_serial + i);
    v.voltage_tenths = quint16(1180 + (i % 7) * 5);
    for (int n = 0; n < 48; ++n) {
      unit->watts[n] = LoadWatts(i, n + 1);
      // Current is in 0.02 A steps at 120 V: 280 W gives 280 / 120 × 50 = 116.7, rounded to 117.
      v.current_fiftieths[n] = quint16(std::lround(unit->watts[n] / 120.0 * 50));
    }
    v.temperatures[0] = 18.0 + (i % 10);
    v.temperatures[1] = -3.5;
    // Staggered so that the units do not all send in the same tick.
    unit->phase = options_.count > 0 ? double(i) / options_.count : 0;
    unit->reconnect.setSingleShot(true);
    Unit* raw = unit.get();
    // The raw pointer stays valid because each Unit sits in its own unique_ptr, and none is
    // erased.
    connect(&unit->reconnect, &QTimer::timeout, this, [this, raw] { Connect(*raw); });
    units_.push_back(std::move(unit));
  }
  tick_.setTimerType(Qt::PreciseTimer);
  tick_.setInterval(kTickMs);
  connect(&tick_, &QTimer::timeout, this, &MultiMonitor::Tick);
}

// The sockets are children of this object and are destroyed after units_ is gone. Cutting their
// signals first keeps a late disconnected from running a handler that reads a freed Unit.
MultiMonitor::~MultiMonitor() {
  for (auto& unit : units_) {
    if (unit->socket) unit->socket->disconnect(this);
  }
}

QByteArray MultiMonitor::SerialText(int unit) const {
  const PacketValues& v = units_.at(unit)->values;
  return QByteArray::number(v.device_id).rightJustified(3, '0') +
         QByteArray::number(v.serial_number).rightJustified(5, '0');
}

qint64 MultiMonitor::PacketsSent() const {
  qint64 total = 0;
  for (const auto& unit : units_) total += unit->sent;
  return total;
}

qint64 MultiMonitor::PacketsSent(int unit) const { return units_.at(unit)->sent; }

qint64 MultiMonitor::PacketsHeldBack() const {
  qint64 total = 0;
  for (const auto& unit : units_) total += unit->held_back;
  return total;
}

int MultiMonitor::Connected() const {
  int up = 0;
  for (const auto& unit : units_) up += unit->up ? 1 : 0;
  return up;
}

void MultiMonitor::Start() {
  clock_.start();
  for (auto& unit : units_) Connect(*unit);
  tick_.start();
}

void MultiMonitor::Connect(Unit& unit) {
  // The old socket is cut off before deletion so its late signals cannot mark the new link down.
  // deleteLater lets Connect run from inside that socket's own signal handling.
  if (unit.socket) {
    unit.socket->disconnect(this);
    unit.socket->deleteLater();
  }
  unit.up = false;
  auto* socket = new QTcpSocket(this);
  unit.socket = socket;
  Unit* raw = &unit;
  connect(socket, &QTcpSocket::connected, this, [this, raw] {
    raw->up = true;
    raw->up_since_ms = clock_.elapsed();
    // The schedule restarts from the packets made so far, so time spent down is not made up in a
    // burst.
    raw->due_base = raw->made;
  });
  // The tool answers each packet with FC; nothing else is expected.
  connect(socket, &QTcpSocket::readyRead, this, [socket] { socket->readAll(); });
  // Signals from a socket that has since been replaced are ignored. A retry already pending is not
  // restarted, so a disconnect and an error for one loss schedule one retry.
  auto lost = [this, raw, socket] {
    if (raw->socket != socket) return;
    raw->up = false;
    if (!raw->reconnect.isActive()) raw->reconnect.start(kReconnectMs);
  };
  connect(socket, &QTcpSocket::disconnected, this, lost);
  connect(socket, &QTcpSocket::errorOccurred, this, [lost, socket](QAbstractSocket::SocketError) {
    // Only errors that leave the socket unconnected, such as a failed connection attempt, count as
    // a loss here.
    if (socket->state() == QAbstractSocket::UnconnectedState) lost();
  });
  socket->connectToHost(options_.host, unit.port);
}

void MultiMonitor::Drop(int index, int after_ms) {
  Unit& unit = *units_.at(index);
  if (!unit.socket) return;
  unit.up = false;
  QTcpSocket* socket = unit.socket;
  // Cutting this object's slots first keeps lost from firing, so the retry uses after_ms and not
  // kReconnectMs.
  socket->disconnect(this);
  // Whole packets only: what was written still goes out before the close.
  socket->disconnectFromHost();
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  unit.socket = nullptr;
  ++reconnects_;
  unit.reconnect.start(after_ms);
}

void MultiMonitor::SetPaused(bool paused) {
  // Resuming resets every unit's schedule to now, so the packets due during the pause are never
  // sent.
  if (paused_ == paused) return;
  paused_ = paused;
  if (paused) return;
  const qint64 now = clock_.elapsed();
  for (auto& unit : units_) {
    unit->up_since_ms = now;
    unit->due_base = unit->made;
  }
}

void MultiMonitor::Tick() {
  if (paused_) return;
  const qint64 now = clock_.elapsed();
  for (auto& holder : units_) {
    Unit& unit = *holder;
    if (!unit.up) continue;
    const double since = double(now - unit.up_since_ms) / 1000.0;
    // At the line pace of 18.432 packets a second with phase 0.5, one second after coming up gives
    // due_base + floor(18.932) = due_base + 18.
    const qint64 due = unit.due_base + qint64(std::floor(since * options_.rate + unit.phase));
    while (unit.made < due) {
      ++unit.made;
      // A packet that falls due while more than 64 KiB waits unwritten is counted as made and held
      // back, not queued, so the backlog cannot grow without bound.
      if (unit.socket->bytesToWrite() > kMaxBacklogBytes) {
        ++unit.held_back;
        continue;
      }
      SendPacket(unit);
    }
  }
  if (options_.churn) {
    // About one drop per unit every 20 s, back after 0.2 to 1.5 s.
    for (auto& holder : units_) {
      // bounded(4000) hits zero once in 4000 ticks on average, and at 200 ticks a second that is
      // once per 20 s per connected unit.
      if (holder->up && random_.bounded(20000 / kTickMs) == 0) {
        Drop(holder->index, 200 + int(random_.bounded(1300)));
      }
    }
  }
}

void MultiMonitor::SendPacket(Unit& unit) {
  PacketValues& v = unit.values;
  // One second of the unit's clock per packet, so every packet has an interval.
  v.seconds = (v.seconds + 1) & 0xFFFFFF;
  for (int n = 0; n < 48; ++n) {
    // carry keeps the fraction left after the whole watt-seconds are added, so a 2.5 W load adds
    // 2, then 3.
    const double energy = unit.watts[n] + unit.carry[n];
    const auto whole = quint64(std::floor(energy));
    unit.carry[n] = energy - double(whole);
    // Counters wrap at their wire widths: 40 bits for the 5-byte energy fields.
    v.absolute_ws[n] = (v.absolute_ws[n] + whole) & 0xFFFFFFFFFFull;
    // Every fifth channel feeds back.
    if (n % 5 == 4) v.polarized_ws[n] = (v.polarized_ws[n] + whole) & 0xFFFFFFFFFFull;
  }
  for (int k = 0; k < 4; ++k) v.pulses[k] = (v.pulses[k] + quint32(k + 1)) & 0xFFFFFF;
  unit.socket->write(BuildPacket(options_.kind, v));
  ++unit.sent;
  emit PacketSent(unit.index);
}

// --- kym-sim --monitors --------------------------------------------------------------------

void MultiMonitor::AddOptions(QCommandLineParser& parser) {
  parser.addOption({QStringLiteral("monitors"),
                    QStringLiteral("Run N monitors at once, each connecting to --tcp-client and "
                                   "streaming at the line's pace (or --rate)."),
                    QStringLiteral("N")});
  parser.addOption({QStringLiteral("churn"),
                    QStringLiteral("With --monitors: monitors drop and reconnect at random.")});
  parser.addOption({QStringLiteral("first-serial"),
                    QStringLiteral("With --monitors: serial number of the first (default 20001)."),
                    QStringLiteral("N"), QStringLiteral("20001")});
  parser.addOption({QStringLiteral("spread-ports"),
                    QStringLiteral("With --monitors: monitor i connects to PORT + i.")});
}

bool MultiMonitor::Wanted(const QCommandLineParser& parser) {
  return parser.isSet(QStringLiteral("monitors"));
}

namespace {
int quit_pipe[2] = {-1, -1};
void OnQuitSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(quit_pipe[1], &byte, 1);
}
int Refuse(const QString& text) {
  std::fputs(("kym-sim: " + text + '\n').toLocal8Bit().constData(), stderr);
  return 2;
}
}  // namespace

int MultiMonitor::Run(QCoreApplication& app, const QCommandLineParser& parser) {
  Options options;
  bool ok = false;
  options.count = parser.value(QStringLiteral("monitors")).toInt(&ok);
  if (!ok || options.count < 1 || options.count > 5000) {
    return Refuse(QStringLiteral("--monitors takes 1 to 5000"));
  }
  if (!parser.isSet(QStringLiteral("tcp-client"))) {
    return Refuse(QStringLiteral("--monitors needs --tcp-client HOST:PORT"));
  }
  const QString target = parser.value(QStringLiteral("tcp-client"));
  const qsizetype colon = target.lastIndexOf(QLatin1Char(':'));
  const uint port = colon > 0 ? target.mid(colon + 1).toUInt(&ok) : 0;
  if (!ok || port == 0 || port > 65535) return Refuse(QStringLiteral("expected HOST:PORT"));
  options.host = target.left(colon);
  if (!IsLoopback(options.host) && !parser.isSet(QStringLiteral("allow-remote"))) {
    return Refuse(QStringLiteral("refusing non-loopback host %1").arg(options.host));
  }
  options.port = quint16(port);
  options.spread_ports = parser.isSet(QStringLiteral("spread-ports"));
  // Port 9000 with 3 units needs 9000 to 9002, which is checked as 9000 + 3 − 1.
  if (options.spread_ports && port + uint(options.count) - 1 > 65535) {
    return Refuse(QStringLiteral("--spread-ports: ports beyond 65535"));
  }
  if (parser.isSet(QStringLiteral("rate"))) {
    options.rate = parser.value(QStringLiteral("rate")).toDouble(&ok);
    if (!ok || options.rate <= 0 || options.rate > 10000) return Refuse(QStringLiteral("bad --rate"));
  }
  const uint first = parser.value(QStringLiteral("first-serial")).toUInt(&ok);
  // Serials run from first to first + count − 1 and must fit the 16-bit field.
  if (!ok || first + uint(options.count) - 1 > 65535) {
    return Refuse(QStringLiteral("bad --first-serial"));
  }
  options.first_serial = quint16(first);
  const QString size = parser.value(QStringLiteral("stream"));
  if (size == QLatin1String("625")) {
    options.kind = PacketKind::k48Checked;
  } else if (size == QLatin1String("621")) {
    options.kind = PacketKind::k48Flagged;
  } else if (size == QLatin1String("429")) {
    options.kind = PacketKind::k32;
  } else {
    return Refuse(QStringLiteral("--monitors streams 625, 621 or 429"));
  }
  options.churn = parser.isSet(QStringLiteral("churn"));

  MultiMonitor monitors(options);
  std::printf("%s\n", target.toLocal8Bit().constData());
  std::fflush(stdout);
  monitors.Start();
  // The signal handler only writes one byte to the pipe, and the notifier turns that byte into a
  // quit on the event loop. If the pipe cannot be made, the signals keep their default action.
  if (::pipe(quit_pipe) == 0) {
    auto* notifier = new QSocketNotifier(quit_pipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, OnQuitSignal);
    std::signal(SIGTERM, OnQuitSignal);
  }
  const int code = app.exec();
  std::printf("packets sent %lld\n", static_cast<long long>(monitors.PacketsSent()));
  std::printf("packets held back %lld\n", static_cast<long long>(monitors.PacketsHeldBack()));
  std::fflush(stdout);
  return code;
}

}  // namespace sim
