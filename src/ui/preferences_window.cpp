/*
 * Builds the Preferences dialog from the settings table and moves values between its editors and
 * the store. The constructor walks SettingsStore::Keys() and skips keys with no group. It makes
 * one group box form per distinct group, in order of first appearance, and adds per key a combo
 * box, check box or validated line edit with a note label beneath; each becomes a Row. Text and
 * SetText convert between an editor and the stored string, with flags as "1" or "0". Reload fills
 * the editors and records what each showed. Save checks and stores only the rows whose text
 * differs from that record, then emits Saved with their names.
 */
#include "ui/preferences_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kym {

SettingValidator::SettingValidator(const SettingsStore::Key& key, QObject* parent)
    : QValidator(parent), key_(key) {}

// kIncomplete maps to Intermediate, so text that may still become valid can be typed. kImpossible,
// and any verdict not listed, falls to Invalid, which the line edit refuses as the key is pressed.
QValidator::State SettingValidator::validate(QString& text, int& /*pos*/) const {
  switch (SettingsStore::Judge(key_, text)) {
    case SettingsStore::Verdict::kValid:
      return Acceptable;
    case SettingsStore::Verdict::kIncomplete:
      return Intermediate;
    case SettingsStore::Verdict::kImpossible:
      break;
  }
  return Invalid;
}

namespace {

// A flag's note ends with on or off, from whether its default is "1". Other keys append their
// default only when it is non-empty and the key is not secret. For example, a default of 5000 adds
// ". Default: 5000".
QString Note(const SettingsStore::Key& key) {
  QString note = QString::fromLatin1(key.explanation ? key.explanation : "");
  const QString fallback = SettingsStore::Default(key);
  if (key.check == SettingsStore::Check::kFlag) {
    note += fallback == QStringLiteral("1") ? QStringLiteral(". Default: on")
                                            : QStringLiteral(". Default: off");
  } else if (!fallback.isEmpty() && !key.secret) {
    note += QStringLiteral(". Default: ") + fallback;
  }
  return note;
}

}  // namespace

PreferencesWindow::PreferencesWindow(SettingsStore& settings, QWidget* parent)
    : QDialog(parent), settings_(settings) {
  setWindowTitle(QStringLiteral("Preferences"));
  auto* content = new QWidget;
  auto* groups = new QVBoxLayout(content);
  QList<QPair<QString, QFormLayout*>> forms;
  for (const SettingsStore::Key& key : SettingsStore::Keys()) {
    if (!key.group) continue;
    const QString group = QString::fromLatin1(key.group);
    QFormLayout* form = nullptr;
    // Groups are found by a linear search of the forms made so far, so a group keeps the box
    // created for its first key.
    for (const auto& [name, f] : forms) {
      if (name == group) form = f;
    }
    if (!form) {
      auto* box = new QGroupBox(group);
      form = new QFormLayout(box);
      form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
      groups->addWidget(box);
      forms.append({group, form});
    }

    const QString name = QString::fromLatin1(key.name);
    QWidget* editor = nullptr;
    if (key.check == SettingsStore::Check::kChoice) {
      auto* list = new QComboBox;
      // The choices string is split on '|', and each piece becomes one combo entry in order.
      list->addItems(QString::fromLatin1(key.choices).split(QLatin1Char('|')));
      editor = list;
    } else if (key.check == SettingsStore::Check::kFlag) {
      editor = new QCheckBox;
    } else {
      auto* line = new QLineEdit;
      line->setValidator(new SettingValidator(key, line));
      // A secret value is masked except while it is being edited.
      if (key.secret) line->setEchoMode(QLineEdit::PasswordEchoOnEdit);
      editor = line;
    }
    editor->setObjectName(name);
    auto* note = new QLabel(Note(key));
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    QFont small = note->font();
    // Notes are drawn at 90% of the label's font size.
    small.setPointSizeF(small.pointSizeF() * 0.9);
    note->setFont(small);
    auto* field = new QWidget;
    auto* field_layout = new QVBoxLayout(field);
    field_layout->setContentsMargins(0, 0, 0, 0);
    field_layout->setSpacing(1);
    field_layout->addWidget(editor);
    field_layout->addWidget(note);
    form->addRow(name, field);
    // loaded stays empty until Reload runs at the end of the constructor.
    rows_.append({&key, editor, note, {}});
  }
  groups->addStretch();

  scroll_ = new QScrollArea;
  scroll_->setWidget(content);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                                       QDialogButtonBox::RestoreDefaults);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    // OK closes the dialog only when Save succeeds, so a refused value's note stays on screen.
    if (Save()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this,
          &PreferencesWindow::RestoreDefaults);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(scroll_, 1);
  layout->addWidget(buttons);
  Reload();
  // Fits a laptop screen; the groups scroll.
  resize(qMax(content->sizeHint().width() + 40, 760), 620);
}

// Lookup is a linear search by key name. A key with no group never got a row, so it returns
// nullptr.
QWidget* PreferencesWindow::editor(QStringView key) const {
  for (const Row& row : rows_) {
    if (key == QLatin1String(row.key->name)) return row.editor;
  }
  return nullptr;
}

QLabel* PreferencesWindow::noteLabel(QStringView key) const {
  for (const Row& row : rows_) {
    if (key == QLatin1String(row.key->name)) return row.note;
  }
  return nullptr;
}

QString PreferencesWindow::Text(const Row& row) const {
  if (auto* list = qobject_cast<QComboBox*>(row.editor)) return list->currentText();
  if (auto* check = qobject_cast<QCheckBox*>(row.editor)) {
    return check->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
  }
  // Any row that is neither a combo box nor a check box is taken to be a line edit.
  return static_cast<QLineEdit*>(row.editor)->text();
}

void PreferencesWindow::SetText(const Row& row, const QString& text) {
  if (auto* list = qobject_cast<QComboBox*>(row.editor)) {
    // A stored value that is no longer a choice shows as the default.
    const int index = list->findText(text);
    // If the default is not a choice either, findText gives -1 and the combo box shows no
    // selection.
    list->setCurrentIndex(index >= 0 ? index : list->findText(SettingsStore::Default(*row.key)));
  } else if (auto* check = qobject_cast<QCheckBox*>(row.editor)) {
    // Only "1", after trimming, checks the box. Any other text, empty text included, leaves it
    // unchecked.
    check->setChecked(text.trimmed() == QStringLiteral("1"));
  } else {
    static_cast<QLineEdit*>(row.editor)->setText(text);
  }
  // Every fill clears an earlier error note, so Restore Defaults also clears notes left by a
  // refused save.
  ShowNote(row, {});
}

void PreferencesWindow::ShowNote(const Row& row, const QString& error) {
  row.note->setText(error.isEmpty() ? Note(*row.key) : error);
  row.note->setForegroundRole(error.isEmpty() ? QPalette::PlaceholderText : QPalette::Text);
  // The red style sheet is cleared again when the error is empty.
  row.note->setStyleSheet(error.isEmpty() ? QString() : QStringLiteral("color: #c00000;"));
}

void PreferencesWindow::Reload() {
  for (Row& row : rows_) {
    const QString name = QString::fromLatin1(row.key->name);
    const QString stored = settings_.Get(name);
    SetText(row, stored);
    // loaded is read back from the editor, not from the stored string. A stored value the editor
    // cannot show (say "yes" for a flag, which shows as "0") therefore counts as edited only if
    // the person changes it.
    row.loaded = Text(row);
    // A value put in the store by hand that its check refuses is pointed out at once.
    ShowNote(row, SettingsStore::Validate(name, stored));
  }
}

void PreferencesWindow::RestoreDefaults() {
  // Defaults only fill the editors. Nothing is stored until OK, and then only the rows whose text
  // now differs from loaded.
  for (const Row& row : rows_) SetText(row, SettingsStore::Default(*row.key));
}

bool PreferencesWindow::Save() {
  QList<Row*> edited;
  for (Row& row : rows_) {
    if (Text(row) != row.loaded) edited.append(&row);
  }
  bool all_valid = true;
  // Every edited row is checked, so all refusals show at once. Focus and scrolling go to the first
  // refused row.
  for (Row* row : edited) {
    const QString error = SettingsStore::Validate(QString::fromLatin1(row->key->name), Text(*row));
    ShowNote(*row, error);
    if (!error.isEmpty() && all_valid) {
      all_valid = false;
      row->editor->setFocus();
      scroll_->ensureWidgetVisible(row->note);
    }
  }
  if (!all_valid) return false;
  QStringList changed;
  for (Row* row : edited) {
    const QString name = QString::fromLatin1(row->key->name);
    // The store may still refuse a value. Rows stored before it keep their new loaded text, so
    // pressing OK again does not store them twice.
    const QString error = settings_.SetChecked(name, Text(*row));
    if (!error.isEmpty()) {
      ShowNote(*row, error);
      return false;
    }
    row->loaded = Text(*row);
    changed << name;
  }
  // OK with no edits accepts the dialog without emitting Saved.
  if (!changed.isEmpty()) emit Saved(changed);
  return true;
}

}  // namespace kym
