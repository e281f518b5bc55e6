/*
 * Gathers packets from many monitors over TCP connections and serial ports and turns each accepted
 * one into a CSV line and, when MQTT is configured, a published state. Each open device gets a
 * MonitorLink that feeds its bytes to a stream parser; the first packet its own decoder accepts
 * names the unit by serial number, and Collector::Bind then ties the link to a Monitor that
 * outlives reconnections. Collector owns the links, the monitors and the serial ports, and
 * notifies the WaitHub on every change so that waiting coroutines re-check their conditions.
 * Finish must be the last call: it stops new connections, lets pending acknowledgements drain,
 * closes every link and flushes the logs.
 */
#include "collect/collector.h"

#include <QDir>
#include <QTcpSocket>
#include <algorithm>

#include "collect/state_json.h"
#include "protocol/catalogue.h"

namespace kym::collect {
namespace {

// The single byte MonitorLink::Acknowledge writes back on the device.
constexpr char kAcknowledge = char(0xFC);
// After the last packet, how long the links get to put their acknowledgements on the wire.
constexpr qint64 kFlushLinksMs = 2000;

QString PeerText(const QTcpSocket& socket) {
  const QHostAddress address = socket.peerAddress();
  const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                           ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                           : address.toString();
  return host + QLatin1Char(':') + QString::number(socket.peerPort());
}

}  // namespace

// --- Monitor ------------------------------------------------------------------------------

Monitor::Monitor(QByteArray serial) : serial_(std::move(serial)), decoder_(values_, *this) {}

// Does nothing while the monitor has no link, as between a lost connection and the next one.
void Monitor::SendAcknowledge() {
  if (link) link->Acknowledge();
}

// --- MonitorLink --------------------------------------------------------------------------

MonitorLink::MonitorLink(Collector& collector, QIODevice* device, QString address, WaitHub& hub)
    : collector_(collector),
      device_(device),
      address_(std::move(address)),
      parser_(*this),
      own_decoder_(own_values_, *this),
      hub_(hub) {
  // Each readyRead drains the whole buffer, and each completed write wakes the hub so Finish can
  // see the send queue empty.
  connect(device_, &QIODevice::readyRead, this, &MonitorLink::Read);
  connect(device_, &QIODevice::bytesWritten, this, [this] { hub_.Notify(); });
}

MonitorLink::~MonitorLink() {
  // Cuts the device's signals to this link; the device may live on, as a serial port owned by the
  // Collector does.
  if (device_) device_->disconnect(this);
}

QString MonitorLink::Name() const {
  return monitor_ ? QString::fromLatin1(monitor_->serial()) : address_;
}

void MonitorLink::Read() {
  const QByteArray chunk = device_->readAll();
  // The parser is told how many bytes this read brought before it sees any of them one by one.
  parser_.SetLastChunkLength(chunk.size());
  for (const char byte : chunk) parser_.ProcessByte(static_cast<quint8>(byte));
}

void MonitorLink::Acknowledge() {
  // Skips the write during the second decode in DisplayKYMData and on a device that has been
  // closed.
  if (mute_acknowledge_ || !device_->isOpen()) return;
  device_->write(&kAcknowledge, 1);
}

void MonitorLink::DisplayKYMData(const StreamParser::Packet& packet, int length) {
  // Any length other than kLength32 is taken as a 48-channel packet.
  const int channels = length == StreamParser::kLength32 ? 32 : 48;
  if (!monitor_) {
    const PacketDecoder::Outcome first = own_decoder_.DisplayKYMData(packet, length);
    if (first != PacketDecoder::Outcome::kAccepted) {
      // Packets rejected before the unit is named are counted on the link and moved to the monitor
      // in Bind.
      ++rejected_unnamed;
      return;
    }
    Monitor& monitor = collector_.Bind(*this, own_values_.SerialText().toLatin1(), channels);
    // The monitor's own decoder takes the packet too: after a reconnection its watts are the
    // growth since the last packet it had, not since the unit started. Answered once only.
    mute_acknowledge_ = true;
    const PacketDecoder::Outcome outcome = monitor.decoder().DisplayKYMData(packet, length);
    mute_acknowledge_ = false;
    if (outcome == PacketDecoder::Outcome::kAccepted) {
      collector_.Accepted(monitor, length);
    } else {
      ++monitor.rejected;
    }
    return;
  }
  Monitor& monitor = *monitor_;
  monitor.channels = channels;
  if (monitor.decoder().DisplayKYMData(packet, length) == PacketDecoder::Outcome::kAccepted) {
    collector_.Accepted(monitor, length);
  } else {
    ++monitor.rejected;
  }
}

// Counts the packet as rejected, on the monitor when it is known and otherwise on the link.
void MonitorLink::DisplayDataZAZ(const StreamParser::Packet&, int) {
  // The multi-record family writes no CSV line in the desktop tool either; it is not collected.
  if (monitor_) {
    ++monitor_->rejected;
  } else {
    ++rejected_unnamed;
  }
}

QCoro::Task<> MonitorLink::Start(StartWith how, quint8 command_byte) {
  const auto op = scope_.Enter();
  using protocol::Op;
  // Caret start runs the "SYS _ON" catalogue script and every other mode runs "CB TOG XTD"; when
  // the entry is absent nothing is sent.
  const protocol::CatalogueEntry* entry =
      protocol::FindCommand(how == StartWith::kCaret ? "SYS _ON" : "CB TOG XTD");
  if (!entry) co_return;
  auto write = [this](const QByteArray& bytes) {
    // Writes to a device closed while the script paused are dropped, not queued.
    if (device_->isOpen()) device_->write(bytes);
  };
  for (const protocol::Step& step : entry->script) {
    switch (step.op) {
      case Op::kEnd:
        co_return;
      case Op::kSend:
        write(QByteArray(step.text.data(), qsizetype(step.text.size())));
        break;
      case Op::kEnterSys:
        // Each write is followed by a 100 ms pause before the next.
        write("^^^");
        co_await hub_.Sleep(100);
        write("SYS");
        co_await hub_.Sleep(100);
        break;
      case Op::kPause:
        co_await hub_.Sleep(step.n);
        break;
      case Op::kYield:
        co_await hub_.Yield();
        break;
      case Op::kCommandByte:
        // Sends the configured command byte in place of this step.
        write(QByteArray(1, char(command_byte)));
        break;
      case Op::kByte:
        write(QByteArray(1, char(step.n)));
        break;
      default:
        // The start frames hold nothing else.
        co_return;
    }
  }
}

// --- Collector ----------------------------------------------------------------------------

Collector::Collector(Clock& clock, WaitHub& hub, Options options,
                     std::function<void(const QString&)> say, QObject* parent)
    : QObject(parent), clock_(clock), hub_(hub), options_(std::move(options)), say_(std::move(say)) {
  connect(&server_, &QTcpServer::newConnection, this, &Collector::OnNewConnection);
  if (options_.mqtt) {
    publisher_ = std::make_unique<MqttPublisher>(*options_.mqtt, say_);
    // Publisher progress wakes the hub so Finish's wait on Settled is re-checked.
    connect(publisher_.get(), &MqttPublisher::Progress, this, [this] { hub_.Notify(); });
  }
}

Collector::~Collector() {
  // Links are detached before their destruction; links already handed to LinkGone are deleted here
  // only if their deleteLater has not run yet.
  for (auto& link : links_) link->Detach();
  links_.clear();
  for (const QPointer<MonitorLink>& gone : gone_) delete gone.data();
}

QString Collector::ListenTcp(const QHostAddress& address, quint16 port) {
  // Monitors come and go; the queue of those waiting to be taken need not be short.
  server_.setMaxPendingConnections(1000);
  // Returns the server's error text, or an empty string when listening has begun.
  if (!server_.listen(address, port)) return server_.errorString();
  return {};
}

void Collector::StartPublishing() {
  if (publisher_) publisher_->Start();
}

Monitor* Collector::Find(const QByteArray& serial) const { return by_serial_.value(serial); }

void Collector::OnNewConnection() {
  // Takes every pending connection in one call; once Finish has begun each one is refused at once.
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    if (finishing_) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    auto link = std::make_unique<MonitorLink>(*this, socket, PeerText(*socket), hub_);
    // The link becomes the socket's parent, so deleting the link deletes the socket.
    socket->setParent(link.get());
    MonitorLink* raw = link.get();
    connect(socket, &QTcpSocket::disconnected, this, [this, raw] { LinkGone(raw, {}); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, raw, socket] {
      // Only an error that leaves the socket unconnected ends the link; LinkGone ignores a link it
      // has already removed, so disconnected and errorOccurred may both fire.
      if (socket->state() == QAbstractSocket::UnconnectedState) LinkGone(raw, {});
    });
    links_.push_back(std::move(link));
    ++changes_;
    hub_.Notify();
    if (options_.start != StartWith::kNone) raw->Start(options_.start, options_.command_byte);
    // Bytes that came with the connection.
    if (socket->bytesAvailable() > 0) raw->Read();
  }
}

void Collector::AddSerialPort(const QString& path) {
  auto* port = new QSerialPort(path, this);
  serial_ports_.insert(path, port);
  OpenSerial(path);
}

void Collector::OpenSerial(const QString& path) {
  QSerialPort* port = serial_ports_.value(path);
  // Unknown paths, ports already open and any call after Finish began are ignored, which stops the
  // retry chain.
  if (!port || finishing_ || port->isOpen()) return;
  port->setBaudRate(options_.serial_baud);
  port->setDataBits(QSerialPort::Data8);
  port->setParity(QSerialPort::NoParity);
  port->setStopBits(QSerialPort::OneStop);
  port->setFlowControl(QSerialPort::NoFlowControl);
  if (!port->open(QIODevice::ReadWrite)) {
    const QString error = port->errorString();
    // The "said" property holds the last error reported, so a port that keeps failing the same way
    // is reported once, not every kSerialRetryMs.
    if (port->property("said").toString() != error) {
      say_(path + QStringLiteral(": cannot open: ") + error + QStringLiteral("; trying again"));
      port->setProperty("said", error);
    }
    QTimer::singleShot(kSerialRetryMs, this, [this, path] { OpenSerial(path); });
    return;
  }
  port->setProperty("said", QString());
  port->setDataTerminalReady(false);
  port->setRequestToSend(false);
  auto link = std::make_unique<MonitorLink>(*this, port, path, hub_);
  MonitorLink* raw = link.get();
  // Drops errorOccurred handlers left by an earlier link on this port, which would point at a
  // deleted link.
  port->disconnect(this);
  connect(port, &QSerialPort::errorOccurred, this, [this, raw](QSerialPort::SerialPortError e) {
    // Only resource and permission errors end the link, as when the device is unplugged; other
    // errors leave it open.
    if (e == QSerialPort::ResourceError || e == QSerialPort::PermissionError) {
      LinkGone(raw, {});
    }
  });
  links_.push_back(std::move(link));
  ++changes_;
  hub_.Notify();
  if (options_.start != StartWith::kNone) raw->Start(options_.start, options_.command_byte);
}

Monitor& Collector::Bind(MonitorLink& link, const QByteArray& serial, int channels) {
  // Returns the monitor for this serial, creating it on the first sighting; the link and the
  // monitor then point at each other.
  Monitor* monitor = by_serial_.value(serial);
  const QString name = QString::fromLatin1(serial);
  if (!monitor) {
    monitors_.push_back(std::make_unique<Monitor>(serial));
    monitor = monitors_.back().get();
    by_serial_.insert(serial, monitor);
    say_(name + QStringLiteral(": new monitor on ") + link.address());
    Monitor* raw = monitor;
    connect(&monitor->csv(), &CsvLog::LineFailed, this, [this, raw](const QString& reason) {
      // Each distinct CSV failure reason is reported once until it changes.
      if (reason == raw->csv_error_said) return;
      raw->csv_error_said = reason;
      say_(QString::fromLatin1(raw->serial()) + QStringLiteral(": CSV file: ") + reason);
    });
  } else if (monitor->link && monitor->link != &link) {
    // The same unit again while its old link still looks open (a peer that vanished without
    // closing): the new link is the one that carries its packets now.
    MonitorLink* old = monitor->link;
    say_(name + QStringLiteral(": connected again from ") + link.address() +
         QStringLiteral("; the link from ") + old->address() + QStringLiteral(" is closed"));
    old->Detach();
    // Marking the old link replaced keeps LinkGone from reporting it as lost unnamed when its
    // aborted socket disconnects.
    old->replaced = true;
    monitor->link = nullptr;
    if (auto* socket = qobject_cast<QTcpSocket*>(old->device())) socket->abort();
  } else {
    say_(name + QStringLiteral(": link back (") + link.address() + QLatin1Char(')'));
  }
  monitor->link = &link;
  monitor->channels = channels;
  // Rejections counted before binding are moved to the monitor and the link's count reset, so none
  // is counted twice.
  monitor->rejected += link.rejected_unnamed;
  link.rejected_unnamed = 0;
  link.monitor_ = monitor;
  // Reports the unit online with its channel count on every binding, the first one and each
  // reconnection.
  if (publisher_) publisher_->SetOnline(serial, true, channels);
  ++changes_;
  hub_.Notify();
  return *monitor;
}

void Collector::Accepted(Monitor& monitor, int) {
  ++monitor.accepted;
  const QDateTime at = clock_.Now();
  if (!options_.csv_dir.isEmpty()) WriteCsv(monitor, at);
  if (publisher_) {
    publisher_->PublishState(monitor.serial(),
                             StateJson(monitor.values(), monitor.serial(), at, monitor.channels),
                             &monitor.published);
  }
  emit PacketAccepted(monitor.serial());
}

void Collector::WriteCsv(Monitor& monitor, const QDateTime& at) {
  const QDate day = at.date();
  // A new day, or a day whose file failed to open, opens the file named SERIAL-yyyy-MM-dd.csv in
  // the CSV directory.
  if (day != monitor.csv_day) {
    const QString path = QDir(options_.csv_dir)
                             .filePath(QString::fromLatin1(monitor.serial()) + QLatin1Char('-') +
                                       day.toString(QStringLiteral("yyyy-MM-dd")) +
                                       QStringLiteral(".csv"));
    // A day's file is the monitor's history: it is added to, never replaced.
    const QString error = monitor.csv().Create(path, CsvLog::Existing::kAppend);
    if (!error.isEmpty()) {
      if (error != monitor.csv_error_said) {
        monitor.csv_error_said = error;
        say_(QString::fromLatin1(monitor.serial()) + QStringLiteral(": cannot write ") + path +
             QStringLiteral(": ") + error);
      }
      // csv_day stays unchanged on failure, so the next accepted packet tries to open the file
      // again; this packet's line is lost.
      return;
    }
    monitor.csv_day = day;
    monitor.csv_error_said.clear();
  }
  monitor.csv().Append(CsvLog::DataLine(monitor.values(), at));
}

void Collector::LinkGone(MonitorLink* link, const QString&) {
  auto it = std::find_if(links_.begin(), links_.end(),
                         [link](const std::unique_ptr<MonitorLink>& l) { return l.get() == link; });
  if (it == links_.end()) return;
  if (Monitor* monitor = link->monitor()) {
    if (!finishing_) say_(QString::fromLatin1(monitor->serial()) + QStringLiteral(": link lost"));
    // The monitor may already belong to a newer link after Bind replaced this one; only its own
    // link is cleared.
    if (monitor->link == link) monitor->link = nullptr;
    link->Detach();
    if (publisher_) publisher_->SetOnline(monitor->serial(), false, monitor->channels);
  } else if (!finishing_ && !link->replaced) {
    say_(link->address() + QStringLiteral(": link lost before any packet was accepted"));
  }
  // Not from inside the link's own signal.
  MonitorLink* gone = it->release();
  links_.erase(it);
  // Null entries, links already deleted, are pruned so gone_ does not grow with every lost
  // connection.
  gone_.erase(std::remove_if(gone_.begin(), gone_.end(),
                             [](const QPointer<MonitorLink>& p) { return p.isNull(); }),
              gone_.end());
  gone_.emplace_back(gone);
  gone->deleteLater();
  if (auto* port = qobject_cast<QSerialPort*>(gone->device())) {
    port->disconnect(this);
    port->close();
    const QString path = gone->address();
    // A lost serial port is closed and reopened after kSerialRetryMs; OpenSerial ignores the call
    // once finishing.
    QTimer::singleShot(kSerialRetryMs, this, [this, path] { OpenSerial(path); });
  }
  ++changes_;
  hub_.Notify();
}

QCoro::Task<bool> Collector::Finish(QDateTime deadline) {
  const auto op = scope_.Enter();
  finishing_ = true;
  server_.close();
  // The last acknowledgements go out before the links close.
  const QDateTime flush_by = qMin(deadline, hub_.DeadlineIn(kFlushLinksMs));
  co_await hub_.Until(
      [this] {
        return std::all_of(links_.begin(), links_.end(), [](const std::unique_ptr<MonitorLink>& l) {
          return l->device()->bytesToWrite() == 0;
        });
      },
      flush_by);
  while (!links_.empty()) {
    MonitorLink* link = links_.back().get();
    if (auto* socket = qobject_cast<QTcpSocket*>(link->device())) {
      // Disconnecting first keeps the disconnected signal from calling LinkGone a second time;
      // LinkGone removes the back link, so the loop ends when links_ is empty.
      socket->disconnect(this);
      socket->disconnectFromHost();
    }
    LinkGone(link, {});
  }
  for (QSerialPort* port : std::as_const(serial_ports_)) {
    port->disconnect(this);
    port->close();
  }
  bool whole = true;
  for (const auto& monitor : monitors_) {
    // Every monitor's log is flushed even after one fails.
    if (!monitor->csv().Flush()) whole = false;
  }
  if (publisher_) {
    MqttPublisher* publisher = publisher_.get();
    const bool settled = co_await hub_.Until([publisher] { return publisher->Settled(); }, deadline,
                                              false);
    publisher_->Close();
    if (!settled) whole = false;
  }
  // True only when every CSV flush succeeded and the publisher settled before the deadline.
  co_return whole;
}

}  // namespace kym::collect
