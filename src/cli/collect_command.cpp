/*
 * Runs the collect command, which feeds many monitors over TCP and serial links into CSV files and
 * an MQTT broker in one process. RunCollect parses the command's own options and adds the stored
 * command byte and broker password. It then raises the descriptor limit and runs Collect on the
 * application's event loop. Collect opens the links and waits for a signal, the --seconds end or
 * the --give-up time. It then gives the collector ten seconds to finish and prints per-monitor and
 * broker counts. A lost CSV line, an undelivered message, an incomplete finish or a give-up makes
 * the exit code kExitFailed.
 */
#include "cli/collect_command.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <csignal>
#include <cstdio>
#include <optional>

#include "cli/session.h"
#include "cli/signals_to_loop.h"
#include "collect/collector.h"
#include "core/settings_store.h"

namespace kym::cli {
namespace {

using collect::Collector;
using collect::StartWith;

// Time the broker and the links get to take what is left once the run ends.
constexpr int kFinishSeconds = 10;

// The defaults double as "not given". Parse compares prefix, qos and queue_bound with them to tell
// whether an MQTT option was used, and a give_up of 0 means never.
struct CollectOptions {
  std::optional<quint16> tcp_port;
  QString listen;
  bool listen_given = false;
  QStringList serial_ports;
  int baud = 19200;
  StartWith start = StartWith::kNone;
  QString csv_dir;
  QString mqtt_url;
  QByteArray prefix = "kym";
  int qos = 0;
  QString ca_file;
  qsizetype queue_bound = collect::MqttPublisher::kDefaultQueueBound;
  bool ha_discovery = false;
  std::optional<double> seconds;
  double give_up = 0;
};

// Empty text, or what is wrong with the command line.
QString Parse(QStringList args, CollectOptions& o) {
  // --ha-discovery is the only flag. Every other option takes the next argument as its value
  // whatever it looks like, so "--csv-dir --seconds" names a folder called "--seconds".
  while (!args.isEmpty()) {
    const QString option = args.takeFirst();
    if (option == QStringLiteral("--ha-discovery")) {
      o.ha_discovery = true;
      continue;
    }
    if (args.isEmpty()) return option + QStringLiteral(" needs a value");
    const QString value = args.takeFirst();
    bool ok = false;
    if (option == QStringLiteral("--tcp-server")) {
      const uint port = value.toUInt(&ok);
      // A second --tcp-server is refused because tcp_port is already set; 0 passes the range
      // check.
      if (!ok || port > 65535 || o.tcp_port) return QStringLiteral("--tcp-server needs one port");
      o.tcp_port = quint16(port);
    } else if (option == QStringLiteral("--listen")) {
      if (QHostAddress(value).isNull()) return QStringLiteral("--listen needs an IP address");
      o.listen = value;
      o.listen_given = true;
    } else if (option == QStringLiteral("--serial")) {
      if (value.trimmed().isEmpty()) return QStringLiteral("--serial needs a port");
      // Duplicates are compared after SerialPortPath. So "./meter" and "meter", when only the
      // current folder has it, both become the same absolute path and count as one port.
      const QString path = SerialPortPath(value);
      if (o.serial_ports.contains(path)) return value + QStringLiteral(" is given twice");
      o.serial_ports << path;
    } else if (option == QStringLiteral("--baud")) {
      o.baud = value.toInt(&ok);
      if (!ok || o.baud <= 0) return QStringLiteral("--baud needs a speed in bit/s");
    } else if (option == QStringLiteral("--start")) {
      if (value == QStringLiteral("caret")) {
        o.start = StartWith::kCaret;
      } else if (value == QStringLiteral("cmdbyte")) {
        o.start = StartWith::kCommandByte;
      } else if (value == QStringLiteral("none")) {
        o.start = StartWith::kNone;
      } else {
        return QStringLiteral("--start is caret, cmdbyte or none");
      }
    } else if (option == QStringLiteral("--csv-dir")) {
      o.csv_dir = value;
    } else if (option == QStringLiteral("--mqtt")) {
      o.mqtt_url = value;
    } else if (option == QStringLiteral("--mqtt-prefix")) {
      if (value.isEmpty() || value.startsWith(QLatin1Char('/')) ||
          value.endsWith(QLatin1Char('/')) || value.contains(QLatin1Char('+')) ||
          value.contains(QLatin1Char('#'))) {
        return QStringLiteral("--mqtt-prefix needs a topic prefix without + # or a slash at "
                              "either end");
      }
      o.prefix = value.toUtf8();
    } else if (option == QStringLiteral("--mqtt-qos")) {
      if (value != QStringLiteral("0") && value != QStringLiteral("1")) {
        return QStringLiteral("--mqtt-qos is 0 or 1");
      }
      o.qos = value.toInt();
    } else if (option == QStringLiteral("--mqtt-ca")) {
      o.ca_file = value;
    } else if (option == QStringLiteral("--mqtt-queue")) {
      o.queue_bound = value.toLongLong(&ok);
      if (!ok || o.queue_bound < 1) return QStringLiteral("--mqtt-queue needs a count");
    } else if (option == QStringLiteral("--seconds")) {
      o.seconds = value.toDouble(&ok);
      if (!ok || *o.seconds <= 0) return QStringLiteral("--seconds needs seconds");
    } else if (option == QStringLiteral("--give-up")) {
      o.give_up = value.toDouble(&ok);
      if (!ok || o.give_up < 0) return QStringLiteral("--give-up needs seconds (0 = never)");
    } else {
      return QStringLiteral("unknown option ") + option;
    }
  }
  // At least one kind of link is needed, and both kinds may be given together.
  if (!o.tcp_port && o.serial_ports.isEmpty()) {
    return QStringLiteral("collect needs --tcp-server PORT or --serial PORT");
  }
  if (o.listen_given && !o.tcp_port) return QStringLiteral("--listen goes with --tcp-server");
  // MQTT options given without --mqtt are refused rather than ignored.
  if (o.mqtt_url.isEmpty() &&
      (!o.ca_file.isEmpty() || o.ha_discovery || o.prefix != "kym" || o.qos != 0 ||
       o.queue_bound != collect::MqttPublisher::kDefaultQueueBound)) {
    return QStringLiteral("the --mqtt-... options and --ha-discovery need --mqtt URL");
  }
  return {};
}

// Each monitor needs a socket, and with a broker two: more than the usual 1024 descriptors.
void RaiseDescriptorLimit() {
  // Raises only the soft limit, and only as far as the hard limit. If getrlimit fails or the two
  // limits are already equal, nothing changes.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The clock and the hub belong to the caller: the last wait of this coroutine resumes it
// from inside the hub, which must still stand when the coroutine's frame goes.
QCoro::Task<int> Collect(Clock& clock, WaitHub& hub, CollectOptions o,
                         collect::Collector::Options collector_options) {
  bool stop = false;
  // The first signal ends the run cleanly; another one ends what is left to wait for at once.
  SignalsToLoop stop_signals({SIGINT, SIGTERM}, false, [&] {
    // stop is tested before it is set, so only the second signal shuts the hub down.
    if (stop) hub.ShutDown();
    stop = true;
    hub.Notify();
  });
  // The collector's errors go to standard error through PrintError.
  Collector collector(clock, hub, std::move(collector_options), PrintError);
  if (o.tcp_port) {
    // Without --listen, the collector listens on every interface.
    const QHostAddress address = o.listen.isEmpty() ? QHostAddress(QHostAddress::Any)
                                                    : QHostAddress(o.listen);
    const QString error = collector.ListenTcp(address, *o.tcp_port);
    if (!error.isEmpty()) {
      PrintError(QStringLiteral("cannot listen on port %1: %2").arg(*o.tcp_port).arg(error));
      co_return kExitFailed;
    }
    // The port printed is the one the collector reports, not the option's value.
    PrintError(QStringLiteral("listening on %1:%2")
                   .arg(o.listen.isEmpty() ? QStringLiteral("0.0.0.0") : o.listen)
                   .arg(collector.tcpPort()));
  }
  for (const QString& port : o.serial_ports) collector.AddSerialPort(port);
  collector.StartPublishing();

  // "--seconds 2.5" ends the run 2500 ms after this point; without --seconds the end is a hundred
  // years away.
  const QDateTime run_end =
      o.seconds ? clock.Now().addMSecs(qint64(*o.seconds * 1000)) : clock.Now().addYears(100);
  // The give-up time counts from the start, so a run that no monitor ever joins also gives up.
  QDateTime no_links_since = clock.Now();
  bool gave_up = false;
  while (!stop) {
    const QDateTime now = clock.Now();
    if (now >= run_end) break;
    QDateTime wake = run_end;
    // While any link is up, the give-up clock restarts on each pass.
    if (collector.LinksUp() > 0) {
      no_links_since = now;
    } else if (o.give_up > 0) {
      // With --give-up 30, if no link has been up since second 40, give_up_at is second 70. wake
      // is brought forward to that point so the loop checks again in time.
      const QDateTime give_up_at = no_links_since.addMSecs(qint64(o.give_up * 1000));
      if (now >= give_up_at) {
        gave_up = true;
        break;
      }
      wake = qMin(wake, give_up_at);
    }
    // The wait ends on stop, on any change the collector counts, or at wake; the loop then looks
    // at links and times again.
    const qint64 changes = collector.changes();
    const bool woke = co_await hub.Until(
        [&] { return stop || collector.changes() != changes; }, wake, false);
    // A timeout on its own loops back to check the times. A false return with the hub shut down,
    // after a second signal, leaves the loop at once.
    if (!woke && hub.IsShutDown()) break;
  }

  // Finish gets ten seconds from now to take what is left; a false result fails the run below.
  const bool whole = co_await collector.Finish(hub.DeadlineIn(kFinishSeconds * 1000));
  int code = kExitOk;
  if (gave_up) {
    PrintError(QStringLiteral("gave up: no monitor linked for %1 s").arg(o.give_up));
    code = kExitFailed;
  }
  for (const auto& monitor : collector.monitors()) {
    CsvLog& csv = monitor->csv();
    QString line = QString::fromLatin1(monitor->serial()) +
                   QStringLiteral(": %1 packets accepted, %2 rejected, %3 written")
                       .arg(monitor->accepted)
                       .arg(monitor->rejected)
                       .arg(csv.writtenLines());
    if (collector.publisher()) line += QStringLiteral(", %1 published").arg(monitor->published);
    PrintError(line);
    const qint64 lost = csv.waitingLines() + csv.droppedLines();
    // Lines matter only with --csv-dir. For example, 100 accepted and 97 written prints "3 lines
    // could not be written" and fails the run.
    if (!o.csv_dir.isEmpty() && (lost > 0 || csv.writtenLines() < monitor->accepted)) {
      PrintError(QString::fromLatin1(monitor->serial()) +
                 QStringLiteral(": %1 lines could not be written")
                     .arg(monitor->accepted - csv.writtenLines()));
      code = kExitFailed;
    }
  }
  if (collect::MqttPublisher* publisher = collector.publisher()) {
    PrintError(QStringLiteral("broker: %1 messages sent, %2 dropped, %3 not delivered")
                   .arg(publisher->sent())
                   .arg(publisher->dropped())
                   .arg(publisher->waiting()));
    // Messages still waiting for the broker fail the run; dropped messages are only reported.
    if (publisher->waiting() > 0) code = kExitFailed;
  }
  if (!whole && code == kExitOk) code = kExitFailed;
  co_return code;
}

}  // namespace

int RunCollect(QCoreApplication& app, const ConnectionOptions& connection, QStringList args) {
  // Connection options before the command are refused, because collect names its links after the
  // command.
  if (connection.transport) {
    return UsageError(QStringLiteral("collect takes its links after the command: "
                                     "collect --tcp-server PORT / --serial PORT"));
  }
  CollectOptions o;
  const QString bad = Parse(args, o);
  if (!bad.isEmpty()) return UsageError(bad);

  SettingsStore settings;
  Collector::Options options;
  options.start = o.start;
  options.serial_baud = o.baud;
  bool ok = false;
  // A missing or non-numeric CMDbyte, or one above 0xFF, falls back to 0xFC.
  const uint command_byte = settings.Get(u"CMDbyte").toUInt(&ok);
  options.command_byte = ok && command_byte <= 0xFF ? quint8(command_byte) : quint8(0xFC);
  if (!o.csv_dir.isEmpty()) {
    // The folder must already exist, and its absolute path is what gets passed on.
    const QFileInfo dir(o.csv_dir);
    if (!dir.isDir()) {
      PrintError(o.csv_dir + QStringLiteral(" is not a folder"));
      return kExitFailed;
    }
    options.csv_dir = dir.absoluteFilePath();
  }
  if (!o.mqtt_url.isEmpty()) {
    collect::MqttPublisher::Options mqtt;
    const QString url_error = collect::ParseBrokerUrl(o.mqtt_url, mqtt.broker);
    if (!url_error.isEmpty()) return UsageError(url_error);
    // --mqtt-ca needs a TLS broker, which is checked only after the URL has been parsed.
    if (!o.ca_file.isEmpty() && !mqtt.broker.tls) {
      return UsageError(QStringLiteral("--mqtt-ca goes with an mqtts:// broker"));
    }
    if (!o.ca_file.isEmpty() && !QFileInfo(o.ca_file).isFile()) {
      PrintError(o.ca_file + QStringLiteral(" is not a file"));
      return kExitFailed;
    }
    mqtt.broker.ca_file = o.ca_file;
    // The stored password is used only when the URL gives a user but no password.
    if (mqtt.broker.password.isEmpty() && !mqtt.broker.user.isEmpty()) {
      mqtt.broker.password = settings.Get(u"MqttPassword");
    }
    mqtt.prefix = o.prefix;
    mqtt.qos = o.qos;
    mqtt.queue_bound = o.queue_bound;
    mqtt.ha_discovery = o.ha_discovery;
    // The host name is cut to 40 bytes and the process id is added, so collectors running at the
    // same time on one host use different client ids.
    mqtt.client_id = "kym-collect-" + QHostInfo::localHostName().toUtf8().left(40) + '-' +
                     QByteArray::number(::getpid());
    options.mqtt = std::move(mqtt);
  }
  RaiseDescriptorLimit();

  SystemClock clock;
  WaitHub hub(clock);
  int exit_code = kExitFailed;
  bool finished = false;
  // The continuation records the code and asks the event loop to exit.
  auto task = Collect(clock, hub, o, std::move(options)).then([&](int code) {
    exit_code = code;
    finished = true;
    QCoreApplication::exit(code);
  });
  // If Collect returned before its first wait, exit() was called before exec() and would not end
  // it, so exec is skipped.
  if (!finished) app.exec();
  return exit_code;
}

}  // namespace kym::cli
