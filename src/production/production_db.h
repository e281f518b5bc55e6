#pragma once

#include <QSqlDatabase>
#include <QString>

#include "core/settings_store.h"

namespace kym::production {

// Where the production record goes, from the per-user settings: the Qt SQL driver
// ("QSQLITE", the default, a file in the tool's data folder; "QMYSQL"; "QODBC" with the
// MySQL ODBC driver), host (HOST or HOST:PORT), database name, account and driver options.
struct DbSettings {
  QString driver;
  QString host;
  QString name;
  QString user;
  QString password;
  QString options;

  static DbSettings FromStore(const SettingsStore& settings);
  // The SQLite file: the database name in the tool's data folder.
  QString SqliteFile() const;
  // "mypowerp_kym on HOST (QMYSQL)", "/path/mypowerp_kym.sqlite": what kymctl reports.
  QString Describe() const;
};

// The ODBC connection string of the MySQL driver, built from the settings.
QString OdbcConnectionString(const DbSettings& settings);

// One labelled unit, as its row of tblKYMInfo.
struct ProductionRow {
  QString serial;
  QString date;
  int wifi = 0;
  int xbee = 0;
  int ethernet = 0;
  QString com_version;
  QString eng_version;
  QString wifi_version;
};

// Writes production rows. Each Record() opens the connection, runs one insert with bound
// values and closes it again.
class ProductionDatabase {
 public:
  explicit ProductionDatabase(DbSettings settings) : settings_(std::move(settings)) {}

  struct Result {
    bool ok = false;
    // The step reached ("opening the database connection" 220, "running the insert" 310).
    int step = 0;
    // The driver's error number (0 when it gave none) and its text.
    int error_number = 0;
    QString error_text;
  };
  Result Record(const ProductionRow& row) const;
  const DbSettings& settings() const { return settings_; }

 private:
  void Write(QSqlDatabase& db, const ProductionRow& row, Result& result) const;

  DbSettings settings_;
};

}  // namespace kym::production
