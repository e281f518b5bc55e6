/*
 * Reads the connection options in front of a command into ConnectionOptions and opens a DeviceLink
 * from them. It also normalizes serial port names and decodes backslash escapes in text.
 * TakeConnectionOptions consumes leading "--" options, puts back the first one it does not know,
 * and returns error text or an empty string. OpenLink then waits in the way each transport needs.
 * A serial port opens directly; a TCP client waits up to ten seconds for a connection or an error;
 * a TCP server waits accept_seconds for a monitor to connect.
 */
#include "cli/connection_options.h"

#include <QFileInfo>
#include <QHostAddress>
#include <cstdio>
#include <functional>

namespace kym::cli {
namespace {

constexpr int kConnectSeconds = 10;

// "127.0.0.1:8082", "[::1]:8082"; every interface is "0.0.0.0".
QString ListeningAt(const QString& host, quint16 port) {
  // The host is trimmed. An empty or unparsable host counts as every interface, and an IPv6
  // address is put in brackets so the port stays readable.
  const QHostAddress address(host.trimmed());
  QString where = QStringLiteral("0.0.0.0");
  if (address.protocol() == QAbstractSocket::IPv6Protocol) {
    where = QLatin1Char('[') + address.toString() + QLatin1Char(']');
  } else if (!address.isNull()) {
    where = address.toString();
  }
  return where + QLatin1Char(':') + QString::number(port);
}

}  // namespace

QString TakeConnectionOptions(QStringList& args, ConnectionOptions& options) {
  // The first transport option given; a second one, even the same again, is a conflict.
  QString transport_option;
  // Records the first transport and refuses any later one; giving the same option twice gets its
  // own message.
  auto choose = [&](const QString& option, Transport t) -> QString {
    if (!transport_option.isEmpty()) {
      return transport_option == option
                 ? option + QStringLiteral(" is given twice")
                 : transport_option + QStringLiteral(" and ") + option +
                       QStringLiteral(" exclude each other: give one connection");
    }
    transport_option = option;
    options.transport = t;
    return {};
  };
  // Only leading words that start with "--" are taken; the first other word, the command, stops
  // the loop.
  while (!args.isEmpty() && args.first().startsWith(QStringLiteral("--"))) {
    const QString option = args.takeFirst();
    auto value = [&](QString& out) -> bool {
      if (args.isEmpty()) return false;
      out = args.takeFirst();
      return true;
    };
    QString text;
    if (option == QStringLiteral("--serial")) {
      const QString conflict = choose(option, Transport::kSerial);
      if (!conflict.isEmpty()) return conflict;
      if (!value(options.port) || options.port.trimmed().isEmpty()) {
        return QStringLiteral("--serial needs a port");
      }
    } else if (option == QStringLiteral("--baud")) {
      bool ok = false;
      if (!value(text) || (options.baud = text.toInt(&ok), !ok) || options.baud <= 0) {
        return QStringLiteral("--baud needs a speed in bit/s");
      }
    } else if (option == QStringLiteral("--tcp-client")) {
      const QString conflict = choose(option, Transport::kTcpClient);
      if (!conflict.isEmpty()) return conflict;
      if (!value(text)) return QStringLiteral("--tcp-client needs HOST:PORT");
      // The last colon splits host from port: "::1:8082" gives host "::1", and ":8082", with an
      // empty host, is refused. The port is rewritten from its number, so "08082" is stored as
      // "8082".
      const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
      bool ok = false;
      const uint port = colon > 0 ? text.mid(colon + 1).toUInt(&ok) : 0;
      if (colon <= 0 || !ok || port == 0 || port > 65535) {
        return QStringLiteral("--tcp-client needs HOST:PORT");
      }
      options.host = text.left(colon);
      options.remote_port = QString::number(port);
    } else if (option == QStringLiteral("--tcp-server")) {
      const QString conflict = choose(option, Transport::kTcpServer);
      if (!conflict.isEmpty()) return conflict;
      bool ok = false;
      // Port 0 is accepted here.
      if (!value(options.port) || options.port.toUInt(&ok) > 65535 || !ok) {
        return QStringLiteral("--tcp-server needs a port number");
      }
    } else if (option == QStringLiteral("--accept-timeout")) {
      bool ok = false;
      // An accept timeout of 0 seconds is allowed.
      if (!value(text) || (options.accept_seconds = text.toInt(&ok), !ok) ||
          options.accept_seconds < 0) {
        return QStringLiteral("--accept-timeout needs seconds");
      }
    } else {
      // An unknown option is put back at the front for the command to read.
      args.prepend(option);
      break;
    }
  }
  return {};
}

QString SerialPortPath(const QString& given) {
  const QString name = given.trimmed();
  // A name with a slash is resolved against the current folder.
  if (name.contains(QLatin1Char('/'))) return QFileInfo(name).absoluteFilePath();
  // A bare name is a port under /dev (ttyUSB0), unless only the current folder has it.
  if (!QFileInfo::exists(QStringLiteral("/dev/") + name) && QFileInfo::exists(name)) {
    return QFileInfo(name).absoluteFilePath();
  }
  return name;
}

QCoro::Task<bool> OpenLink(DeviceLink& link, const ConnectionOptions& options, QString& error) {
  if (!options.transport) {
    error = QStringLiteral("no connection given: use --serial, --tcp-client or --tcp-server");
    co_return false;
  }
  WaitHub& hub = link.hub();
  switch (*options.transport) {
    case Transport::kSerial: {
      link.SelectTransport(Transport::kSerial, false);
      link.SetPortName(SerialPortPath(options.port));
      link.SetSpeed(options.baud);
      const bool opened = co_await link.OpenCOM();
      if (!opened) {
        error = QStringLiteral("Error opening COM port") + QStringLiteral(" (") + options.port +
                QStringLiteral("): ") + link.serialErrorText();
        co_return false;
      }
      co_return true;
    }
    case Transport::kTcpClient: {
      link.SelectTransport(Transport::kTcpClient, false);
      link.SetClientAddress(options.host, options.remote_port);
      co_await link.ConnectClient();
      // A refusal or an unknown host ends the wait at once; silence only at the deadline.
      const std::function<bool()> settled = [&link] {
        return link.IsPortConnected() || !link.clientError().isEmpty();
      };
      const QDateTime deadline = hub.clock().Now().addSecs(kConnectSeconds);
      co_await hub.Until(settled, deadline);
      if (!link.IsPortConnected()) {
        error = link.clientError().isEmpty()
                    ? QStringLiteral("could not connect to ") + options.host + QLatin1Char(':') +
                          options.remote_port +
                          QStringLiteral(": no answer in %1 s").arg(kConnectSeconds)
                    : QStringLiteral("could not connect: ") + link.clientError();
        co_return false;
      }
      co_return true;
    }
    case Transport::kTcpServer: {
      link.SelectTransport(Transport::kTcpServer, false);
      link.SetServerPort(options.port);
      link.SetServerAddress(options.listen_host);
      link.Listen();
      if (link.ServerState() != 2) {
        // The server's status box holds the system's reason, alone or already with the port.
        const QString reason = link.serverStatus().Text().trimmed();
        error = reason.startsWith(QStringLiteral("Cannot listen"), Qt::CaseInsensitive)
                    ? reason
                    : QStringLiteral("cannot listen on port ") + options.port +
                          QStringLiteral(": ") + reason;
        co_return false;
      }
      const QByteArray listening =
          ListeningAt(options.listen_host, link.serverListeningPort()).toLocal8Bit();
      std::fprintf(stderr, "listening on %s\n", listening.constData());
      std::fflush(stderr);
      const bool up = co_await hub.Until([&] { return link.IsPortConnected(); },
                                         hub.clock().Now().addSecs(options.accept_seconds));
      if (!up) {
        error = QStringLiteral("no monitor connected to port ") +
                QString::number(link.serverListeningPort());
        co_return false;
      }
      co_return true;
    }
  }
  // Reached only for a Transport value outside the cases above.
  co_return false;
}

bool DecodeEscapes(const QString& text, QByteArray& out) {
  const QByteArray in = text.toLatin1();
  for (qsizetype i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c != '\\') {
      out.append(c);
      continue;
    }
    // A lone backslash at the end fails.
    if (++i >= in.size()) return false;
    switch (in[i]) {
      case 'r':
        out.append('\r');
        break;
      case 'n':
        out.append('\n');
        break;
      case 't':
        out.append('\t');
        break;
      case '\\':
        out.append('\\');
        break;
      case 'x': {
        bool ok = false;
        // Two characters must follow the x. For "\x0d", the digits "0d" give 13 and i moves past
        // them; "\x4" at the end of the text fails.
        const int value = i + 2 < in.size() ? in.mid(i + 1, 2).toInt(&ok, 16) : 0;
        if (!ok) return false;
        out.append(static_cast<char>(value));
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace kym::cli
