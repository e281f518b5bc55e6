/*
 * These tests check the preferences dialog against the settings table, against the File menu's
 * Preferences item and against the rule that nothing is stored while any value is refused. Each
 * test builds its own Window over freshly cleared INI settings. It then either builds a
 * PreferencesWindow over that store or opens one through the menu. Results are read back from the
 * store and, in the second test, through the kymctl tool. That tool runs as a separate process, so
 * it only sees what OK actually wrote to disk.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "process_run.h"
#include "scripted_prompter.h"
#include "ui/main_window.h"
#include "ui/preferences_window.h"
#include "ui/settings_page.h"

namespace {

// Members are constructed in the order declared, because the hub needs the clock and the main
// window needs the store, the hub and the prompter. The constructor body clears the user-scope INI
// files for both application names only after all members exist.
struct Window {
  Window() {
    for (const char* app : {"KYMdisplay", "KYM"}) {
      QSettings(QSettings::IniFormat, QSettings::UserScope, app, app).clear();
    }
  }
  kym::SystemClock clock;
  kym::WaitHub hub{clock};
  kym::SettingsStore settings;
  kym::test::ScriptedPrompter prompter;
  kym::MainWindow window{settings, hub, &prompter};
};

// qobject_cast gives nullptr for editors that are not line edits, and callers dereference the
// result directly. So the key passed in must have a QLineEdit editor.
QLineEdit* Line(kym::PreferencesWindow* p, const char* key) {
  return qobject_cast<QLineEdit*>(p->editor(QString::fromLatin1(key)));
}

// Clicks the Ok button of the first QDialogButtonBox found under the dialog, the same path a
// person's click takes.
void PressOk(kym::PreferencesWindow* p) {
  p->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

// The output is returned raw, trailing newline included, so a saved 1500 reads back as "1500\n".
// Any non-zero exit gives "?", so a failed run shows up as a value mismatch.
QByteArray KymctlGet(const char* key) {
  const kym::test::ProcessRun run =
      kym::test::RunKymctl({"config", "get", QString::fromLatin1(key)}, {.limit_ms = 10000});
  if (run.exit_code != 0) return "?";
  return run.out;
}

}  // namespace

class PreferencesWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void BuiltFromTheSettingsTable();
  void FileMenuOpensItAndKymctlReadsWhatItSaves();
  void RefusesAndStoresNothingWhileAValueIsWrong();
};

void PreferencesWindowTest::BuiltFromTheSettingsTable() {
  Window w;
  kym::PreferencesWindow prefs(w.settings);
  int shown = 0;
  for (const kym::SettingsStore::Key& key : kym::SettingsStore::Keys()) {
    const QString name = QString::fromLatin1(key.name);
    QWidget* editor = prefs.editor(name);
    // A key gets an editor exactly when it has a group, and `shown` counts only those keys.
    QCOMPARE(editor != nullptr, key.group != nullptr);
    if (!editor) continue;
    ++shown;
    const QString note = prefs.noteLabel(name)->text();
    QVERIFY2(note.startsWith(QString::fromLatin1(key.explanation)), key.name);
    const QString fallback = kym::SettingsStore::Default(key);
    // Only a non-empty default is named in the note. Secret keys and flag keys never get the
    // "Default:" suffix.
    if (!fallback.isEmpty() && !key.secret && key.check != kym::SettingsStore::Check::kFlag) {
      QVERIFY2(note.endsWith(QStringLiteral("Default: ") + fallback), key.name);
    }
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
      QCOMPARE(line->text(), fallback);
      // A secret key's line edit must use a non-Normal echo mode, and a plain key's must not.
      QCOMPARE(line->echoMode() != QLineEdit::Normal, key.secret);
    }
  }
  // The tool's own settings with no box elsewhere, those of every subsystem among them.
  for (const char* key :
       {"TCPlistenHost", "WebServiceHost", "FirmToolCommand", "FirmAccessCode", "EncodeOffset",
        "OldFmwOffset", "FlowFactor", "SlowLink", "GatewayBroadcast", "WiFlyFtpHost",
        "ProductionDbDriver", "ProductionDbPassword"}) {
    QVERIFY2(prefs.editor(QString::fromLatin1(key)), key);
  }
  QVERIFY(!prefs.editor(u"ComPort"));
  // The twelve keys checked above each need an editor, so at least twelve editors are shown.
  QVERIFY(shown >= 12);

  // Restore Defaults fills the defaults in; nothing is stored before OK.
  Line(&prefs, "GatewayPort")->setText(QStringLiteral("1500"));
  // The edited 1500 goes back to the default 1460, but only in the editor. The store stays
  // untouched until OK.
  prefs.RestoreDefaults();
  QCOMPARE(Line(&prefs, "GatewayPort")->text(), QStringLiteral("1460"));
  QVERIFY(!w.settings.IsStored(u"GatewayPort"));
}

void PreferencesWindowTest::FileMenuOpensItAndKymctlReadsWhatItSaves() {
  Window w;
  w.window.resize(1366, 700);
  w.window.show();
  QAction* open = nullptr;
  // Only a top-level "File" entry with a submenu is searched. If "Preferences" appears twice, the
  // last match wins.
  for (QAction* menu : w.window.menuBar()->actions()) {
    if (menu->text() != QStringLiteral("File") || !menu->menu()) continue;
    for (QAction* item : menu->menu()->actions()) {
      if (item->text() == QStringLiteral("Preferences")) open = item;
    }
  }
  QVERIFY(open);
  open->trigger();
  auto* prefs = w.window.findChild<kym::PreferencesWindow*>();
  QVERIFY(prefs);
  QTRY_VERIFY(prefs->isVisible());
  // The dialog must fit inside the 1366 by 700 main window size set above.
  QVERIFY(prefs->width() <= 1366 && prefs->height() <= 700);
  const QString dir = qEnvironmentVariable("KYM_SCREENSHOTS");
  if (!dir.isEmpty()) prefs->grab().save(dir + QStringLiteral("/preferences.png"));

  QLineEdit* port = Line(prefs, "GatewayPort");
  // Selecting first makes the typed 1500 replace the shown default instead of being appended to
  // it.
  port->selectAll();
  QTest::keyClicks(port, QStringLiteral("1500"));
  QTest::keyClicks(Line(prefs, "WebServiceHost"), QStringLiteral("127.0.0.1"));
  auto* driver = qobject_cast<QComboBox*>(prefs->editor(u"ProductionDbDriver"));
  driver->setCurrentText(QStringLiteral("QMYSQL"));
  qobject_cast<QCheckBox*>(prefs->editor(u"SlowLink"))->setChecked(true);
  // Changed elsewhere while the window is open: OK does not put the old value back.
  w.settings.Set(u"HFWebUser", QStringLiteral("tech"));
  PressOk(prefs);
  QVERIFY(!prefs->isVisible());

  QCOMPARE(w.settings.Get(u"GatewayPort"), QStringLiteral("1500"));
  // A checked checkbox is stored as the string "1".
  QCOMPARE(w.settings.Get(u"SlowLink"), QStringLiteral("1"));
  QCOMPARE(KymctlGet("GatewayPort"), QByteArray("1500\n"));
  QCOMPARE(KymctlGet("ProductionDbDriver"), QByteArray("QMYSQL\n"));
  // Untouched values stay unstored: they follow their defaults.
  QVERIFY(!w.settings.IsStored(u"EncodeOffset"));
  QCOMPARE(w.settings.Get(u"HFWebUser"), QStringLiteral("tech"));
  // What the window shows elsewhere follows at once.
  QCOMPARE(w.window.settingsPage()->presetHostEdit()->text(), QStringLiteral("127.0.0.1"));

  // Opened again, it shows what is stored now.
  w.settings.Set(u"GatewayPort", QStringLiteral("1600"));
  // Reopening returns the same dialog instance and reloads its editors from the store. That is why
  // the port editor fetched earlier now reads 1600.
  QCOMPARE(w.window.ShowPreferences(), prefs);
  QCOMPARE(port->text(), QStringLiteral("1600"));
}

void PreferencesWindowTest::RefusesAndStoresNothingWhileAValueIsWrong() {
  Window w;
  // A value edited into the store by hand that its check refuses is shown as refused.
  w.settings.Set(u"GatewayTcpPort", QStringLiteral("70000"));
  kym::PreferencesWindow prefs(w.settings);
  prefs.show();
  QCOMPARE(prefs.noteLabel(u"GatewayTcpPort")->text(),
           QStringLiteral("GatewayTcpPort must be a port number from 1 to 65535"));
  Line(&prefs, "GatewayTcpPort")->setText(QStringLiteral("1461"));
  // Typing cannot make a port out of range ...
  QLineEdit* port = Line(&prefs, "GatewayPort");
  port->clear();
  // The editor refuses the fifth digit as it is typed, so 99999 ends up as 9999.
  QTest::keyClicks(port, QStringLiteral("99999"));
  QCOMPARE(port->text(), QStringLiteral("9999"));
  // ... but a value left half typed, or put there by other means, is caught at OK.
  port->setText(QStringLiteral("0"));
  QLineEdit* listen = Line(&prefs, "TCPlistenHost");
  QTest::keyClicks(listen, QStringLiteral("10.0."));
  // This is a valid change, but it must not be stored while any other value is refused.
  Line(&prefs, "ProductionDbName")->setText(QStringLiteral("other"));
  PressOk(&prefs);
  QVERIFY(prefs.isVisible());
  QCOMPARE(prefs.noteLabel(u"GatewayPort")->text(),
           QStringLiteral("GatewayPort must be a port number from 1 to 65535"));
  QCOMPARE(prefs.noteLabel(u"TCPlistenHost")->text(),
           QStringLiteral("TCPlistenHost must be an IP address, or empty"));
  QVERIFY(!w.settings.IsStored(u"ProductionDbName"));
  QVERIFY(!w.settings.IsStored(u"GatewayPort"));

  // Put right, everything goes in and the notes read as before.
  port->setText(QStringLiteral("1461"));
  listen->setText(QStringLiteral("127.0.0.1"));
  PressOk(&prefs);
  QVERIFY(!prefs.isVisible());
  QCOMPARE(w.settings.Get(u"ProductionDbName"), QStringLiteral("other"));
  QCOMPARE(w.settings.Get(u"TCPlistenHost"), QStringLiteral("127.0.0.1"));
  // Once the value is valid again, the note goes back to the key's explanation.
  QVERIFY(prefs.noteLabel(u"GatewayPort")->text().startsWith(QStringLiteral("UDP port")));
}

QTEST_MAIN(PreferencesWindowTest)
#include "test_preferences_window.moc"
