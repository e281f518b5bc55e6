/*
 * Queues the collector's messages and publishes them over MqttClient connections. State messages
 * wait in queue_ and discovery configurations wait in discovery_, which goes first. Pump moves
 * them into inflight_, up to the smaller of kWindow and the queue bound. An acknowledged id
 * removes its message, and a lost connection puts the in-flight messages back at the front of
 * their queues. Each monitor's status has a Presence with its own client, whose will is "offline";
 * SendStatus keeps at most one status publish outstanding. say_ reports broker changes once per
 * transition, and Progress tells waiters that Settled() may have changed.
 */
#include "collect/mqtt_publisher.h"

#include "collect/state_json.h"

#include <algorithm>

namespace kym::collect {

namespace {
constexpr char kOnline[] = "online";
constexpr char kOffline[] = "offline";
}  // namespace

// Held by shared_ptr in presence_, while the client lambdas capture the raw pointer; entries are
// only ever added, so the pointer stays valid.
struct MqttPublisher::Presence {
  std::unique_ptr<MqttClient> client;
  QByteArray topic;
  bool want_online = false;
  // What the broker has acknowledged on this connection, and what is on its way.
  std::optional<bool> settled;
  int pending_mid = -1;
  bool pending_online = false;
};

MqttPublisher::MqttPublisher(Options options, std::function<void(const QString&)> say,
                             QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      say_(std::move(say)),
      main_(options_.broker, options_.client_id, std::nullopt) {
  connect(&main_, &MqttClient::Connected, this, &MqttPublisher::OnConnected);
  connect(&main_, &MqttClient::Lost, this, &MqttPublisher::OnLost);
  connect(&main_, &MqttClient::Published, this, &MqttPublisher::OnPublished);
  // A refusal repeated on every retry is said only once, until a different reason comes or a login
  // succeeds and clears it.
  connect(&main_, &MqttClient::Refused, this, [this](const QString& reason) {
    if (reason == refused_said_) return;
    refused_said_ = reason;
    say_(QStringLiteral("broker refused the connection: ") + reason);
  });
}

MqttPublisher::~MqttPublisher() = default;

void MqttPublisher::Start() { main_.Start(); }

void MqttPublisher::OnConnected() {
  refused_said_.clear();
  if (!ever_connected_) {
    ever_connected_ = true;
    say_(QStringLiteral("broker connected (") + options_.broker.Where() + QLatin1Char(')'));
  } else if (lost_) {
    back_pending_ = true;
    back_waiting_ = qint64(queue_.size());
  }
  lost_ = false;
  // A broker that restarted may have lost its retained configurations: they go again.
  if (options_.ha_discovery) {
    // Cleared before re-queueing, so configurations left over from before the loss do not go
    // twice.
    discovery_.clear();
    for (auto it = channels_.cbegin(); it != channels_.cend(); ++it) {
      QueueDiscovery(it.key(), it.value());
    }
  }
  Pump();
  // With nothing to send, the "back" message is said at once: OnPublished(-1) matches no id and
  // only runs that check.
  if (back_pending_ && queue_.empty() && inflight_.empty()) OnPublished(-1);
  emit Progress();
}

void MqttPublisher::OnLost(const QString& reason) {
  // Only the first loss after a connection is said, so failed retries stay quiet. Before any
  // connection, "not reachable" is said once, and not at all if a refusal was already said.
  if (ever_connected_ && !lost_) {
    lost_ = true;
    back_pending_ = false;
    dropped_at_loss_ = dropped_;
    say_(QStringLiteral("broker lost"));
  } else if (!ever_connected_ && !unreachable_said_ && refused_said_.isEmpty()) {
    unreachable_said_ = true;
    say_(QStringLiteral("broker not reachable at ") + options_.broker.Where() +
         QStringLiteral(": ") + reason + QStringLiteral("; trying again"));
  }
  // What the broker never acknowledged goes again, in its order, ahead of what came since.
  for (auto it = inflight_.rbegin(); it != inflight_.rend(); ++it) {
    if (it->message.state) {
      queue_.push_front(std::move(it->message));
    } else {
      discovery_.push_front(std::move(it->message));
    }
  }
  inflight_.clear();
  // The returned messages can push queue_ past its bound; the oldest are dropped and counted.
  while (qsizetype(queue_.size()) > options_.queue_bound) {
    queue_.pop_front();
    ++dropped_;
  }
  emit Progress();
}

void MqttPublisher::OnPublished(int mid) {
  if (mid >= 0) {
    for (auto it = inflight_.begin(); it != inflight_.end(); ++it) {
      if (it->mid != mid) continue;
      // counter points at the monitor's published count, so the count rises only when the broker
      // acknowledges.
      if (it->message.counter) ++*it->message.counter;
      if (it->message.state) ++sent_;
      inflight_.erase(it);
      break;
    }
  }
  // Only state messages hold back the "back" report; pending discovery configurations do not.
  if (back_pending_ && queue_.empty() &&
      std::none_of(inflight_.begin(), inflight_.end(),
                   [](const InFlight& f) { return f.message.state; })) {
    back_pending_ = false;
    say_(QStringLiteral("broker back, %1 messages sent, %2 dropped")
             .arg(back_waiting_)
             .arg(dropped_ - dropped_at_loss_));
  }
  Pump();
  emit Progress();
}

void MqttPublisher::Pump() {
  // A nested call only sets pump_again_, and the outer loop goes round once more, so the deques
  // are not changed under a running loop.
  if (pumping_) {
    pump_again_ = true;
    return;
  }
  pumping_ = true;
  do {
    pump_again_ = false;
    while (main_.IsConnected() &&
           qsizetype(inflight_.size()) < qMin(kWindow, options_.queue_bound)) {
      std::deque<Message>& source = discovery_.empty() ? queue_ : discovery_;
      if (source.empty()) break;
      const Message& front = source.front();
      const int mid = main_.Publish(front.topic, front.payload, front.qos, front.retain);
      // A refused publish leaves the message at the front for the next pump.
      if (mid < 0) break;
      inflight_.push_back({mid, std::move(source.front())});
      source.pop_front();
    }
  } while (pump_again_);
  pumping_ = false;
}

void MqttPublisher::PublishState(const QByteArray& serial, QByteArray json, qint64* published) {
  Message message;
  message.topic = options_.prefix + '/' + serial + "/state";
  message.payload = std::move(json);
  message.qos = options_.qos;
  message.state = true;
  message.counter = published;
  // The bound holds what waits and what is in flight; the oldest waiting state goes first.
  while (!queue_.empty() && qsizetype(queue_.size() + inflight_.size()) >= options_.queue_bound) {
    queue_.pop_front();
    ++dropped_;
  }
  if (qsizetype(queue_.size() + inflight_.size()) >= options_.queue_bound) {
    ++dropped_;
    return;
  }
  queue_.push_back(std::move(message));
  Pump();
}

void MqttPublisher::QueueDiscovery(const QByteArray& serial, int channels) {
  for (auto& [topic, config] : DiscoveryMessages(options_.prefix, serial, channels)) {
    // Discovery configurations go with QoS 1, retained, not counted as state, and with no counter.
    discovery_.push_back({std::move(topic), std::move(config), 1, true, false, nullptr});
  }
}

void MqttPublisher::SetOnline(const QByteArray& serial, bool online, int channels) {
  // channels_.value gives 0 for an unknown serial, so the first online call with a nonzero count
  // queues the configurations. If the broker is not connected, OnConnected queues them from
  // channels_ later. An offline call leaves channels_ as it is.
  if (online && options_.ha_discovery && channels_.value(serial) != channels) {
    channels_.insert(serial, channels);
    if (main_.IsConnected()) {
      QueueDiscovery(serial, channels);
      Pump();
    }
  } else if (online) {
    channels_.insert(serial, channels);
  }
  // operator[] inserts an empty pointer for a new serial, which the branch below fills.
  std::shared_ptr<Presence>& slot = presence_[serial];
  if (!slot) {
    slot = std::make_shared<Presence>();
    slot->topic = options_.prefix + '/' + serial + "/status";
    // A retained "offline" on the monitor's status topic, which the broker publishes if this
    // connection dies without a DISCONNECT.
    MqttClient::Will will{slot->topic, kOffline, 1, true};
    slot->client = std::make_unique<MqttClient>(options_.broker,
                                                options_.client_id + '-' + serial, will);
    Presence* raw = slot.get();
    // After each connect, what the broker holds is unknown, so the wanted status is sent again.
    connect(raw->client.get(), &MqttClient::Connected, this, [this, raw] {
      raw->settled.reset();
      raw->pending_mid = -1;
      SendStatus(*raw);
    });
    connect(raw->client.get(), &MqttClient::Lost, this, [this, raw](const QString&) {
      raw->settled.reset();
      raw->pending_mid = -1;
      emit Progress();
    });
    // Only the acknowledgement of the pending status counts. settled takes the value that was
    // sent, and SendStatus goes again if want_online changed in the meantime.
    connect(raw->client.get(), &MqttClient::Published, this, [this, raw](int mid) {
      if (mid != raw->pending_mid) return;
      raw->pending_mid = -1;
      raw->settled = raw->pending_online;
      SendStatus(*raw);
      emit Progress();
    });
    // The status goes out on Connected, not here.
    slot->want_online = online;
    slot->client->Start();
    return;
  }
  slot->want_online = online;
  SendStatus(*slot);
}

void MqttPublisher::SendStatus(Presence& presence) {
  // One status on its way at a time, and only when it differs from what the broker holds.
  if (presence.pending_mid >= 0 || !presence.client->IsConnected()) return;
  // If online is pending and offline then online are asked before its acknowledgement, settled
  // becomes online, which equals want_online, so nothing more is sent.
  if (presence.settled && *presence.settled == presence.want_online) return;
  const QByteArray payload = presence.want_online ? kOnline : kOffline;
  const int mid = presence.client->Publish(presence.topic, payload, 1, true);
  if (mid < 0) return;
  presence.pending_mid = mid;
  presence.pending_online = presence.want_online;
}

bool MqttPublisher::Settled() const {
  if (!queue_.empty() || !inflight_.empty() || !discovery_.empty()) return false;
  for (const auto& presence : presence_) {
    if (!presence->settled || *presence->settled != presence->want_online) return false;
  }
  return true;
}

void MqttPublisher::Close() {
  // Each status connection sends DISCONNECT, so the broker does not publish the "offline" will for
  // these monitors.
  for (const auto& presence : presence_) presence->client->Disconnect();
  main_.Disconnect();
}

}  // namespace kym::collect
