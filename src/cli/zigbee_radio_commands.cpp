#include "cli/zigbee_radio_commands.h"

#include <QHash>
#include <csignal>
#include <cstdio>
#include <optional>

#include "cli/signals_to_loop.h"

#include "protocol/command_sender.h"
#include "zigbee/xbee_radio.h"

namespace kym::cli {

namespace {

using zigbee::XBeeRadio;

// Answers the preset's questions from the command line: without --yes the first question
// is refused and the preset stops there; with --yes a question is answered Yes at most
// kMaxYes times, so a radio that never answers cannot keep the command retrying for ever.
class PresetPrompter final : public Prompter {
 public:
  static constexpr int kMaxYes = 2;

  explicit PresetPrompter(bool assume_yes) : assume_yes_(assume_yes) {}

  QCoro::Task<> Message(QString text) override {
    PrintError(text);
    co_return;
  }
  QCoro::Task<bool> AskYesNo(QString text) override {
    if (refused_) co_return false;
    if (!assume_yes_) {
      refused_ = true;
      PrintError(text + QStringLiteral(" -> No (give --yes to answer Yes)"));
      co_return false;
    }
    if (++asked_[text] > kMaxYes) {
      PrintError(text + QStringLiteral(" -> No (asked %1 times)").arg(kMaxYes + 1));
      co_return false;
    }
    PrintError(text + QStringLiteral(" -> Yes (--yes)"));
    co_return true;
  }
  QCoro::Task<Answer> AskYesNoCancel(QString text) override {
    const bool yes = co_await AskYesNo(std::move(text));
    co_return yes ? Answer::kYes : Answer::kCancel;
  }
  QCoro::Task<bool> AskOkCancel(QString text) override { return AskYesNo(std::move(text)); }
  QCoro::Task<QString> ChooseOpenFile(QString, QString, QString) override { co_return QString(); }
  QCoro::Task<QString> ChooseSaveFile(QString, QString, QString) override { co_return QString(); }
  void Beep() override {}

 private:
  bool assume_yes_;
  bool refused_ = false;
  QHash<QString, int> asked_;
};

void Print(const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
  std::fflush(stdout);
}

// Status boxes end their lines with CR LF; a terminal wants LF.
void PrintBoxText(const QString& piece) {
  QString text = piece;
  text.remove(QLatin1Char('\r'));
  Print(text);
}

}  // namespace

QCoro::Task<int> RunXBee(Session& session, ConnectionOptions options, QStringList args) {
  if (args.isEmpty())
    co_return UsageError(QStringLiteral("xbee needs preset, discover, test or send"));
  const QString sub = args.takeFirst();
  // "send" writes its TEXT as it is, "--yes" or not.
  const bool assume_yes =
      sub != QStringLiteral("send") && args.removeAll(QStringLiteral("--yes")) > 0;
  if (sub == QStringLiteral("send")) {
    if (args.size() != 1) co_return UsageError(QStringLiteral("xbee send needs one TEXT"));
  } else if (sub == QStringLiteral("preset") || sub == QStringLiteral("discover") ||
             sub == QStringLiteral("test")) {
    if (!args.isEmpty()) co_return UsageError(QStringLiteral("unexpected ") + args.first());
  } else {
    co_return UsageError(QStringLiteral("unknown xbee command ") + sub);
  }
  if (sub == QStringLiteral("preset") && options.transport != Transport::kSerial) {
    co_return UsageError(QStringLiteral("xbee preset changes the port's speed: it needs --serial"));
  }

  const bool opened = co_await session.Open(options);
  if (!opened) co_return kExitFailed;
  DeviceLink& link = session.link();
  protocol::CommandSender sender(link, session.settings());
  PresetPrompter prompter(assume_yes);
  XBeeRadio radio(link, sender, prompter);
  QObject::connect(&radio.status(), &TextModel::Appended, &PrintBoxText);
  QObject::connect(&radio.listing(), &TextModel::Appended, &PrintBoxText);
  QObject::connect(&radio.testList(), &TextModel::Appended, &PrintBoxText);
  QObject::connect(&radio.progress(), &StatusModel::Changed, [&radio] {
    if (radio.progress().Text().isEmpty()) return;
    std::fprintf(stderr, "%s\n", radio.progress().Text().toLocal8Bit().constData());
    std::fflush(stderr);
  });

  // Ctrl-C ends the preset, discovery or test at its next wait, with every byte written on
  // the wire; a second one ends the program at once.
  std::optional<SignalsToLoop> interrupt;
  if (sub != QStringLiteral("send")) {
    interrupt.emplace(std::initializer_list<int>{SIGINT}, true, [&radio] { radio.Abort(); });
  }
  if (sub == QStringLiteral("preset")) {
    const bool done = co_await radio.PresetZigbee();
    co_return done ? kExitOk : kExitFailed;
  }
  if (sub == QStringLiteral("discover")) {
    const bool done = co_await radio.ReadNodes();
    co_return done ? kExitOk : kExitFailed;
  }
  if (sub == QStringLiteral("test")) {
    const bool found = co_await radio.ReadNodes();
    if (!found) co_return kExitFailed;
    // Ctrl-C between the two: the test does not start.
    if (radio.aborted()) co_return kExitFailed;
    const bool tested = co_await radio.TestDevices();
    co_return tested ? kExitOk : kExitFailed;
  }
  QObject::connect(&link, &DeviceLink::BytesReceived, [](const QByteArray& chunk) {
    std::fwrite(chunk.constData(), 1, size_t(chunk.size()), stdout);
    std::fflush(stdout);
  });
  radio.SendKey(args.first().toLatin1());
  co_await session.hub().Sleep(1000);
  std::fflush(stdout);
  co_return kExitOk;
}

}  // namespace kym::cli
