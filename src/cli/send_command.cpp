/*
 * Writes each TEXT argument, escape-decoded, over the opened link, and copies whatever the monitor
 * answers to stdout, raw or as hex, until the --wait time (one second by default) has passed.
 */
#include "cli/send_command.h"

#include <cstdio>

namespace kym::cli {

QCoro::Task<int> RunSend(Session& session, ConnectionOptions options, QStringList args) {
  double wait_seconds = 1;
  bool hex = false;
  // Only arguments starting with "--" are read as options, so a TEXT that starts with "--" needs a
  // "--" before it.
  while (!args.isEmpty() && args.first().startsWith(QStringLiteral("--"))) {
    const QString option = args.takeFirst();
    if (option == QStringLiteral("--")) break;  // what follows is text, "--" or not
    if (option == QStringLiteral("--hex")) {
      hex = true;
    } else if (option == QStringLiteral("--wait")) {
      bool ok = false;
      wait_seconds = args.isEmpty() ? -1 : args.takeFirst().toDouble(&ok);
      // A missing value leaves ok false and is refused; --wait 0 is accepted.
      if (!ok || wait_seconds < 0) co_return UsageError(QStringLiteral("--wait needs seconds"));
    } else {
      co_return UsageError(QStringLiteral("unknown option ") + option);
    }
  }
  if (args.isEmpty()) co_return UsageError(QStringLiteral("send needs a TEXT"));
  QList<QByteArray> texts;
  for (const QString& arg : args) {
    QByteArray bytes;
    // Every TEXT is decoded before the link opens, so a bad escape is a usage error with no
    // connection made.
    if (!DecodeEscapes(arg, bytes)) co_return UsageError(QStringLiteral("bad escape in ") + arg);
    texts.append(bytes);
  }

  const bool opened = co_await session.Open(options);
  if (!opened) co_return kExitFailed;
  DeviceLink& link = session.link();
  QObject::connect(&link, &DeviceLink::BytesReceived, [hex](const QByteArray& chunk) {
    if (hex) {
      // E.g. bytes 0x0D 0x0A print as "0D 0A ", and one newline ends the hex output after the
      // wait.
      for (char c : chunk) std::printf("%02X ", static_cast<unsigned char>(c));
    } else {
      std::fwrite(chunk.constData(), 1, static_cast<size_t>(chunk.size()), stdout);
    }
    std::fflush(stdout);
  });
  for (const QByteArray& text : texts) link.SendByte(text);
  // The answers are printed as they come; a link that goes ends the wait at once.
  const std::function<bool()> never = [] { return false; };
  const QDateTime until = session.clock().Now().addMSecs(static_cast<qint64>(wait_seconds * 1000));
  co_await link.Until(never, until);
  if (hex) std::printf("\n");
  std::fflush(stdout);
  if (link.lost()) {
    PrintError(link.lostText());
    co_return kExitFailed;
  }
  co_return kExitOk;
}

}  // namespace kym::cli
