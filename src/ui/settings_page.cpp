/*
 * Builds the monitor settings page from the static group and line tables below and from the
 * protocol button table, and forwards every press, edit and choice to the shared
 * SettingsPageController. The constructor makes one QPushButton per table row first. It then lays
 * out each group's lines, placing each named button once, and gathers any button no line names
 * into an "Other" group. After that it listens to the controller, its text models and the device
 * link, so the widgets follow the controller's state and are disabled while an exchange runs.
 * ShowChoices copies the controller's choice values into the widgets, so every choice widget must
 * exist before it is first called.
 */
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
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/settings_store.h"
#include "link/device_link.h"
#include "protocol/command_sender.h"
#include "protocol/settings_page_controller.h"
#include "ui/preferences_window.h"
#include "ui/still_scroll_area.h"

namespace kym {
namespace {

using protocol::Action;
using protocol::Box;

// The length is passed explicitly, so the view needs no terminating null and may point into a
// longer string.
QString Latin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The page by what the settings are: each line holds a value box (or a choice), its unit
// or range, and the buttons that send it. Buttons are named by caption ("SET#32" for the
// repeated ones); a line's box tells the two "Send" buttons apart.
enum class Choice {
  // A line with kNone and no box gets no value widget, so it holds only its buttons. BuildChoice
  // returns nullptr for kNone.
  kNone,
  kChannel,
  kPacketFormat,
  kReadWrite,
  kFrequency,
  kHardware,
  kPreset,
  kPosting,
  kCommandByte
};

// A box wins over a choice: when box is not kNone, the constructor builds the line edit and
// ignores choice. Captions left out of the aggregate initializer are nullptr, and the first
// nullptr ends the line's buttons. A null unit adds no unit label, and on a box line it widens the
// box.
struct Line {
  Box box;
  Choice choice;
  const char* label;  // for a choice; a box line uses the box's own label
  const char* unit;
  std::array<const char*, 6> buttons;
};

// When lmd is set, the group's frame sits directly in the controls column below the KYM frame and
// is remembered as lmd_frame_, the frame the model list scrolls to for index 0.
struct Group {
  const char* title;
  bool lmd;
  std::span<const Line> lines;
};

// The first line pairs the channel combo box with its channel and phase buttons; the "SET#32"
// caption is looked up like any other.
constexpr Line kChannelLines[] = {
    {Box::kNone, Choice::kChannel, "Channel", "01-32", {"Chan", "PHA", "PHB", "PHC"}},
    {Box::kCtType, Choice::kNone, nullptr, "1-255", {"CT type (TYP)"}},
    {Box::kCtRange, Choice::kNone, nullptr, "1-9", {"CT range (RNG)"}},
    {Box::kPtType, Choice::kNone, nullptr, "1-255", {"PT Typ"}},
    {Box::kPtRange, Choice::kNone, nullptr, "1-9", {"PT Rng"}},
    {Box::kWattSecChannel, Choice::kNone, nullptr, "channel no.", {"Reset Watt-Sec for CH#:"}},
    {Box::kNone, Choice::kFrequency, "Line frequency", nullptr, {"SET#32"}},
    {Box::kNone, Choice::kNone, nullptr, nullptr, {"Default CT/PT Settings"}},
};

constexpr Line kNetworkLines[] = {
    {Box::kNone, Choice::kReadWrite, "Read or write", nullptr, {}},
    {Box::kUrlText,
     Choice::kNone,
     nullptr,
     nullptr,
     {"URL", "URL Ext", "Token/Key1", "Node", "Token2 (long)"}},
    {Box::kKeyNumber, Choice::kNone, nullptr, "2-8", {"Key#:"}},
    {Box::kWifiResetTimer, Choice::kNone, nullptr, "0-255", {"WAR"}},
    {Box::kWifiMissingCount, Choice::kNone, nullptr, "0-255", {"WRR"}},
    {Box::kCom2ResetTimer, Choice::kNone, nullptr, "0-255", {"ZAR"}},
    {Box::kCom2MissingCount, Choice::kNone, nullptr, "0-255", {"ZRR"}},
    {Box::kNone, Choice::kHardware, "Hardware options", nullptr, {"SET#33"}},
    {Box::kNone, Choice::kPreset, "PRESET host", nullptr, {"PRESET"}},
    {Box::kNone,
     Choice::kNone,
     nullptr,
     nullptr,
     {"RST Wifi", "RST ZigBee", "Enter Bridge", "Enter BR3", "19200 Baud", "115200 Baud"}},
};

constexpr Line kTimeLines[] = {
    {Box::kDateTime, Choice::kNone, nullptr, "from this PC's clock", {"Set Time", "Read Time"}},
};

constexpr Line kRealtimeLines[] = {
    {Box::kNone, Choice::kPacketFormat, "Packet format", nullptr, {"Packet Format"}},
    {Box::kPacketInterval, Choice::kNone, nullptr, "s, 0-999", {"Packet Interval"}},
    {Box::kChunkSize,
     Choice::kNone,
     nullptr,
     "bytes",
     {"Read Chunk Sz", "SET CHUNK TO PACKET SIZE"}},
    {Box::kNone,
     Choice::kNone,
     nullptr,
     nullptr,
     {"Start RT", "Stop RT", "Start Real-time", "Stop Real-Time", "Send One Packet"}},
    {Box::kNone, Choice::kNone, nullptr, nullptr, {"BFF 2045", "PKI 200", "PKS 2025", "FC"}},
};

constexpr Line kMaintenanceLines[] = {
    {Box::kNone,
     Choice::kNone,
     nullptr,
     nullptr,
     {"Read Settings", "Read SN", "COM Ver", "ENG Ver", "Reboot COM", "Reboot ENG"}},
    {Box::kPulseCounter, Choice::kNone, nullptr, "counter no.", {"Reset Pulse Counter #:"}},
    {Box::kNone,
     Choice::kNone,
     nullptr,
     nullptr,
     {"Reset Pulses", "Reset Seconds", "Reset All", "Reset All Counters"}},
    {Box::kSensor, Choice::kNone, nullptr, "sensor no.", {"Read 1-wire #"}},
    {Box::kNone,
     Choice::kNone,
     nullptr,
     nullptr,
     {"Start Test", "End Test", "TST1", "PH0", "alive", "alive =3"}},
    {Box::kNone, Choice::kNone, nullptr, nullptr, {"FL10", "FL11", "FL20", "FL21"}},
    {Box::kFreeLine1, Choice::kNone, nullptr, nullptr, {"Send"}},
    {Box::kFreeLine2, Choice::kNone, nullptr, nullptr, {"Send"}},
};

constexpr Line kBootloaderLines[] = {
    {Box::kNone, Choice::kNone, nullptr, nullptr, {"BTL COM", "BTL ENG"}},
};

constexpr Line kLmdLines[] = {
    {Box::kNone, Choice::kCommandByte, "Command byte", nullptr, {}},
    {Box::kLmdCtType, Choice::kNone, nullptr, "1-255", {}},
    {Box::kLmdCtRange, Choice::kNone, nullptr, "1-8", {"SET CT1"}},
    {Box::kNone, Choice::kNone, nullptr, nullptr, {"SET PTT", "SET OPT", "TOG PLR", "SPK"}},
    {Box::kLmdInterval, Choice::kNone, nullptr, "0-65535", {"SET IV3"}},
    {Box::kThreshold, Choice::kNone, nullptr, "0-255", {"SET TR6"}},
    {Box::kNone, Choice::kPosting, "Posting mode", nullptr, {"SET HTP"}},
    {Box::kMuteTime, Choice::kNone, nullptr, "min, 0-255", {}},
    {Box::kSerialNumber, Choice::kNone, nullptr, nullptr, {"SET MTE", "Mute LMD-7720"}},
};

// Table order is the order of the frames inside the KYM frame; the polarity frame is later
// inserted at index 1, just after the first group.
constexpr Group kGroups[] = {
    {"Channel: CT, PT and phase", false, kChannelLines},
    {"Network and web service", false, kNetworkLines},
    {"Time", false, kTimeLines},
    {"Real-time", false, kRealtimeLines},
    {"Maintenance", false, kMaintenanceLines},
    {"Bootloader", false, kBootloaderLines},
    {"LMD-7720", true, kLmdLines},
};

// The buttons that leave the monitor waiting in a bootloader ask first.
QString BootloaderQuestion(const protocol::ButtonRow& row) {
  // Compared against the row's command rather than its caption. Any other row gives an empty
  // string, which Press takes as "send without asking".
  if (row.command == "SYS BTL B89") {
    return QStringLiteral(
        "Start the communication processor's bootloader? The monitor stops measuring until "
        "firmware is loaded or it is restarted.");
  }
  if (row.command == "SYS BTL B87") {
    return QStringLiteral(
        "Start the metering engine's bootloader? The monitor stops measuring until firmware "
        "is loaded or it is restarted.");
  }
  return {};
}

}  // namespace

// Order matters here. Buttons come first so ButtonFor can find them while lines are laid out. The
// choice widgets are built inside the group loop, which must finish before the final ShowChoices
// call dereferences them.
SettingsPage::SettingsPage(DeviceLink& link, Prompter& prompter, SettingsStore& settings,
                           protocol::SettingsPageController& controller, QWidget* parent)
    : QWidget(parent),
      link_(link),
      prompter_(prompter),
      settings_(settings),
      controller_(controller) {
  // Every button of the table, made once; the groups below place them.
  for (const protocol::ButtonRow& row : protocol::SettingsButtons()) {
    auto* button = new QPushButton(Latin1(row.caption), this);
    // Only rows with a non-negative index get a name; for example, index 5 gives "Command47_5".
    if (row.index >= 0) button->setObjectName(QStringLiteral("Command47_%1").arg(row.index));
    // The lambda keeps the table entry's address, so the entry must live as long as the button;
    // button(const ButtonRow&) also matches by this address.
    const protocol::ButtonRow* r = &row;
    connect(button, &QPushButton::clicked, this, [this, r] { Press(r); });
    buttons_.append({r, button});
  }

  auto* controls = new QWidget(this);
  auto* controls_layout = new QVBoxLayout(controls);
  auto* model_row = new QHBoxLayout;
  model_list_ = new QComboBox(controls);
  for (std::string_view name : protocol::ModelNames()) model_list_->addItem(Latin1(name));
  // activated fires only on a user's choice, not on the setCurrentIndex in ShowChoices, so syncing
  // never calls SetModel back. scroll_ is still null while the constructor runs, hence the check.
  connect(model_list_, &QComboBox::activated, this, [this](int index) {
    controller_.SetModel(index);
    // On a small screen the chosen model's settings come into view.
    if (scroll_) scroll_->ensureWidgetVisible(index == 0 ? lmd_frame_ : kym_frame_, 0, 0);
  });
  model_row->addWidget(new QLabel(QStringLiteral("Monitor model"), controls));
  model_row->addWidget(model_list_);
  model_row->addStretch();
  controls_layout->addLayout(model_row);

  auto* kym_frame = new QGroupBox(QStringLiteral("KYM"), controls);
  auto* kym_layout = new QVBoxLayout(kym_frame);
  controls_layout->addWidget(kym_frame);
  // Buttons already laid out; a caption named on two lines is placed only the first time, and
  // whatever never lands here goes to "Other".
  QList<QPushButton*> placed;
  for (const Group& group : kGroups) {
    // The frame's parent follows the group's lmd flag, so non-LMD frames are children of the KYM
    // frame even before they are added to its layout.
    auto* frame = new QGroupBox(QString::fromLatin1(group.title), group.lmd ? controls : kym_frame);
    auto* grid = new QGridLayout(frame);
    // Column 3 holds the buttons and takes all spare width, so label, value and unit columns keep
    // their natural size.
    grid->setColumnStretch(3, 1);
    int line_row = 0;
    for (const Line& line : group.lines) {
      QWidget* value = nullptr;
      QString label;
      if (line.box != Box::kNone) {
        value = BuildBox(frame, line.box);
        label = Latin1(protocol::BoxInfo(line.box).label);
      } else if (line.choice != Choice::kNone) {
        value = BuildChoice(frame, static_cast<int>(line.choice));
        label = QString::fromLatin1(line.label);
      }
      if (!label.isEmpty()) grid->addWidget(new QLabel(label, frame), line_row, 0);
      // A text box takes the unit's column too (texts have no unit).
      const bool wide_box = value && !line.unit && line.box != Box::kNone;
      if (value) grid->addWidget(value, line_row, 1, 1, wide_box ? 2 : 1);
      if (line.unit) {
        auto* unit = new QLabel(QString::fromLatin1(line.unit), frame);
        unit->setForegroundRole(QPalette::PlaceholderText);
        grid->addWidget(unit, line_row, 2);
      }
      // Buttons beside their value wrap after four (three beside a text box); a line of
      // buttons alone after five.
      const bool alone = !value && label.isEmpty();
      // Example: the first Maintenance line has six buttons and nothing else, so per_row is 5 and
      // "Reboot ENG" wraps to row 1, column 0. The URL line is wide, so per_row is 3 and its five
      // buttons fill rows of 3 and 2.
      const int per_row = alone ? 5 : wide_box ? 3 : 4;
      auto* button_grid = new QGridLayout;
      int count = 0;
      for (const char* caption : line.buttons) {
        // The first null caption ends the list; std::array leaves the unused slots null.
        if (!caption) break;
        QPushButton* b = ButtonFor(QString::fromLatin1(caption), line.box);
        // A caption with no table row, or a button already placed, is skipped without advancing
        // count, so the remaining buttons close up.
        if (!b || placed.contains(b)) continue;
        button_grid->addWidget(b, count / per_row, count % per_row);
        placed.append(b);
        ++count;
      }
      // The stretch column after the last button keeps the buttons packed to the left.
      button_grid->setColumnStretch(per_row, 1);
      if (alone) {
        // A buttons-only line spans all four grid columns from column 0.
        grid->addLayout(button_grid, line_row, 0, 1, 4);
      } else {
        grid->addLayout(button_grid, line_row, 3);
      }
      ++line_row;
    }
    if (group.lmd) {
      lmd_frame_ = frame;
      controls_layout->addWidget(frame);
    } else {
      kym_layout->addWidget(frame);
    }
  }

  auto* polarity_frame = new QGroupBox(QStringLiteral("Polarity"), kym_frame);
  auto* polarity_layout = new QGridLayout(polarity_frame);
  // Thirty-two labels in four rows of eight; channel 10 lands at row 1, column 1. The channel
  // number is captured by value for TogglePolarity.
  for (int channel = 1; channel <= 32; ++channel) {
    auto* label = new QPushButton(QStringLiteral("CH %1").arg(channel), polarity_frame);
    label->setFlat(true);
    polarity_layout->addWidget(label, (channel - 1) / 8, (channel - 1) % 8);
    protocol::SettingsPageController* c = &controller_;
    connect(label, &QPushButton::clicked, this, [c, channel] { c->TogglePolarity(channel); });
    polarity_labels_.append(label);
  }
  // Sits with the channel settings.
  kym_layout->insertWidget(1, polarity_frame);

  // A button a later table row adds, that no group names yet, still has its place.
  QGroupBox* others = nullptr;
  // Both pointers stay null until the first unplaced button appears, so the "Other" frame exists
  // only when needed.
  QHBoxLayout* others_layout = nullptr;
  for (const auto& [row, button] : buttons_) {
    if (placed.contains(button)) continue;
    if (!others) {
      others = new QGroupBox(QStringLiteral("Other"), kym_frame);
      others_layout = new QHBoxLayout(others);
      kym_layout->addWidget(others);
    }
    others_layout->addWidget(button);
  }

  settings_window_ = new QPlainTextEdit(this);
  settings_window_->setReadOnly(true);
  settings_window_->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Shows the current text first; Reset then replaces it and Appended adds to it, so the window
  // follows the model from then on.
  settings_window_->setPlainText(controller_.settingsWindow().Text());
  TextModel* window = &controller_.settingsWindow();
  connect(window, &TextModel::Reset, settings_window_,
          [this](const QString& text) { settings_window_->setPlainText(text); });
  connect(window, &TextModel::Appended, settings_window_, [this](const QString& piece) {
    // Moving the cursor to the end first makes the piece land at the end even after the user has
    // clicked elsewhere in the window.
    settings_window_->moveCursor(QTextCursor::End);
    settings_window_->insertPlainText(piece);
  });
  status_box_ = new QLabel(controller_.statusBox().Text(), this);
  // A long status is cut, not allowed to widen the page.
  status_box_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Keeps one text line of height, so an empty status does not collapse the row.
  status_box_->setMinimumHeight(status_box_->fontMetrics().height());
  StatusModel* status = &controller_.statusBox();
  connect(status, &StatusModel::Changed, status_box_,
          [this, status] { status_box_->setText(status->Text()); });

  // The stretch must stay the last item of the column; AddPanel inserts above it using this saved
  // layout.
  controls_layout->addStretch();
  controls_layout_ = controls_layout;
  // Disabled buttons during an exchange would otherwise make a plain scroll area jump to the next
  // focused control.
  auto* scroll = new StillScrollArea(this);
  scroll->setWidget(controls);
  scroll->setWidgetResizable(true);
  scroll_ = scroll;
  kym_frame_ = kym_frame;
  auto* right = new QVBoxLayout;
  right->addWidget(status_box_);
  right->addWidget(settings_window_);
  auto* layout = new QHBoxLayout(this);
  // The controls column gets two thirds of the width; status and settings window share the
  // remaining third.
  layout->addWidget(scroll, 2);
  layout->addLayout(right, 1);

  // setText runs only when the text differs, which keeps the cursor of a box being typed in.
  // setText does not emit textEdited, so this never loops back into SetBox.
  connect(&controller_, &protocol::SettingsPageController::BoxChanged, this, [this](Box b) {
    QLineEdit* edit = boxEdit(b);
    if (edit && edit->text() != controller_.box(b)) edit->setText(controller_.box(b));
  });
  connect(&controller_, &protocol::SettingsPageController::ChoicesChanged, this,
          &SettingsPage::ShowChoices);
  // hourglass_ makes each set push the override cursor once and each clear pop it once, keeping
  // Qt's cursor stack balanced.
  connect(&controller_, &protocol::SettingsPageController::HourglassChanged, this, [this](bool on) {
    if (on == hourglass_) return;
    hourglass_ = on;
    if (on) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
      QApplication::restoreOverrideCursor();
    }
  });
  // While the link is busy, every table button and polarity label is disabled; value boxes and
  // choices stay usable.
  connect(&link_, &DeviceLink::ExchangeBusyChanged, this,
          [this](bool busy) { SetDeviceButtonsEnabled(!busy); });
  // Initial sync, since the controller and link may already hold state before the page exists.
  ShowChoices();
  SetDeviceButtonsEnabled(!link_.exchangeBusy());
}

// Rows without a bootloader question go straight to the controller. The others ask first through a
// coroutine that the page does not keep.
void SettingsPage::Press(const protocol::ButtonRow* row) {
  const QString question = BootloaderQuestion(*row);
  if (question.isEmpty()) {
    controller_.Press(row);
    return;
  }
  [](QPointer<SettingsPage> self, const protocol::ButtonRow* row,
     QString question) -> QCoro::Task<> {
    // The references are taken before the await because self may be null once the question has
    // been answered.
    Prompter& prompter = self->prompter_;
    protocol::SettingsPageController& controller = self->controller_;
    const bool yes = co_await prompter.AskYesNo(question);
    // The page may have gone meanwhile; the controller outlives it, but a press nobody
    // sees is not what was asked for.
    if (yes && self) controller.Press(row);
  }(this, row, question);
}

// Matches on the row's address from ButtonByCaption and keeps the first such button, but a row
// with the same caption and the given box returns at once. This lets the two "Send" lines get
// their own buttons, one for kFreeLine1 and one for kFreeLine2.
QPushButton* SettingsPage::ButtonFor(const QString& caption, Box box) const {
  const protocol::ButtonRow* row = protocol::ButtonByCaption(caption);
  QPushButton* found = nullptr;
  for (const auto& [r, button] : buttons_) {
    if (r == row && !found) found = button;
    const bool same_caption = QLatin1String(r->caption.data(), r->caption.size()) == caption;
    if (same_caption && box != Box::kNone && r->box == box) return button;
  }
  return found;
}

void SettingsPage::AddPanel(QWidget* panel) {
  // count() - 1 puts the panel just above the trailing stretch; this needs a finished constructor,
  // which sets controls_layout_.
  controls_layout_->insertWidget(controls_layout_->count() - 1, panel);
}

SettingsPage::~SettingsPage() {
  // A page closed while an LMD-7720 setting runs must not leave the hourglass behind.
  if (hourglass_) QApplication::restoreOverrideCursor();
}

// Each edit starts with the controller's value and reports only user edits back, through
// textEdited, so programmatic setText calls do not echo.
QWidget* SettingsPage::BuildBox(QWidget* parent, Box b) {
  auto* edit = new QLineEdit(controller_.box(b), parent);
  // Numbers need little room; texts and command lines more.
  const bool text = b == Box::kUrlText || b == Box::kFreeLine1 || b == Box::kFreeLine2 ||
                    b == Box::kDateTime || b == Box::kSerialNumber;
  // Widths in average characters: 30 for texts and command lines, 12 for numbers, for example 12 ×
  // 7 px = 84 px.
  edit->setMaximumWidth(edit->fontMetrics().averageCharWidth() * (text ? 30 : 12));
  // Indexed by the Box enum value; boxEdit reads it back, and a box never built stays nullptr.
  boxes_[static_cast<int>(b)] = edit;
  connect(edit, &QLineEdit::textEdited, this,
          [this, b](const QString& text) { controller_.SetBox(b, text); });
  // Only the four CT/PT boxes also tell the controller when editing ends, through LeaveBox.
  if (b == Box::kCtType || b == Box::kCtRange || b == Box::kPtType || b == Box::kPtRange) {
    protocol::SettingsPageController* c = &controller_;
    connect(edit, &QLineEdit::editingFinished, this, [c, b] { c->LeaveBox(b); });
  }
  return edit;
}

QWidget* SettingsPage::BuildChoice(QWidget* parent, int choice) {
  // Puts its widgets side by side in an unpadded row, in argument order, followed by a stretch.
  auto row_of = [parent](auto... widgets) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    (layout->addWidget(widgets), ...);
    layout->addStretch();
    return row;
  };
  switch (static_cast<Choice>(choice)) {
    case Choice::kChannel:
      channel_list_ = new QComboBox(parent);
      channel_list_->addItems(protocol::ChannelTexts());
      connect(channel_list_, &QComboBox::activated, this,
              [this](int index) { controller_.SetChannel(index + 1); });
      return channel_list_;
    case Choice::kPacketFormat:
      packet_format_list_ = new QComboBox(parent);
      for (std::string_view name : protocol::PacketFormatNames()) {
        packet_format_list_->addItem(Latin1(name));
      }
      connect(packet_format_list_, &QComboBox::activated, this, [this](int index) {
        controller_.SetPacketFormat(index);
        // The value is read back from the controller after SetPacketFormat, so the stored
        // "PacketMode" is whatever the controller kept.
        settings_.Set(u"PacketMode", controller_.packetFormat());
      });
      return packet_format_list_;
    case Choice::kCommandByte: {
      command_byte_menu_ = new QComboBox(parent);
      command_byte_menu_->addItems(protocol::CommandByteMenu());
      const quint8 current = controller_.sender().CommandByte();
      // Selects the entry whose byte equals the sender's current one; if several match, the last
      // wins. If none matches, the combo keeps the selection addItems gave it.
      for (int i = 0; i < command_byte_menu_->count(); ++i) {
        if (protocol::CommandByteForMenuIndex(i) == current) {
          command_byte_menu_->setCurrentIndex(i);
        }
      }
      connect(command_byte_menu_, &QComboBox::activated, this, [this](int index) {
        controller_.sender().SetCommandByte(protocol::CommandByteForMenuIndex(index));
      });
      return command_byte_menu_;
    }
    case Choice::kReadWrite:
      read_option_ = new QRadioButton(QStringLiteral("READ"), parent);
      write_option_ = new QRadioButton(QStringLiteral("WRITE"), parent);
      connect(read_option_, &QRadioButton::clicked, this,
              [this] { controller_.SetReadSelected(true); });
      connect(write_option_, &QRadioButton::clicked, this,
              [this] { controller_.SetReadSelected(false); });
      return row_of(read_option_, write_option_);
    case Choice::kFrequency:
      fifty_hz_option_ = new QRadioButton(QStringLiteral("50Hz"), parent);
      sixty_hz_option_ = new QRadioButton(QStringLiteral("60Hz"), parent);
      connect(fifty_hz_option_, &QRadioButton::clicked, this,
              [this] { controller_.SetFiftyHz(true); });
      connect(sixty_hz_option_, &QRadioButton::clicked, this,
              [this] { controller_.SetFiftyHz(false); });
      return row_of(fifty_hz_option_, sixty_hz_option_);
    case Choice::kHardware: {
      auto* modules = new QWidget(parent);
      auto* modules_layout = new QGridLayout(modules);
      modules_layout->setContentsMargins(0, 0, 0, 0);
      auto* module_group = new QButtonGroup(modules);
      for (int i = 0; i < int(protocol::ModuleOptionNames().size()); ++i) {
        auto* option = new QRadioButton(Latin1(protocol::ModuleOptionNames()[i]), modules);
        // The button id is the option's index, and idClicked passes that id straight to
        // SetModuleOption; ShowChoices uses the same index into module_options_.
        module_group->addButton(option, i);
        modules_layout->addWidget(option, i / 3, i % 3);
        module_options_.append(option);
      }
      connect(module_group, &QButtonGroup::idClicked, &controller_,
              &protocol::SettingsPageController::SetModuleOption);
      xbee_check_ = new QCheckBox(QStringLiteral("XBee Module"), modules);
      modules_layout->addWidget(xbee_check_, 1, 2);
      connect(xbee_check_, &QCheckBox::clicked, &controller_,
              &protocol::SettingsPageController::SetXbeeModule);
      return modules;
    }
    case Choice::kPreset:
      // The host that "PRESET" points the monitor's web posting at; kept for the next start.
      preset_host_ = new QLineEdit(settings_.Get(u"WebServiceHost"), parent);
      preset_host_->setObjectName(QStringLiteral("WebServiceHost"));
      preset_host_->setPlaceholderText(QStringLiteral("host name or address"));
      preset_host_->setToolTip(QStringLiteral("The web service host that \"PRESET\" sets up"));
      // The validator is built from the store's own entry for this key.
      preset_host_->setValidator(
          new SettingValidator(*SettingsStore::Find(u"WebServiceHost"), preset_host_));
      connect(preset_host_, &QLineEdit::textEdited, this,
              [this](const QString& text) { settings_.Set(u"WebServiceHost", text.trimmed()); });
      return preset_host_;
    case Choice::kPosting: {
      auto* posting = new QWidget(parent);
      auto* posting_layout = new QHBoxLayout(posting);
      posting_layout->setContentsMargins(0, 0, 0, 0);
      auto* posting_group = new QButtonGroup(posting);
      for (int i = 0; i < int(protocol::PostingModeNames().size()); ++i) {
        auto* option = new QRadioButton(Latin1(protocol::PostingModeNames()[i]), posting);
        // The ids are indices into PostingModeNames, matching the controller's postingMode() that
        // ShowChoices uses to pick the button.
        posting_group->addButton(option, i);
        posting_layout->addWidget(option);
        posting_options_.append(option);
      }
      posting_layout->addStretch();
      connect(posting_group, &QButtonGroup::idClicked, &controller_,
              &protocol::SettingsPageController::SetPostingMode);
      return posting;
    }
    case Choice::kNone:
      break;
  }
  // Reached only for kNone; the constructor then adds no value widget.
  return nullptr;
}

void SettingsPage::ShowChoices() {
  // Neither setCurrentIndex nor setChecked emits activated or clicked, so this sync sends nothing
  // back to the controller. The channel is converted from one-based to a zero-based index.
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

// Called with the negation of the link's busy flag, so buttons come back when the exchange ends.
void SettingsPage::SetDeviceButtonsEnabled(bool enabled) {
  for (const auto& [row, button] : buttons_) button->setEnabled(enabled);
  for (QPushButton* label : polarity_labels_) label->setEnabled(enabled);
}

// Returns the first button of the row ButtonByCaption gives, with no box check, unlike ButtonFor.
// An unknown caption matches nothing and yields nullptr.
QPushButton* SettingsPage::button(QStringView caption) const {
  const protocol::ButtonRow* row = protocol::ButtonByCaption(caption);
  for (const auto& [r, button] : buttons_) {
    if (r == row) return button;
  }
  return nullptr;
}

// Matches by address, so the argument must be the table's own entry, not a copy of it.
QPushButton* SettingsPage::button(const protocol::ButtonRow& row) const {
  for (const auto& [r, button] : buttons_) {
    if (r == &row) return button;
  }
  return nullptr;
}

}  // namespace kym
