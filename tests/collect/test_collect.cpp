/*
 * Runs kymctl collect end to end on loopback. Simulated monitors connect to its TCP server, and
 * the collector writes CSV files per monitor and day and publishes state, status and discovery
 * messages to a mosquitto broker that the test starts itself. Broker writes a config file and
 * polls its port until it accepts. Subscriber runs the libmosquitto loop on its own thread and
 * records messages under a mutex. Collector gathers the child's stderr for the status lines the
 * tests look for. Each test waits for the subscription to be acknowledged before starting the
 * collector, so no non-retained message goes out before anyone listens.
 */
#include <mosquitto.h>
#include <pwd.h>
#include <unistd.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <csignal>
#include <mutex>

#include "sim/multi_monitor.h"

// kymctl collect against simulated monitors and a real mosquitto broker, all on loopback.
class CollectTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void MonitorsToFilesAndTopics();
  void ReconnectedMonitorKeepsItsFileAndTopic();
  void LastWillMarksMonitorsOfflineWhenKilled();
  void BrokerRestartDeliversTheQueue();
  void UserAndPassword_data();
  void UserAndPassword();
  void Tls();
};

namespace {

// Listening on port 0 makes the system pick an unused loopback port. The listener closes when
// server goes out of scope, leaving the number for the caller to pass to a broker or a collector.
quint16 FreePort() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  return server.serverPort();
}

// A broker of the test's own on a free loopback port, with a config file of its own.
class Broker {
 public:
  // The config starts with a plain listener on the chosen port, which port() reports, then appends
  // extra_config, which may add listeners or authentication. Anonymous clients are allowed only
  // when extra_config says nothing about allow_anonymous. Persistence lives in dir, so a Stop and
  // Start on the same object restarts the broker with the same port and stored sessions.
  Broker(const QString& dir, const QString& extra_config = {}) : dir_(dir) {
    port_ = FreePort();
    config_ = dir + QStringLiteral("/mosquitto.conf");
    QFile file(config_);
    if (file.open(QIODevice::WriteOnly)) {
      file.write(QStringLiteral("listener %1 127.0.0.1\n").arg(port_).toUtf8());
      file.write(extra_config.toUtf8());
      if (!extra_config.contains(QLatin1String("allow_anonymous"))) {
        file.write("allow_anonymous true\n");
      }
      file.write(QStringLiteral("persistence true\npersistence_location %1/\n").arg(dir).toUtf8());
      // A large per-client queue means the counts the tests compare depend on the collector's own
      // queue, not on limits inside the broker.
      file.write("max_queued_messages 100000\n");
      // Run as root, the broker would switch to its own user, who cannot read the test's
      // files; as anyone else this changes nothing.
      if (const passwd* user = ::getpwuid(::getuid())) {
        file.write(QByteArray("user ") + user->pw_name + '\n');
      }
    }
  }
  ~Broker() { Stop(); }
  // Merged channels make log() return the broker's stdout and stderr together. After the process
  // starts, the port is probed up to 200 times. Each probe is a connect of up to 100 ms followed
  // by a 20 ms wait. Start gives up early with false once the broker has exited, for example on a
  // bad config or a port already taken.
  bool Start() {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), config_});
    if (!process_.waitForStarted(5000)) return false;
    for (int i = 0; i < 200; ++i) {
      QTcpSocket probe;
      probe.connectToHost(QHostAddress::LocalHost, port_);
      if (probe.waitForConnected(100)) return true;
      if (process_.state() == QProcess::NotRunning) return false;
      QTest::qWait(20);
    }
    return false;
  }
  // terminate() sends SIGTERM first, so mosquitto can shut down in order and save its persistent
  // state. It is killed only if it is still running after 5 s. Calling Stop on a stopped broker
  // does nothing, which lets the destructor follow an explicit Stop.
  void Stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(2000);
  }
  quint16 port() const { return port_; }
  // readAll drains the buffer, so each call returns only output that arrived since the previous
  // call.
  QByteArray log() { return process_.readAll(); }

 private:
  QString dir_;
  QString config_;
  quint16 port_ = 0;
  QProcess process_;
};

// A subscriber through the same library, on a thread of its own (the library's loop).
class Subscriber {
 public:
  // retained records the broker's retain flag, which the discovery checks require on every
  // configuration.
  struct Message {
    QByteArray topic;
    QByteArray payload;
    bool retained;
  };
  // With persistent set, the client id is fixed per broker port and clean_session is false. The
  // broker then keeps the session and queues QoS 1 messages for it while the subscriber is away.
  // Otherwise libmosquitto picks a random id, which it allows only with a clean session, as
  // !persistent gives. Callbacks get this as user data, so the object must stay where it is while
  // the loop runs.
  explicit Subscriber(quint16 port, QByteArray topic = "#", bool persistent = false,
                      const QString& ca_file = {})
      : topic_(std::move(topic)) {
    mosquitto_lib_init();
    const QByteArray id = "kym-test-sub-" + QByteArray::number(port);
    mosq_ = mosquitto_new(persistent ? id.constData() : nullptr, !persistent, this);
    // Subscribes at QoS 1 after every successful connect, including automatic reconnects after a
    // broker restart.
    mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
      if (rc != 0) return;
      auto* s = static_cast<Subscriber*>(self);
      mosquitto_subscribe(m, nullptr, s->topic_.constData(), 1);
    });
    // Set once the broker acknowledges the subscription. The tests wait for it before publishing
    // anything they expect to see.
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
      auto* s = static_cast<Subscriber*>(self);
      std::lock_guard lock(s->mutex_);
      s->subscribed_ = true;
    });
    // Runs on the library's thread. topic and payload are copied into QByteArrays because the
    // message belongs to libmosquitto and does not outlive the callback. The mutex guards against
    // the test thread reading at the same time.
    mosquitto_message_callback_set(
        mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
          auto* s = static_cast<Subscriber*>(self);
          std::lock_guard lock(s->mutex_);
          s->messages_.append({QByteArray(m->topic),
                               QByteArray(static_cast<const char*>(m->payload), m->payloadlen),
                               m->retain});
        });
    if (!ca_file.isEmpty()) {
      mosquitto_tls_set(mosq_, ca_file.toLocal8Bit().constData(), nullptr, nullptr, nullptr,
                        nullptr);
    }
    // A fixed one-second reconnect delay brings the subscriber back within about a second of a
    // broker restart.
    mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
    // connect_async returns at once; the background loop started next performs the connection and
    // retries it.
    mosquitto_connect_async(mosq_, "127.0.0.1", port, 10);
    mosquitto_loop_start(mosq_);
  }
  // Disconnect first. loop_stop with force then joins the thread, so no callback can run against
  // this object once mosquitto_destroy frees the client.
  ~Subscriber() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
  }
  bool subscribed() {
    std::lock_guard lock(mutex_);
    return subscribed_;
  }
  // Returns a copy taken under the lock, so callers iterate without holding the mutex while new
  // messages arrive.
  QList<Message> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  QList<QByteArray> payloads(const QByteArray& topic) {
    QList<QByteArray> out;
    for (const Message& m : messages()) {
      if (m.topic == topic) out << m.payload;
    }
    return out;
  }
  // The last payload on each topic.
  QHash<QByteArray, QByteArray> last() {
    QHash<QByteArray, QByteArray> out;
    for (const Message& m : messages()) out.insert(m.topic, m.payload);
    return out;
  }

 private:
  QByteArray topic_;
  mosquitto* mosq_ = nullptr;
  std::mutex mutex_;
  bool subscribed_ = false;
  QList<Message> messages_;
};

// kymctl collect as a process; what it says is gathered while the test's loop runs.
class Collector {
 public:
  // stderr is collected by a signal handler, which runs only while the test's event loop spins, as
  // the QTRY macros do. Says therefore sees output up to the last spin. Standard output is never
  // read.
  explicit Collector(const QStringList& args) {
    QObject::connect(&process_, &QProcess::readyReadStandardError,
                     [this] { err_ += process_.readAllStandardError(); });
    process_.start(QStringLiteral(KYMCTL_PATH), QStringList{QStringLiteral("collect")} + args);
  }
  // A collector still running when a test ends or fails is killed, so it never outlives its
  // temporary directory.
  ~Collector() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  const QByteArray& err() const { return err_; }
  QProcess& process() { return process_; }
  bool Says(const QByteArray& text) const { return err_.contains(text); }
  // SIGINT is sent like Ctrl-C, where terminate() would send SIGTERM. After it the tests expect
  // exit code 0, offline statuses and summary lines.
  void Interrupt() { ::kill(pid_t(process_.processId()), SIGINT); }
  bool Ended() const { return process_.state() == QProcess::NotRunning; }

 private:
  QProcess process_;
  QByteArray err_;
};

// Text that is not a JSON object gives an empty object, so field checks then fail on missing
// values instead of crashing.
QJsonObject Json(const QByteArray& payload) { return QJsonDocument::fromJson(payload).object(); }

// The serial expected from simulated unit N: unit 0 gives "00120001" and unit 4 gives "00120005".
QByteArray Serial(int unit) { return "001" + QByteArray::number(20001 + unit); }

QStringList ReadLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromLatin1(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

sim::MultiMonitor::Options Monitors(int count, quint16 port, double rate) {
  sim::MultiMonitor::Options options;
  options.count = count;
  options.port = port;
  options.rate = rate;
  return options;
}

}  // namespace

// Fails the whole test case up front when no mosquitto is found on PATH or in /usr/sbin.
void CollectTest::initTestCase() {
  if (QStandardPaths::findExecutable(QStringLiteral("mosquitto")).isEmpty() &&
      !QFile::exists(QStringLiteral("/usr/sbin/mosquitto"))) {
    QFAIL("mosquitto is not installed: run scripts/install-deps");
  }
}

// Five monitors, a CSV folder, MQTT and discovery all at once. It checks topics, packet fields,
// retained configurations, and then the files and summaries after Ctrl-C.
void CollectTest::MonitorsToFilesAndTopics() {
  QTemporaryDir dir;
  Broker broker(dir.path());
  QVERIFY(broker.Start());
  Subscriber sub(broker.port());
  QTRY_VERIFY(sub.subscribed());
  const QString csv = dir.filePath(QStringLiteral("csv"));
  QDir().mkpath(csv);
  const quint16 port = FreePort();
  // The collector is started only after the subscription is acknowledged, and the monitors only
  // after it reports that it is listening. Otherwise their first packets could be refused or go
  // unseen.
  Collector collector({"--tcp-server", QString::number(port), "--listen", "127.0.0.1", "--csv-dir",
                       csv, "--mqtt", QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()),
                       "--ha-discovery"});
  QTRY_VERIFY(collector.Says("listening on 127.0.0.1:"));
  sim::MultiMonitor monitors(Monitors(5, port, 20));
  monitors.Start();
  // One state topic per monitor, each with its status, and the discovery configurations.
  QTRY_VERIFY_WITH_TIMEOUT(
      [&] {
        for (int i = 0; i < 5; ++i) {
          if (sub.payloads("kym/" + Serial(i) + "/state").size() < 5) return false;
        }
        return true;
      }(),
      20000);
  QSet<QByteArray> state_topics;
  for (const auto& m : sub.messages()) {
    if (m.topic.endsWith("/state")) state_topics.insert(m.topic);
  }
  // Exactly five distinct state topics, so no monitor appears under a second serial.
  QCOMPARE(state_topics.size(), 5);
  for (int i = 0; i < 5; ++i) QCOMPARE(sub.last().value("kym/" + Serial(i) + "/status"), "online");

  // The first packet of unit 0, field by field: its seconds counter is 1, every channel has
  // grown by its load once.
  const QJsonObject first = Json(sub.payloads("kym/" + Serial(0) + "/state").first());
  QCOMPARE(first.value("serial").toString(), QString::fromLatin1(Serial(0)));
  QCOMPARE(first.value("seconds").toInt(), 1);
  QCOMPARE(first.value("volts").toDouble(), 118.0);
  const QDateTime when = QDateTime::fromString(first.value("time").toString(), Qt::ISODate);
  QVERIFY(when.isValid());
  // The timestamp must be local time within two minutes of now and carry an explicit UTC offset.
  QVERIFY(std::abs(when.secsTo(QDateTime::currentDateTime())) < 120);
  QVERIFY(first.value("time").toString().contains(QRegularExpression("[+-]\\d\\d:\\d\\d$")));
  const QJsonArray temperatures = first.value("temperatures_c").toArray();
  QCOMPARE(temperatures.size(), 8);
  QCOMPARE(temperatures[0].toDouble(), 18.0);
  QCOMPARE(temperatures[1].toDouble(), -3.5);
  QVERIFY(temperatures[2].isNull());
  QCOMPARE(first.value("pulse_counts").toArray(), QJsonArray({1, 2, 3, 4}));
  const QJsonArray channels = first.value("channels").toArray();
  QCOMPARE(channels.size(), 48);
  for (int n : {1, 5, 48}) {
    const QJsonObject c = channels[n - 1].toObject();
    const double watts = sim::MultiMonitor::LoadWatts(0, n);
    // Every fifth channel feeds back: the grid shows it with a minus sign.
    QCOMPARE(c.value("w").toDouble(), n % 5 == 0 ? -watts : watts);
    // ws is the cumulative watt-seconds, and after one second of load it equals the load.
    QCOMPARE(c.value("ws").toDouble(), watts);
    // Watt-seconds become watt-hours rounded half up, because adding 1800 before the floor of a
    // division by 3600 rounds to nearest. The result is then given in kWh. 1799 Ws gives 0 and
    // 1800 Ws gives 0.001.
    QCOMPARE(c.value("kwh").toDouble(), std::floor((watts + 1800) / 3600) / 1000);
    // The current is counted in steps of 0.02 A at a nominal 120 V, while volt-amperes use the
    // measured 118 V. For 600 W: 5 A is 250 steps, which is 5.00 A, and va is round(590) = 590.
    // Since 590 < 600, pf is capped at 1.0.
    const double amps = std::lround(watts / 120.0 * 50) * 0.02;
    QCOMPARE(c.value("a").toDouble(), std::round(amps * 100) / 100);
    const double va = std::round(amps * 118.0);
    QCOMPARE(c.value("va").toDouble(), va);
    QCOMPARE(c.value("pf").toDouble(), va < watts ? 1.0 : std::round(watts / (amps * 118.0) * 100) / 100);
  }

  // Home Assistant: retained configurations with the classes the Energy dashboard wants.
  Subscriber ha(broker.port(), "homeassistant/#");
  const QByteArray energy = "homeassistant/sensor/kym_" + Serial(2) + "_ch7_kwh/config";
  const QByteArray power = "homeassistant/sensor/kym_" + Serial(2) + "_ch7_w/config";
  const QByteArray volts = "homeassistant/sensor/kym_" + Serial(2) + "_volts/config";
  QTRY_VERIFY(ha.last().contains(energy) && ha.last().contains(power) && ha.last().contains(volts));
  // Every message under the prefix must carry the retain flag.
  for (const auto& m : ha.messages()) QVERIFY2(m.retained, m.topic.constData());
  const QJsonObject e = Json(ha.last().value(energy));
  QCOMPARE(e.value("device_class").toString(), "energy");
  QCOMPARE(e.value("unit_of_measurement").toString(), "kWh");
  QCOMPARE(e.value("state_class").toString(), "total_increasing");
  QCOMPARE(e.value("state_topic").toString(), "kym/" + Serial(2) + "/state");
  QCOMPARE(Json(ha.last().value(power)).value("device_class").toString(), "power");
  QCOMPARE(Json(ha.last().value(power)).value("unit_of_measurement").toString(), "W");
  QCOMPARE(Json(ha.last().value(volts)).value("unit_of_measurement").toString(), "V");
  QCOMPARE(e.value("device").toObject().value("identifiers").toArray()[0].toString(),
           "kym_" + Serial(2));

  // Ctrl-C: every line written, every monitor offline, a summary per monitor.
  monitors.SetPaused(true);
  collector.Interrupt();
  QTRY_VERIFY_WITH_TIMEOUT(collector.Ended(), 20000);
  QCOMPARE(collector.process().exitCode(), 0);
  QTRY_VERIFY(sub.last().value("kym/" + Serial(4) + "/status") == "offline");
  const QString day = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
  for (int i = 0; i < 5; ++i) {
    const QString path = csv + QLatin1Char('/') + QString::fromLatin1(Serial(i)) + '-' + day + ".csv";
    const QStringList lines = ReadLines(path);
    // More than five lines means the header and at least five packets.
    QVERIFY2(lines.size() > 5, qPrintable(path));
    // The header has 79 columns and ends with the kWh column of channel 32.
    QCOMPARE(lines[0].split(',').size(), 79);
    QVERIFY(lines[0].endsWith(QStringLiteral(",kWh32")));
    const qint64 sent = monitors.PacketsSent(i);
    // One line per packet the simulator sent, none lost or doubled.
    QCOMPARE(lines.size() - 1, sent);
    QVERIFY(collector.Says(Serial(i) + QByteArray(": ") + QByteArray::number(sent) +
                           " packets accepted, 0 rejected, " + QByteArray::number(sent) +
                           " written, " + QByteArray::number(sent) + " published"));
    // The line of the second packet: seconds, volts, T1, Cnt1 and the watts of channel 5.
    const QStringList second = lines[2].split(',');
    QCOMPARE(second[1], "2");
    // Column 3 is T1, which for unit i is 18 + i % 10 degrees.
    QCOMPARE(second[3], QStringLiteral("%1.0 C").arg(18 + i % 10));
    QCOMPARE(second[11], "2");
    // Channel n's watts sit at column 14 + n, so channel 5 is column 19, negative because it feeds
    // back.
    QCOMPARE(second[15 + 4], QStringLiteral("-%1 W").arg(sim::MultiMonitor::LoadWatts(i, 5)));
  }
}

// Cuts unit 0's link once. Its packets must keep going to the same file and topic with one header,
// and the counters must not jump across the gap.
void CollectTest::ReconnectedMonitorKeepsItsFileAndTopic() {
  QTemporaryDir dir;
  Broker broker(dir.path());
  QVERIFY(broker.Start());
  Subscriber sub(broker.port(), "kym/#");
  QTRY_VERIFY(sub.subscribed());
  const quint16 port = FreePort();
  Collector collector({"--tcp-server", QString::number(port), "--listen", "127.0.0.1", "--csv-dir",
                       dir.path(), "--mqtt",
                       QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port())});
  QTRY_VERIFY(collector.Says("listening"));
  sim::MultiMonitor monitors(Monitors(1, port, 20));
  monitors.Start();
  QTRY_VERIFY(sub.payloads("kym/" + Serial(0) + "/state").size() >= 3);
  monitors.Drop(0, 200);
  QTRY_VERIFY(collector.Says(Serial(0) + ": link lost"));
  QTRY_VERIFY(collector.Says(Serial(0) + ": link back"));
  const qint64 before = sub.payloads("kym/" + Serial(0) + "/state").size();
  // At least three new state messages after the link returns.
  QTRY_VERIFY(sub.payloads("kym/" + Serial(0) + "/state").size() >= before + 3);
  monitors.SetPaused(true);
  collector.Interrupt();
  QTRY_VERIFY_WITH_TIMEOUT(collector.Ended(), 20000);
  QCOMPARE(collector.process().exitCode(), 0);
  const QString day = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
  const QStringList lines = ReadLines(dir.filePath(QString::fromLatin1(Serial(0)) + '-' + day + ".csv"));
  // One header, then every packet in order: the watts after the gap are the load, not the
  // unit's whole history over its whole uptime.
  QCOMPARE(lines.count(lines[0]), 1);
  QCOMPARE(lines.size() - 1, monitors.PacketsSent(0));
  for (int k = 1; k < lines.size(); ++k) {
    const QStringList fields = lines[k].split(',');
    // The seconds counter runs 1, 2, 3… with no gap or repeat across the reconnect.
    QCOMPARE(fields[1], QString::number(k));
    // Channel 1 watts stay at the one-second load every line; positive values carry a leading
    // blank.
    QCOMPARE(fields[15], QStringLiteral(" %1 W").arg(sim::MultiMonitor::LoadWatts(0, 1)));
  }
  // Every CSV line was also published, and nothing was published twice.
  QCOMPARE(sub.payloads("kym/" + Serial(0) + "/state").size(), lines.size() - 1);
}

// The collector gets SIGKILL, so it cannot publish offline itself. The offline statuses must come
// from the broker publishing each monitor's last will once the connection drops.
void CollectTest::LastWillMarksMonitorsOfflineWhenKilled() {
  QTemporaryDir dir;
  Broker broker(dir.path());
  QVERIFY(broker.Start());
  Subscriber sub(broker.port(), "kym/+/status");
  QTRY_VERIFY(sub.subscribed());
  const quint16 port = FreePort();
  Collector collector({"--tcp-server", QString::number(port), "--listen", "127.0.0.1", "--mqtt",
                       QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port())});
  QTRY_VERIFY(collector.Says("listening"));
  sim::MultiMonitor monitors(Monitors(3, port, 5));
  monitors.Start();
  // One status topic per monitor.
  QTRY_VERIFY_WITH_TIMEOUT(sub.last().size() == 3, 20000);
  for (const QByteArray& status : sub.last()) QCOMPARE(status, "online");
  collector.process().kill();
  QTRY_VERIFY_WITH_TIMEOUT(
      [&] {
        const auto last = sub.last();
        return last.size() == 3 && std::all_of(last.begin(), last.end(),
                                               [](const QByteArray& s) { return s == "offline"; });
      }(),
      20000);
}

// The subscriber is persistent at QoS 1, so the broker keeps its session across the restart. The
// collector publishes at QoS 1 with its queue bounded to kBound messages while the broker is away.
void CollectTest::BrokerRestartDeliversTheQueue() {
  QTemporaryDir dir;
  Broker broker(dir.path());
  QVERIFY(broker.Start());
  auto sub = std::make_unique<Subscriber>(broker.port(), "kym/+/state", true);
  QTRY_VERIFY(sub->subscribed());
  const quint16 port = FreePort();
  constexpr int kBound = 25;
  Collector collector({"--tcp-server", QString::number(port), "--listen", "127.0.0.1", "--csv-dir",
                       dir.path(), "--mqtt", QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()),
                       "--mqtt-qos", "1", "--mqtt-queue", QString::number(kBound)});
  QTRY_VERIFY(collector.Says("broker connected"));
  sim::MultiMonitor monitors(Monitors(1, port, 40));
  monitors.Start();
  const QByteArray topic = "kym/" + Serial(0) + "/state";
  // At least ten state messages are delivered first; the monitors run at 40 for this phase.
  QTRY_VERIFY_WITH_TIMEOUT(sub->payloads(topic).size() >= 10, 20000);
  // Quiet while the broker goes, so nothing is on its way anywhere at that moment.
  monitors.SetPaused(true);
  // Waits until every sent packet has arrived, so before counts exactly the messages delivered
  // ahead of the outage.
  QTRY_COMPARE(sub->payloads(topic).size(), monitors.PacketsSent(0));
  const qint64 before = monitors.PacketsSent(0);
  broker.Stop();
  QTRY_VERIFY(collector.Says("broker lost"));
  monitors.SetPaused(false);
  // At least 3 × 25 = 75 packets go out while the broker is away, so the collector's queue
  // overflows by at least 50.
  QTRY_VERIFY_WITH_TIMEOUT(monitors.PacketsSent(0) >= before + 3 * kBound, 20000);
  monitors.SetPaused(true);
  const qint64 during = monitors.PacketsSent(0) - before;
  // The CSV lines are all there while the broker is away.
  const QString day = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
  const QString path = dir.filePath(QString::fromLatin1(Serial(0)) + '-' + day + ".csv");
  // The CSV file still gets one line per packet during the outage.
  QTRY_COMPARE(ReadLines(path).size() - 1, monitors.PacketsSent(0));
  // The broker restarts on the same port and persistence directory, so the subscriber's session
  // and subscription are back. Anything the collector sends before the subscriber reconnects is
  // queued for it.
  QVERIFY(broker.Start());
  // The newest kBound messages are kept and the rest dropped. For before = 12 and during = 80, the
  // message reads 25 sent, 55 dropped.
  const QByteArray back = QStringLiteral("broker back, %1 messages sent, %2 dropped")
                              .arg(kBound)
                              .arg(during - kBound)
                              .toUtf8();
  QTRY_VERIFY_WITH_TIMEOUT(collector.Says(back), 30000);
  // Everything delivered before the outage plus exactly kBound afterwards, with no duplicates.
  QTRY_COMPARE(sub->payloads(topic).size(), before + kBound);
  // The newest ones were kept, each once, in order.
  QList<int> seconds;
  for (const QByteArray& payload : sub->payloads(topic)) seconds << Json(payload).value("seconds").toInt();
  for (int k = 0; k < before; ++k) QCOMPARE(seconds[k], k + 1);
  // Continuing the example, the kept messages carry seconds 12 + 80 − 25 + 1 = 68 through 92,
  // which is the last packet sent.
  for (int k = 0; k < kBound; ++k) QCOMPARE(seconds[before + k], before + during - kBound + 1 + k);
  collector.Interrupt();
  QTRY_VERIFY_WITH_TIMEOUT(collector.Ended(), 20000);
  // The final summary counts every message sent and dropped since start.
  QVERIFY(collector.Says(QStringLiteral("broker: %1 messages sent, %2 dropped, 0 not delivered")
                             .arg(before + kBound)
                             .arg(during - kBound)
                             .toUtf8()));
}

// url_user is the user part of the broker URL, with or without ":password". stored_password goes
// into the MqttPassword setting, and only the last row uses it.
void CollectTest::UserAndPassword_data() {
  QTest::addColumn<QString>("url_user");
  QTest::addColumn<QString>("stored_password");
  QTest::addColumn<bool>("accepted");
  QTest::newRow("wrong password") << "meter:wrong" << "" << false;
  QTest::newRow("password in the URL") << "meter:s3cret" << "" << true;
  QTest::newRow("password from the setting") << "meter" << "s3cret" << true;
}

void CollectTest::UserAndPassword() {
  QFETCH(QString, url_user);
  QFETCH(QString, stored_password);
  QFETCH(bool, accepted);
  QTemporaryDir dir;
  const QString passwords = dir.filePath(QStringLiteral("passwords"));
  // The password file holds the user meter with s3cret, owner-only permissions, and a second user
  // added after them.
  QCOMPARE(QProcess::execute(QStringLiteral("mosquitto_passwd"),
                             {"-b", "-c", passwords, "meter", "s3cret"}),
           0);
  QFile::setPermissions(passwords, QFile::ReadOwner | QFile::WriteOwner);
  QCOMPARE(QProcess::execute(QStringLiteral("mosquitto_passwd"), {"-b", passwords, "reader", "r"}),
           0);
  // Anonymous clients are refused, so only a matching user and password connect.
  Broker broker(dir.path(), QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(passwords));
  QVERIFY(broker.Start());
  // The stored password is empty in the first two rows, so there only the URL supplies a password.
  QCOMPARE(QProcess::execute(QStringLiteral(KYMCTL_PATH),
                             {"config", "set", "MqttPassword", stored_password}),
           0);
  const quint16 port = FreePort();
  Collector collector({"--tcp-server", QString::number(port), "--listen", "127.0.0.1", "--mqtt",
                       QStringLiteral("mqtt://%1@127.0.0.1:%2").arg(url_user).arg(broker.port())});
  if (!accepted) {
    // A refusal must be reported with the broker's reason, and the collector must never claim to
    // be connected.
    QTRY_VERIFY_WITH_TIMEOUT(collector.Says("broker refused the connection: Connection Refused: not authorised."), 20000);
    QVERIFY(!collector.Says("broker connected"));
    return;
  }
  QTRY_VERIFY_WITH_TIMEOUT(collector.Says("broker connected"), 20000);
  // On success no refusal appears anywhere in stderr.
  QVERIFY(!collector.Says("refused"));
}

void CollectTest::Tls() {
  QTemporaryDir dir;
  const QString key = dir.filePath(QStringLiteral("broker.key"));
  const QString cert = dir.filePath(QStringLiteral("broker.crt"));
  QCOMPARE(QProcess::execute(QStringLiteral("openssl"),
                             {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                              "-keyout", key, "-out", cert, "-subj", "/CN=127.0.0.1",
                              "-addext", "subjectAltName=IP:127.0.0.1"}),
           0);
  const quint16 tls_port = FreePort();
  // A plain listener for the test's subscriber, a TLS one for the collector.
  Broker broker(dir.path(), QStringLiteral("listener %1 127.0.0.1\ncertfile %2\nkeyfile %3\n")
                                .arg(tls_port)
                                .arg(cert, key));
  QVERIFY(broker.Start());
  Subscriber sub(broker.port(), "kym/#");
  QTRY_VERIFY(sub.subscribed());
  const quint16 port = FreePort();
  // The collector uses mqtts on the TLS listener with the broker's certificate as the CA file. The
  // subscriber stays on the plain listener.
  Collector collector({"--tcp-server", QString::number(port), "--listen", "127.0.0.1", "--mqtt",
                       QStringLiteral("mqtts://127.0.0.1:%1").arg(tls_port), "--mqtt-ca", cert});
  QTRY_VERIFY_WITH_TIMEOUT(collector.Says("broker connected"), 20000);
  sim::MultiMonitor monitors(Monitors(1, port, 10));
  monitors.Start();
  // Packets arriving over the plain listener prove the TLS path works end to end.
  QTRY_VERIFY_WITH_TIMEOUT(sub.payloads("kym/" + Serial(0) + "/state").size() >= 2, 20000);

  // A certificate the CA file does not vouch for is refused.
  QTemporaryDir other;
  const QString other_cert = other.filePath(QStringLiteral("other.crt"));
  // A second self-signed certificate that did not sign the broker's key.
  QCOMPARE(QProcess::execute(QStringLiteral("openssl"),
                             {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                              "-keyout", other.filePath(QStringLiteral("other.key")), "-out",
                              other_cert, "-subj", "/CN=127.0.0.1"}),
           0);
  // Trusting only that certificate, verification of the broker fails. It must surface as "broker
  // not reachable", never as connected.
  Collector wrong({"--tcp-server", QString::number(FreePort()), "--listen", "127.0.0.1", "--mqtt",
                   QStringLiteral("mqtts://127.0.0.1:%1").arg(tls_port), "--mqtt-ca", other_cert});
  QTRY_VERIFY_WITH_TIMEOUT(wrong.Says("broker not reachable"), 20000);
  QVERIFY(!wrong.Says("broker connected"));
}

QTEST_GUILESS_MAIN(CollectTest)
#include "test_collect.moc"
