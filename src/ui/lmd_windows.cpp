/*
 * Views for LMD-7720 maintenance: a memory panel, a command-byte window, an offset-adjust window,
 * a read-only CT reference text and an editable CT grid. Each view connects its widgets to a
 * protocol object (MemoryCells, OffsetAdjuster or CtPlan) and shows what that object reports back.
 * The device-facing buttons are disabled while DeviceLink reports an exchange in progress. They
 * are re-enabled through ExchangeBusyChanged, and each view reads the initial state at
 * construction. Before a device action that may ask a question, MemoryPanel and
 * SetCommandByteWindow call AskHere, so a prompter set on them shows its boxes over their own
 * window.
 */
#include "ui/lmd_windows.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/prompter.h"
#include "core/settings_store.h"
#include "link/device_link.h"
#include "protocol/memory_cells.h"
#include "protocol/offset_adjust.h"
#include "ui/gui_prompter.h"

namespace kym {
namespace {

// Upper-case hex with no padding: 252 becomes "FC" and 10 becomes "A".
QString ByteName(quint8 b) { return QString::number(b, 16).toUpper(); }

// Keeps a list widget showing a text model, one line per item.
void BindList(QListWidget* list, TextModel& model) {
  auto show = [list](const QString& text) {
    list->clear();
    if (!text.isEmpty()) list->addItems(text.split(u'\n'));
  };
  QObject::connect(&model, &TextModel::Reset, list, show);
  QObject::connect(&model, &TextModel::Appended, list, [list, &model] {
    list->clear();
    list->addItems(model.Text().split(u'\n'));
  });
  // Fills the list with the model's current text, so the list is correct before any signal
  // arrives.
  show(model.Text());
}

}  // namespace

// --- memory panel -----------------------------------------------------------------------

MemoryPanel::MemoryPanel(DeviceLink& link, SettingsStore& settings, protocol::MemoryCells& cells,
                         QWidget* parent)
    : QGroupBox(QStringLiteral("LMD-7720 Memory"), parent), cells_(cells) {
  address_ = new QLineEdit(this);
  data_ = new QLineEdit(this);
  address_->setMaximumWidth(60);
  data_->setMaximumWidth(60);
  read_ = new QPushButton(QStringLiteral("Read"), this);
  write_ = new QPushButton(QStringLiteral("Write"), this);
  cell_list_ = new QComboBox(this);
  // Combo index 0 is kListCellBase and the last entry is 255. WriteListCell receives the combo
  // index (see the Write Cell handler), not the cell number.
  for (int cell = protocol::kListCellBase; cell <= 255; ++cell) {
    cell_list_->addItem(QString::number(cell));
  }
  cell_value_ = new QLineEdit(this);
  cell_value_->setMaximumWidth(60);
  write_cell_ = new QPushButton(QStringLiteral("Write Cell"), this);
  slow_link_ = new QCheckBox(QStringLiteral("Slow link (22 s)"), this);
  // The setting is stored as an int; any nonzero value checks the box, and toggling writes back 1
  // or 0.
  slow_link_->setChecked(settings.GetInt(u"SlowLink") != 0);
  auto* disable = new QPushButton(QStringLiteral("Disable ZigBee"), this);
  auto* enable = new QPushButton(QStringLiteral("Enable ZigBee"), this);
  status_list_ = new QListWidget(this);
  status_list_->setMaximumHeight(64);

  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QStringLiteral("Address"), this), 0, 0);
  grid->addWidget(address_, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Data"), this), 0, 2);
  grid->addWidget(data_, 0, 3);
  grid->addWidget(read_, 0, 4);
  grid->addWidget(write_, 0, 5);
  grid->addWidget(new QLabel(QStringLiteral("Cell"), this), 1, 0);
  grid->addWidget(cell_list_, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Value"), this), 1, 2);
  grid->addWidget(cell_value_, 1, 3);
  grid->addWidget(write_cell_, 1, 4);
  grid->addWidget(slow_link_, 1, 5);
  grid->addWidget(disable, 2, 4);
  grid->addWidget(enable, 2, 5);
  grid->addWidget(status_list_, 3, 0, 1, 6);
  grid->setColumnStretch(6, 1);

  // The Data box is overwritten whenever the cells object resets its data text, for example after
  // a Read.
  connect(&cells_.dataBox(), &TextModel::Reset, data_, &QLineEdit::setText);
  BindList(status_list_, cells_.statusList());
  // Each device button calls AskHere first, so any question from the action goes over whichever
  // window holds the panel now.
  connect(read_, &QPushButton::clicked, this, [this] {
    AskHere();
    cells_.ReadButton(address_->text());
  });
  connect(write_, &QPushButton::clicked, this, [this] {
    AskHere();
    cells_.WriteButton(address_->text(), data_->text());
  });
  connect(write_cell_, &QPushButton::clicked, this, [this] {
    AskHere();
    cells_.WriteListCell(cell_list_->currentIndex(), cell_value_->text());
  });
  connect(slow_link_, &QCheckBox::toggled, this,
          [&settings](bool on) { settings.Set(u"SlowLink", on ? 1 : 0); });
  connect(disable, &QPushButton::clicked, this, [this] {
    AskHere();
    cells_.DisableZigbeeAsked();
  });
  connect(enable, &QPushButton::clicked, this, [this] {
    AskHere();
    cells_.EnableZigbeeFromPanel();
  });
  // Only these five device buttons follow the link's busy state; the address, data, cell and
  // Slow-link controls stay editable.
  const QList<QPushButton*> device_buttons{read_, write_, write_cell_, disable, enable};
  auto enable_buttons = [device_buttons](bool busy) {
    for (QPushButton* b : device_buttons) b->setEnabled(!busy);
  };
  connect(&link, &DeviceLink::ExchangeBusyChanged, this, enable_buttons);
  enable_buttons(link.exchangeBusy());
}

void MemoryPanel::AskHere() {
  // With no prompter set, nothing is redirected. window() is the panel's top-level window, not the
  // panel.
  if (prompter_) prompter_->SetWindow(window());
}

// --- Set Command Byte ---------------------------------------------------------------------

SetCommandByteWindow::SetCommandByteWindow(DeviceLink& link, protocol::MemoryCells& cells,
                                           QWidget* parent)
    : QWidget(parent, Qt::Window), cells_(cells), current_(cells.CommandByte()) {
  setWindowTitle(QStringLiteral("Set Command Byte"));
  auto* warning = new QLabel(
      QStringLiteral("DO NOT CHANGE the CMD byte value unless you have more than one LMD unit "
                     "sharing the same RS-232 port and connected using an Active MUX Adaptor "
                     "otherwise leave the command byte set to \"FC\"  !"),
      this);
  warning->setWordWrap(true);
  warning->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
  auto* note =
      new QLabel(QStringLiteral("Requires LMD-7720 firmware version 1.020 or higher."), this);

  auto* option_frame = new QGroupBox(this);
  auto* option_layout = new QVBoxLayout(option_frame);
  options_ = new QButtonGroup(this);
  // Option ids 0 to 3 stand for bytes 252 to 255, so id = byte - 252. For example, id 3 is "FF".
  for (int i = 0; i < 4; ++i) {
    QString caption = QStringLiteral("CMD Byte = \"") + ByteName(quint8(252 + i)) + u'"';
    if (i == 0) caption += QStringLiteral(" (default)");
    auto* option = new QRadioButton(caption, option_frame);
    options_->addButton(option, i);
    option_layout->addWidget(option);
  }
  options_->button(0)->setChecked(true);
  // Only a click sets the chosen byte: id 2 gives 254, or "FE". A programmatic setChecked does not
  // emit idClicked.
  connect(options_, &QButtonGroup::idClicked, this,
          [this](int index) { new_byte_ = quint8(252 + index); });

  discover_ = new QPushButton(QStringLiteral("Discover Current CMD Byte"), this);
  result_ = new QLineEdit(this);
  result_->setReadOnly(true);
  result_->setMaximumWidth(60);
  progress_ = new QLabel(this);
  progress_->hide();
  // The progress label is shown only while the discovery text is not empty.
  connect(&cells_.discoveryProgress(), &TextModel::Reset, progress_, [this](const QString& text) {
    progress_->setText(text);
    progress_->setVisible(!text.isEmpty());
  });
  save_ = new QPushButton(QStringLiteral("Save"), this);
  save_special_ = new QPushButton(QStringLiteral("Save Special"), this);
  done_ = new QPushButton(QStringLiteral("Done"), this);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(warning);
  layout->addWidget(note);
  auto* middle = new QHBoxLayout;
  middle->addWidget(option_frame);
  auto* discover_column = new QVBoxLayout;
  discover_column->addWidget(discover_);
  discover_column->addWidget(result_);
  discover_column->addWidget(progress_);
  discover_column->addStretch();
  middle->addLayout(discover_column);
  layout->addLayout(middle);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(save_);
  bottom->addWidget(save_special_);
  bottom->addStretch();
  bottom->addWidget(done_);
  layout->addLayout(bottom);

  connect(discover_, &QPushButton::clicked, this, &SetCommandByteWindow::Discover_Click);
  connect(save_, &QPushButton::clicked, this, [this] { Save_Click(false); });
  connect(save_special_, &QPushButton::clicked, this, [this] { Save_Click(true); });
  connect(done_, &QPushButton::clicked, this, &QWidget::close);
  const QList<QPushButton*> device_buttons{discover_, save_, save_special_};
  auto enable_buttons = [device_buttons](bool busy) {
    for (QPushButton* b : device_buttons) b->setEnabled(!busy);
  };
  connect(&link, &DeviceLink::ExchangeBusyChanged, this, enable_buttons);
  enable_buttons(link.exchangeBusy());
  resize(520, 300);
}

QRadioButton* SetCommandByteWindow::option(int index) const {
  return qobject_cast<QRadioButton*>(options_->button(index));
}

void SetCommandByteWindow::AskHere() {
  if (prompter_) prompter_->SetWindow(this);
}

// result_ is cleared first, so an earlier answer is never mistaken for this run's. The QPointer
// lets the continuation do nothing when the window closed before discovery finished.
void SetCommandByteWindow::Discover_Click() {
  AskHere();
  result_->clear();
  QPointer<SetCommandByteWindow> self(this);
  cells_.DiscoverCommandByte().then([self](quint8 found) {
    if (!self) return;
    if (found == 0) {
      // No unit answered: the window keeps the byte it had.
      self->result_->setText(QStringLiteral("Err"));
      return;
    }
    // A discovered byte becomes both the current byte and the chosen new byte, and the option for
    // found - 252 is checked: 253 selects option 1.
    self->current_ = found;
    self->result_->setText(ByteName(found));
    self->options_->button(found - 252)->setChecked(true);
    self->new_byte_ = found;
  });
}

// The save receives the byte the unit is believed to have now, which comes from construction or
// the last discovery, together with the chosen byte. special tells the Save and Save Special
// buttons apart.
void SetCommandByteWindow::Save_Click(bool special) {
  AskHere();
  cells_.SaveCommandByte(current_, new_byte_, special);
}

// --- offset adjust ------------------------------------------------------------------------

OffsetAdjustWindow::OffsetAdjustWindow(DeviceLink& link, protocol::OffsetAdjuster& adjuster,
                                       QWidget* parent)
    : QWidget(parent, Qt::Window), link_(link), adjuster_(adjuster) {
  using Button = protocol::OffsetAdjuster::Button;
  setWindowTitle(QStringLiteral("Offset Adjust"));
  auto* model_frame = new QGroupBox(QStringLiteral("LMD Model"), this);
  auto* model_layout = new QVBoxLayout(model_frame);
  models_ = new QButtonGroup(this);
  for (const QString& name : {QStringLiteral("LMD-7720"), QStringLiteral("LMD-7710")}) {
    auto* option = new QRadioButton(name, model_frame);
    // Ids come from the running count, so LMD-7720 is 0 and LMD-7710 is 1. No model starts
    // checked, so checkedId is -1 and the window opens disabled.
    models_->addButton(option, models_->buttons().size());
    model_layout->addWidget(option);
  }

  auto* channel_frame = new QGroupBox(QStringLiteral("Select Channel"), this);
  auto* channel_layout = new QVBoxLayout(channel_frame);
  channels_ = new QButtonGroup(this);
  for (int ch = 1; ch <= 2; ++ch) {
    auto* option = new QRadioButton(QStringLiteral("CH%1").arg(ch), channel_frame);
    // Channel ids equal the channel numbers 1 and 2, so the adjuster's channel() can address the
    // button directly.
    channels_->addButton(option, ch);
    channel_layout->addWidget(option);
  }
  channels_->button(adjuster_.channel())->setChecked(true);

  auto* current_frame = new QGroupBox(QStringLiteral("Current (Amps)"), this);
  auto* current_layout = new QGridLayout(current_frame);
  current1_ = new QLineEdit(current_frame);
  current2_ = new QLineEdit(current_frame);
  for (QLineEdit* box : {current1_, current2_}) {
    box->setReadOnly(true);
    box->setMaximumWidth(90);
  }
  current_layout->addWidget(new QLabel(QStringLiteral("CH1"), current_frame), 0, 0);
  current_layout->addWidget(current1_, 0, 1);
  current_layout->addWidget(new QLabel(QStringLiteral("CH2"), current_frame), 1, 0);
  current_layout->addWidget(current2_, 1, 1);

  auto* button_frame = new QGroupBox(QStringLiteral("Adjust"), this);
  auto* button_layout = new QGridLayout(button_frame);
  const QList<QPair<QString, Button>> manual{
      {QStringLiteral("Preset to Reference Value"), Button::kPreset},
      {QStringLiteral("Incr +1"), Button::kIncrease},
      {QStringLiteral("Decr -1"), Button::kDecrease},
      {QStringLiteral("Save to Memory"), Button::kSave}};
  for (const auto& [caption, which] : manual) {
    auto* b = new QPushButton(caption, button_frame);
    // The position comes from the count so far: the four buttons fill a 2×2 block at (0,0), (0,1),
    // (1,0) and (1,1).
    button_layout->addWidget(b, int(buttons_.size()) / 2, int(buttons_.size()) % 2);
    buttons_ << b;
    connect(b, &QPushButton::clicked, this, [this, which] { adjuster_.Press(which); });
  }
  for (int ch = 1; ch <= 2; ++ch) {
    auto* b = new QPushButton(QStringLiteral("Zero CH%1 and Save").arg(ch), button_frame);
    button_layout->addWidget(b, 2, ch - 1);
    buttons_ << b;
    connect(b, &QPushButton::clicked, this, [this, ch] { adjuster_.ZeroAndSave(ch); });
  }
  stop_ = new QPushButton(QStringLiteral("Stop"), button_frame);
  button_layout->addWidget(stop_, 3, 0, 1, 2);
  connect(stop_, &QPushButton::clicked, this, [this] { adjuster_.Stop(); });
  status_ = new QLabel(this);
  status_->setWordWrap(true);

  // The model frame is left out so the model choice can always be made.
  frames_ = {channel_frame, current_frame, button_frame};
  auto* layout = new QGridLayout(this);
  layout->addWidget(model_frame, 0, 0);
  layout->addWidget(channel_frame, 0, 1);
  layout->addWidget(current_frame, 0, 2);
  layout->addWidget(button_frame, 1, 0, 1, 3);
  layout->addWidget(status_, 2, 0, 1, 3);

  connect(models_, &QButtonGroup::idClicked, this, [this] { UpdateEnabled(); });
  // Clicks set the adjuster's channel, and ChannelChanged checks the matching button. setChecked
  // does not emit idClicked, so the two do not loop.
  connect(channels_, &QButtonGroup::idClicked, this, [this](int ch) { adjuster_.SetChannel(ch); });
  connect(&adjuster_, &protocol::OffsetAdjuster::ChannelChanged, this,
          [this](int ch) { channels_->button(ch)->setChecked(true); });
  connect(&adjuster_, &protocol::OffsetAdjuster::CurrentChanged, this,
          [this](int ch, const QString& text) { currentBox(ch)->setText(text); });
  connect(&adjuster_, &protocol::OffsetAdjuster::RunningChanged, this, [this] { UpdateEnabled(); });
  connect(&adjuster_.status(), &TextModel::Reset, status_, &QLabel::setText);
  connect(&link_, &DeviceLink::ExchangeBusyChanged, this, [this] { UpdateEnabled(); });
  // The current boxes start cleared, and the buttons start in the state that matches no model
  // having been chosen.
  adjuster_.ClearCurrents();
  UpdateEnabled();
}

OffsetAdjustWindow::~OffsetAdjustWindow() {
  // Closing the window stops a search still running so it does not keep going without a view.
  if (adjuster_.running()) adjuster_.Stop();
}

QRadioButton* OffsetAdjustWindow::modelOption(int index) const {
  return qobject_cast<QRadioButton*>(models_->button(index));
}

QRadioButton* OffsetAdjustWindow::channelOption(int channel) const {
  return qobject_cast<QRadioButton*>(channels_->button(channel));
}

QPushButton* OffsetAdjustWindow::button(const QString& caption) const {
  // Stop is checked first because it is not kept in buttons_.
  if (caption == stop_->text()) return stop_;
  for (QPushButton* b : buttons_) {
    if (b->text() == caption) return b;
  }
  return nullptr;
}

void OffsetAdjustWindow::UpdateEnabled() {
  // Everything waits for a model choice; a running search leaves only Stop.
  const bool chosen = models_->checkedId() >= 0;
  const bool running = adjuster_.running();
  for (QGroupBox* frame : frames_) frame->setEnabled(chosen);
  // Adjust buttons also wait for an idle link. Stop ignores the link's busy state so a running
  // search can always be stopped.
  for (QPushButton* b : buttons_) b->setEnabled(chosen && !running && !link_.exchangeBusy());
  stop_->setEnabled(chosen && running);
}

// --- CT reference and CT grid -------------------------------------------------------------

CtReferenceWindow::CtReferenceWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle(QStringLiteral("Split-Core CT Settings"));
  text_ = new QPlainTextEdit(this);
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Tab stops 24 "x" widths apart, with no wrapping, keep the reference text's columns lined up.
  text_->setTabStopDistance(QFontMetricsF(text_->font()).horizontalAdvance(u'x') * 24);
  text_->setPlainText(protocol::CtReferenceText());
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  resize(900, 260);
}

CtGridWindow::CtGridWindow(Prompter& prompter, QWidget* parent)
    : QWidget(parent, Qt::Window), prompter_(std::make_unique<WindowPrompter>(prompter, this)) {
  setWindowTitle(QStringLiteral("KYM Settings"));
  const QStringList headings = protocol::CtPlan::Headings();
  // Grid rows are 0-based and plan rows are 1-based, so grid row r is plan row r + 1. Column 0
  // holds the read-only channel number.
  grid_ = new QTableWidget(protocol::CtPlan::kChannels, protocol::CtPlan::kColumns, this);
  grid_->setHorizontalHeaderLabels(headings);
  grid_->verticalHeader()->hide();
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  for (int row = 1; row <= protocol::CtPlan::kChannels; ++row) {
    auto* ch = new QTableWidgetItem(QString::number(row));
    ch->setFlags(ch->flags() & ~Qt::ItemIsEditable);
    grid_->setItem(row - 1, 0, ch);
    for (int column = 1; column < protocol::CtPlan::kColumns; ++column) {
      grid_->setItem(row - 1, column, new QTableWidgetItem);
    }
  }
  column_list_ = new QComboBox(this);
  // The combo leaves out the channel heading, so combo index i is grid column i + 1.
  column_list_->addItems(headings.mid(1));
  edit_box_ = new QLineEdit(this);
  save_ = new QPushButton(QStringLiteral("Save…"), this);
  open_ = new QPushButton(QStringLiteral("Open…"), this);

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("Column"), this));
  top->addWidget(column_list_);
  top->addWidget(edit_box_, 1);
  top->addWidget(open_);
  top->addWidget(save_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(grid_);

  connect(grid_, &QTableWidget::cellClicked, this, &CtGridWindow::Grid_Click);
  connect(edit_box_, &QLineEdit::textEdited, this, &CtGridWindow::EditBox_Change);
  // showing_ stops ShowPlan's own writes from being pushed back into the plan. Edits to column 0
  // are ignored.
  connect(grid_, &QTableWidget::cellChanged, this, [this](int row, int column) {
    if (showing_ || column == 0) return;
    plan_.SetCell(row + 1, column, grid_->item(row, column)->text());
  });
  connect(save_, &QPushButton::clicked, this, [this] {
    [](QPointer<CtGridWindow> self) -> QCoro::Task<> {
      // The prompter is taken before the await because self may be null afterwards.
      Prompter& prompter = *self->prompter_;
      const QString path = co_await prompter.ChooseSaveFile(
          QStringLiteral("Save CT Settings"), QStringLiteral("CSV files (*.csv)"), QString());
      // An empty path means the dialog was cancelled.
      if (!self || path.isEmpty()) co_return;
      QString error;
      if (!self->plan_.Save(path, error)) co_await prompter.Message(error);
    }(this);
  });
  connect(open_, &QPushButton::clicked, this, [this] {
    [](QPointer<CtGridWindow> self) -> QCoro::Task<> {
      Prompter& prompter = *self->prompter_;
      const QString path = co_await prompter.ChooseOpenFile(
          QStringLiteral("Open CT Settings"), QStringLiteral("CSV files (*.csv)"), QString());
      if (!self || path.isEmpty()) co_return;
      QString error;
      // The file is loaded into a local plan, so a failed load leaves the shown plan untouched.
      protocol::CtPlan plan;
      if (!protocol::CtPlan::Load(path, plan, error)) {
        co_await prompter.Message(error);
        co_return;
      }
      if (!self) co_return;
      self->plan_ = plan;
      self->ShowPlan();
    }(this);
  });
  grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // Data columns share the width, and the channel column only takes what its numbers need.
  grid_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  resize(640, 600);
}

CtGridWindow::~CtGridWindow() = default;

// Column 0 is skipped because it always shows the fixed channel number.
void CtGridWindow::ShowPlan() {
  showing_ = true;
  for (int row = 1; row <= protocol::CtPlan::kChannels; ++row) {
    for (int column = 1; column < protocol::CtPlan::kColumns; ++column) {
      grid_->item(row - 1, column)->setText(plan_.Cell(row, column));
    }
  }
  showing_ = false;
}

void CtGridWindow::Grid_Click(int row, int column) {
  // Clicking the channel column clears the edit box and leaves the combo's column choice as it
  // was.
  if (column > 0) column_list_->setCurrentIndex(column - 1);
  edit_box_->setText(column > 0 ? grid_->item(row, column)->text() : QString());
}

// Connected to textEdited, so only typing gets here; the setText in Grid_Click does not write
// back. The item change then reaches the plan through cellChanged.
void CtGridWindow::EditBox_Change(const QString& text) {
  const int row = grid_->currentRow();
  // With no current row, the typed text goes nowhere.
  if (row < 0) return;
  // Combo index 2 writes grid column 3.
  const int column = column_list_->currentIndex() + 1;
  grid_->item(row, column)->setText(text);
}

}  // namespace kym
