/*
 * A top-level window for assigning discovered ZigBee radios to monitors. The left side runs the
 * radio's search and shows its progress, listing and selection; the right side holds one address
 * list per monitor, a device test and a save. Its ZigBeeBindings copy is loaded from the settings
 * on construction and changed through the lists, with a yes/no question when an address is already
 * taken. Only Save writes it back. The radio's operations outlive the window, so every coroutine
 * that resumes after a question or an operation checks a QPointer first, and closing with unsaved
 * changes asks before it goes.
 */
#include "ui/zigbee_window.h"

#include <qcoro/qcorotask.h>

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace kym {

namespace {

// Each piece is inserted at once at the end of the box; the box is the connections' context, so
// they end with the window's boxes.
void Bind(QPlainTextEdit* box, TextModel& model) {
  box->setPlainText(model.Text());
  QObject::connect(&model, &TextModel::Appended, box, [box](const QString& piece) {
    box->moveCursor(QTextCursor::End);
    box->insertPlainText(piece);
  });
  QObject::connect(&model, &TextModel::Reset, box,
                   [box](const QString& text) { box->setPlainText(text); });
}

}  // namespace

ZigBeeWindow::ZigBeeWindow(zigbee::XBeeRadio& radio, SettingsStore& settings, Prompter& prompter,
                           QWidget* parent)
    : QWidget(parent, Qt::Window), radio_(radio), settings_(settings), prompter_(prompter, this) {
  setWindowTitle(QStringLiteral("ZigBee"));
  auto* top = new QHBoxLayout(this);

  auto* left = new QVBoxLayout;
  search_button_ = new QPushButton(QStringLiteral("Search"));
  progress_label_ = new QLabel;
  listing_box_ = new QPlainTextEdit;
  listing_box_->setReadOnly(true);
  listing_box_->setMinimumWidth(330);
  selection_list_ = new QListWidget;
  selection_list_->setMaximumHeight(90);
  left->addWidget(search_button_);
  left->addWidget(progress_label_);
  left->addWidget(listing_box_, 1);
  left->addWidget(selection_list_);
  top->addLayout(left, 1);

  auto* right = new QVBoxLayout;
  auto* procedure = new QPlainTextEdit(zigbee::BindingProcedureText());
  procedure->setReadOnly(true);
  procedure->setMaximumHeight(110);
  right->addWidget(procedure);
  auto* frame = new QGroupBox(QStringLiteral("Bindings"));
  auto* grid = new QGridLayout(frame);
  for (int i = 0; i < zigbee::ZigBeeBindings::kMonitors; ++i) {
    boxes_[i] = new QComboBox;
    boxes_[i]->setMinimumWidth(200);
    grid->addWidget(new QLabel(zigbee::ZigBeeBindings::MonitorName(i)), i, 0);
    grid->addWidget(boxes_[i], i, 1);
    // activated comes only from a user's choice, not from the clear, addItems or setCurrentIndex
    // calls in FillBoxes and ShowBindings.
    connect(boxes_[i], &QComboBox::activated, this, [this, i] { MonitorBox_Click(i); });
  }
  right->addWidget(frame);
  auto* buttons = new QHBoxLayout;
  test_button_ = new QPushButton(QStringLiteral("Test Devices"));
  save_button_ = new QPushButton(QStringLiteral("Save"));
  buttons->addWidget(test_button_);
  buttons->addWidget(save_button_);
  right->addLayout(buttons);
  saved_label_ = new QLabel;
  saved_label_->setWordWrap(true);
  right->addWidget(saved_label_);
  test_box_ = new QPlainTextEdit;
  test_box_->setReadOnly(true);
  right->addWidget(test_box_, 1);
  top->addLayout(right, 1);

  Bind(listing_box_, radio_.listing());
  Bind(test_box_, radio_.testList());
  // The text is copied once here and then refreshed on every Changed signal.
  progress_label_->setText(radio_.progress().Text());
  connect(&radio_.progress(), &StatusModel::Changed, progress_label_,
          [this] { progress_label_->setText(radio_.progress().Text()); });
  connect(&radio_, &zigbee::XBeeRadio::NodesChanged, this, &ZigBeeWindow::FillBoxes);
  auto busy = [this](bool on) {
    search_button_->setEnabled(!on);
    test_button_->setEnabled(!on);
    // The search's moving label ends with the search.
    if (!on && progress_label_->text().startsWith(QStringLiteral("Wait"))) {
      progress_label_->setText(
          QStringLiteral("Search ended: %1 ZigBee device(s) found.").arg(radio_.nodes().size()));
    }
  };
  connect(&radio_, &zigbee::XBeeRadio::BusyChanged, this, busy);
  // Applied at once, so a window opened during a search starts with its buttons off.
  busy(radio_.busy());
  connect(search_button_, &QPushButton::clicked, this, &ZigBeeWindow::Search_Click);
  connect(test_button_, &QPushButton::clicked, this, &ZigBeeWindow::Test_Click);
  connect(save_button_, &QPushButton::clicked, this, &ZigBeeWindow::Save_Click);

  // Loaded before FillBoxes, so the stored addresses are added to the lists and selected.
  bindings_.Load(settings_);
  FillBoxes();
  resize(900, 600);
}

// Each box lists every discovered address, and keeps the stored one even when this search
// did not find that radio.
void ZigBeeWindow::FillBoxes() {
  // filling_ stays set while the lists are rebuilt, so MonitorBox_Click ignores anything that
  // fires meanwhile.
  filling_ = true;
  selection_list_->clear();
  selection_list_->addItems(radio_.selection());
  QStringList addresses;
  for (const zigbee::XBeeNode& node : radio_.nodes()) addresses << node.Address();
  for (int i = 0; i < zigbee::ZigBeeBindings::kMonitors; ++i) {
    QComboBox* box = boxes_[i];
    box->clear();
    // The first entry is blank: ShowBindings selects it when a monitor's address is not in the
    // list.
    box->addItem(QString());
    box->addItems(addresses);
    const QString held = bindings_.Address(i);
    // A stored address that this search did not find is appended after the found ones, so the
    // binding stays visible.
    if (!held.isEmpty() && !addresses.contains(held)) box->addItem(held);
  }
  filling_ = false;
  ShowBindings();
}

void ZigBeeWindow::ShowBindings() {
  // A change since the last "Save" is not what was saved.
  if (bindings_.Dirty()) saved_label_->clear();
  for (int i = 0; i < zigbee::ZigBeeBindings::kMonitors; ++i) {
    const int row = boxes_[i]->findText(bindings_.Address(i));
    // A row of -1, where the address is not in the list, falls back to the blank entry at row 0.
    boxes_[i]->setCurrentIndex(row < 0 ? 0 : row);
  }
}

void ZigBeeWindow::MonitorBox_Click(int index) {
  if (filling_) return;
  const QString address = boxes_[index]->currentText();
  const QString question = bindings_.ReassignQuestion(index, address);
  // An empty question means there is nothing to reassign, so the address is taken without asking.
  if (question.isEmpty()) {
    bindings_.Take(index, address);
    ShowBindings();
    return;
  }
  // The window may be closed and gone while the question is open: nothing of it is
  // touched after the answer unless it is still there.
  [](QPointer<ZigBeeWindow> self, Prompter* prompter, int index, QString address,
     QString question) -> QCoro::Task<> {
    const bool take = co_await prompter->AskYesNo(question);
    if (!self) co_return;
    if (take) self->bindings_.Take(index, address);
    // Also runs after a "No", putting the box back on the address the monitor still holds.
    self->ShowBindings();
  }(this, &prompter_, index, address, question);
}

void ZigBeeWindow::AskHere() {
  // radio_prompter_ is set through SetRadioPrompter; without it the radio's boxes stay where they
  // were pointed last.
  if (radio_prompter_) radio_prompter_->SetWindow(this);
}

void ZigBeeWindow::Search_Click() {
  AskHere();
  [](zigbee::XBeeRadio* radio, QPointer<ZigBeeWindow> self) -> QCoro::Task<> {
    co_await radio->ReadNodes();
    // Raised again after the operation, but only if the window is still open.
    if (self) BringToFront(self);
  }(&radio_, this);
}

void ZigBeeWindow::Test_Click() {
  AskHere();
  [](zigbee::XBeeRadio* radio, QPointer<ZigBeeWindow> self) -> QCoro::Task<> {
    co_await radio->TestDevices();
    if (self) BringToFront(self);
  }(&radio_, this);
}

void ZigBeeWindow::Save_Click() {
  // The label is built from a fresh ZigBeeBindings read back from the settings, so it shows what
  // was stored, not the window's copy.
  bindings_.Save(settings_);
  // What the settings hold now, read back.
  zigbee::ZigBeeBindings stored;
  stored.Load(settings_);
  QStringList lines;
  for (int i = 0; i < zigbee::ZigBeeBindings::kMonitors; ++i) {
    // Monitors without an address are left out; with none bound, the label says so instead.
    if (!stored.Address(i).isEmpty()) {
      lines << zigbee::ZigBeeBindings::MonitorName(i) + QStringLiteral(": ") + stored.Address(i);
    }
  }
  saved_label_->setText(lines.isEmpty()
                            ? QStringLiteral("Saved: no monitor is bound to a ZigBee radio.")
                            : QStringLiteral("Saved: ") + lines.join(QStringLiteral(", ")));
}

void ZigBeeWindow::closeEvent(QCloseEvent* event) {
  // may_close_ is a one-time pass: it is set after a "No" and cleared as that close is accepted.
  if (may_close_ || !bindings_.Dirty()) {
    may_close_ = false;
    event->accept();
    return;
  }
  event->ignore();
  // While a question is open, further close attempts are ignored instead of asking again.
  if (asking_) return;
  asking_ = true;
  [](QPointer<ZigBeeWindow> self) -> QCoro::Task<> {
    const bool save = co_await self->prompter_.AskYesNo(
        QStringLiteral("You have not saved the ZigBee binding information. Would you like to do "
                       "so now?"));
    if (!self) co_return;
    self->asking_ = false;
    // A "Yes" does not save; it keeps the window open and moves focus to Save.
    if (save) {
      self->save_button_->setFocus();
      co_return;
    }
    self->may_close_ = true;
    // Not from inside the close event that asked: Qt ignores a nested close.
    QMetaObject::invokeMethod(self, &QWidget::close, Qt::QueuedConnection);
  }(this);
}

}  // namespace kym
