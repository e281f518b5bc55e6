/*
 * Runs the "settings read" and "press" commands through a SettingsPageController built on the
 * session's link, prompter and settings. RunPress parses the caption, values, --channel and
 * --read, and finds the button row. It then opens the session and lets PreparePress put the values
 * where the page holds them. Finally it presses the button and prints the answer: the decoded
 * settings window or chunk size for the two reading buttons, the raw received bytes for the
 * others. RunSettings presses the page button at index 36 and prints the decoded window.
 */
#include "cli/settings_commands.h"

#include <cstdio>

namespace kym::cli {
namespace {

using protocol::Action;
using protocol::Box;
using protocol::Value;

void PrintLine(const QString& line) {
  const QByteArray bytes = line.toLocal8Bit();
  std::printf("%s\n", bytes.constData());
}

// Splits on CRLF and drops the empty piece a final CRLF leaves, e.g. "A\r\nB\r\n" prints A and B.
void PrintWindow(const QString& text) {
  QStringList lines = text.split(QStringLiteral("\r\n"));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  for (const QString& line : lines) PrintLine(line);
  std::fflush(stdout);
}

// Both bounds are inclusive; text that is not a whole number, or falls outside them, gives
// nullopt.
std::optional<int> Number(const QString& text, int low, int high) {
  bool ok = false;
  const int n = text.toInt(&ok);
  if (!ok || n < low || n > high) return std::nullopt;
  return n;
}

}  // namespace

QString PreparePress(protocol::SettingsPageController& page, const protocol::ButtonRow& row,
                     const QStringList& values, std::optional<int> channel, bool read) {
  // Channel and READ/WRITE are set before any value is checked, so they are set even when a usage
  // error is returned.
  if (channel) page.SetChannel(*channel);
  page.SetReadSelected(read);
  const QString value = values.value(0);
  const QString value2 = values.value(1);
  const bool has_value = !values.isEmpty();
  if (values.size() > 2) return QStringLiteral("too many values");

  // These four actions fill two boxes: VALUE goes to the first and VALUE2 to the second, each only
  // when given.
  switch (row.action) {
    case Action::kKey:
      if (has_value) page.SetBox(Box::kKeyNumber, value);
      if (values.size() > 1) page.SetBox(Box::kUrlText, value2);
      return {};
    case Action::kLmdCt:
      if (has_value) page.SetBox(Box::kLmdCtType, value);
      if (values.size() > 1) page.SetBox(Box::kLmdCtRange, value2);
      return {};
    case Action::kLmdMute:
      if (has_value) page.SetBox(Box::kMuteTime, value);
      if (values.size() > 1) page.SetBox(Box::kSerialNumber, value2);
      return {};
    case Action::kLmdPosting: {
      if (has_value) {
        const auto mode = Number(value, 0, 2);
        if (!mode) return QStringLiteral("the posting mode is 0, 1 or 2");
        page.SetPostingMode(*mode);
      }
      if (values.size() > 1) page.SetBox(Box::kPacketInterval, value2);
      return {};
    }
    default:
      break;
  }
  // From here on a button takes one value, and giving none leaves the page as it is.
  if (values.size() > 1) return QStringLiteral("this button takes one value");
  switch (row.value) {
    case Value::kPacketFormat: {
      if (!has_value) return {};
      // The highest index is one less than the number of packet format names.
      const auto index = Number(value, 0, int(protocol::PacketFormatNames().size()) - 1);
      if (!index) return QStringLiteral("the packet format is a list index from 0 to 14");
      page.SetPacketFormat(*index);
      return {};
    }
    case Value::kFrequency:
      if (!has_value) return {};
      if (value != QStringLiteral("50Hz") && value != QStringLiteral("60Hz")) {
        return QStringLiteral("the frequency is 50Hz or 60Hz");
      }
      page.SetFiftyHz(value == QStringLiteral("50Hz"));
      return {};
    case Value::kHardware: {
      if (!has_value) return {};
      // The module option by index or name, with "+XBee" for the check box.
      QString module = value;
      // The 5 characters of "+XBee" are cut off first, and a number is tried before the names, so
      // "2+XBee" gives option 2 with the XBee box checked.
      const bool xbee = module.endsWith(QStringLiteral("+XBee"));
      if (xbee) module.chop(5);
      const auto names = protocol::ModuleOptionNames();
      std::optional<int> index = Number(module, 0, int(names.size()) - 1);
      for (int i = 0; i < int(names.size()) && !index; ++i) {
        if (module == QLatin1String(names[i].data(), names[i].size())) index = i;
      }
      if (!index) return QStringLiteral("the module is 0..4 or its option name, then +XBee");
      page.SetModuleOption(*index);
      page.SetXbeeModule(xbee);
      return {};
    }
    default:
      break;
  }
  if (!has_value) return {};
  if (row.box == Box::kNone) return QStringLiteral("this button takes no value");
  QByteArray bytes;
  // Escapes become bytes, which are read back as Latin-1 so each byte is one character of the box.
  if (!DecodeEscapes(value, bytes)) return QStringLiteral("bad escape in ") + value;
  page.SetBox(row.box, QString::fromLatin1(bytes));
  return {};
}

QCoro::Task<int> RunSettings(Session& session, ConnectionOptions options, QStringList args) {
  // Only the exact argument list "read" is accepted.
  if (args != QStringList{QStringLiteral("read")}) {
    co_return UsageError(QStringLiteral("settings takes one subcommand: read"));
  }
  const bool opened = co_await session.Open(options);
  if (!opened) co_return kExitFailed;
  protocol::SettingsPageController page(session.link(), session.prompter(), session.settings());
  const bool ok = co_await page.PressIndex(36);
  if (!ok) co_return kExitFailed;
  PrintWindow(page.settingsWindow().Text());
  co_return kExitOk;
}

QCoro::Task<int> RunPress(Session& session, ConnectionOptions options, QStringList args) {
  std::optional<int> channel;
  bool read = false;
  QStringList positional;
  // Options may come anywhere; everything else is positional, with the caption first.
  while (!args.isEmpty()) {
    const QString arg = args.takeFirst();
    if (arg == QStringLiteral("--read")) {
      read = true;
    } else if (arg == QStringLiteral("--channel")) {
      // A missing value or one outside 1..32 fails; "01" parses as 1.
      channel = args.isEmpty() ? std::nullopt : Number(args.takeFirst(), 1, 32);
      if (!channel) co_return UsageError(QStringLiteral("--channel needs 01..32"));
    } else {
      positional << arg;
    }
  }
  if (positional.isEmpty()) co_return UsageError(QStringLiteral("press needs a CAPTION"));
  const QString caption = positional.takeFirst();
  if (positional.size() > 2) co_return UsageError(QStringLiteral("press takes at most two values"));
  const protocol::ButtonRow* row = protocol::ButtonByCaption(caption);
  if (!row) {
    co_return UsageError(QStringLiteral("no button \"") + caption +
                         QStringLiteral("\" (a repeated caption takes its index: SET#32)"));
  }

  const bool opened = co_await session.Open(options);
  if (!opened) co_return kExitFailed;
  protocol::SettingsPageController page(session.link(), session.prompter(), session.settings());
  const QString usage = PreparePress(page, *row, positional, channel, read);
  // This usage error is found only after the connection is open, since the page needs the link.
  if (!usage.isEmpty()) co_return UsageError(usage);

  // What the monitor answers goes to stdout, as the receive window would show it.
  const bool decodes = row->action == Action::kReadSettings || row->action == Action::kReadChunk;
  QMetaObject::Connection printer;
  if (!decodes) {
    printer =
        QObject::connect(&session.link(), &DeviceLink::BytesReceived, [](const QByteArray& chunk) {
          std::fwrite(chunk.constData(), 1, size_t(chunk.size()), stdout);
          std::fflush(stdout);
        });
  }
  const bool ok = co_await page.Press(row);
  if (ok && row->action == Action::kReadSettings) PrintWindow(page.settingsWindow().Text());
  if (ok && row->action == Action::kReadChunk) PrintLine(page.box(Box::kChunkSize));
  // Raw-printing buttons keep printing answers for one more second after a successful press.
  if (ok && !decodes) co_await session.hub().Sleep(1000);
  // With no printer connected the handle is empty and nothing is disconnected.
  QObject::disconnect(printer);
  std::fflush(stdout);
  co_return ok ? kExitOk : kExitFailed;
}

}  // namespace kym::cli
