#pragma once

#include <QPointer>
#include <QWidget>

#include "core/prompter.h"
#include "core/settings_store.h"
#include "link/device_link.h"
#include "protocol/command_sender.h"
#include "ui/gui_prompter.h"
#include "zigbee/xbee_radio.h"

class QGridLayout;
class QPushButton;

namespace kym {

class ZigBeeWindow;

// The XBee controller of the desktop tool: the radio's operations outlive the panel and
// the window that show them. Their boxes go over the window whose button started them.
class ZigBeeController : public QObject {
  Q_OBJECT
 public:
  ZigBeeController(DeviceLink& link, SettingsStore& settings, Prompter& prompter,
                   QObject* parent = nullptr)
      : QObject(parent),
        settings_(settings),
        prompter_(prompter),
        radio_prompter_(prompter),
        sender_(link, settings),
        radio_(link, sender_, radio_prompter_) {}

  zigbee::XBeeRadio& radio() { return radio_; }
  protocol::CommandSender& sender() { return sender_; }
  SettingsStore& settings() { return settings_; }
  // The tool's prompter.
  Prompter& prompter() { return prompter_; }
  // The radio's: pointed at the window that starts an operation.
  WindowPrompter& radioPrompter() { return radio_prompter_; }

 private:
  SettingsStore& settings_;
  Prompter& prompter_;
  WindowPrompter radio_prompter_;
  protocol::CommandSender sender_;
  zigbee::XBeeRadio radio_;
};

// The main window's XBee tab: the preset, the search, the manual AT keys and five free
// lines with their "Send" buttons.
class XBeePanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kFreeLines = 5;

  explicit XBeePanel(ZigBeeController& controller, QWidget* parent = nullptr);

  QPushButton* keyButton(const QString& caption) const;
  QPushButton* presetButton() const { return preset_button_; }
  // Opens (or raises) the binding window.
  ZigBeeWindow* ShowZigBeeWindow();

 private:
  void AlignXbeeButtons(QGridLayout* grid);
  void Preset_Click();
  void Search_Click();

  ZigBeeController& controller_;
  QList<QPushButton*> keys_;
  QPushButton* preset_button_ = nullptr;
  QPushButton* search_button_ = nullptr;
  QPointer<ZigBeeWindow> window_;
};

// Adds the XBee tab and the ZigBee menu to the main window.
class MainWindow;
void InstallZigBee(MainWindow& window, DeviceLink& link, SettingsStore& settings,
                   Prompter& prompter);

}  // namespace kym
