#include "cli/session.h"

#include <cstdio>

namespace kym::cli {

QCoro::Task<bool> Session::Open(const ConnectionOptions& options) {
  QString error;
  const bool opened = co_await OpenLink(link_, options, error);
  if (!opened) PrintError(error);
  co_return opened;
}

void PrintError(const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  std::fprintf(stderr, "kymctl: %s\n", bytes.constData());
  std::fflush(stderr);
}

int UsageError(const QString& text) {
  PrintError(text);
  std::fputs(kUsageText, stderr);
  return kExitUsage;
}

}  // namespace kym::cli
