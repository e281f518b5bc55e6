#include <QCoreApplication>
#include <QSerialPortInfo>
#include <QTimer>
#include <cstdio>

#include "cli/connection_options.h"
#include "core/clock.h"
#include "core/prompter.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "link/device_link.h"

namespace {

constexpr char kUsage[] =
    "usage: kymctl [--serial PORT [--baud N] | --tcp-client HOST:PORT | --tcp-server PORT]\n"
    "              COMMAND ...\n"
    "commands:\n"
    "  ports                          list serial ports: name and description, one a line\n"
    "  send [--wait S] [--hex] TEXT...  write each TEXT (escapes \\r \\n \\t \\\\ \\xHH),\n"
    "                                 then print what arrives for S seconds (default 1)\n";

enum Exit { kOk = 0, kFailed = 1, kUsageError = 2 };

void Err(const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  std::fprintf(stderr, "kymctl: %s\n", bytes.constData());
}

int UsageError(const QString& text) {
  Err(text);
  std::fputs(kUsage, stderr);
  return kUsageError;
}

int ListPorts() {
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    const QByteArray line = (info.portName() + QLatin1Char('\t') + info.description()).toLocal8Bit();
    std::printf("%s\n", line.constData());
  }
  return kOk;
}

// A command that talks to the monitor, run inside the event loop.
class Session {
 public:
  Session() : hub_(clock_), link_(settings_, prompter_, hub_) {}

  QCoro::Task<int> Send(kym::cli::ConnectionOptions options, QStringList args) {
    double wait_seconds = 1;
    bool hex = false;
    while (!args.isEmpty() && args.first().startsWith(QStringLiteral("--"))) {
      const QString option = args.takeFirst();
      if (option == QStringLiteral("--hex")) {
        hex = true;
      } else if (option == QStringLiteral("--wait") && !args.isEmpty()) {
        bool ok = false;
        wait_seconds = args.takeFirst().toDouble(&ok);
        if (!ok || wait_seconds < 0) co_return UsageError(QStringLiteral("--wait needs seconds"));
      } else {
        co_return UsageError(QStringLiteral("unknown option ") + option);
      }
    }
    if (args.isEmpty()) co_return UsageError(QStringLiteral("send needs a TEXT"));
    QList<QByteArray> texts;
    for (const QString& arg : args) {
      QByteArray bytes;
      if (!kym::cli::DecodeEscapes(arg, bytes)) {
        co_return UsageError(QStringLiteral("bad escape in ") + arg);
      }
      texts.append(bytes);
    }

    QString error;
    const bool opened = co_await kym::cli::OpenLink(link_, options, error);
    if (!opened) {
      Err(error);
      co_return kFailed;
    }
    QObject::connect(&link_, &kym::DeviceLink::BytesReceived, [hex](const QByteArray& chunk) {
      if (hex) {
        for (char c : chunk) std::printf("%02X ", static_cast<unsigned char>(c));
      } else {
        std::fwrite(chunk.constData(), 1, static_cast<size_t>(chunk.size()), stdout);
      }
      std::fflush(stdout);
    });
    for (const QByteArray& text : texts) link_.SendByte(text);
    co_await hub_.Sleep(static_cast<qint64>(wait_seconds * 1000));
    if (hex) std::printf("\n");
    link_.ShutDown();
    co_return kOk;
  }

 private:
  kym::SystemClock clock_;
  kym::WaitHub hub_;
  kym::SettingsStore settings_;
  kym::CliPrompter prompter_;
  kym::DeviceLink link_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("KYMdisplay"));
  QCoreApplication::setOrganizationName(QStringLiteral("KYMdisplay"));
  QStringList args = app.arguments().mid(1);
  if (args.isEmpty() || args.first() == QStringLiteral("--help") ||
      args.first() == QStringLiteral("-h")) {
    std::fputs(kUsage, args.isEmpty() ? stderr : stdout);
    return args.isEmpty() ? kUsageError : kOk;
  }

  kym::cli::ConnectionOptions options;
  const QString usage_error = kym::cli::TakeConnectionOptions(args, options);
  if (!usage_error.isEmpty()) return UsageError(usage_error);
  if (args.isEmpty()) return UsageError(QStringLiteral("no command given"));
  const QString command = args.takeFirst();

  if (command == QStringLiteral("ports")) return ListPorts();

  if (command == QStringLiteral("send")) {
    Session session;
    int exit_code = kFailed;
    auto task = session.Send(options, args).then([&](int code) {
      exit_code = code;
      QCoreApplication::exit(code);
    });
    if (!task.isReady()) app.exec();
    return exit_code;
  }
  return UsageError(QStringLiteral("unknown command ") + command);
}
