#pragma once

#include <QList>
#include <QWidget>
#include <array>

#include "modules/wifly_panel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kym {

class MainWindow;

// The main window's WiFly tab: the twelve inputs, the three lists, the protocol boxes and
// every key of the panel. The keys and scripts belong to the WiFlyPanel, which outlives
// this tab.
class WiFlyPanelWidget : public QWidget {
  Q_OBJECT
 public:
  explicit WiFlyPanelWidget(WiFlyPanel& panel, QWidget* parent = nullptr);

  WiFlyPanel& panel() { return panel_; }
  // Any key or script button by its caption (set keys by their own caption, get keys as
  // "Get " + the set key's caption); null when there is none.
  QPushButton* button(const QString& caption) const;
  // The script keys, in the order "Com Idle 0", "Com Idle 44", "Set AP Web App",
  // "Factory Reset" (the script, not set key 27), "Auto update firmware".
  QPushButton* scriptButton(int index) const { return script_buttons_.value(index); }
  QPushButton* abortButton() const { return abort_button_; }
  QPushButton* doneUploadButton() const { return done_button_; }
  QLineEdit* inputBox(int index) const { return inputs_[index]; }
  QComboBox* authenticationList() const { return lists_[0]; }
  QComboBox* joinList() const { return lists_[1]; }
  QComboBox* dhcpList() const { return lists_[2]; }
  QCheckBox* protocolBox(int index) const { return protocol_[index]; }
  QLabel* protocolValueLabel() const { return protocol_value_; }
  // A script started from this tab has ended.
  void ScriptEnded();

 private:
  QPushButton* AddButton(const QString& caption);
  QWidget* BuildParameters();
  QWidget* BuildFixedKeys();
  QWidget* BuildProtocol();
  QWidget* BuildCommands();
  QWidget* BuildScripts();
  void Protocol_Click();
  void RunScript(int index);
  void SetScriptsRunning(bool running);

  WiFlyPanel& panel_;
  QList<QPushButton*> buttons_;
  QList<QPushButton*> script_buttons_;
  QPushButton* abort_button_ = nullptr;
  QPushButton* done_button_ = nullptr;
  std::array<QLineEdit*, WiFlyPanel::kInputs> inputs_{};
  std::array<QComboBox*, 3> lists_{};
  std::array<QCheckBox*, 5> protocol_{};
  QLabel* protocol_value_ = nullptr;
};

// Adds the WiFly and HF tabs to the main window, and keeps its speed options in step with
// the speed the module operations reopen the port at.
void InstallModulePanels(MainWindow& window, DeviceLink& link, SettingsStore& settings,
                         Prompter& prompter);

}  // namespace kym
