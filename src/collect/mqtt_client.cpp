/*
 * Parses broker URLs and runs one MQTT connection through libmosquitto on the Qt event loop.
 * Attempt builds a fresh library instance for each try, sets its login, will and TLS, starts an
 * asynchronous connect and watches the socket with two QSocketNotifiers, plus a one-second timer
 * for the library's housekeeping. The library's callbacks only queue events and arm a zero-delay
 * timer; DeliverEvents turns them into signals later, so no listener runs inside a library call.
 * Every failure goes through Fail, which tears everything down and, while the flag set by Start
 * stands, schedules the next Attempt with a doubling delay capped at kMaxRetryMs. Disconnect
 * clears that flag first, so later failures only tear down.
 */
#include "collect/mqtt_client.h"

#include <mosquitto.h>

#include <QHostAddress>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace kym::collect {
namespace {

// std::call_once makes the library's global initialisation run once per process, however many
// clients are built and from whichever thread.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// MOSQ_ERR_ERRNO means the library left the cause in errno, so the system's text replaces the
// library's generic one.
QString LibraryError(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return QString::fromLocal8Bit(std::strerror(errno));
  return QString::fromUtf8(mosquitto_strerror(rc));
}

}  // namespace

// An IPv6 literal gets brackets so the port's colon is not read as part of the address: host
// "::1", port 1883 gives "[::1]:1883". A name or an IPv4 address stays bare.
QString BrokerSettings::Where() const {
  const QHostAddress address(host);
  const QString shown = address.protocol() == QAbstractSocket::IPv6Protocol
                            ? QLatin1Char('[') + host + QLatin1Char(']')
                            : host;
  return shown + QLatin1Char(':') + QString::number(port);
}

QString ParseBrokerUrl(const QString& text, BrokerSettings& out) {
  // In strict mode a malformed URL is marked invalid rather than repaired, so the isValid check
  // below catches it.
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts")) ||
      url.host().isEmpty()) {
    return QStringLiteral("--mqtt needs mqtt://[user[:password]@]host[:port] or mqtts://...");
  }
  if (!url.path().isEmpty() && url.path() != QLatin1String("/")) {
    return QStringLiteral("--mqtt: a broker URL has no path (") + url.path() + QLatin1Char(')');
  }
  // `out` is written only from here on, so the scheme, host and path errors above leave it
  // untouched.
  out.tls = scheme == QLatin1String("mqtts");
  out.host = url.host();
  // url.port gives the default when the URL names no port: 8883 for mqtts, 1883 for mqtt. The
  // range check keeps the quint16 cast from wrapping.
  const int port = url.port(out.tls ? 8883 : 1883);
  if (port < 1 || port > 65535) return QStringLiteral("--mqtt: the port is 1 to 65535");
  out.port = quint16(port);
  // FullyDecoded turns percent escapes back into characters, so "p%40ss" gives "p@ss".
  out.user = url.userName(QUrl::FullyDecoded);
  out.password = url.password(QUrl::FullyDecoded);
  return {};
}

MqttClient::MqttClient(BrokerSettings broker, QByteArray client_id, std::optional<Will> will,
                       QObject* parent)
    : QObject(parent),
      broker_(std::move(broker)),
      client_id_(std::move(client_id)),
      will_(std::move(will)) {
  InitLibrary();
  // mosquitto_loop_misc runs the keep-alive pings; once a second is well inside the 30-second
  // keep-alive.
  misc_timer_.setInterval(1000);
  connect(&misc_timer_, &QTimer::timeout, this, [this] {
    if (mosq_) AfterIo(mosquitto_loop_misc(mosq_));
  });
  // Fires only when no CONNACK came within kConnectTimeoutMs; Fail then treats it like a lost
  // connection.
  connect_timer_.setSingleShot(true);
  connect(&connect_timer_, &QTimer::timeout, this,
          [this] { Fail(QStringLiteral("no answer from the broker")); });
  retry_timer_.setSingleShot(true);
  connect(&retry_timer_, &QTimer::timeout, this, &MqttClient::Attempt);
  // Restarting a pending zero-delay single shot does not queue a second run, so several callbacks
  // from one library call are delivered in one batch.
  events_timer_.setSingleShot(true);
  events_timer_.setInterval(0);
  connect(&events_timer_, &QTimer::timeout, this, &MqttClient::DeliverEvents);
}

MqttClient::~MqttClient() { Teardown(); }

void MqttClient::Start() {
  running_ = true;
  // The back-off restarts at kFirstRetryMs on every Start.
  retry_ms_ = kFirstRetryMs;
  Attempt();
}

void MqttClient::Attempt() {
  // The previous instance is dropped first, so at most one exists, and whatever it still held
  // unacknowledged is gone with it.
  Teardown();
  // A retry that was already scheduled when Disconnect ran ends here.
  if (!running_) return;
  // Clean session is on, so the broker keeps nothing between attempts. `this` becomes the userdata
  // that the static callbacks receive as `self`.
  mosq_ = mosquitto_new(client_id_.constData(), true, this);
  if (!mosq_) {
    Fail(QStringLiteral("cannot create a client: ") + QString::fromLocal8Bit(std::strerror(errno)));
    return;
  }
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_connect_callback_set(mosq_, &MqttClient::OnConnect);
  mosquitto_disconnect_callback_set(mosq_, &MqttClient::OnDisconnect);
  mosquitto_publish_callback_set(mosq_, &MqttClient::OnPublish);
  int rc = MOSQ_ERR_SUCCESS;
  // An empty user means no login; an empty password is sent as none rather than as an empty
  // string.
  if (!broker_.user.isEmpty()) {
    const QByteArray user = broker_.user.toUtf8();
    const QByteArray password = broker_.password.toUtf8();
    rc = mosquitto_username_pw_set(mosq_, user.constData(),
                                   broker_.password.isEmpty() ? nullptr : password.constData());
  }
  if (rc == MOSQ_ERR_SUCCESS && will_) {
    rc = mosquitto_will_set(mosq_, will_->topic.constData(), int(will_->payload.size()),
                            will_->payload.constData(), will_->qos, will_->retain);
  }
  if (rc == MOSQ_ERR_SUCCESS && broker_.tls) {
    const QByteArray ca = broker_.ca_file.toLocal8Bit();
    // Without a CA file the system's certificate store vouches for the broker.
    rc = ca.isEmpty() ? mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                      : mosquitto_tls_set(mosq_, ca.constData(), nullptr, nullptr, nullptr, nullptr);
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    Fail(LibraryError(rc));
    return;
  }
  const QByteArray host = broker_.host.toUtf8();
  // Returns before the broker answers; success arrives later as a CONNACK through OnConnect.
  rc = mosquitto_connect_async(mosq_, host.constData(), broker_.port, kKeepAliveSeconds);
  if (rc != MOSQ_ERR_SUCCESS) {
    Fail(LibraryError(rc));
    return;
  }
  // Both notifiers watch this one descriptor, which belongs to the current instance only.
  const int fd = mosquitto_socket(mosq_);
  if (fd < 0) {
    Fail(QStringLiteral("no socket"));
    return;
  }
  read_watch_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(read_watch_.get(), &QSocketNotifier::activated, this,
          [this] { AfterIo(mosquitto_loop_read(mosq_, 1)); });
  // The write watch is enabled only while the library has bytes to send (see UpdateWriteWatch);
  // otherwise a writable socket would fire without end.
  write_watch_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
  connect(write_watch_.get(), &QSocketNotifier::activated, this,
          [this] { AfterIo(mosquitto_loop_write(mosq_, 1)); });
  misc_timer_.start();
  connect_timer_.start(kConnectTimeoutMs);
  UpdateWriteWatch();
}

// Events queued by a failing call are delivered first, so their signals still go out.
// DeliverEvents can itself call Fail and clear mosq_, which is why it is checked again.
void MqttClient::AfterIo(int rc) {
  if (!mosq_) return;
  if (rc != MOSQ_ERR_SUCCESS) {
    DeliverEvents();
    if (mosq_) Fail(rc == MOSQ_ERR_CONN_LOST ? QStringLiteral("connection lost") : LibraryError(rc));
    return;
  }
  UpdateWriteWatch();
  DeliverEvents();
}

void MqttClient::UpdateWriteWatch() {
  if (mosq_ && write_watch_) write_watch_->setEnabled(mosquitto_want_write(mosq_));
}

// Only recorded here: acting inside the library's call, for instance with a Teardown, would
// destroy the instance that is still running the call.
void MqttClient::OnConnect(mosquitto*, void* self, int rc) {
  auto* client = static_cast<MqttClient*>(self);
  client->events_.push_back({Event::kConnack, rc});
  client->events_timer_.start();
}

void MqttClient::OnDisconnect(mosquitto*, void* self, int rc) {
  auto* client = static_cast<MqttClient*>(self);
  client->events_.push_back({Event::kDisconnected, rc});
  client->events_timer_.start();
}

void MqttClient::OnPublish(mosquitto*, void* self, int mid) {
  auto* client = static_cast<MqttClient*>(self);
  client->events_.push_back({Event::kPublished, mid});
  client->events_timer_.start();
}

// The batch is swapped out first, so events raised while handling it, or cleared by a Teardown, do
// not disturb this loop. A return after Fail drops the rest of the batch, which belonged to the
// destroyed instance.
void MqttClient::DeliverEvents() {
  std::vector<Event> events;
  events.swap(events_);
  for (const Event& event : events) {
    switch (event.kind) {
      case Event::kConnack:
        // A nonzero CONNACK code is a refusal; both Refused and Lost are emitted, and the retries
        // go on.
        if (event.value != 0) {
          const QString reason = QString::fromUtf8(mosquitto_connack_string(event.value));
          emit Refused(reason);
          Fail(reason);
          return;
        }
        connect_timer_.stop();
        connected_ = true;
        // The back-off resets only on an accepted login. A broker that keeps refusing sees 500,
        // 1000, 2000, 4000, then 5000 ms between tries.
        retry_ms_ = kFirstRetryMs;
        emit Connected();
        break;
      case Event::kDisconnected:
        // While an instance exists this is a real loss. Fail stays silent when Disconnect has
        // already cleared running_.
        if (mosq_) {
          Fail(running_ ? QStringLiteral("connection lost") : QString());
          return;
        }
        break;
      case Event::kPublished:
        // Acknowledgements that arrive while not logged in are not passed on.
        if (connected_) emit Published(event.value);
        break;
    }
  }
  UpdateWriteWatch();
}

void MqttClient::Fail(const QString& reason) {
  // running_ is read before Teardown, so a failure after Disconnect only tears down. It is read
  // again after Lost, because a handler of Lost may call Disconnect.
  const bool was_running = running_;
  Teardown();
  if (!was_running) return;
  emit Lost(reason);
  if (running_) {
    retry_timer_.start(retry_ms_);
    retry_ms_ = qMin(retry_ms_ * 2, kMaxRetryMs);
  }
}

// The notifiers go before the instance, whose destruction closes the socket they watch. mosq_ is
// cleared before the destroy, so no code sees a half-destroyed instance.
void MqttClient::Teardown() {
  connect_timer_.stop();
  misc_timer_.stop();
  read_watch_.reset();
  write_watch_.reset();
  connected_ = false;
  events_.clear();
  if (mosq_) {
    mosquitto* old = mosq_;
    mosq_ = nullptr;
    mosquitto_destroy(old);
  }
}

void MqttClient::Disconnect() {
  // Cleared first, so that no later failure or disconnect event schedules another attempt.
  running_ = false;
  retry_timer_.stop();
  if (mosq_ && connected_) {
    mosquitto_disconnect(mosq_);
    // The DISCONNECT packet on the wire before the socket closes.
    for (int i = 0; i < 100 && mosquitto_want_write(mosq_); ++i) {
      if (mosquitto_loop_write(mosq_, 1) != MOSQ_ERR_SUCCESS) break;
    }
  }
  Teardown();
}

int MqttClient::Publish(const QByteArray& topic, const QByteArray& payload, int qos, bool retain) {
  // -1 covers both no connection and a refused publish; in both cases the caller still holds the
  // message.
  if (!mosq_ || !connected_) return -1;
  int mid = 0;
  const int rc = mosquitto_publish(mosq_, &mid, topic.constData(), int(payload.size()),
                                   payload.constData(), qos, retain);
  if (rc != MOSQ_ERR_SUCCESS) {
    // A connection-type error is reported on a later turn, so the caller's loop (such as the
    // publisher's Pump) is not torn down mid-iteration. The check runs again then, because another
    // path may already have failed the connection.
    if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_ERRNO) {
      // Not from inside the caller's loop.
      QTimer::singleShot(0, this, [this] {
        if (mosq_ && connected_) Fail(QStringLiteral("connection lost"));
      });
    }
    return -1;
  }
  // New bytes are waiting, so the write watch is enabled.
  UpdateWriteWatch();
  return mid;
}

}  // namespace kym::collect
