/*
 * Keeps the tool's settings in per-user INI files, one file per application name, every key under
 * one "startup" group, and judges typed text against each key's rule. A fixed table gives each key
 * its file, fallback, Preferences group, check and range; every public method starts by looking
 * the name up there with Find. Judge sorts text into valid, incomplete (more typing could still
 * make it valid) or impossible; Validate turns a failed verdict into a message, and SetChecked
 * stores only text that passes, then syncs and reports a failed write. Each call opens its store
 * afresh, and before any write a missing file and its missing folders are made readable by the
 * user alone.
 */
#include "core/settings_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <array>

namespace kym {

namespace {

// Each key names one of these as its application, and that picks the file OpenStore opens, so the
// logger's download keys live in a different file from the rest.
constexpr char kApp[] = "KYMdisplay";
constexpr char kLoggerApp[] = "KYM";
// Every key is kept under this group, so "ComPort" is read and written as "startup/ComPort".
constexpr char kSection[] = "startup";

// Preferences groups, in the order the window shows them.
constexpr char kConnection[] = "Connection";
constexpr char kWebService[] = "Web service and gateways";
constexpr char kModules[] = "WiFi modules";
constexpr char kFirmware[] = "Firmware";
constexpr char kRealtime[] = "Real-time";
constexpr char kProduction[] = "Production database";

using C = SettingsStore::Check;

// The only list of keys: Find walks it in order and returns the first name that matches, so each
// name must appear once. A fallback of nullptr makes Default work out a folder instead of
// returning fixed text. min and max are given only where a kInteger check reads them.
constexpr auto kKeys = std::to_array<SettingsStore::Key>({
    {.name = "ComPort",
     .application = kApp,
     .fallback = "1",
     .explanation = "Serial port: a number, a port name or a device path",
     .optional = false},
    {.name = "ControlComPort",
     .application = kApp,
     .fallback = "1",
     .explanation = "The Command Center's control port",
     .optional = false},
    {.name = "ComMethod",
     .application = kApp,
     .fallback = "1",
     .explanation = "Transport at start: 0 TCP server, 1 serial, 2 TCP client",
     .check = C::kInteger,
     .min = 0,
     .max = 2},
    {.name = "TCPport",
     .application = kApp,
     .fallback = "8082",
     .explanation = "Port the TCP server listens on",
     .check = C::kPort},
    {.name = "ClientRemoteHost",
     .application = kApp,
     .fallback = "192.168.2.2",
     .explanation = "Address the TCP client connects to",
     .check = C::kHost,
     .optional = false},
    {.name = "ClientRemotePort",
     .application = kApp,
     .fallback = "80",
     .explanation = "Port the TCP client connects to",
     .check = C::kPort},
    {.name = "CSVpath",
     .application = kApp,
     .fallback = nullptr,
     .explanation = "The CSV file real-time packets are appended to",
     .user_folder = true},
    {.name = "CMDbyte",
     .application = kApp,
     .fallback = "252",
     .explanation = "The LMD-7720's command byte",
     .check = C::kInteger,
     .min = 0,
     .max = 255},
    {.name = "PacketMode",
     .application = kApp,
     .fallback = "0",
     .explanation = "Packet format chosen on the settings page",
     .check = C::kInteger,
     .min = 0,
     .max = 14},
    {.name = "Model",
     .application = kApp,
     .fallback = "1",
     .explanation = "Monitor model: 0 LMD-7720, 1 KYM",
     .check = C::kInteger,
     .min = 0,
     .max = 1},
    {.name = "DLtype",
     .application = kApp,
     .fallback = "1",
     .explanation = "Logger download type",
     .check = C::kInteger,
     .min = 0,
     .max = 255},
    {.name = "NumbOfRec",
     .application = kLoggerApp,
     .fallback = "60",
     .explanation = "Logger records to download",
     .check = C::kInteger,
     .min = 0},
    {.name = "RecOffset",
     .application = kLoggerApp,
     .fallback = "0",
     .explanation = "Newest logger records to skip",
     .check = C::kInteger,
     .min = 0},
    {.name = "BlocksBetweenAck",
     .application = kLoggerApp,
     .fallback = "14",
     .explanation = "Logger records between two acknowledgements",
     .check = C::kInteger,
     .min = 0,
     .max = 255},
    {.name = "WriteToFileName",
     .application = kLoggerApp,
     .fallback = "",
     .explanation = "The logger download's output file"},
    {.name = "FileName",
     .application = kApp,
     .fallback = "",
     .explanation = "The last firmware file"},
    {.name = "FirmPath",
     .application = kApp,
     .fallback = nullptr,
     .explanation = "The last older-monitor .fmw file chosen"},
    {.name = "FirmPath2",
     .application = kApp,
     .fallback = nullptr,
     .explanation = "The last S19 or .fmw file chosen"},
    {.name = "WiflyFirmware",
     .application = kApp,
     .fallback = "",
     .explanation = "WiFly firmware image name"},
    {.name = "XBeebaud", .application = kApp, .fallback = "", .explanation = "XBee port speed"},
    {.name = "RS232baud",
     .application = kApp,
     .fallback = "False",
     .explanation = "The last serial speed option chosen (start-up always uses 19200)"},
    {.name = "LastDay",
     .application = kApp,
     .fallback = "0",
     .explanation = "Day of the last serial number issued",
     .check = C::kInteger,
     .min = 0,
     .max = 31},
    {.name = "LastMonthUsed",
     .application = kApp,
     .fallback = "0",
     .explanation = "Month of the last serial number issued",
     .check = C::kInteger,
     .min = 0,
     .max = 12},
    {.name = "LastNumberUsed",
     .application = kApp,
     .fallback = "0",
     .explanation = "Serial numbers issued on that day",
     .check = C::kInteger},
    {.name = "TCPlistenHost",
     .application = kApp,
     .fallback = "",
     .group = kConnection,
     .explanation = "Local address the TCP server listens on; empty for every interface",
     .check = C::kAddress},
    {.name = "SlowLink",
     .application = kApp,
     .fallback = "0",
     .group = kConnection,
     .explanation = "The LMD-7720's shared memory read waits 22 s instead of 6 s first",
     .check = C::kFlag},
    {.name = "WebServiceHost",
     .application = kApp,
     .fallback = "",
     .group = kWebService,
     .explanation = "Host the settings page's \"PRESET\" points monitors at",
     .check = C::kHost},
    {.name = "GatewayBroadcast",
     .application = kApp,
     .fallback = "255.255.255.255",
     .group = kWebService,
     .explanation = "Address gateway searches are sent to",
     .check = C::kAddress,
     .optional = false},
    {.name = "GatewayPort",
     .application = kApp,
     .fallback = "1460",
     .group = kWebService,
     .explanation = "UDP port gateways listen on",
     .check = C::kPort},
    {.name = "GatewayLocalPort",
     .application = kApp,
     .fallback = "5001",
     .group = kWebService,
     .explanation = "Local UDP port gateway replies come back to",
     .check = C::kPort},
    {.name = "GatewayTcpPort",
     .application = kApp,
     .fallback = "1461",
     .group = kWebService,
     .explanation = "TCP port of a gateway reached directly",
     .check = C::kPort},
    {.name = "GatewayUploadPort",
     .application = kApp,
     .fallback = "1470",
     .group = kWebService,
     .explanation = "TCP port gateway firmware uploads use",
     .check = C::kPort},
    {.name = "NorvalisDataServer",
     .application = kApp,
     .fallback = "",
     .group = kWebService,
     .explanation = "The maker's data server, for the gateway destination presets",
     .check = C::kHost},
    {.name = "NorvalisWebHost",
     .application = kApp,
     .fallback = "",
     .group = kWebService,
     .explanation = "The maker's web host, for the gateway destination presets",
     .check = C::kHost},
    {.name = "WiFlyFtpHost",
     .application = kApp,
     .fallback = "",
     .group = kModules,
     .explanation = "The WiFly vendor's FTP server for firmware updates",
     .check = C::kHost},
    {.name = "WiFlyDnsName",
     .application = kApp,
     .fallback = "",
     .group = kModules,
     .explanation = "Host name of the WiFly update server",
     .check = C::kHost},
    {.name = "LocalFtpHost",
     .application = kApp,
     .fallback = "",
     .group = kModules,
     .explanation = "A local FTP server for WiFly firmware",
     .check = C::kHost},
    {.name = "HFWebUser",
     .application = kApp,
     .fallback = "admin",
     .group = kModules,
     .explanation = "Web-login user name the HF preset writes",
     .optional = false},
    {.name = "FirmToolCommand",
     .application = kApp,
     .fallback = "{tool} {port}:d 115200 {file}",
     .group = kFirmware,
     .explanation = "The older monitors' flasher command line ({tool}, {port}, {file} filled in)",
     .optional = false},
    {.name = "FirmAccessCode",
     .application = kApp,
     .fallback = "",
     .group = kFirmware,
     .explanation = "Code asked before \"Generate Firmware File\"; empty asks none",
     .secret = true},
    {.name = "EncodeOffset",
     .application = kApp,
     .fallback = "48",
     .group = kFirmware,
     .explanation = "Offset of the bootloader command encoding; must match the bootloader",
     .check = C::kInteger,
     .min = 0,
     .max = 255},
    {.name = "OldFmwOffset",
     .application = kApp,
     .fallback = "0",
     .group = kFirmware,
     .explanation = "Byte shift K of the older monitors' .fmw files",
     .check = C::kInteger,
     .min = 0,
     .max = 255},
    {.name = "FlowFactor",
     .application = kApp,
     .fallback = "1",
     .group = kRealtime,
     .explanation = "Multiplier of the pulse-rate lines",
     .check = C::kNumber,
     .optional = false},
    {.name = "ProductionDbDriver",
     .application = kApp,
     .fallback = "QSQLITE",
     .group = kProduction,
     .explanation = "QSQLITE: a local file; QMYSQL or QODBC: a database server",
     .check = C::kChoice,
     .choices = "QSQLITE|QMYSQL|QODBC",
     .optional = false},
    {.name = "ProductionDbHost",
     .application = kApp,
     .fallback = "",
     .group = kProduction,
     .explanation = "Database server (QMYSQL, QODBC); empty for this computer",
     .check = C::kHost},
    {.name = "ProductionDbName",
     .application = kApp,
     .fallback = "mypowerp_kym",
     .group = kProduction,
     .explanation = "Database name, or the file name with QSQLITE",
     .optional = false},
    {.name = "ProductionDbUser",
     .application = kApp,
     .fallback = "",
     .group = kProduction,
     .explanation = "Database user name"},
    {.name = "ProductionDbPassword",
     .application = kApp,
     .fallback = "",
     .group = kProduction,
     .explanation = "Database password",
     .secret = true},
    {.name = "ProductionDbOptions",
     .application = kApp,
     .fallback = "",
     .group = kProduction,
     .explanation = "Driver connect options, e.g. UNIX_SOCKET=/run/mysqld/mysqld.sock"},
    // kymctl collect: the broker's password when its URL names a user but no password.
    {.name = "MqttPassword",
     .application = kApp,
     .fallback = "",
     .explanation = "MQTT password, used when the broker URL names a user but no password",
     .secret = true},
    // The ZigBee window's bindings, "Device n=SH:SL" joined by ";".
    {.name = "ZigBeeBindings",
     .application = kApp,
     .fallback = "",
     .explanation = "ZigBee bindings kept by the ZigBee window"},
});

// QSettings cannot be copied; the prvalue is built straight in the caller under guaranteed copy
// elision. Organisation and application are both the given name, so on Linux the file is
// ~/.config/KYMdisplay/KYMdisplay.ini.
QSettings OpenStore(const char* application) {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QString::fromLatin1(application),
                   QString::fromLatin1(application));
}

// A folder the store makes, and any missing folder above it, for the user alone.
void MakePrivateFolder(const QString& path) {
  // Recurses up to the first folder that exists, or the root, and makes the missing ones on the
  // way back down, so each parent exists before its child. With only /home/u present,
  // /home/u/.config is made before /home/u/.config/KYMdisplay.
  const QFileInfo folder(path);
  if (folder.exists() || folder.isRoot()) return;
  MakePrivateFolder(folder.absolutePath());
  QDir().mkdir(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The store holds passwords and access codes, so the file and folder it makes are the
// user's alone (0700, 0600). One that exists keeps its mode, whoever chose it: the settings
// are rewritten through a copy that takes the old file's permissions.
void PrepareToWrite(const QSettings& store) {
  const QString path = store.fileName();
  // An existing file is left alone, so its mode is never changed here.
  if (QFileInfo::exists(path)) return;
  MakePrivateFolder(QFileInfo(path).absolutePath());
  QFile file(path);
  // NewOnly makes the open fail if the file appeared in the meantime, so an existing file is never
  // truncated. The empty file gets 0600 and QSettings later writes its contents into it.
  if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    file.close();
  }
}

// QLatin1Char and fromLatin1 suffice because every name in the table is plain ASCII.
QString KeyPath(const char* name) {
  return QString::fromLatin1(kSection) + QLatin1Char('/') + QString::fromLatin1(name);
}

// Returns true for empty text, so callers handle empty text or empty parts before relying on it.
bool AllOf(QStringView text, bool (*accept)(QChar)) {
  for (QChar c : text) {
    if (!accept(c)) return false;
  }
  return true;
}

bool IsAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool IsHexDigit(QChar c) {
  return IsAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
// The colon is allowed so that IPv6 literals pass JudgeHost's first filter; hex letters are
// already inside a to z.
bool IsHostChar(QChar c) {
  return IsHexDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'.' ||
         c == u'-' || c == u':';
}

using Verdict = SettingsStore::Verdict;

// kIncomplete means more typed digits could still reach the range. With a port (1 to 65535), "0"
// is incomplete because "05" gives 5, while "70000" is impossible.
Verdict JudgeInteger(QStringView text, qint64 min, qint64 max) {
  if (text.isEmpty()) return Verdict::kIncomplete;
  // A lone minus can only lead somewhere when negative values are allowed.
  if (text == u"-") return min < 0 ? Verdict::kIncomplete : Verdict::kImpossible;
  const bool negative = text.startsWith(u'-');
  const QStringView digits = negative ? text.mid(1) : text;
  // Eleven digits keep toLongLong well inside qint64 and already exceed any int range, so longer
  // text can never become valid.
  if (!AllOf(digits, IsAsciiDigit) || (negative && min >= 0) || digits.size() > 11) {
    return Verdict::kImpossible;
  }
  const qint64 value = text.toLongLong();
  if (value >= min && value <= max) return Verdict::kValid;
  // More digits only move a number further from zero.
  if (value > max && value >= 0) return Verdict::kImpossible;
  if (value < min && value < 0) return Verdict::kImpossible;
  // Left here are values below a positive minimum or above a negative maximum, which appended
  // digits may still bring into range.
  return Verdict::kIncomplete;
}

Verdict JudgeIpv4(QStringView text) {
  const auto parts = text.split(u'.');
  if (parts.size() > 4) return Verdict::kImpossible;
  bool complete = parts.size() == 4;
  for (QStringView part : parts) {
    if (part.isEmpty()) {
      complete = false;
      continue;
    }
    // Leading zeros pass: "010" is judged by its value 10.
    if (part.size() > 3 || !AllOf(part, IsAsciiDigit) || part.toInt() > 255) {
      return Verdict::kImpossible;
    }
  }
  return complete ? Verdict::kValid : Verdict::kIncomplete;
}

// "fe80::1" splits into fe80, empty, 1 and has one "::", so it is shortened and valid; "fe80:"
// ends on a single colon, a group still to come, so it is incomplete; "1::2::3" is impossible.
Verdict JudgeIpv6(QStringView text) {
  if (!AllOf(text, [](QChar c) { return IsHexDigit(c) || c == u':'; })) {
    return Verdict::kImpossible;
  }
  const auto groups = text.split(u':');
  if (groups.size() > 8) return Verdict::kImpossible;
  for (QStringView group : groups) {
    if (group.size() > 4) return Verdict::kImpossible;
  }
  if (text.contains(u":::")) return Verdict::kImpossible;
  const int empty_runs = int(text.count(u"::"));
  if (empty_runs > 1) return Verdict::kImpossible;
  const bool full = groups.size() == 8 && empty_runs == 0;
  const bool shortened = empty_runs == 1;
  const bool ends_open = (text.endsWith(u':') && !text.endsWith(u"::")) ||
                         (text.startsWith(u':') && !text.startsWith(u"::"));
  return (full || shortened) && !ends_open ? Verdict::kValid : Verdict::kIncomplete;
}

// A colon is the only thing that decides between the two families.
Verdict JudgeAddress(QStringView text) {
  if (text.contains(u':')) return JudgeIpv6(text);
  return JudgeIpv4(text);
}

// 253 is the longest text allowed; text of digits and dots only goes to JudgeIpv4, so "1.2.3" is
// an incomplete address, not a host name.
Verdict JudgeHost(QStringView text) {
  if (!AllOf(text, IsHostChar) || text.size() > 253) return Verdict::kImpossible;
  if (text.contains(u':')) return JudgeIpv6(text);
  if (AllOf(text, [](QChar c) { return IsAsciiDigit(c) || c == u'.'; })) return JudgeIpv4(text);
  // A host name: labels of letters, digits and hyphens, none longer than 63 or starting or
  // ending with a hyphen.
  bool complete = true;
  const auto labels = text.split(u'.');
  for (qsizetype i = 0; i < labels.size(); ++i) {
    const QStringView label = labels[i];
    // A leading hyphen can never be removed by typing more, so it is impossible at once.
    if (label.size() > 63 || label.startsWith(u'-')) return Verdict::kImpossible;
    if (label.isEmpty()) {
      // Only a trailing dot (the root) may leave an empty label.
      if (i + 1 < labels.size()) return Verdict::kImpossible;
      continue;
    }
    // A trailing hyphen may still be followed by more letters, so the name is incomplete, not
    // impossible.
    if (label.endsWith(u'-')) complete = false;
  }
  return complete ? Verdict::kValid : Verdict::kIncomplete;
}

// Only digits and at most one dot are accepted: no sign or exponent. "0" and "0.0" are incomplete,
// not wrong, because "0.5" may follow; "1.5" is valid.
Verdict JudgeNumber(QStringView text) {
  if (text.isEmpty() || text == u".") return Verdict::kIncomplete;
  if (text.count(u'.') > 1 || !AllOf(text, [](QChar c) { return IsAsciiDigit(c) || c == u'.'; })) {
    return Verdict::kImpossible;
  }
  bool ok = false;
  const double value = text.toDouble(&ok);
  if (!ok) return Verdict::kIncomplete;
  return value > 0 ? Verdict::kValid : Verdict::kIncomplete;
}

// Numbers, ports, flags and choices always need a value; text and addresses may be empty
// when the key allows it ("none").
bool MayBeEmpty(const SettingsStore::Key& key) {
  using C = SettingsStore::Check;
  // Judge uses this for empty text: keys it rejects get kIncomplete, so a required field shows as
  // unfinished rather than wrong.
  return key.optional &&
         (key.check == C::kText || key.check == C::kHost || key.check == C::kAddress);
}

// "QSQLITE|QMYSQL|QODBC" gives three entries; with no choices the list is empty and Judge finds
// every non-empty text impossible.
QStringList Choices(const SettingsStore::Key& key) {
  return key.choices ? QString::fromLatin1(key.choices).split(QLatin1Char('|')) : QStringList{};
}

}  // namespace

// Exact, case-sensitive comparison against the table; nullptr for a name it does not hold, which
// each caller checks.
const SettingsStore::Key* SettingsStore::Find(QStringView name) {
  for (const auto& key : kKeys) {
    if (name == QLatin1String(key.name)) return &key;
  }
  return nullptr;
}

std::span<const SettingsStore::Key> SettingsStore::Keys() { return kKeys; }

// A non-null fallback wins even when it is "", so WriteToFileName defaults to empty text. CSVpath
// uses Documents when that is an existing folder, else the home folder; FirmPath and FirmPath2
// default to the program's folder. Separators are made native, backslashes on Windows.
QString SettingsStore::Default(const Key& key) {
  if (key.fallback) return QString::fromLatin1(key.fallback);
  if (key.user_folder) {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString folder =
        !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
    return QDir::toNativeSeparators(folder);
  }
  return QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
}

// Empty text is settled before the switch, so the per-check judges only see non-empty text.
SettingsStore::Verdict SettingsStore::Judge(const Key& key, QStringView text) {
  if (text.isEmpty()) {
    return MayBeEmpty(key) ? Verdict::kValid : Verdict::kIncomplete;
  }
  switch (key.check) {
    case Check::kText:
      return Verdict::kValid;
    case Check::kInteger:
      return JudgeInteger(text, key.min, key.max);
    case Check::kPort:
      return JudgeInteger(text, 1, 65535);
    case Check::kNumber:
      return JudgeNumber(text);
    case Check::kHost:
      return JudgeHost(text);
    case Check::kAddress:
      return JudgeAddress(text);
    case Check::kFlag:
      return text == u"0" || text == u"1" ? Verdict::kValid : Verdict::kImpossible;
    case Check::kChoice: {
      Verdict verdict = Verdict::kImpossible;
      // Valid needs an exact match, while a case-insensitive prefix only gives incomplete: "qmy"
      // and even "qmysql" are incomplete, "QMYSQL" is valid.
      for (const QString& choice : Choices(key)) {
        if (choice == text) return Verdict::kValid;
        if (choice.startsWith(text, Qt::CaseInsensitive)) verdict = Verdict::kIncomplete;
      }
      return verdict;
    }
  }
  // Reached only for a check value outside the enum's named cases.
  return Verdict::kImpossible;
}

QString SettingsStore::Expected(const Key& key) {
  QString what;
  switch (key.check) {
    case Check::kText:
      what = QStringLiteral("some text");
      break;
    case Check::kInteger:
      // The bounds are compared with int limits: LastDay reads "a whole number from 0 to 31", and
      // a key whose max is the int maximum reads "from 0 up".
      if (key.min == std::numeric_limits<int>::min() &&
          key.max == std::numeric_limits<int>::max()) {
        what = QStringLiteral("a whole number");
      } else if (key.max == std::numeric_limits<int>::max()) {
        what = QStringLiteral("a whole number from %1 up").arg(key.min);
      } else {
        what = QStringLiteral("a whole number from %1 to %2").arg(key.min).arg(key.max);
      }
      break;
    case Check::kPort:
      what = QStringLiteral("a port number from 1 to 65535");
      break;
    case Check::kNumber:
      what = QStringLiteral("a number above 0");
      break;
    case Check::kHost:
      what = QStringLiteral("a host name or IP address");
      break;
    case Check::kAddress:
      what = QStringLiteral("an IP address");
      break;
    case Check::kChoice:
      what = QStringLiteral("one of ") + Choices(key).join(QStringLiteral(", "));
      break;
    case Check::kFlag:
      what = QStringLiteral("0 or 1");
      break;
  }
  // Text keys are left out because "some text, or empty" would say nothing.
  if (MayBeEmpty(key) && key.check != Check::kText) what += QStringLiteral(", or empty");
  return what;
}

QString SettingsStore::Normalized(const Key& key, QStringView text) {
  // Text keys are stored as typed, spaces and all; every other check is trimmed, so " 8082 " is
  // judged and stored as "8082".
  if (key.check == Check::kText) return text.toString();
  return text.trimmed().toString();
}

QString SettingsStore::Validate(QStringView name, QStringView text) {
  const Key* key = Find(name);
  if (!key) return QStringLiteral("no setting is called ") + name.toString();
  // An empty result means accepted; both kIncomplete and kImpossible give a message.
  if (Judge(*key, Normalized(*key, text)) == Verdict::kValid) return {};
  // A text key only fails on empty text that its key does not allow, hence this wording.
  if (key->check == Check::kText) {
    return QStringLiteral("%1 must not be empty").arg(QLatin1String(key->name));
  }
  return QStringLiteral("%1 must be %2").arg(QLatin1String(key->name), Expected(*key));
}

// The stored text is returned as it is, without judging it again; a key never written gives
// Default. In release builds an unknown name yields empty text instead of stopping at the
// assertion.
QString SettingsStore::Get(QStringView name) const {
  const Key* key = Find(name);
  Q_ASSERT_X(key, "SettingsStore::Get", "unknown settings key");
  if (!key) return {};
  QSettings store = OpenStore(key->application);
  return store.value(KeyPath(key->name), Default(*key)).toString();
}

int SettingsStore::GetInt(QStringView name) const {
  bool ok = false;
  // Stored text that is not a whole number, such as RS232baud's "False", falls back to the
  // fallback's value, and to 0 when there is none or it does not parse.
  const int value = Get(name).trimmed().toInt(&ok);
  if (ok) return value;
  const Key* key = Find(name);
  return key && key->fallback ? QString::fromLatin1(key->fallback).toInt() : 0;
}

// Writes without any check; QSettings puts the change on disk when the store is destroyed at the
// end of the call, and no write error comes back to the caller.
void SettingsStore::Set(QStringView name, const QString& value) {
  const Key* key = Find(name);
  Q_ASSERT_X(key, "SettingsStore::Set", "unknown settings key");
  if (!key) return;
  QSettings store = OpenStore(key->application);
  PrepareToWrite(store);
  store.setValue(KeyPath(key->name), value);
}

QString SettingsStore::SetChecked(QStringView name, QStringView text) {
  const QString error = Validate(name, text);
  if (!error.isEmpty()) return error;
  // Validate has already refused unknown names, so key is not null here.
  const Key* key = Find(name);
  QSettings store = OpenStore(key->application);
  PrepareToWrite(store);
  store.setValue(KeyPath(key->name), Normalized(*key, text));
  // sync forces the write now, so status can tell whether the file could be written.
  store.sync();
  if (store.status() != QSettings::NoError) {
    return QStringLiteral("cannot write the settings file ") + store.fileName();
  }
  return {};
}

// True whenever the file holds the key, even if its text equals the default.
bool SettingsStore::IsStored(QStringView name) const {
  const Key* key = Find(name);
  if (!key) return false;
  return OpenStore(key->application).contains(KeyPath(key->name));
}

// After removal Get returns Default again.
void SettingsStore::Reset(QStringView name) {
  const Key* key = Find(name);
  if (!key) return;
  QSettings store = OpenStore(key->application);
  // Removing also rewrites the file, so it too must exist with the private mode first.
  PrepareToWrite(store);
  store.remove(KeyPath(key->name));
}

QString SettingsStore::DataFolder() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
  // Used only when Qt finds no writable data location; mkpath then makes the folder, and its
  // result is not checked.
  if (folder.isEmpty()) folder = QDir::homePath() + QStringLiteral("/.local/share/KYMdisplay");
  QDir().mkpath(folder);
  return folder;
}

}  // namespace kym
