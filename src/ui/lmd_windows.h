#pragma once

#include <QGroupBox>
#include <QWidget>
#include <memory>

#include "protocol/ct_tools.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace kym {

class DeviceLink;
class Prompter;
class SettingsStore;
class WindowPrompter;
namespace protocol {
class MemoryCells;
class OffsetAdjuster;
}  // namespace protocol

// The settings page's LMD-7720 memory frame: the memory editor (address, data, read,
// write), the list-indexed cell editor, the slow-link choice, the panel's ZigBee switch and
// the ZigBee status list.
class MemoryPanel : public QGroupBox {
  Q_OBJECT
 public:
  MemoryPanel(DeviceLink& link, SettingsStore& settings, protocol::MemoryCells& cells,
              QWidget* parent = nullptr);
  // The cells' prompter, pointed at this panel's window when its buttons start an operation.
  void SetPrompter(WindowPrompter* prompter) { prompter_ = prompter; }

  QLineEdit* addressBox() const { return address_; }
  QLineEdit* dataBox() const { return data_; }
  QPushButton* readButton() const { return read_; }
  QPushButton* writeButton() const { return write_; }
  QComboBox* cellList() const { return cell_list_; }
  QLineEdit* cellValueBox() const { return cell_value_; }
  QPushButton* writeCellButton() const { return write_cell_; }
  QCheckBox* slowLinkCheck() const { return slow_link_; }
  QListWidget* statusList() const { return status_list_; }

 private:
  void AskHere();

  protocol::MemoryCells& cells_;
  WindowPrompter* prompter_ = nullptr;
  QLineEdit* address_ = nullptr;
  QLineEdit* data_ = nullptr;
  QPushButton* read_ = nullptr;
  QPushButton* write_ = nullptr;
  QComboBox* cell_list_ = nullptr;
  QLineEdit* cell_value_ = nullptr;
  QPushButton* write_cell_ = nullptr;
  QCheckBox* slow_link_ = nullptr;
  QListWidget* status_list_ = nullptr;
};

// "Set Command Byte": discovers the unit's command byte and gives it a new one.
class SetCommandByteWindow : public QWidget {
  Q_OBJECT
 public:
  SetCommandByteWindow(DeviceLink& link, protocol::MemoryCells& cells, QWidget* parent = nullptr);
  // The cells' prompter, pointed at this window when its buttons start an operation.
  void SetPrompter(WindowPrompter* prompter) { prompter_ = prompter; }

  QRadioButton* option(int index) const;
  QPushButton* discoverButton() const { return discover_; }
  QLineEdit* resultBox() const { return result_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* saveSpecialButton() const { return save_special_; }
  QPushButton* doneButton() const { return done_; }
  // The byte the unit answers now (discovery sets it) and the one Save gives it.
  quint8 currentByte() const { return current_; }
  quint8 newByte() const { return new_byte_; }

 private:
  void Discover_Click();
  void Save_Click(bool special);
  void AskHere();

  protocol::MemoryCells& cells_;
  WindowPrompter* prompter_ = nullptr;
  quint8 current_;
  quint8 new_byte_ = 252;
  QButtonGroup* options_ = nullptr;
  QPushButton* discover_ = nullptr;
  QLineEdit* result_ = nullptr;
  QLabel* progress_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* save_special_ = nullptr;
  QPushButton* done_ = nullptr;
};

// The offset-adjust window: channel 1 or 2 zero offset, by hand or searched automatically
// while the live current is watched.
class OffsetAdjustWindow : public QWidget {
  Q_OBJECT
 public:
  OffsetAdjustWindow(DeviceLink& link, protocol::OffsetAdjuster& adjuster,
                     QWidget* parent = nullptr);
  // A search does not run on behind a closed window.
  ~OffsetAdjustWindow() override;

  QRadioButton* modelOption(int index) const;
  QRadioButton* channelOption(int channel) const;
  QLineEdit* currentBox(int channel) const { return channel == 1 ? current1_ : current2_; }
  QPushButton* button(const QString& caption) const;
  QLabel* statusLabel() const { return status_; }

 private:
  void UpdateEnabled();

  DeviceLink& link_;
  protocol::OffsetAdjuster& adjuster_;
  QButtonGroup* models_ = nullptr;
  QButtonGroup* channels_ = nullptr;
  QList<QGroupBox*> frames_;
  QList<QPushButton*> buttons_;
  QPushButton* stop_ = nullptr;
  QLineEdit* current1_ = nullptr;
  QLineEdit* current2_ = nullptr;
  QLabel* status_ = nullptr;
};

// The split-core CT reference text, read-only.
class CtReferenceWindow : public QWidget {
  Q_OBJECT
 public:
  explicit CtReferenceWindow(QWidget* parent = nullptr);
  QPlainTextEdit* textBox() const { return text_; }

 private:
  QPlainTextEdit* text_ = nullptr;
};

// The CT settings grid of 48 channels ("KYM Settings"), kept locally and in CSV files.
class CtGridWindow : public QWidget {
  Q_OBJECT
 public:
  // `prompter` is the tool's: the window's boxes go over the window itself.
  CtGridWindow(Prompter& prompter, QWidget* parent = nullptr);
  ~CtGridWindow() override;

  QTableWidget* grid() const { return grid_; }
  QComboBox* columnList() const { return column_list_; }
  QLineEdit* editBox() const { return edit_box_; }
  const protocol::CtPlan& plan() const { return plan_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* openButton() const { return open_; }

 private:
  void ShowPlan();
  void Grid_Click(int row, int column);
  void EditBox_Change(const QString& text);

  std::unique_ptr<WindowPrompter> prompter_;
  protocol::CtPlan plan_;
  QTableWidget* grid_ = nullptr;
  QComboBox* column_list_ = nullptr;
  QLineEdit* edit_box_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* open_ = nullptr;
  bool showing_ = false;
};

}  // namespace kym
