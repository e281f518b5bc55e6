// The production record: one row per label, written with bound values, into the embedded
// SQLite file by default and into a real MariaDB server through QMYSQL and QODBC.
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "core/settings_store.h"
#include "private_servers.h"
#include "production/production_db.h"

using kym::production::DbSettings;
using kym::production::ProductionDatabase;
using kym::production::ProductionRow;

namespace {

// Only the serial and the COM version change between rows; the other fields are fixed so expected
// strings are easy to build.
ProductionRow Row(const QString& serial, const QString& com = QStringLiteral("2.35")) {
  ProductionRow row;
  row.serial = serial;
  row.date = QStringLiteral("2026-03-07");
  row.wifi = 1;
  row.xbee = 0;
  row.ethernet = 2;
  row.com_version = com;
  row.eng_version = QStringLiteral("1.20");
  row.wifi_version = QStringLiteral("4.41");
  return row;
}

// Every row of the table, columns joined by "|", in insertion order.
QStringList ReadRows(QSqlDatabase& db, const QString& table) {
  QStringList rows;
  QSqlQuery query(db);
  // `HEX` of Serial and COMVer shows the exact bytes stored, so a quote, backslash or non-ASCII
  // character changed on the way would show even where `toString` looks the same.
  if (!query.exec(QStringLiteral("SELECT Serial, Date, Wifi, Xbee, Ethernet, COMVer, EngVer, "
                                 "WifiVer, Extra, Extra2, Extra3, HEX(Serial), HEX(COMVer) FROM ") +
                  table)) {
    // A failed query becomes one row holding its error text, so the comparison that follows shows
    // why.
    return {QStringLiteral("query failed: ") + query.lastError().text()};
  }
  while (query.next()) {
    QStringList cells;
    // 13 is the number of columns in the SELECT above.
    for (int i = 0; i < 13; ++i) {
      cells << (query.value(i).isNull() ? QStringLiteral("NULL") : query.value(i).toString());
    }
    rows << cells.join(QLatin1Char('|'));
  }
  return rows;
}

// The fields follow ReadRows' column order. The Extra columns are empty strings here, so they must
// come back non-NULL and empty, because ReadRows writes "NULL" for NULL. The hex is the uppercase
// UTF-8 bytes: "2.35" gives "322E3335".
QString Expected(const ProductionRow& row) {
  return QStringList{row.serial,
                     row.date,
                     QString::number(row.wifi),
                     QString::number(row.xbee),
                     QString::number(row.ethernet),
                     row.com_version,
                     row.eng_version,
                     row.wifi_version,
                     QString(),
                     QString(),
                     QString(),
                     QString::fromLatin1(row.serial.toUtf8().toHex().toUpper()),
                     QString::fromLatin1(row.com_version.toUtf8().toHex().toUpper())}
      .join(QLatin1Char('|'));
}

}  // namespace

class ProductionDbTest : public QObject {
  Q_OBJECT
 private slots:
  void OdbcConnectionStringFromSettings_data();
  void OdbcConnectionStringFromSettings();
  void SqliteByDefaultTableMadeOnFirstUse();
  void MissingDriverOrServerIsAnError();
  void MariaDbThroughMysqlAndOdbc();
};

void ProductionDbTest::OdbcConnectionStringFromSettings_data() {
  QTest::addColumn<QString>("host");
  QTest::addColumn<QString>("password");
  QTest::addColumn<QString>("expected");
  // The host is put in as Server, and the database, user and password follow in fixed places.
  QTest::newRow("plain") << "db.line"
                         << "Hv4"
                         << "Driver={MySQL ODBC 5.1 Driver};Server=db.line;Database=mypowerp_kym;"
                            " User=line;Password=Hv4;Option=3";
  QTest::newRow("port, braced password")
      << "127.0.0.1:3307"
      << "a;b}c"
      << "Driver={MySQL ODBC 5.1 Driver};Server=127.0.0.1;Port=3307;Database=mypowerp_kym;"
         " User=line;Password={a;b}}c};Option=3";
}

void ProductionDbTest::OdbcConnectionStringFromSettings() {
  QFETCH(QString, host);
  QFETCH(QString, password);
  QFETCH(QString, expected);
  DbSettings s;
  s.driver = QStringLiteral("QODBC");
  s.host = host;
  s.name = QStringLiteral("mypowerp_kym");
  s.user = QStringLiteral("line");
  s.password = password;
  QCOMPARE(kym::production::OdbcConnectionString(s), expected);
}

void ProductionDbTest::SqliteByDefaultTableMadeOnFirstUse() {
  kym::SettingsStore store;
  // An empty store gives the SQLite driver, the default name and a file under the data folder.
  const DbSettings settings = DbSettings::FromStore(store);
  QCOMPARE(settings.driver, QStringLiteral("QSQLITE"));
  QCOMPARE(settings.name, QStringLiteral("mypowerp_kym"));
  QVERIFY(settings.SqliteFile().startsWith(kym::SettingsStore::DataFolder()));
  // Deleting the file makes the first `Record` create the table.
  QFile::remove(settings.SqliteFile());

  // A unit labelled twice gets two rows; a quote and a backslash are stored as they are.
  const ProductionRow rows[] = {Row(QStringLiteral("00001234")),
                                Row(QStringLiteral("00001234"), QStringLiteral("2.3'5\\x")),
                                Row(QStringLiteral("12'); DROP TABLE tblKYMInfo; --"))};
  const ProductionDatabase database(settings);
  for (const ProductionRow& row : rows) {
    const ProductionDatabase::Result result = database.Record(row);
    QVERIFY2(result.ok, qPrintable(result.error_text));
    // A successful record reports step 330.
    QCOMPARE(result.step, 330);
  }
  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
  db.setDatabaseName(settings.SqliteFile());
  QVERIFY(db.open());
  const QStringList read = ReadRows(db, QStringLiteral("tblKYMInfo"));
  QCOMPARE(read.size(), 3);
  for (int i = 0; i < 3; ++i) QCOMPARE(read[i], Expected(rows[i]));
  db.close();
  // The handle is released before `removeDatabase`, which Qt requires for a connection that is no
  // longer in use.
  db = QSqlDatabase();
  QSqlDatabase::removeDatabase(QStringLiteral("check"));
}

void ProductionDbTest::MissingDriverOrServerIsAnError() {
  DbSettings s;
  s.driver = QStringLiteral("QNOSUCHDRIVER");
  s.name = QStringLiteral("mypowerp_kym");
  ProductionDatabase::Result result = ProductionDatabase(s).Record(Row(QStringLiteral("1")));
  QVERIFY(!result.ok);
  // An unknown driver fails at step 220, and its name appears in the error text.
  QCOMPARE(result.step, 220);
  QVERIFY(result.error_text.contains(QStringLiteral("QNOSUCHDRIVER")));

  // Without QMYSQL the test ends here and passes.
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QMYSQL"))) return;
  // Nothing listens on this loopback port.
  QTcpServer closed;
  // Port 0 lets the system pick a free port. Closing it right away leaves a port where a
  // connection is refused.
  QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
  const quint16 port = closed.serverPort();
  closed.close();
  s.driver = QStringLiteral("QMYSQL");
  s.host = QStringLiteral("127.0.0.1:%1").arg(port);
  result = ProductionDatabase(s).Record(Row(QStringLiteral("1")));
  QVERIFY(!result.ok);
  QCOMPARE(result.step, 220);
  // A refused connection gives a nonzero driver error number as well as step 220.
  QVERIFY(result.error_number != 0);
}

void ProductionDbTest::MariaDbThroughMysqlAndOdbc() {
  // Both drivers are needed: under CI a missing one fails the test, and elsewhere it is skipped.
  for (const char* driver : {"QMYSQL", "QODBC"}) {
    if (!QSqlDatabase::isDriverAvailable(QString::fromLatin1(driver))) {
      if (kym::test::UnderCi()) QFAIL(qPrintable(QStringLiteral("no %1 driver").arg(driver)));
      QSKIP("Qt's MySQL and ODBC SQL drivers are not installed (scripts/install-deps)");
    }
  }
  const QString odbc_driver = QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so");
  kym::test::PrivateMariaDb server;
  QString why = server.Start();
  if (why.isEmpty() && !QFile::exists(odbc_driver)) {
    why = QStringLiteral("the MariaDB ODBC driver is not installed (odbc-mariadb)");
  }
  if (!why.isEmpty()) {
    if (kym::test::UnderCi()) QFAIL(qPrintable(why));
    QSKIP(qPrintable(why));
  }
  // The ODBC driver name of the connection string, registered privately.
  QTemporaryDir odbc_folder;
  QFile ini(odbc_folder.filePath(QStringLiteral("odbcinst.ini")));
  QVERIFY(ini.open(QIODevice::WriteOnly));
  // This maps the driver name used in the ODBC connection string to the MariaDB ODBC library, and
  // `ODBCSYSINI` points unixODBC to this folder instead of the system one.
  ini.write("[MySQL ODBC 5.1 Driver]\nDriver=" + odbc_driver.toUtf8() + "\n");
  ini.close();
  qputenv("ODBCSYSINI", odbc_folder.path().toLocal8Bit());

  DbSettings s;
  s.host = QStringLiteral("127.0.0.1:%1").arg(server.Port());
  s.name = QStringLiteral("mypowerp_kym");
  s.user = QString::fromLatin1(kym::test::PrivateMariaDb::kUser);
  s.password = QString::fromLatin1(kym::test::PrivateMariaDb::kPassword);

  // Both drivers get a quote and a non-ASCII character. The hex columns then show whether the
  // stored UTF-8 bytes match.
  const ProductionRow mysql_row = Row(QStringLiteral("00001234"), QStringLiteral("2.3'5\\é"));
  const ProductionRow odbc_row = Row(QStringLiteral("000012'4"), QStringLiteral("2.35b7 ü"));
  s.driver = QStringLiteral("QMYSQL");
  ProductionDatabase::Result result = ProductionDatabase(s).Record(mysql_row);
  QVERIFY2(result.ok, qPrintable(result.error_text));
  s.driver = QStringLiteral("QODBC");
  result = ProductionDatabase(s).Record(odbc_row);
  QVERIFY2(result.ok, qPrintable(result.error_text));

  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("check"));
  db.setHostName(QStringLiteral("localhost"));
  // The rows are read back as root over the server's Unix socket, not through the TCP port the
  // rows were written on.
  db.setConnectOptions(QStringLiteral("UNIX_SOCKET=") + server.Socket());
  db.setUserName(QStringLiteral("root"));
  QVERIFY2(db.open(), qPrintable(db.lastError().text()));
  // `utf8mb4` makes é and ü come back as the same characters they were written as.
  QSqlQuery(db).exec(QStringLiteral("SET NAMES utf8mb4"));
  const QStringList read = ReadRows(db, QStringLiteral("mypowerp_kym.tblKYMInfo"));
  // The rows are in insertion order: the QMYSQL row first, then the QODBC row.
  QCOMPARE(read, QStringList({Expected(mysql_row), Expected(odbc_row)}));
  db.close();
  db = QSqlDatabase();
  QSqlDatabase::removeDatabase(QStringLiteral("check"));
}

// A GUI-less main is enough here, because no widget or printer is used.
QTEST_GUILESS_MAIN(ProductionDbTest)
#include "test_production_db.moc"
