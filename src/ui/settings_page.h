#pragma once

#include <QList>
#include <QWidget>
#include <array>

#include "protocol/settings_buttons.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QVBoxLayout;

namespace kym {

class DeviceLink;
class Prompter;
class SettingsStore;
namespace protocol {
class SettingsPageController;
}

// The monitor settings page: one button per setting, built from the button table, the
// value boxes and choices the buttons read, and the settings text window. The operations
// belong to `controller`, which outlives the page.
class SettingsPage : public QWidget {
  Q_OBJECT
 public:
  SettingsPage(DeviceLink& link, Prompter& prompter, SettingsStore& settings,
               protocol::SettingsPageController& controller, QWidget* parent = nullptr);
  ~SettingsPage() override;

  // The button for a caption as kymctl names it ("SET#33"); nullptr when there is none.
  QPushButton* button(QStringView caption) const;
  QPushButton* button(const protocol::ButtonRow& row) const;
  QLineEdit* boxEdit(protocol::Box box) const { return boxes_.at(static_cast<int>(box)); }
  QComboBox* channelList() const { return channel_list_; }
  QComboBox* packetFormatList() const { return packet_format_list_; }
  QComboBox* modelList() const { return model_list_; }
  QComboBox* commandByteMenu() const { return command_byte_menu_; }
  QRadioButton* readOption() const { return read_option_; }
  QRadioButton* writeOption() const { return write_option_; }
  QRadioButton* fiftyHzOption() const { return fifty_hz_option_; }
  QRadioButton* moduleOption(int index) const { return module_options_.value(index); }
  QCheckBox* xbeeCheck() const { return xbee_check_; }
  QLineEdit* presetHostEdit() const { return preset_host_; }
  QPushButton* polarityLabel(int channel) const { return polarity_labels_.value(channel - 1); }
  QPlainTextEdit* settingsWindow() const { return settings_window_; }
  QLabel* statusBox() const { return status_box_; }
  // Another frame for the page's controls column (the LMD-7720 memory frame).
  void AddPanel(QWidget* panel);

 private:
  QWidget* BuildBox(QWidget* parent, protocol::Box box);
  // One of the page's choices (channel list, packet formats, option groups...).
  QWidget* BuildChoice(QWidget* parent, int choice);
  // The table's button of this caption; `box` tells apart buttons of the same caption.
  QPushButton* ButtonFor(const QString& caption, protocol::Box box) const;
  // A button press; the bootloader buttons ask first.
  void Press(const protocol::ButtonRow* row);
  void ShowChoices();
  void SetDeviceButtonsEnabled(bool enabled);

  DeviceLink& link_;
  Prompter& prompter_;
  SettingsStore& settings_;
  protocol::SettingsPageController& controller_;
  std::array<QLineEdit*, protocol::kBoxCount> boxes_{};
  QList<QPair<const protocol::ButtonRow*, QPushButton*>> buttons_;
  QComboBox* channel_list_ = nullptr;
  QComboBox* packet_format_list_ = nullptr;
  QComboBox* model_list_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* kym_frame_ = nullptr;
  QWidget* lmd_frame_ = nullptr;
  QComboBox* command_byte_menu_ = nullptr;
  QRadioButton* read_option_ = nullptr;
  QRadioButton* write_option_ = nullptr;
  QRadioButton* fifty_hz_option_ = nullptr;
  QRadioButton* sixty_hz_option_ = nullptr;
  QList<QRadioButton*> module_options_;
  QCheckBox* xbee_check_ = nullptr;
  QLineEdit* preset_host_ = nullptr;
  QList<QRadioButton*> posting_options_;
  QList<QPushButton*> polarity_labels_;
  QPlainTextEdit* settings_window_ = nullptr;
  QLabel* status_box_ = nullptr;
  QVBoxLayout* controls_layout_ = nullptr;
  bool hourglass_ = false;
};

}  // namespace kym
