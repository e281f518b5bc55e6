#pragma once

#include <QWidget>
#include <array>

#include "core/prompter.h"
#include "core/settings_store.h"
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
  ZigBeeWindow(zigbee::XBeeRadio& radio, SettingsStore& settings, Prompter& prompter,
               QWidget* parent = nullptr);

  QPushButton* searchButton() const { return search_button_; }
  QPushButton* testButton() const { return test_button_; }
  QPushButton* saveButton() const { return save_button_; }
  QComboBox* monitorBox(int index) const { return boxes_.at(index); }
  QPlainTextEdit* listingBox() const { return listing_box_; }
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

  zigbee::XBeeRadio& radio_;
  SettingsStore& settings_;
  Prompter& prompter_;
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
  QPlainTextEdit* test_box_ = nullptr;
  std::array<QComboBox*, zigbee::ZigBeeBindings::kMonitors> boxes_{};
};

}  // namespace kym
