#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <deque>
#include <functional>
#include <memory>

#include "collect/mqtt_client.h"

namespace kym::collect {

// Publishes what the collector decodes: each monitor's state messages through one connection
// with a bounded queue in front of it, and each monitor's status ("online", "offline",
// retained) through a connection of the monitor's own whose last will is "offline", so that
// a collector that dies marks every monitor it held offline.
//
// Nothing here ever waits: a broker that is down or slow only makes the queue grow, up to
// its bound, past which the oldest state messages are dropped and counted.
class MqttPublisher : public QObject {
  Q_OBJECT
 public:
  static constexpr qsizetype kDefaultQueueBound = 10000;
  // Messages handed to the library and not yet acknowledged, at most.
  static constexpr qsizetype kWindow = 64;

  struct Options {
    BrokerSettings broker;
    QByteArray prefix = "kym";
    int qos = 0;
    qsizetype queue_bound = kDefaultQueueBound;
    bool ha_discovery = false;
    // Unique per collector run; the monitors' connections add their serial number to it.
    QByteArray client_id;
  };

  MqttPublisher(Options options, std::function<void(const QString&)> say,
                QObject* parent = nullptr);
  ~MqttPublisher() override;

  void Start();
  // One accepted packet's state; `published` counts it once the broker has it.
  void PublishState(const QByteArray& serial, QByteArray json, qint64* published);
  // The monitor is connected (or not). The first call for a serial sets up its status
  // connection and, with discovery on, its Home Assistant configuration.
  void SetOnline(const QByteArray& serial, bool online, int channels);

  // Nothing queued or in flight, and every monitor's status as it should be.
  bool Settled() const;
  bool IsConnected() const { return main_.IsConnected(); }
  qint64 waiting() const { return qint64(queue_.size() + inflight_.size()); }
  qint64 dropped() const { return dropped_; }
  qint64 sent() const { return sent_; }
  // A clean end: every connection says DISCONNECT; what is still waiting is not sent.
  void Close();

 signals:
  // Something changed that a wait for Settled() may be watching.
  void Progress();

 private:
  struct Message {
    QByteArray topic;
    QByteArray payload;
    int qos = 0;
    bool retain = false;
    bool state = false;
    qint64* counter = nullptr;
  };
  struct InFlight {
    int mid;
    Message message;
  };
  struct Presence;

  void OnConnected();
  void OnLost(const QString& reason);
  void OnPublished(int mid);
  void Pump();
  void QueueDiscovery(const QByteArray& serial, int channels);
  void SendStatus(Presence& presence);

  Options options_;
  std::function<void(const QString&)> say_;
  MqttClient main_;
  std::deque<Message> queue_;
  std::deque<Message> discovery_;
  std::deque<InFlight> inflight_;
  QHash<QByteArray, std::shared_ptr<Presence>> presence_;
  QHash<QByteArray, int> channels_;
  qint64 dropped_ = 0;
  qint64 sent_ = 0;
  // Broker state as told on stderr.
  bool ever_connected_ = false;
  bool lost_ = false;
  bool unreachable_said_ = false;
  QString refused_said_;
  bool back_pending_ = false;
  qint64 back_waiting_ = 0;
  qint64 dropped_at_loss_ = 0;
  bool pumping_ = false;
  bool pump_again_ = false;
};

}  // namespace kym::collect
