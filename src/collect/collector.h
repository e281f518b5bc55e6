#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QHostAddress>
#include <QIODevice>
#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QTcpServer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "collect/mqtt_publisher.h"
#include "core/clock.h"
#include "core/waits.h"
#include "realtime/csv_log.h"
#include "realtime/packet_decoder.h"
#include "realtime/realtime_values.h"
#include "realtime/stream_parser.h"

namespace kym::collect {

class Collector;
class MonitorLink;

// One monitor, known by the serial number its packets carry: its decoder (so its watts go on
// across reconnections), its CSV file of the day, its counts. Lives as long as the collector.
class Monitor : private PacketDecoder::Hooks {
 public:
  explicit Monitor(QByteArray serial);

  const QByteArray& serial() const { return serial_; }
  RealtimeValues& values() { return values_; }
  PacketDecoder& decoder() { return decoder_; }
  CsvLog& csv() { return csv_; }

  qint64 accepted = 0;
  qint64 rejected = 0;
  qint64 published = 0;
  int channels = 48;
  // The day whose file is open, and whether opening it failed (said once).
  QDate csv_day;
  QString csv_error_said;
  MonitorLink* link = nullptr;

 private:
  void SendAcknowledge() override;
  void Beep() override {}

  QByteArray serial_;
  RealtimeValues values_;
  PacketDecoder decoder_;
  CsvLog csv_;
};

// How real-time output is started on a monitor once its link is up.
enum class StartWith { kNone, kCaret, kCommandByte };

// One link to a monitor: a TCP peer of the collector's server or a serial port. Cuts the
// stream into packets; until the first packet is accepted the link has a decoder of its own,
// then the monitor the packet names takes over.
class MonitorLink : public QObject, private StreamParser::Decoders, private PacketDecoder::Hooks {
  Q_OBJECT
 public:
  MonitorLink(Collector& collector, QIODevice* device, QString address, WaitHub& hub);
  ~MonitorLink() override;

  const QString& address() const { return address_; }
  // The monitor's serial number once known, else the peer address or port.
  QString Name() const;
  Monitor* monitor() const { return monitor_; }
  QIODevice* device() const { return device_; }
  void Acknowledge();
  // Sends the start frames of `how`, paced as the monitor expects.
  QCoro::Task<> Start(StartWith how, quint8 command_byte);
  void Detach() { monitor_ = nullptr; }
  qint64 rejected_unnamed = 0;
  // Another link of the same monitor took over; this one closes without a word.
  bool replaced = false;

 private:
  friend class Collector;
  void DisplayKYMData(const StreamParser::Packet& packet, int length) override;
  void DisplayDataZAZ(const StreamParser::Packet& packet, int length) override;
  void SendAcknowledge() override { Acknowledge(); }
  void Beep() override {}
  void Read();

  Collector& collector_;
  QIODevice* device_;
  QString address_;
  StreamParser parser_;
  RealtimeValues own_values_;
  PacketDecoder own_decoder_;
  Monitor* monitor_ = nullptr;
  bool mute_acknowledge_ = false;
  WaitHub& hub_;
  // Last: the start frames' waits end here, while the rest still stands.
  OperationScope scope_{hub_};
};

// Many monitors into one process: TCP peers of one server (each its own monitor, none
// replacing another) and serial ports, each packet decoded as the desktop tool does, written
// to the monitor's CSV file of the day and published to the broker.
class Collector : public QObject {
  Q_OBJECT
 public:
  struct Options {
    QString csv_dir;  // empty: no CSV files
    std::optional<MqttPublisher::Options> mqtt;
    StartWith start = StartWith::kNone;
    quint8 command_byte = 0xFC;
    int serial_baud = 19200;
  };
  static constexpr int kSerialRetryMs = 2000;

  Collector(Clock& clock, WaitHub& hub, Options options, std::function<void(const QString&)> say,
            QObject* parent = nullptr);
  ~Collector() override;

  // Empty text on success.
  QString ListenTcp(const QHostAddress& address, quint16 port);
  quint16 tcpPort() const { return server_.serverPort(); }
  // The port is opened now and again whenever it goes.
  void AddSerialPort(const QString& path);
  void StartPublishing();

  int LinksUp() const { return int(links_.size()); }
  qint64 changes() const { return changes_; }
  const std::vector<std::unique_ptr<Monitor>>& monitors() const { return monitors_; }
  Monitor* Find(const QByteArray& serial) const;
  MqttPublisher* publisher() { return publisher_.get(); }

  // Ends every link (their last acknowledgements on the wire), writes what waits for the CSV
  // files, marks the monitors offline and gives the broker until `deadline` to take what is
  // queued; then disconnects from it. False when something could not be delivered.
  QCoro::Task<bool> Finish(QDateTime deadline);

 signals:
  void PacketAccepted(const QByteArray& serial);

 private:
  friend class MonitorLink;
  // The link's first accepted packet names its monitor.
  Monitor& Bind(MonitorLink& link, const QByteArray& serial, int channels);
  void Accepted(Monitor& monitor, int length);
  void Rejected(MonitorLink& link);
  void LinkGone(MonitorLink* link, const QString& why);
  void OnNewConnection();
  void OpenSerial(const QString& path);
  void WriteCsv(Monitor& monitor, const QDateTime& at);

  Clock& clock_;
  WaitHub& hub_;
  Options options_;
  std::function<void(const QString&)> say_;
  QTcpServer server_;
  std::vector<std::unique_ptr<Monitor>> monitors_;
  QHash<QByteArray, Monitor*> by_serial_;
  std::vector<std::unique_ptr<MonitorLink>> links_;
  // Links that ended, deleted on the next turn (or with the collector, whichever is first).
  std::vector<QPointer<MonitorLink>> gone_;
  std::unique_ptr<MqttPublisher> publisher_;
  QHash<QString, QSerialPort*> serial_ports_;
  bool finishing_ = false;
  qint64 changes_ = 0;
  // Last: the waits of Finish end here, while the rest still stands.
  OperationScope scope_{hub_};
};

}  // namespace kym::collect
