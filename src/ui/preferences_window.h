#pragma once

#include <QDialog>
#include <QList>
#include <QValidator>

#include "core/settings_store.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;

namespace kym {

// Refuses, as it is typed, text that can never become a valid value of a settings key
// (port 99999, address 300.1.1.1), by the key's check in the settings table.
class SettingValidator : public QValidator {
  Q_OBJECT
 public:
  SettingValidator(const SettingsStore::Key& key, QObject* parent);
  State validate(QString& text, int& pos) const override;

 private:
  const SettingsStore::Key& key_;
};

// Every setting of the tool's own that has no box elsewhere, grouped, each with its
// default, its check and a line saying what it is for. Built from the settings table, so
// a key added there appears here without code of its own. "OK" stores what changed (after
// every value passed its check); "Restore Defaults" fills in the defaults.
class PreferencesWindow : public QDialog {
  Q_OBJECT
 public:
  explicit PreferencesWindow(SettingsStore& settings, QWidget* parent = nullptr);

  // The editor of a key (QLineEdit, QComboBox or QCheckBox); nullptr when not shown.
  QWidget* editor(QStringView key) const;
  // The line under a key's editor: its explanation, or why the value is refused.
  QLabel* noteLabel(QStringView key) const;
  // Reads the stored values into the editors again.
  void Reload();
  // Checks the values changed since they were read; stores them when all pass. False
  // when one was refused (its note says why; nothing is stored).
  bool Save();
  void RestoreDefaults();

 signals:
  // Values were stored; the names of the keys that changed.
  void Saved(const QStringList& keys);

 private:
  struct Row {
    const SettingsStore::Key* key;
    QWidget* editor;
    QLabel* note;
    // What the editor showed when the stored values were read: only what the person
    // changed since is stored, so a value changed elsewhere meanwhile is not put back.
    QString loaded;
  };
  QString Text(const Row& row) const;
  void SetText(const Row& row, const QString& text);
  void ShowNote(const Row& row, const QString& error);

  SettingsStore& settings_;
  QScrollArea* scroll_ = nullptr;
  QList<Row> rows_;
};

}  // namespace kym
