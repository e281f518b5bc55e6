#include "ui/settings_page.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/settings_store.h"
#include "link/device_link.h"
#include "protocol/command_sender.h"
#include "protocol/settings_page_controller.h"

namespace kym {
namespace {

using protocol::Action;
using protocol::Box;

QString Latin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

bool IsLmd(const protocol::ButtonRow& row) { return row.action >= Action::kLmdCt; }

}  // namespace

SettingsPage::SettingsPage(DeviceLink& link, Prompter& /*prompter*/, SettingsStore& settings,
                           protocol::SettingsPageController& controller, QWidget* parent)
    : QWidget(parent), link_(link), settings_(settings), controller_(controller) {
  auto* kym_frame = new QGroupBox(QStringLiteral("KYM"), this);
  auto* kym_buttons = new QGridLayout;
  auto* lmd_frame = new QGroupBox(QStringLiteral("LMD-7720"), this);
  auto* lmd_buttons = new QGridLayout;
  int kym_count = 0;
  int lmd_count = 0;
  constexpr int kColumns = 5;
  for (const protocol::ButtonRow& row : protocol::SettingsButtons()) {
    const bool lmd = IsLmd(row);
    auto* button = new QPushButton(Latin1(row.caption), lmd ? lmd_frame : kym_frame);
    if (row.index >= 0) button->setObjectName(QStringLiteral("Command47_%1").arg(row.index));
    int& count = lmd ? lmd_count : kym_count;
    (lmd ? lmd_buttons : kym_buttons)->addWidget(button, count / kColumns, count % kColumns);
    ++count;
    const protocol::ButtonRow* r = &row;
    protocol::SettingsPageController* c = &controller_;
    connect(button, &QPushButton::clicked, this, [c, r] { c->Press(r); });
    buttons_.append({r, button});
  }

  auto* kym_layout = new QVBoxLayout(kym_frame);
  auto* kym_top = new QHBoxLayout;
  kym_top->addWidget(BuildBoxes(kym_frame, Box::kCtType, Box::kDateTime));
  kym_top->addWidget(BuildChoices(kym_frame));
  kym_layout->addLayout(kym_top);
  kym_layout->addLayout(kym_buttons);

  auto* polarity_frame = new QGroupBox(QStringLiteral("Polarity"), kym_frame);
  auto* polarity_layout = new QGridLayout(polarity_frame);
  for (int channel = 1; channel <= 32; ++channel) {
    auto* label = new QPushButton(QStringLiteral("CH %1").arg(channel), polarity_frame);
    label->setFlat(true);
    polarity_layout->addWidget(label, (channel - 1) / 16, (channel - 1) % 16);
    protocol::SettingsPageController* c = &controller_;
    connect(label, &QPushButton::clicked, this, [c, channel] { c->TogglePolarity(channel); });
    polarity_labels_.append(label);
  }
  kym_layout->addWidget(polarity_frame);

  auto* lmd_layout = new QVBoxLayout(lmd_frame);
  auto* lmd_top = new QHBoxLayout;
  lmd_top->addWidget(BuildBoxes(lmd_frame, Box::kLmdCtType, Box::kSerialNumber));
  auto* posting_frame = new QGroupBox(QStringLiteral("Posting mode"), lmd_frame);
  auto* posting_layout = new QVBoxLayout(posting_frame);
  auto* posting_group = new QButtonGroup(posting_frame);
  for (int i = 0; i < int(protocol::PostingModeNames().size()); ++i) {
    auto* option = new QRadioButton(Latin1(protocol::PostingModeNames()[i]), posting_frame);
    posting_group->addButton(option, i);
    posting_layout->addWidget(option);
    posting_options_.append(option);
  }
  connect(posting_group, &QButtonGroup::idClicked, &controller_,
          &protocol::SettingsPageController::SetPostingMode);
  lmd_top->addWidget(posting_frame);
  lmd_layout->addLayout(lmd_top);
  lmd_layout->addLayout(lmd_buttons);

  settings_window_ = new QPlainTextEdit(this);
  settings_window_->setReadOnly(true);
  settings_window_->setLineWrapMode(QPlainTextEdit::NoWrap);
  settings_window_->setPlainText(controller_.settingsWindow().Text());
  TextModel* window = &controller_.settingsWindow();
  connect(window, &TextModel::Reset, settings_window_,
          [this](const QString& text) { settings_window_->setPlainText(text); });
  connect(window, &TextModel::Appended, settings_window_, [this](const QString& piece) {
    settings_window_->moveCursor(QTextCursor::End);
    settings_window_->insertPlainText(piece);
  });
  status_box_ = new QLabel(controller_.statusBox().Text(), this);
  StatusModel* status = &controller_.statusBox();
  connect(status, &StatusModel::Changed, status_box_,
          [this, status] { status_box_->setText(status->Text()); });

  auto* controls = new QWidget(this);
  auto* controls_layout = new QVBoxLayout(controls);
  controls_layout->addWidget(kym_frame);
  controls_layout->addWidget(lmd_frame);
  controls_layout->addStretch();
  controls_layout_ = controls_layout;
  auto* scroll = new QScrollArea(this);
  scroll->setWidget(controls);
  scroll->setWidgetResizable(true);
  scroll_ = scroll;
  kym_frame_ = kym_frame;
  lmd_frame_ = lmd_frame;
  auto* right = new QVBoxLayout;
  right->addWidget(status_box_);
  right->addWidget(settings_window_);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(scroll, 3);
  layout->addLayout(right, 2);

  connect(&controller_, &protocol::SettingsPageController::BoxChanged, this, [this](Box b) {
    QLineEdit* edit = boxEdit(b);
    if (edit && edit->text() != controller_.box(b)) edit->setText(controller_.box(b));
  });
  connect(&controller_, &protocol::SettingsPageController::ChoicesChanged, this,
          &SettingsPage::ShowChoices);
  connect(&controller_, &protocol::SettingsPageController::HourglassChanged, this, [this](bool on) {
    if (on == hourglass_) return;
    hourglass_ = on;
    if (on) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
      QApplication::restoreOverrideCursor();
    }
  });
  connect(&link_, &DeviceLink::ExchangeBusyChanged, this,
          [this](bool busy) { SetDeviceButtonsEnabled(!busy); });
  ShowChoices();
  SetDeviceButtonsEnabled(!link_.exchangeBusy());
}

void SettingsPage::AddPanel(QWidget* panel) {
  controls_layout_->insertWidget(controls_layout_->count() - 1, panel);
}

SettingsPage::~SettingsPage() {
  // A page closed while an LMD-7720 setting runs must not leave the hourglass behind.
  if (hourglass_) QApplication::restoreOverrideCursor();
}

QWidget* SettingsPage::BuildBoxes(QWidget* parent, Box first, Box last) {
  auto* frame = new QWidget(parent);
  auto* form = new QFormLayout(frame);
  for (const protocol::BoxRow& row : protocol::Boxes()) {
    if (row.box < first || row.box > last) continue;
    auto* edit = new QLineEdit(controller_.box(row.box), frame);
    boxes_[static_cast<int>(row.box)] = edit;
    form->addRow(Latin1(row.label), edit);
    const Box b = row.box;
    connect(edit, &QLineEdit::textEdited, this,
            [this, b](const QString& text) { controller_.SetBox(b, text); });
    if (b == Box::kCtType || b == Box::kCtRange || b == Box::kPtType || b == Box::kPtRange) {
      protocol::SettingsPageController* c = &controller_;
      connect(edit, &QLineEdit::editingFinished, this, [c, b] { c->LeaveBox(b); });
    }
  }
  return frame;
}

QWidget* SettingsPage::BuildChoices(QWidget* parent) {
  auto* frame = new QWidget(parent);
  auto* form = new QFormLayout(frame);

  model_list_ = new QComboBox(frame);
  for (std::string_view name : protocol::ModelNames()) model_list_->addItem(Latin1(name));
  connect(model_list_, &QComboBox::activated, this, [this](int index) {
    controller_.SetModel(index);
    // On a small screen the chosen model's buttons come into view.
    if (scroll_) scroll_->ensureWidgetVisible(index == 0 ? lmd_frame_ : kym_frame_, 0, 0);
  });
  form->addRow(QStringLiteral("Monitor model"), model_list_);

  channel_list_ = new QComboBox(frame);
  channel_list_->addItems(protocol::ChannelTexts());
  connect(channel_list_, &QComboBox::activated, this,
          [this](int index) { controller_.SetChannel(index + 1); });
  form->addRow(QStringLiteral("Channel"), channel_list_);

  packet_format_list_ = new QComboBox(frame);
  for (std::string_view name : protocol::PacketFormatNames()) {
    packet_format_list_->addItem(Latin1(name));
  }
  connect(packet_format_list_, &QComboBox::activated, this, [this](int index) {
    controller_.SetPacketFormat(index);
    settings_.Set(u"PacketMode", controller_.packetFormat());
  });
  form->addRow(QStringLiteral("Packet format"), packet_format_list_);

  command_byte_menu_ = new QComboBox(frame);
  command_byte_menu_->addItems(protocol::CommandByteMenu());
  const quint8 current = controller_.sender().CommandByte();
  for (int i = 0; i < command_byte_menu_->count(); ++i) {
    if (protocol::CommandByteForMenuIndex(i) == current) command_byte_menu_->setCurrentIndex(i);
  }
  connect(command_byte_menu_, &QComboBox::activated, this, [this](int index) {
    controller_.sender().SetCommandByte(protocol::CommandByteForMenuIndex(index));
  });
  form->addRow(QStringLiteral("Command byte"), command_byte_menu_);

  auto* read_write = new QWidget(frame);
  auto* read_write_layout = new QHBoxLayout(read_write);
  read_write_layout->setContentsMargins(0, 0, 0, 0);
  read_option_ = new QRadioButton(QStringLiteral("READ"), read_write);
  write_option_ = new QRadioButton(QStringLiteral("WRITE"), read_write);
  read_write_layout->addWidget(read_option_);
  read_write_layout->addWidget(write_option_);
  connect(read_option_, &QRadioButton::clicked, this,
          [this] { controller_.SetReadSelected(true); });
  connect(write_option_, &QRadioButton::clicked, this,
          [this] { controller_.SetReadSelected(false); });
  form->addRow(QStringLiteral("URL / key / token"), read_write);

  auto* hertz = new QWidget(frame);
  auto* hertz_layout = new QHBoxLayout(hertz);
  hertz_layout->setContentsMargins(0, 0, 0, 0);
  fifty_hz_option_ = new QRadioButton(QStringLiteral("50Hz"), hertz);
  sixty_hz_option_ = new QRadioButton(QStringLiteral("60Hz"), hertz);
  hertz_layout->addWidget(fifty_hz_option_);
  hertz_layout->addWidget(sixty_hz_option_);
  connect(fifty_hz_option_, &QRadioButton::clicked, this, [this] { controller_.SetFiftyHz(true); });
  connect(sixty_hz_option_, &QRadioButton::clicked, this,
          [this] { controller_.SetFiftyHz(false); });
  form->addRow(QStringLiteral("Line frequency"), hertz);

  auto* modules = new QWidget(frame);
  auto* modules_layout = new QVBoxLayout(modules);
  modules_layout->setContentsMargins(0, 0, 0, 0);
  auto* module_group = new QButtonGroup(modules);
  for (int i = 0; i < int(protocol::ModuleOptionNames().size()); ++i) {
    auto* option = new QRadioButton(Latin1(protocol::ModuleOptionNames()[i]), modules);
    module_group->addButton(option, i);
    modules_layout->addWidget(option);
    module_options_.append(option);
  }
  connect(module_group, &QButtonGroup::idClicked, &controller_,
          &protocol::SettingsPageController::SetModuleOption);
  xbee_check_ = new QCheckBox(QStringLiteral("XBee Module"), modules);
  modules_layout->addWidget(xbee_check_);
  connect(xbee_check_, &QCheckBox::clicked, &controller_,
          &protocol::SettingsPageController::SetXbeeModule);
  form->addRow(QStringLiteral("Hardware options"), modules);

  // The host that "PRESET" points the monitor's web posting at; kept for the next start.
  preset_host_ = new QLineEdit(settings_.Get(u"WebServiceHost"), frame);
  preset_host_->setObjectName(QStringLiteral("WebServiceHost"));
  preset_host_->setPlaceholderText(QStringLiteral("host name or address"));
  preset_host_->setToolTip(QStringLiteral("The web service host that \"PRESET\" sets up"));
  connect(preset_host_, &QLineEdit::textEdited, this,
          [this](const QString& text) { settings_.Set(u"WebServiceHost", text.trimmed()); });
  form->addRow(QStringLiteral("PRESET host"), preset_host_);
  return frame;
}

void SettingsPage::ShowChoices() {
  channel_list_->setCurrentIndex(controller_.channel() - 1);
  packet_format_list_->setCurrentIndex(controller_.packetFormat());
  model_list_->setCurrentIndex(controller_.model());
  read_option_->setChecked(controller_.readSelected());
  write_option_->setChecked(!controller_.readSelected());
  fifty_hz_option_->setChecked(controller_.fiftyHz());
  sixty_hz_option_->setChecked(!controller_.fiftyHz());
  module_options_.value(controller_.moduleOption())->setChecked(true);
  xbee_check_->setChecked(controller_.xbeeModule());
  posting_options_.value(controller_.postingMode())->setChecked(true);
}

void SettingsPage::SetDeviceButtonsEnabled(bool enabled) {
  for (const auto& [row, button] : buttons_) button->setEnabled(enabled);
  for (QPushButton* label : polarity_labels_) label->setEnabled(enabled);
}

QPushButton* SettingsPage::button(QStringView caption) const {
  const protocol::ButtonRow* row = protocol::ButtonByCaption(caption);
  for (const auto& [r, button] : buttons_) {
    if (r == row) return button;
  }
  return nullptr;
}

}  // namespace kym
