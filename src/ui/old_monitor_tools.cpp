/*
 * Adds the older monitor's tools to the main window. The constructor builds one command sender
 * that the memory cells and the offset adjuster share, gives each of those its own window
 * prompter, and adds menu actions that either open a tool window or run a cell operation. Every
 * tool window is opened through one template that keeps it in a QPointer slot. A closed window
 * deletes itself and leaves its slot null, so the next request builds a new one. Both operations
 * drive a single counted hourglass cursor, and each shown live packet passes channel 1 and 2
 * currents to the offset adjuster.
 */
#include "ui/old_monitor_tools.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>

#include "protocol/command_sender.h"
#include "protocol/memory_cells.h"
#include "protocol/offset_adjust.h"
#include "realtime/realtime_values.h"
#include "ui/gui_prompter.h"
#include "ui/lmd_windows.h"

namespace kym {

// The initializer order matters. cells_ and offset_ take *sender_ and their prompters, so those
// members have to be declared and built before them.
OldMonitorTools::OldMonitorTools(QMainWindow& window, DeviceLink& link, Prompter& prompter,
                                 SettingsStore& settings, RealtimeValues& values)
    : window_(window),
      link_(link),
      prompter_(prompter),
      cells_prompter_(std::make_unique<WindowPrompter>(prompter, &window)),
      offset_prompter_(std::make_unique<WindowPrompter>(prompter, &window)),
      sender_(std::make_unique<protocol::CommandSender>(link, settings)),
      cells_(std::make_unique<protocol::MemoryCells>(*sender_, *cells_prompter_, settings)),
      offset_(std::make_unique<protocol::OffsetAdjuster>(*sender_, *offset_prompter_)) {
  // The panel works on the same cells_ object as the ZigBee actions, and its boxes go through
  // cells_prompter_.
  panel_ = new MemoryPanel(link, settings, *cells_);
  panel_->SetPrompter(cells_prompter_.get());

  QMenuBar* bar = window.menuBar();
  bar->addAction(QStringLiteral("KYM Settings"), this, [this] { OpenCtGrid(); });
  lmd_menu_ = bar->addMenu(QStringLiteral("LMD-7720"));
  lmd_menu_->addAction(QStringLiteral("Set Command Byte"), this, [this] { OpenSetCommandByte(); });
  lmd_menu_->addAction(QStringLiteral("Offset Adjust"), this, [this] { OpenOffsetAdjust(); });
  lmd_menu_->addAction(QStringLiteral("CT Reference"), this, [this] { OpenCtReference(); });
  zigbee_menu_ = bar->addMenu(QStringLiteral("ZigBee"));
  zigbee_menu_->addAction(QStringLiteral("Enable ZigBee"), this, [this] {
    // Each ZigBee action first points the cells' prompter back at the main window, so its boxes
    // appear there whatever window the prompter was pointed at last.
    cells_prompter_->SetWindow(&window_);
    cells_->EnableZigbee(0);
  });
  zigbee_menu_->addAction(QStringLiteral("Disable ZigBee"), this, [this] {
    cells_prompter_->SetWindow(&window_);
    cells_->DisableZigbeeFromMenu();
  });
  zigbee_menu_->addAction(QStringLiteral("ZigBee Status"), this, [this] {
    cells_prompter_->SetWindow(&window_);
    cells_->ReadCOM2status();
  });

  connect(cells_.get(), &protocol::MemoryCells::TitleChanged, &window, &QWidget::setWindowTitle);
  // The cells and the offset search share one counter, so the wait cursor stays until both have
  // turned their hourglass off.
  connect(cells_.get(), &protocol::MemoryCells::HourglassChanged, this,
          &OldMonitorTools::SetHourglass);
  connect(offset_.get(), &protocol::OffsetAdjuster::HourglassChanged, this,
          &OldMonitorTools::SetHourglass);
  // A search that ends shows its window with the result.
  connect(offset_.get(), &protocol::OffsetAdjuster::RunningChanged, this, [this](bool running) {
    if (!running && offset_window_) BringToFront(offset_window_);
  });
  // The live display feeds the offset window's current boxes.
  connect(&values, &RealtimeValues::PacketShown, this, [this, &values] {
    // Channels 1 and 2 are copied on every shown packet, whether or not the offset window is open.
    offset_->SetCurrent(1, values.CurrentHundredths(1));
    offset_->SetCurrent(2, values.CurrentHundredths(2));
  });
}

OldMonitorTools::~OldMonitorTools() {
  // Nothing is brought to the front by a search that ends with the tool.
  offset_->disconnect(this);
  // The search is stopped and the busy cursors are released before anything else goes. Deleting
  // through a QPointer whose window has already closed deletes null, which does nothing.
  offset_->Stop();
  delete command_byte_window_;
  delete offset_window_;
  delete ct_reference_window_;
  delete ct_grid_window_;
  while (hourglass_ > 0) SetHourglass(false);
}

// The override cursor is nested by count. Example: cells on gives 1 and sets the cursor; offset on
// gives 2; cells off gives 1 and the cursor stays; offset off gives 0 and the cursor is restored.
// An off at zero is ignored.
void OldMonitorTools::SetHourglass(bool on) {
  if (on) {
    if (hourglass_++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
  } else if (hourglass_ > 0) {
    if (--hourglass_ == 0) QApplication::restoreOverrideCursor();
  }
}

// make() runs only when the slot is empty. WA_DeleteOnClose makes closing the window delete it,
// which nulls the QPointer slot.
template <typename W, typename Make>
W* OldMonitorTools::Open(QPointer<W>& slot, Make make) {
  if (!slot) {
    slot = make();
    slot->setAttribute(Qt::WA_DeleteOnClose);
  }
  BringToFront(slot);
  return slot;
}

SetCommandByteWindow* OldMonitorTools::OpenSetCommandByte() {
  return Open(command_byte_window_, [this] {
    auto* window = new SetCommandByteWindow(link_, *cells_, &window_);
    window->SetPrompter(cells_prompter_.get());
    return window;
  });
}

OffsetAdjustWindow* OldMonitorTools::OpenOffsetAdjust() {
  return Open(offset_window_, [this] {
    auto* window = new OffsetAdjustWindow(link_, *offset_, &window_);
    // Each new offset window becomes the parent for the search's boxes.
    offset_prompter_->SetWindow(window);
    return window;
  });
}

CtReferenceWindow* OldMonitorTools::OpenCtReference() {
  return Open(ct_reference_window_, [this] { return new CtReferenceWindow(&window_); });
}

CtGridWindow* OldMonitorTools::OpenCtGrid() {
  // The grid window gets the plain prompter, not a window prompter.
  return Open(ct_grid_window_, [this] { return new CtGridWindow(prompter_, &window_); });
}

}  // namespace kym
