/*
 * Builds the XBee tab around a ZigBeeController. Fixed AT keys and free text lines write to the
 * radio's link. The preset and search buttons start the radio's coroutines after pointing its
 * prompter at this tab's window. Two read-only boxes mirror the radio's status and listing text
 * piece by piece. The ZigBee window is made on demand and held through a QPointer, so a closed and
 * deleted window is simply made again. InstallZigBee adds the tab, plus menu entries in a single
 * "ZigBee" menu that it reuses or creates.
 */
#include "ui/xbee_panel.h"

#include <qcoro/qcorotask.h>

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <array>

#include "ui/main_window.h"
#include "ui/zigbee_window.h"

namespace kym {

namespace {

// The manual keys: caption and what each writes (then CR, except "+++").
constexpr std::array<const char*, 8> kKeys{"+++",  "ATID",  "ATDNE3", "ATND",
                                           "ATNI", "ATNR0", "ATWR",   "ATCN"};

// Each piece goes into the box at once, hidden or not; the box is the connections' context, so
// they end with the box.
QPlainTextEdit* BoundBox(TextModel& model) {
  auto* box = new QPlainTextEdit;
  box->setReadOnly(true);
  box->setPlainText(model.Text());
  QObject::connect(&model, &TextModel::Appended, box, [box](const QString& piece) {
    // The cursor goes to the end first because insertPlainText writes at the cursor, which a click
    // in the box may have moved.
    box->moveCursor(QTextCursor::End);
    box->insertPlainText(piece);
  });
  QObject::connect(&model, &TextModel::Reset, box,
                   [box](const QString& text) { box->setPlainText(text); });
  return box;
}

}  // namespace

XBeePanel::XBeePanel(ZigBeeController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  zigbee::XBeeRadio& radio = controller_.radio();
  auto* top = new QHBoxLayout(this);

  auto* keys_frame = new QGroupBox(QStringLiteral("XBee AT commands"));
  auto* keys_layout = new QVBoxLayout(keys_frame);
  auto* grid = new QGridLayout;
  // The buttons are placed later by AlignXbeeButtons, four per row in kKeys order: "+++" at row 0
  // column 0, "ATNI" at row 1 column 0.
  for (const char* key : kKeys) {
    auto* button = new QPushButton(QString::fromLatin1(key));
    keys_.append(button);
    const QByteArray text = key;
    connect(button, &QPushButton::clicked, this, [this, text] {
      // Set on every click, so any box the radio opens goes over the window that currently holds
      // this tab.
      controller_.radioPrompter().SetWindow(window());
      controller_.radio().SendKey(text);
    });
  }
  AlignXbeeButtons(grid);
  keys_layout->addLayout(grid);
  for (int i = 0; i < kFreeLines; ++i) {
    auto* row = new QHBoxLayout;
    auto* line = new QLineEdit;
    auto* send = new QPushButton(QStringLiteral("Send"));
    connect(send, &QPushButton::clicked, this,
            [this, line] { controller_.radio().link().SendByte(line->text().toLatin1() + '\r'); });
    row->addWidget(line, 1);
    row->addWidget(send);
    keys_layout->addLayout(row);
  }
  keys_layout->addStretch(1);
  top->addWidget(keys_frame);

  auto* preset_frame = new QGroupBox(QStringLiteral("Preset"));
  auto* preset_layout = new QVBoxLayout(preset_frame);
  preset_button_ = new QPushButton(QStringLiteral("Preset XBee"));
  preset_layout->addWidget(preset_button_);
  preset_layout->addWidget(BoundBox(radio.status()), 1);
  top->addWidget(preset_frame, 1);

  auto* search_frame = new QGroupBox(QStringLiteral("ZigBee network"));
  auto* search_layout = new QVBoxLayout(search_frame);
  auto* search_row = new QHBoxLayout;
  search_button_ = new QPushButton(QStringLiteral("Search ZigBee"));
  auto* window_button = new QPushButton(QStringLiteral("ZigBee Window"));
  search_row->addWidget(search_button_);
  search_row->addWidget(window_button);
  search_layout->addLayout(search_row);
  search_layout->addWidget(BoundBox(radio.listing()), 1);
  top->addWidget(search_frame, 1);

  connect(preset_button_, &QPushButton::clicked, this, &XBeePanel::Preset_Click);
  connect(search_button_, &QPushButton::clicked, this, &XBeePanel::Search_Click);
  connect(window_button, &QPushButton::clicked, this, [this] { ShowZigBeeWindow(); });
  // Preset and search are both off while the radio reports busy, so neither starts over a running
  // operation.
  auto busy = [this](bool on) {
    preset_button_->setEnabled(!on);
    search_button_->setEnabled(!on);
  };
  connect(&radio, &zigbee::XBeeRadio::BusyChanged, this, busy);
}

void XBeePanel::AlignXbeeButtons(QGridLayout* grid) {
  for (int i = 0; i < keys_.size(); ++i) grid->addWidget(keys_[i], i / 4, i % 4);
}

QPushButton* XBeePanel::keyButton(const QString& caption) const {
  for (QPushButton* button : keys_) {
    if (button->text() == caption) return button;
  }
  return nullptr;
}

void XBeePanel::Preset_Click() {
  controller_.radioPrompter().SetWindow(window());
  // The controller is passed as an argument, not captured: arguments are copied into the coroutine
  // frame, while the captures of this temporary lambda end with the statement.
  [](ZigBeeController* controller) -> QCoro::Task<> {
    // The link write happens before the preset starts.
    controller->radio().link().SendByte("^^^RQSSRN");
    co_await controller->radio().PresetZigbee();
  }(&controller_);
}

void XBeePanel::Search_Click() {
  controller_.radioPrompter().SetWindow(window());
  [](zigbee::XBeeRadio* radio) -> QCoro::Task<> {
    co_await radio->ReadNodes();
  }(&controller_.radio());
}

ZigBeeWindow* XBeePanel::ShowZigBeeWindow() {
  // The window deletes itself on close, and the QPointer then reads null, so the next call builds
  // a new one.
  if (!window_) {
    window_ = new ZigBeeWindow(controller_.radio(), controller_.settings(), controller_.prompter(),
                               window());
    window_->setAttribute(Qt::WA_DeleteOnClose);
    // Given the radio's prompter so the window's own operations can point the radio's boxes at it.
    window_->SetRadioPrompter(&controller_.radioPrompter());
  }
  BringToFront(window_);
  return window_;
}

void InstallZigBee(MainWindow& window, DeviceLink& link, SettingsStore& settings,
                   Prompter& prompter) {
  // Parented to the main window, so the radio and sender live as long as the window.
  auto* controller = new ZigBeeController(link, settings, prompter, &window);
  auto* panel = new XBeePanel(*controller);
  window.AddTab(panel, QStringLiteral("XBee"));
  // One "ZigBee" menu: the older monitor's ZigBee cell may have made it already.
  QMenu* menu = nullptr;
  // Every action is checked, and the last one captioned "ZigBee" with a menu wins.
  for (QAction* action : window.menuBar()->actions()) {
    if (action->menu() && action->text() == QStringLiteral("ZigBee")) menu = action->menu();
  }
  if (menu) {
    menu->addSeparator();
  } else {
    menu = window.menuBar()->addMenu(QStringLiteral("ZigBee"));
  }
  menu->addAction(QStringLiteral("ZigBee Window"), panel, [panel] { panel->ShowZigBeeWindow(); });
  QPointer<MainWindow> main(&window);
  // The QPointer gives SetWindow the main window, or null if it is gone, at the moment the action
  // runs.
  menu->addAction(QStringLiteral("Search ZigBee Devices"), panel, [controller, main] {
    controller->radioPrompter().SetWindow(main);
    [](zigbee::XBeeRadio* radio) -> QCoro::Task<> {
      co_await radio->ReadNodes();
    }(&controller->radio());
  });
}

}  // namespace kym
