/*
 * Builds kymctl's version text, full help and per-command help from one constant table of
 * commands. FullHelp writes the fixed usage, connection and option text, then the table's entries
 * in two groups, those that need a monitor link and those that don't, then closing notes. HelpFor
 * picks the entries whose name starts with the given words, and adds the connection syntax when
 * any of them needs a link. AppendSyntax lays out the first and continuation lines of a syntax
 * with the indents each caller gives.
 */
#include "cli/usage.h"

#include <array>

#include "cli/command_options.h"

namespace kym::cli {
namespace {

// Each entry holds the command's name, its syntax, a one-line summary, whether it needs a monitor
// link and, for some, a fifth field. A "\n" inside a syntax starts a continuation line, and the
// table's order is the order help prints in. The space-separated words of the name are what
// HelpFor matches against.
constexpr std::array kCommands = {
    CommandHelp{"ports", "ports", "list serial ports: name and description, one a line", false},
    CommandHelp{"config list", "config list", "every setting of the tool, KEY=VALUE (secrets masked)",
                false},
    CommandHelp{"config get", "config get KEY", "print one setting", false},
    CommandHelp{"config set", "config set KEY VALUE",
                "check VALUE as Preferences does, then store it", false},
    CommandHelp{"send", "send [--wait S] [--hex] [--] TEXT...",
                "write each TEXT (escapes \\r \\n \\t \\\\ \\xHH), print the answer for S s (1)",
                true},
    CommandHelp{"settings read", "settings read", "print the monitor's decoded settings", true},
    CommandHelp{"press", "press CAPTION [VALUE [VALUE2]] [--channel NN] [--read]",
                "press a settings-page button by caption (SET#32/SET#33: the two SETs)", true},
    CommandHelp{"log",
                "log --csv FILE [--packets N] [--seconds S] [--start caret|cmdbyte|none]\n"
                "    [--overwrite|--append] [--give-up S]",
                "log real-time packets to FILE (an existing one: --overwrite/--append)", true,
                kLogOptions},
    CommandHelp{"settings save", "settings save FILE.json [--overwrite]",
                "save the unit's settings as a profile", true},
    CommandHelp{"settings diff", "settings diff FILE.json  |  settings diff A.json B.json",
                "differing fields (unit or A against the file); exit 1 when any differ", false},
    CommandHelp{"settings apply", "settings apply FILE.json [--dry-run] [--yes] [--only KEY,...]",
                "press the buttons that make the unit hold the profile, then read back", true},
    CommandHelp{"record",
                "record FILE [--seconds S] [--packets N] [--start caret|cmdbyte|none]\n"
                "    [--overwrite]",
                "record the bytes of the session (rx and tx) to FILE", true},
    CommandHelp{"replay", "replay FILE log --csv OUT [--overwrite|--append] [--packets N]",
                "decode a recording as log does, without a monitor", false},
    CommandHelp{"collect",
                "collect [--tcp-server PORT [--listen ADDR]] [--serial PORT]... [--baud N]\n"
                "    [--start caret|cmdbyte|none] [--csv-dir DIR] [--mqtt URL]\n"
                "    [--mqtt-prefix PREFIX] [--mqtt-qos 0|1] [--mqtt-ca FILE] [--mqtt-queue N]\n"
                "    [--ha-discovery] [--seconds S] [--give-up S]",
                "many monitors at once: CSV per monitor and day, state on an MQTT broker",
                false},
    CommandHelp{"fw upload", "fw upload FILE.fmw [--com|--eng] [--send-bootload] [--yes]",
                "replay a .fmw file into the COM or ENG bootloader", true},
    CommandHelp{"fw program", "fw program FILE.s19 [--engine] [--use-entry] [--yes]",
                "program the bootloader live from an S19 build", true},
    CommandHelp{"fw gen", "fw gen FILE.s19 [--engine] [--out DIR]",
                "write the .fmw file of an S19 build; print its path", false},
    CommandHelp{"fw info", "fw info FILE.s19",
                "version, slots, records, erase blocks, address ranges of an S19 build", false},
    CommandHelp{"fmw decode", "fmw decode FILE.fmw [--out DIR]",
                "decode an older monitor's .fmw file; print the .bin path", false},
    CommandHelp{"mem read", "mem read ADDR [--cmd-byte B]",
                "LMD-7720: print memory cell ADDR (0..255)", true, kMemOptions},
    CommandHelp{"mem write", "mem write ADDR VALUE [--cmd-byte B]",
                "LMD-7720: write a memory cell, then read it back", true, kMemOptions},
    CommandHelp{"cmdbyte discover", "cmdbyte discover [--cmd-byte B]",
                "LMD-7720: print the unit's command byte (FC..FF)", true, kMemOptions},
    CommandHelp{"cmdbyte set", "cmdbyte set FC|FD|FE|FF [--special] [--yes] [--cmd-byte B]",
                "LMD-7720: give the unit a new command byte (KCA; KCB with --special)", true,
                kCmdByteOptions},
    CommandHelp{"zigbee", "zigbee status|enable|disable [--yes] [--cmd-byte B]",
                "LMD-7720: show or switch the ZigBee cell (24)", true, kMemOptions},
    CommandHelp{"calibrate run",
                "calibrate run --jig PORT [--zigbee yes|no] [--aux-reference W]\n"
                "    [--yes]",
                "LMD-7720 on the relay jig (--serial only): the automated calibration", true},
    CommandHelp{"calibrate offset", "calibrate offset [--yes]",
                "LMD-7720: offset calibration (ZST), then the re-boot question", true},
    CommandHelp{"calibrate gain", "calibrate gain",
                "LMD-7720: gain calibration (KST), then one N per Enter, three steps", true},
    CommandHelp{"calibrate constant", "calibrate constant VALUE",
                "LMD-7720: write the production constant (cell 9, 0..255)", true},
    CommandHelp{"logger download",
                "logger download --out FILE [--records N] [--offset M] [--blocks-per-ack K]\n"
                "    [--overwrite|--append] [--cmd-byte B]",
                "LMD-7720: download the data logger to CSV (N, M, K: the stored settings)", true},
    CommandHelp{"logger flags", "logger flags DUMPFILE",
                "the flag bytes of a memory dump (hex pairs from address 128)", false},
    CommandHelp{"gateway search", "gateway search [--direct HOST] [--json [--show-secrets]] [NET]",
                "find Corvex gateways (listens one second; passwords shown as ********)", false},
    CommandHelp{"gateway set", "gateway set MAC KEY=VALUE... [--direct HOST] [NET]",
                "change a gateway's settings (keys as in search --json)", false},
    CommandHelp{"gateway upload", "gateway upload MAC FILE.bin [--direct HOST] [NET]",
                "upload WIZnet module firmware to a gateway", false},
    CommandHelp{"wifly setup",
                "wifly setup [--from-bridge] [--ftp-host HOST] [--remote-host HOST]\n"
                "    [--remote-port PORT] [--ftp-command TEXT] [--yes]",
                "the Command Center's guided WiFly set-up; the first Ctrl-C quits safely", true,
                kWiFlySetupOptions},
    CommandHelp{"wifly script",
                "wifly script com-idle-0|com-idle-44|ap-web-app|factory-reset|auto-update\n"
                "    [--yes]",
                "run one of the WiFly panel's scripts", true},
    CommandHelp{"wifly key", "wifly key CAPTION [VALUE]",
                "press one WiFly panel key (VALUE fills its box first)", true},
    CommandHelp{"hf preset", "hf preset", "the \"HF commands\" script for the HF module", true},
    CommandHelp{"wiznet-serial", "wiznet-serial blind|ack",
                "the WIZnet serial command keys, sent blind or each acknowledged", true},
    CommandHelp{"xbee preset", "xbee preset [--yes]",
                "preset the XBee radio behind the monitor (--serial only)", true},
    CommandHelp{"xbee discover", "xbee discover", "search the ZigBee network and list every node",
                true},
    CommandHelp{"xbee test", "xbee test",
                "discover, then test which monitor answers behind each node", true},
    CommandHelp{"xbee send", "xbee send TEXT",
                "write TEXT and CR to the radio, print the reply for 1 s", true},
    CommandHelp{"serial program", "serial program [--cmd-byte B] [--yes]",
                "LMD-7720: program today's next serial number (cells 21..23)", true},
    CommandHelp{"serial counter", "serial counter [show|back|advance] [--yes]",
                "the day's serial-number counter", false},
    CommandHelp{"label print",
                "label print (--printer QUEUE | --pdf FILE) [--wifi 0|1] [--xbee 0|1]\n"
                "    [--ethernet N] [--yes]",
                "print a KYM's 1 x 1 inch label and record it in the production database", true},
    CommandHelp{"report print",
                "report print --ch1 0..5 --ch2 0..5 --zigbee yes|no\n"
                "    (--printer QUEUE | --pdf FILE) [--cmd-byte B] [--yes]",
                "LMD-7720: read the unit and print its device report", true},
};

// Appended by HelpFor after "CONNECTION: ", whose width of 12 characters is the indent of the
// second and third lines, so their "|" sits under the start of "--serial".
constexpr char kConnection[] =
    "--serial PORT [--baud N] | --tcp-client HOST:PORT\n"
    "            | --tcp-server PORT [--accept-timeout S]\n";

// The first line of a syntax, then its continuation lines, each with its own indent.
void AppendSyntax(QString& text, const CommandHelp& command, const QString& first_indent,
                  const QString& more_indent) {
  // Continuation lines are trimmed first, so the spaces in the table's text do not matter; e.g.
  // the log entry in the full help prints "  log --csv FILE ..." and then "
  // [--overwrite|--append] [--give-up S]".
  const QStringList lines = QString::fromLatin1(command.syntax).split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    text +=
        (i == 0 ? first_indent + lines[i] : more_indent + lines[i].trimmed()) + QLatin1Char('\n');
  }
}

// Called once per value of needs_link, so each entry lands in exactly one of the two lists;
// syntax, continuation and summary go two, four and six spaces in.
void AppendGroup(QString& text, bool needs_link) {
  for (const CommandHelp& command : kCommands) {
    if (command.needs_link != needs_link) continue;
    // Syntax, its continuation and the summary each further in, for a reader and for
    // packaging/help-to-man.
    AppendSyntax(text, command, QStringLiteral("  "), QStringLiteral("    "));
    text += QStringLiteral("      ") + QString::fromLatin1(command.summary) + QLatin1Char('\n');
  }
}

// True when the words are the first words of the name: {"fw"} matches fw upload, fw program, fw
// gen and fw info, {"fw", "gen"} only fw gen, and an empty list matches every entry; more words
// than the name has never match.
bool Names(const CommandHelp& command, const QStringList& words) {
  const QStringList name = QString::fromLatin1(command.name).split(QLatin1Char(' '));
  return words.size() <= name.size() && name.mid(0, words.size()) == words;
}

}  // namespace

// The table itself, for callers that walk the commands.
std::span<const CommandHelp> Commands() { return kCommands; }

// KYM_VERSION must be a string literal, joined into the text at compile time.
QString VersionText() { return QStringLiteral("kymctl " KYM_VERSION "\n"); }

QString FullHelp() {
  // The fixed head: the usage forms, what the tool is for, the connection options and the options
  // that apply to every command.
  QString text = QStringLiteral(
      "Usage: kymctl [CONNECTION] COMMAND [ARGUMENT...]\n"
      "       kymctl COMMAND --help | kymctl help [COMMAND]\n"
      "       kymctl --help | --version | version\n"
      "Reads, writes, logs and upgrades Kestrova (KYM) energy monitors and LMD-7720\n"
      "units from a shell, with the same per-user settings as kym-display.\n"
      "\n"
      "Connection (before COMMAND, for the commands that talk to a monitor):\n"
      "  --serial PORT            a serial device path (relative to the current\n"
      "                           folder) or a port name under /dev\n"
      "  --baud N                 serial speed in bit/s (default 19200)\n"
      "  --tcp-client HOST:PORT   connect to the monitor's network module\n"
      "  --tcp-server PORT        listen on PORT until the monitor connects, on the\n"
      "                           address of the TCPlistenHost setting (empty: every\n"
      "                           interface)\n"
      "  --accept-timeout S       how long --tcp-server waits (default 60 seconds)\n"
      "\n"
      "Options:\n"
      "  --yes                    answer the tool's questions Yes; without it a\n"
      "                           command stops where the tool would ask\n"
      "  -h, --help               this help; after a COMMAND, that command's syntax\n"
      "                           (also: kymctl help [COMMAND])\n"
      "  --version                the version (also: kymctl version)\n"
      "\n"
      "Commands that talk to a monitor:\n");
  // Link commands are listed first, then those that need no monitor, each group in table order.
  AppendGroup(text, true);
  text += QStringLiteral("\nCommands that need no monitor:\n");
  AppendGroup(text, false);
  // The closing notes explain B and NET, which many syntaxes use, and the three exit codes of
  // ExitCode.
  text += QStringLiteral(
      "\n"
      "B, the command byte of an LMD-7720: FC, FD, FE, FF or F9 (default: the stored\n"
      "CMDbyte).\n"
      "\n"
      "NET: --broadcast ADDR --udp-port N --local-port N --tcp-port N --upload-port N,\n"
      "each overriding its setting for this run.\n"
      "\n"
      "Results go to stdout, progress and errors to stderr. Exit status: 0 on success,\n"
      "1 when the operation fails, 2 for a usage error.\n");
  return text;
}

// Every matching entry adds a "Usage:" line with its syntax and a summary line; e.g. the words
// {"settings"} give four usages: settings read, save, diff and apply.
QString HelpFor(const QStringList& words) {
  QString text;
  for (const CommandHelp& command : kCommands) {
    if (!Names(command, words)) continue;
    QString syntax;
    // Link commands show CONNECTION in their usage line, which the note appended below explains.
    const QString prefix =
        command.needs_link ? QStringLiteral("kymctl CONNECTION ") : QStringLiteral("kymctl ");
    // Continuation lines go a little further in than the command's name.
    AppendSyntax(syntax, command, QString(), QString(prefix.size() + 11, u' '));
    text += QStringLiteral("Usage: ") + prefix + syntax;
    // Here the summary goes two spaces in, on its own line after the syntax.
    text += QStringLiteral("  ") + QString::fromLatin1(command.summary) + QLatin1Char('\n');
  }
  // An empty result means no entry matched, and no connection note is added to it.
  if (text.isEmpty()) return text;
  // The connection note is added once, after all usages, when any matching entry needs a link; for
  // {"settings"} the diff entry needs none, but read, save and apply do, so it is added.
  for (const CommandHelp& command : kCommands) {
    if (Names(command, words) && command.needs_link) {
      text += QStringLiteral("CONNECTION: ") + QString::fromLatin1(kConnection);
      break;
    }
  }
  return text;
}

}  // namespace kym::cli
