#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

class QMainWindow;
class QMenu;

namespace kym {

class CtGridWindow;
class CtReferenceWindow;
class DeviceLink;
class MemoryPanel;
class OffsetAdjustWindow;
class Prompter;
class RealtimeValues;
class SetCommandByteWindow;
class SettingsStore;
class WindowPrompter;
namespace protocol {
class CommandSender;
class MemoryCells;
class OffsetAdjuster;
}  // namespace protocol

// The older monitor's tools in the main window: the memory panel, the ZigBee and LMD-7720
// menus, "KYM Settings", and the windows they open. Owns the operations (they outlive the
// windows); the main window owns this and lets it go before the link.
class OldMonitorTools : public QObject {
  Q_OBJECT
 public:
  OldMonitorTools(QMainWindow& window, DeviceLink& link, Prompter& prompter,
                  SettingsStore& settings, RealtimeValues& values);
  ~OldMonitorTools() override;

  protocol::MemoryCells& cells() { return *cells_; }
  protocol::OffsetAdjuster& offsetAdjuster() { return *offset_; }
  MemoryPanel* memoryPanel() const { return panel_; }
  QMenu* zigbeeMenu() const { return zigbee_menu_; }
  QMenu* lmdMenu() const { return lmd_menu_; }

  // Each opens its window, or raises it when it is open already.
  SetCommandByteWindow* OpenSetCommandByte();
  OffsetAdjustWindow* OpenOffsetAdjust();
  CtReferenceWindow* OpenCtReference();
  CtGridWindow* OpenCtGrid();

 private:
  template <typename W, typename Make>
  W* Open(QPointer<W>& slot, Make make);
  void SetHourglass(bool on);

  QMainWindow& window_;
  DeviceLink& link_;
  Prompter& prompter_;
  // The cells' boxes go over the window whose button started the operation (the main
  // window's memory panel or the Set Command Byte window), the offset search's over its
  // window.
  std::unique_ptr<WindowPrompter> cells_prompter_;
  std::unique_ptr<WindowPrompter> offset_prompter_;
  std::unique_ptr<protocol::CommandSender> sender_;
  std::unique_ptr<protocol::MemoryCells> cells_;
  std::unique_ptr<protocol::OffsetAdjuster> offset_;
  MemoryPanel* panel_ = nullptr;
  QMenu* zigbee_menu_ = nullptr;
  QMenu* lmd_menu_ = nullptr;
  QPointer<SetCommandByteWindow> command_byte_window_;
  QPointer<OffsetAdjustWindow> offset_window_;
  QPointer<CtReferenceWindow> ct_reference_window_;
  QPointer<CtGridWindow> ct_grid_window_;
  int hourglass_ = 0;
};

}  // namespace kym
