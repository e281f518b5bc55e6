/*
 * Writes one production row per labelled unit into a database chosen by stored settings.
 * DbSettings::FromStore reads the driver, host, name, credentials and options. Record opens a
 * fresh named connection for each call and hands it to Write, which configures it by driver: a
 * local SQLite file, an ODBC connection string, or host, port and credentials for any other Qt
 * driver. Write advances the Result's step at each stage, so a failure reports how far the write
 * got, together with the driver's error number and text.
 */
#include "production/production_db.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>

namespace kym::production {
namespace {

// HOST or HOST:PORT.
std::pair<QString, int> SplitHost(const QString& host) {
  // A port is split off only when there is exactly one colon, it is not the first character, there
  // is no bracket, and the number is 1 to 65535. "db:3307" gives ("db", 3307), while "::1",
  // "[::1]:3306", ":3306" and "db:99999" are returned whole with port -1.
  const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
  if (colon > 0 && !host.contains(QLatin1Char(']')) && host.count(QLatin1Char(':')) == 1) {
    bool ok = false;
    const int port = host.mid(colon + 1).toInt(&ok);
    if (ok && port > 0 && port < 65536) return {host.left(colon), port};
  }
  return {host, -1};
}

// An ODBC attribute value: braced when it holds a character the string's syntax uses.
QString OdbcValue(const QString& value) {
  // A value is left bare unless it holds ';', '{' or '}' or has spaces at either end. Otherwise it
  // is braced with each '}' doubled, so "a;b}" becomes "{a;b}}}".
  if (!value.contains(QLatin1Char(';')) && !value.contains(QLatin1Char('{')) &&
      !value.contains(QLatin1Char('}')) && value.trimmed() == value) {
    return value;
  }
  QString braced = value;
  braced.replace(QStringLiteral("}"), QStringLiteral("}}"));
  return QLatin1Char('{') + braced + QLatin1Char('}');
}

int ErrorNumber(const QSqlError& error) {
  bool ok = false;
  // A native code that is not a plain integer gives 0.
  const int number = error.nativeErrorCode().toInt(&ok);
  return ok ? number : 0;
}

QString ErrorText(const QSqlError& error) {
  QString text = error.text().trimmed();
  return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

}  // namespace

DbSettings DbSettings::FromStore(const SettingsStore& settings) {
  DbSettings s;
  // The driver is trimmed and upper-cased so it compares equal to the Qt driver names "QSQLITE"
  // and "QODBC". User, password and options are kept exactly as stored.
  s.driver = settings.Get(u"ProductionDbDriver").trimmed().toUpper();
  s.host = settings.Get(u"ProductionDbHost").trimmed();
  s.name = settings.Get(u"ProductionDbName").trimmed();
  s.user = settings.Get(u"ProductionDbUser");
  s.password = settings.Get(u"ProductionDbPassword");
  s.options = settings.Get(u"ProductionDbOptions");
  return s;
}

QString DbSettings::SqliteFile() const {
  // The file name is the database name plus ".sqlite", inside the settings store's data folder.
  return QDir(SettingsStore::DataFolder()).filePath(name + QStringLiteral(".sqlite"));
}

QString DbSettings::Describe() const {
  if (driver == QStringLiteral("QSQLITE")) return SqliteFile();
  return name + QStringLiteral(" on ") + host + QStringLiteral(" (") + driver + QStringLiteral(")");
}

QString OdbcConnectionString(const DbSettings& s) {
  const auto [host, port] = SplitHost(s.host);
  QString text = QStringLiteral("Driver={MySQL ODBC 5.1 Driver};Server=") + OdbcValue(host);
  // The Port attribute is added only when the host carried a valid port.
  if (port > 0) text += QStringLiteral(";Port=") + QString::number(port);
  text += QStringLiteral(";Database=") + OdbcValue(s.name) + QStringLiteral("; User=") +
          OdbcValue(s.user) + QStringLiteral(";Password=") + OdbcValue(s.password) +
          QStringLiteral(";Option=3");
  // No ";" at the end: Qt 6.4's ODBC driver passes the string's terminating zero along
  // and the driver manager then fails to parse a string that ends in ";".
  return text;
}

ProductionDatabase::Result ProductionDatabase::Record(const ProductionRow& row) const {
  static std::atomic<int> next_connection{0};
  // A unique connection name for each call keeps repeated or overlapping records from reusing a
  // connection that another call still holds.
  const QString connection = QStringLiteral("kym-production-%1").arg(next_connection.fetch_add(1));
  Result result;
  {
    // The handle lives in this inner block because Qt's removeDatabase expects no QSqlDatabase
    // copies of the connection to remain.
    QSqlDatabase db = QSqlDatabase::addDatabase(settings_.driver, connection);
    result.step = 220;
    if (!db.isValid()) {
      result.error_text = QStringLiteral("the database driver ") + settings_.driver +
                          QStringLiteral(" is not available");
    } else {
      Write(db, row, result);
    }
  }
  QSqlDatabase::removeDatabase(connection);
  return result;
}

void ProductionDatabase::Write(QSqlDatabase& db, const ProductionRow& row, Result& result) const {
  const bool sqlite = settings_.driver == QStringLiteral("QSQLITE");
  const bool odbc = settings_.driver == QStringLiteral("QODBC");
  if (sqlite) {
    db.setDatabaseName(settings_.SqliteFile());
  } else if (odbc) {
    db.setDatabaseName(OdbcConnectionString(settings_));
  } else {
    const auto [host, port] = SplitHost(settings_.host);
    db.setHostName(host);
    if (port > 0) db.setPort(port);
    db.setDatabaseName(settings_.name);
    db.setUserName(settings_.user);
    db.setPassword(settings_.password);
  }
  // Connect options apply to every driver, after the driver-specific set-up.
  if (!settings_.options.isEmpty()) db.setConnectOptions(settings_.options);
  if (!db.open()) {
    result.error_number = ErrorNumber(db.lastError());
    result.error_text = ErrorText(db.lastError());
  } else {
    QSqlQuery query(db);
    bool ok = true;
    if (sqlite) {
      // The embedded database makes its table on first use. A unit may be labelled
      // twice, so the serial number is not a key.
      result.step = 300;
      ok = query.exec(QStringLiteral(
          "CREATE TABLE IF NOT EXISTS tblKYMInfo (Serial TEXT, Date TEXT, Wifi INTEGER, "
          "Xbee INTEGER, Ethernet INTEGER, COMVer TEXT, EngVer TEXT, WifiVer TEXT, Extra "
          "TEXT, Extra2 TEXT, Extra3 TEXT)"));
    }
    if (ok) {
      result.step = 300;
      // For server databases the table is qualified with the configured database name, with
      // backticks inside the name doubled: "a`b" gives `a``b`.`tblKYMInfo`.
      const QString table =
          sqlite ? QStringLiteral("`tblKYMInfo`")
                 : QStringLiteral("`") +
                       QString(settings_.name).replace(QLatin1Char('`'), QStringLiteral("``")) +
                       QStringLiteral("`.`tblKYMInfo`");
      ok = query.prepare(QStringLiteral("INSERT INTO ") + table +
                         QStringLiteral(" (`Serial`,`Date`,`Wifi`,`Xbee`,`Ethernet`,`COMVer`,"
                                        "`EngVer`,`WifiVer`,`Extra`,`Extra2`,`Extra3`) "
                                        "VALUES (?,?,?,?,?,?,?,?,?,?,?)"));
    }
    if (ok) {
      // Qt 6.4's ODBC driver stores a bound QString with a NUL at its end; bound bytes
      // are stored exactly.
      auto text = [odbc](const QString& value) {
        // Outside ODBC a null string becomes an empty one, so a missing value is stored as ''
        // rather than NULL. Under ODBC, text is bound as UTF-8 bytes.
        if (!odbc) return QVariant(value.isNull() ? QStringLiteral("") : value);
        return QVariant(value.isEmpty() ? QByteArray("") : value.toUtf8());
      };
      // The bind order follows the column list of the prepared statement. The three Extra columns
      // are always bound empty.
      query.addBindValue(text(row.serial));
      query.addBindValue(text(row.date));
      query.addBindValue(row.wifi);
      query.addBindValue(row.xbee);
      query.addBindValue(row.ethernet);
      query.addBindValue(text(row.com_version));
      query.addBindValue(text(row.eng_version));
      query.addBindValue(text(row.wifi_version));
      query.addBindValue(text(QString()));
      query.addBindValue(text(QString()));
      query.addBindValue(text(QString()));
      result.step = 310;
      ok = query.exec();
    }
    if (!ok) {
      result.error_number = ErrorNumber(query.lastError());
      result.error_text = ErrorText(query.lastError());
    } else {
      // The row is already written at this point. Finishing the query and closing the database
      // release the connection before Record removes it.
      result.step = 320;
      query.finish();
      db.close();
      result.step = 330;
      result.ok = true;
    }
  }
}

}  // namespace kym::production
