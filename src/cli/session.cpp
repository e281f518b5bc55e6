#include "cli/session.h"

#include <cstdio>

namespace kym::cli {

QCoro::Task<bool> Session::Open(const ConnectionOptions& options) {
  if (!options.transport) {
    missing_connection_ = true;
    UsageError(
        QStringLiteral("no connection given: put --serial PORT, --tcp-client HOST:PORT or "
                       "--tcp-server PORT before the command"));
    co_return false;
  }
  ConnectionOptions chosen = options;
  if (*options.transport == Transport::kTcpServer) {
    // The server listens where the desktop tool's does. A hand-edited value that is no
    // address must not end up listening everywhere.
    chosen.listen_host = settings_.Get(u"TCPlistenHost");
    const QString bad = SettingsStore::Validate(u"TCPlistenHost", chosen.listen_host);
    if (!bad.isEmpty()) {
      PrintError(bad);
      co_return false;
    }
  }
  QString error;
  const bool opened = co_await OpenLink(link_, chosen, error);
  if (!opened) PrintError(error);
  co_return opened;
}

void PrintOutLine(const QString& text) {
  const QByteArray bytes = text.toLocal8Bit() + '\n';
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
  std::fflush(stdout);
}

bool ReportLostLines(bool flushed, qint64 lost, qint64 written, const QString& path,
                     const QString& why) {
  if (flushed && lost == 0) return true;
  PrintError(QStringLiteral("%1 of %2 lines could not be written to %3 and are lost (%4)")
                 .arg(lost)
                 .arg(lost + written)
                 .arg(path, why.trimmed()));
  return false;
}

void PrintError(const QString& text) {
  // A status text may hold CRs: each of its lines is a line of its own, and says who speaks.
  QString lines = text;
  lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  for (const QString& line : lines.split(QLatin1Char('\n'))) {
    if (line.trimmed().isEmpty()) continue;
    const QByteArray bytes = line.toLocal8Bit();
    std::fprintf(stderr, "kymctl: %s\n", bytes.constData());
  }
  std::fflush(stderr);
}

int UsageError(const QString& text) {
  PrintError(text + QStringLiteral("; see kymctl --help"));
  return kExitUsage;
}

}  // namespace kym::cli
