#include "core/settings_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <array>

namespace kym {

namespace {

constexpr char kApp[] = "KYMdisplay";
constexpr char kLoggerApp[] = "KYM";
constexpr char kSection[] = "startup";

constexpr auto kKeys = std::to_array<SettingsStore::Key>({
    {"ComPort", kApp, "1"},
    {"ControlComPort", kApp, "1"},
    {"ComMethod", kApp, "1"},
    {"TCPport", kApp, "8082"},
    {"ClientRemoteHost", kApp, "192.168.2.2"},
    {"ClientRemotePort", kApp, "80"},
    {"CSVpath", kApp, nullptr},
    {"CMDbyte", kApp, "252"},
    {"PacketMode", kApp, "0"},
    {"Model", kApp, "1"},
    {"DLtype", kApp, "1"},
    {"NumbOfRec", kLoggerApp, "60"},
    {"RecOffset", kLoggerApp, "0"},
    {"BlocksBetweenAck", kLoggerApp, "14"},
    {"WriteToFileName", kLoggerApp, ""},
    {"FileName", kApp, ""},
    {"FirmPath", kApp, nullptr},
    {"FirmPath2", kApp, nullptr},
    {"WiflyFirmware", kApp, ""},
    {"XBeebaud", kApp, ""},
    {"RS232baud", kApp, "False"},
    {"LastDay", kApp, "0"},
    {"LastMonthUsed", kApp, "0"},
    {"LastNumberUsed", kApp, "0"},
    // Our own: the local address the TCP server listens on; empty means every interface.
    {"TCPlistenHost", kApp, ""},
    // Our own: the host the web-service preset points monitors at; empty means none set.
    {"WebServiceHost", kApp, ""},
    // Our own: the offset constant of the bootloader command encoding.
    {"EncodeOffset", kApp, "48"},
    // Our own: the byte shift K of the older monitors' .fmw files.
    {"OldFmwOffset", kApp, "0"},
    // Our own: the outside flasher's command line ({tool}, {port}, {file} filled in).
    {"FirmToolCommand", kApp, "{tool} {port}:d 115200 {file}"},
    // Our own: the access code in front of "Generate Firmware File"; empty means none.
    {"FirmAccessCode", kApp, ""},
    // Our own: the flow factor of the pulse-rate lines.
    {"FlowFactor", kApp, "1"},
    // Our own: the older monitor's shared memory read waits 22 s instead of 6 s first.
    {"SlowLink", kApp, "0"},
    // Our own: where gateway requests go and the ports they use (tests point them at
    // loopback).
    {"GatewayBroadcast", kApp, "255.255.255.255"},
    {"GatewayPort", kApp, "1460"},
    {"GatewayLocalPort", kApp, "5001"},
    {"GatewayTcpPort", kApp, "1461"},
    {"GatewayUploadPort", kApp, "1470"},
    // Our own: the maker's data server and web host of the gateway destination presets.
    {"NorvalisDataServer", kApp, ""},
    {"NorvalisWebHost", kApp, ""},
    // Our own: the WiFly vendor's FTP server, its update host name and a local FTP server;
    // empty until set, and the keys that need them refuse to send without them.
    {"WiFlyFtpHost", kApp, ""},
    {"WiFlyDnsName", kApp, ""},
    {"LocalFtpHost", kApp, ""},
    // Our own: the web-login user name the HF preset writes.
    {"HFWebUser", kApp, "admin"},
    // Our own: the ZigBee window's bindings, "Device n=SH:SL" joined by ";".
    {"ZigBeeBindings", kApp, ""},
    // Our own: where the production record goes (label printing). QSQLITE keeps it in a
    // file of the tool's data folder; QMYSQL and QODBC reach the line's MySQL server.
    {"ProductionDbDriver", kApp, "QSQLITE"},
    {"ProductionDbHost", kApp, ""},
    {"ProductionDbName", kApp, "mypowerp_kym"},
    {"ProductionDbUser", kApp, ""},
    {"ProductionDbPassword", kApp, ""},
    {"ProductionDbOptions", kApp, ""},
});

QSettings OpenStore(const char* application) {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QString::fromLatin1(application),
                   QString::fromLatin1(application));
}

QString KeyPath(const char* name) {
  return QString::fromLatin1(kSection) + QLatin1Char('/') + QString::fromLatin1(name);
}

}  // namespace

const SettingsStore::Key* SettingsStore::Find(QStringView name) {
  for (const auto& key : kKeys) {
    if (name == QLatin1String(key.name)) return &key;
  }
  return nullptr;
}

QString SettingsStore::Get(QStringView name) const {
  const Key* key = Find(name);
  Q_ASSERT_X(key, "SettingsStore::Get", "unknown settings key");
  if (!key) return {};
  const QString fallback = key->fallback
                               ? QString::fromLatin1(key->fallback)
                               : QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
  QSettings store = OpenStore(key->application);
  return store.value(KeyPath(key->name), fallback).toString();
}

int SettingsStore::GetInt(QStringView name) const {
  bool ok = false;
  const int value = Get(name).trimmed().toInt(&ok);
  if (ok) return value;
  const Key* key = Find(name);
  return key && key->fallback ? QString::fromLatin1(key->fallback).toInt() : 0;
}

void SettingsStore::Set(QStringView name, const QString& value) {
  const Key* key = Find(name);
  Q_ASSERT_X(key, "SettingsStore::Set", "unknown settings key");
  if (!key) return;
  QSettings store = OpenStore(key->application);
  store.setValue(KeyPath(key->name), value);
}

QString SettingsStore::DataFolder() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
  if (folder.isEmpty()) folder = QDir::homePath() + QStringLiteral("/.local/share/KYMdisplay");
  QDir().mkpath(folder);
  return folder;
}

}  // namespace kym
