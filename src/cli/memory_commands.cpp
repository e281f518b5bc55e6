/*
 * Implements three commands that work through MemoryCells on top of a CommandSender: mem reads or
 * writes one EEPROM cell, cmdbyte finds or sets the monitor's command byte, and zigbee reads or
 * changes its state. Each command takes its options and checks its words before the session is
 * opened, so misuse sends nothing. It then builds a Device for that session and applies any
 * --cmd-byte override before the first request.
 */
#include "cli/memory_commands.h"

#include <cstdio>
#include <optional>

#include "cli/command_options.h"
#include "protocol/command_sender.h"
#include "protocol/memory_cells.h"

namespace kym::cli {
namespace {

using protocol::MemoryCells;

// "FC", "FD", "FE", "FF" (and "F9" where allowed), any case, with or without "0x".
std::optional<quint8> CommandByteArg(QString text, bool allow_f9) {
  // Uppercasing first lets "0xfc", "0XFC" and "fc" all reach the same comparisons.
  text = text.toUpper();
  if (text.startsWith(QStringLiteral("0X"))) text = text.mid(2);
  if (text == QStringLiteral("FC")) return 0xFC;
  if (text == QStringLiteral("FD")) return 0xFD;
  if (text == QStringLiteral("FE")) return 0xFE;
  if (text == QStringLiteral("FF")) return 0xFF;
  if (allow_f9 && text == QStringLiteral("F9")) return 0xF9;
  return std::nullopt;
}

// Uppercase hex without padding: 0xFC prints "FC".
QString ByteName(quint8 b) { return QString::number(b, 16).toUpper(); }

// Takes the options in `rules` out of `args`: "--cmd-byte X" into `cmd_byte`, each flag given
// into `flags`. An error text on misuse.
QString TakeMemOptions(QStringList& args, std::span<const OptionRule> rules,
                       std::optional<quint8>& cmd_byte, QStringList* flags = nullptr) {
  // kPositional leaves the other words in args for the caller to check.
  const ParsedOptions parsed = TakeOptions(args, rules, OtherWords::kPositional);
  for (const GivenOption& given : parsed.given) {
    // The command byte option accepts F9, unlike "cmdbyte set".
    if (given.rule->name == kCommandByteOption.name) {
      cmd_byte = CommandByteArg(given.value, true);
      if (!cmd_byte) {
        return QStringLiteral("unknown command byte ") + given.value +
               QStringLiteral(" (FC, FD, FE, FF or F9)");
      }
    } else if (flags) {
      *flags << QString::fromLatin1(given.rule->name.data(), qsizetype(given.rule->name.size()));
    }
  }
  // When the command byte was accepted, the error text from TakeOptions, if any, is returned.
  return parsed.error;
}

// sender is declared before cells, so it is constructed first, and cells is built on top of it.
struct Device {
  explicit Device(Session& session)
      : sender(session.link(), session.settings()),
        cells(sender, session.prompter(), session.settings()) {}
  protocol::CommandSender sender;
  MemoryCells cells;
};

}  // namespace

QCoro::Task<int> RunMem(Session& session, ConnectionOptions options, QStringList args) {
  std::optional<quint8> cmd_byte;
  const QString misuse = TakeMemOptions(args, kMemOptions, cmd_byte);
  if (!misuse.isEmpty()) co_return UsageError(misuse);
  const QString op = args.value(0);
  // Exact word counts: read takes one address, write takes an address and a value; anything else
  // is a usage error.
  const bool read = op == QStringLiteral("read") && args.size() == 2;
  const bool write = op == QStringLiteral("write") && args.size() == 3;
  if (!read && !write) {
    co_return UsageError(QStringLiteral("mem takes: read ADDR | write ADDR VALUE"));
  }
  // The checks come before anything is sent.
  const auto address = protocol::ParseCellByte(args.at(1));
  if (!address) co_return UsageError(QStringLiteral("Invalid eeprom address"));
  std::optional<quint8> data;
  if (write) {
    data = protocol::ParseCellByte(args.at(2));
    if (!data) co_return UsageError(QStringLiteral("Invalid eeprom data"));
  }

  const bool opened = co_await session.Open(options);
  if (!opened) co_return kExitFailed;
  Device device(session);
  // The override is applied before any request, so every exchange below uses it.
  device.cells.SetCommandByteOverride(cmd_byte);

  DeviceLink& link = session.link();
  if (write) {
    const bool answered = co_await device.cells.WriteMemByte(*address, *data);
    if (!answered) {
      // A lost link's own text is preferred to the generic no-answer message.
      PrintError(link.lost() ? link.lostText()
                             : QStringLiteral("the monitor did not answer command byte ") +
                                   ByteName(device.cells.CommandByte()));
      co_return kExitFailed;
    }
  }
  // A write awaits no data: reading the cell back is how kymctl knows it took.
  const auto value = co_await device.cells.ReadEEprom(*address);
  if (!value) {
    // Only kNoData prints "err"; other read failures exit 1 without a message here.
    if (device.cells.lastReadError() == MemoryCells::ReadError::kNoData) {
      PrintError(QStringLiteral("err"));
    }
    co_return kExitFailed;
  }
  if (write && *value != *data) {
    PrintError(
        QStringLiteral("cell %1 reads back %2, not %3").arg(*address).arg(*value).arg(*data));
    co_return kExitFailed;
  }
  // Only a read prints the value; a write that reads back correctly prints nothing.
  if (read) PrintOutLine(QString::number(*value));
  co_return kExitOk;
}

QCoro::Task<int> RunCmdByte(Session& session, ConnectionOptions options, QStringList args) {
  std::optional<quint8> cmd_byte;
  QStringList flags;
  const QString misuse = TakeMemOptions(args, kCmdByteOptions, cmd_byte, &flags);
  if (!misuse.isEmpty()) co_return UsageError(misuse);
  const QString op = args.value(0);
  std::optional<quint8> new_byte;
  if (op == QStringLiteral("set") && args.size() == 2) {
    // F9 is not offered as a new byte here.
    new_byte = CommandByteArg(args.at(1), false);
    if (!new_byte) {
      co_return UsageError(QStringLiteral("unknown command byte ") + args.at(1) +
                           QStringLiteral(" (FC, FD, FE or FF)"));
    }
  } else if (op != QStringLiteral("discover") || args.size() != 1 || !flags.isEmpty()) {
    co_return UsageError(
        QStringLiteral("cmdbyte takes: discover | set FC|FD|FE|FF [--special] [--yes]"));
  }

  const bool opened = co_await session.Open(options);
  if (!opened) co_return kExitFailed;
  Device device(session);
  device.cells.SetCommandByteOverride(cmd_byte);
  if (new_byte) {
    const bool saved = co_await device.cells.SaveCommandByte(
        device.cells.CommandByte(), *new_byte, flags.contains(QStringLiteral("--special")));
    co_return saved ? kExitOk : kExitFailed;
  }
  const quint8 found = co_await device.cells.DiscoverCommandByte();
  // A result of 0 is taken to mean no byte was found.
  if (found == 0) {
    PrintError(QStringLiteral("Err"));
    co_return kExitFailed;
  }
  PrintOutLine(ByteName(found));
  co_return kExitOk;
}

QCoro::Task<int> RunZigbee(Session& session, ConnectionOptions options, QStringList args) {
  std::optional<quint8> cmd_byte;
  const QString misuse = TakeMemOptions(args, kMemOptions, cmd_byte);
  if (!misuse.isEmpty()) co_return UsageError(misuse);
  const QString op = args.value(0);
  // Exactly one word is allowed, and it must be one of the three operations.
  if (args.size() != 1 || (op != QStringLiteral("status") && op != QStringLiteral("enable") &&
                           op != QStringLiteral("disable"))) {
    co_return UsageError(QStringLiteral("zigbee takes: status | enable | disable [--yes]"));
  }
  const bool opened = co_await session.Open(options);
  if (!opened) co_return kExitFailed;
  Device device(session);
  device.cells.SetCommandByteOverride(cmd_byte);
  if (op == QStringLiteral("status")) {
    const bool ok = co_await device.cells.ReadCOM2status();
    if (!ok) co_return kExitFailed;
    // The status text is printed one line at a time.
    for (const QString& line : device.cells.statusList().Text().split(u'\n')) PrintOutLine(line);
    co_return kExitOk;
  }
  bool ok = false;
  if (op == QStringLiteral("enable")) {
    ok = co_await device.cells.EnableZigbee(0);
  } else {
    ok = co_await device.cells.DisableZigbeeFromMenu();
  }
  co_return ok ? kExitOk : kExitFailed;
}

}  // namespace kym::cli
