#pragma once

#include <QWidget>
#include <array>

#include "core/prompter.h"
#include "core/settings_store.h"
#include "ui/gui_prompter.h"
#include "zigbee/xbee_radio.h"
#include "zigbee/zigbee_bindings.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace kym {

// The ZigBee binding window: search the network, assign each discovered radio to a monitor,
// test which monitor answers behind each radio, and keep the bindings.
class ZigBeeWindow : public QWidget {
  Q_OBJECT
 public:
  // `prompter` is the tool's: the window's questions go over the window itself.
  ZigBeeWindow(zigbee::XBeeRadio& radio, SettingsStore& settings, Prompter& prompter,
               QWidget* parent = nullptr);
  // The radio's prompter, pointed at this window when its buttons start an operation.
  void SetRadioPrompter(WindowPrompter* prompter) { radio_prompter_ = prompter; }

  QPushButton* searchButton() const { return search_button_; }
  QPushButton* testButton() const { return test_button_; }
  QPushButton* saveButton() const { return save_button_; }
  QComboBox* monitorBox(int index) const { return boxes_.at(index); }
  QPlainTextEdit* listingBox() const { return listing_box_; }
  QLabel* progressLabel() const { return progress_label_; }
  // What "Save" stored, as the settings hold it now.
  QLabel* savedLabel() const { return saved_label_; }
  const zigbee::ZigBeeBindings& bindings() const { return bindings_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void FillBoxes();
  void ShowBindings();
  void MonitorBox_Click(int index);
  void Search_Click();
  void Test_Click();
  void Save_Click();
  // The radio's boxes go over this window from now on.
  void AskHere();

  zigbee::XBeeRadio& radio_;
  SettingsStore& settings_;
  WindowPrompter prompter_;
  WindowPrompter* radio_prompter_ = nullptr;
  zigbee::ZigBeeBindings bindings_;
  bool asking_ = false;
  bool may_close_ = false;
  bool filling_ = false;

  QPlainTextEdit* listing_box_ = nullptr;
  QLabel* progress_label_ = nullptr;
  QListWidget* selection_list_ = nullptr;
  QPushButton* search_button_ = nullptr;
  QPushButton* test_button_ = nullptr;
  QPushButton* save_button_ = nullptr;
  QLabel* saved_label_ = nullptr;
  QPlainTextEdit* test_box_ = nullptr;
  std::array<QComboBox*, zigbee::ZigBeeBindings::kMonitors> boxes_{};
};

}  // namespace kym
