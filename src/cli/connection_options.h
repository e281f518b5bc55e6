#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <optional>

#include "link/device_link.h"

namespace kym::cli {

// The connection part of a kymctl command line:
//   --serial PORT [--baud N] | --tcp-client HOST:PORT | --tcp-server PORT
struct ConnectionOptions {
  std::optional<Transport> transport;
  QString port;  // serial port, or the TCP server port
  int baud = 19200;
  QString host;
  QString remote_port;
  // How long the TCP server waits for the monitor to connect.
  int accept_seconds = 60;
  // The local address the TCP server listens on (the "TCPlistenHost" setting); empty for
  // every interface.
  QString listen_host;
};

// Takes the connection options off the front of `args`. Returns an error text on a usage
// error (two transports, a missing or bad value), an empty string otherwise.
QString TakeConnectionOptions(QStringList& args, ConnectionOptions& options);

// Where a --serial PORT is: a path with a folder in it is taken from the current folder
// (QSerialPort would look under /dev), a bare name is a port under /dev unless only the
// current folder has it.
QString SerialPortPath(const QString& given);

// Opens the link as the options say. On failure writes the reason and returns false. A TCP
// server says on stderr where it listens ("listening on 127.0.0.1:8082") before it waits.
QCoro::Task<bool> OpenLink(DeviceLink& link, const ConnectionOptions& options, QString& error);

// Decodes C escapes: \r \n \t \\ \xHH. Returns false on a malformed escape.
bool DecodeEscapes(const QString& text, QByteArray& out);

}  // namespace kym::cli
