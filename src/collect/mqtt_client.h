#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

struct mosquitto;

namespace kym::collect {

// Where the broker is and how to log in.
struct BrokerSettings {
  QString host;
  quint16 port = 1883;
  bool tls = false;
  QString ca_file;
  QString user;
  QString password;
  // Host and port as the person gave them, for messages.
  QString Where() const;
};

// "mqtt://[user[:password]@]host[:port]" or "mqtts://..." (TLS, port 8883 by default).
// Returns an empty text and fills `out`, or says what is wrong.
QString ParseBrokerUrl(const QString& url, BrokerSettings& out);

// One connection to the broker through libmosquitto, driven from Qt's event loop: the
// library's socket is watched with QSocketNotifier and its keep-alive runs on a timer, so
// nothing ever blocks and there is no thread of its own. A connection that ends (or never
// comes) is started again with a back-off; every attempt is a fresh library instance, so
// what the broker never acknowledged is the caller's to send again, never the library's.
class MqttClient : public QObject {
  Q_OBJECT
 public:
  struct Will {
    QByteArray topic;
    QByteArray payload;
    int qos = 1;
    bool retain = true;
  };
  static constexpr int kKeepAliveSeconds = 30;
  static constexpr int kConnectTimeoutMs = 10000;
  static constexpr int kFirstRetryMs = 500;
  static constexpr int kMaxRetryMs = 5000;

  MqttClient(BrokerSettings broker, QByteArray client_id, std::optional<Will> will,
             QObject* parent = nullptr);
  ~MqttClient() override;

  // Starts connecting; keeps coming back until Disconnect().
  void Start();
  // A clean end: DISCONNECT goes to the broker (so it does not send the will), no more
  // attempts.
  void Disconnect();
  bool IsConnected() const { return connected_; }
  // Hands one message to the library; the message id, or -1 when there is no connection to
  // take it (the caller keeps it).
  int Publish(const QByteArray& topic, const QByteArray& payload, int qos, bool retain);

 signals:
  void Connected();
  // The connection went, or an attempt failed; another attempt is on its way.
  void Lost(const QString& reason);
  // The broker answered the log-in with a refusal.
  void Refused(const QString& reason);
  // The broker acknowledged the message (QoS 1), or it was written out (QoS 0).
  void Published(int mid);

 private:
  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);
  static void OnPublish(mosquitto*, void* self, int mid);

  void Attempt();
  void AfterIo(int rc);
  void Fail(const QString& reason);
  void Teardown();
  void UpdateWriteWatch();
  void DeliverEvents();

  BrokerSettings broker_;
  QByteArray client_id_;
  std::optional<Will> will_;
  mosquitto* mosq_ = nullptr;
  std::unique_ptr<QSocketNotifier> read_watch_;
  std::unique_ptr<QSocketNotifier> write_watch_;
  QTimer misc_timer_;
  QTimer connect_timer_;
  QTimer retry_timer_;
  QTimer events_timer_;
  int retry_ms_ = kFirstRetryMs;
  bool running_ = false;
  bool connected_ = false;
  // What the library's callbacks told, handed on once the library call has returned.
  struct Event {
    enum Kind { kConnack, kDisconnected, kPublished } kind;
    int value;
  };
  std::vector<Event> events_;
};

}  // namespace kym::collect
