/*
 * Builds the WiFly tab from tables of key numbers and keeps pointers to the widgets it makes, so
 * the accessors can return them. Each input box, list and protocol box writes straight into the
 * matching field of the WiFlyPanel. Each key starts one of the panel's coroutines with that key's
 * text. Script buttons are disabled while a script started here runs, and the script's task
 * reports back through a guarded pointer, so a tab deleted in the meantime is not touched.
 * InstallModulePanels creates the WiFly and HF panels as children of the link and adds their tabs.
 */
#include "ui/wifly_panel_widget.h"

#include <qcoro/qcorotask.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/hf_panel_widget.h"
#include "ui/main_window.h"

namespace kym {
namespace {

// The set keys that carry a value of their own, in the order they stand on screen: the
// fourteen with a "Get" key beside them, then "IP Flags" and "Comm Idle".
constexpr int kParameterKeys[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 22, 23};
// The input box each of those keys sends from (-1: a list or the protocol boxes).
constexpr int kParameterInput[] = {0, 1, 2, 3, 4, 5, 6, -1, 7, 8, 9, -1, -1, -1, 11, 10};
// The set keys that send a fixed text (or a stored address).
constexpr int kFixedKeys[] = {14, 15, 16, 17, 18, 19, 20, 21, 24, 25, 26, 27, 28, 29, 30, 31};
// Indexed in RunScriptTask's order: 0 and 1 both go to ComIdle with the index as its argument, 2
// to SetApWebApp, 3 to the factory reset script, and 4 to the firmware update.
constexpr const char* kScriptCaptions[] = {"Com Idle 0", "Com Idle 44", "Set AP Web App",
                                           "Factory Reset", "Auto update firmware"};

}  // namespace

WiFlyPanelWidget::WiFlyPanelWidget(WiFlyPanel& panel, QWidget* parent)
    : QWidget(parent), panel_(panel) {
  // The panel is larger than a small screen's tab strip: it scrolls instead of
  // stretching the main window.
  auto* outer = new QVBoxLayout(this);
  // With no margins the scroll area fills the tab edge to edge.
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  // A resizable widget follows the viewport, so the content widens with the tab and scroll bars
  // appear only below its minimum size.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  auto* content = new QWidget;
  auto* top = new QVBoxLayout(content);
  auto* upper = new QHBoxLayout;
  // The stretch factors 3 and 2 give the parameter grid three fifths of any extra width, and the
  // fixed keys and protocol column the rest.
  upper->addWidget(BuildParameters(), 3);
  auto* right = new QVBoxLayout;
  right->addWidget(BuildFixedKeys());
  right->addWidget(BuildProtocol());
  right->addStretch(1);
  upper->addLayout(right, 2);
  top->addLayout(upper);
  auto* lower = new QHBoxLayout;
  lower->addWidget(BuildCommands(), 1);
  lower->addWidget(BuildScripts(), 1);
  top->addLayout(lower);
  top->addStretch(1);
  scroll->setWidget(content);
  // done_button_ exists only once BuildScripts has run, so this connect must follow the Build
  // calls; the setEnabled below covers the state before any change is signalled.
  connect(&panel_, &WiFlyPanel::DoneUploadEnabledChanged, done_button_, &QWidget::setEnabled);
  done_button_->setEnabled(panel_.doneUploadEnabled());
}

QPushButton* WiFlyPanelWidget::AddButton(const QString& caption) {
  auto* button = new QPushButton(caption);
  buttons_.append(button);
  return button;
}

// Matches the "caption" property, not the text: every get key shows "Get", but its property is
// "Get " plus its set key's caption.
QPushButton* WiFlyPanelWidget::button(const QString& caption) const {
  for (QPushButton* b : buttons_) {
    if (b->property("caption").toString() == caption) return b;
  }
  return nullptr;
}

QWidget* WiFlyPanelWidget::BuildParameters() {
  auto* frame = new QGroupBox(QStringLiteral("WiFly settings"));
  auto* grid = new QGridLayout(frame);
  grid->setVerticalSpacing(2);
  WiFlyPanel* panel = &panel_;
  const QStringList* lists[] = {&WiFlyPanel::AuthenticationChoices(), &WiFlyPanel::JoinChoices(),
                                &WiFlyPanel::DhcpChoices()};
  // In the same order as lists, so one index picks both the choices and the panel field the list
  // writes to.
  int* list_values[] = {&panel_.authentication, &panel_.join, &panel_.dhcp};
  // Two columns of eight rows: set key, its value, its "Get" key.
  constexpr int kRows = 8;
  // Example: n = 10 lands in row 2 of the second block, with the set key in column 3, the value in
  // 4 and "Get" in 5; n 0–7 fill columns 0–2.
  for (int n = 0; n < int(std::size(kParameterKeys)); ++n) {
    const int key = kParameterKeys[n];
    const int row = n % kRows;
    const int col = (n / kRows) * 3;
    const QString caption = WiFlyPanel::SetKeyCaption(key);
    QPushButton* set = AddButton(caption);
    set->setProperty("caption", caption);
    connect(set, &QPushButton::clicked, this,
            [panel, key]() -> QCoro::Task<> { co_await panel->Press(panel->SetKey(key)); });
    grid->addWidget(set, row, col);
    QWidget* value = nullptr;
    const int input = kParameterInput[n];
    // The -1 entries fall on key 7, which shows the protocol value as a label, and on keys 11–13,
    // which use the lists.
    if (input >= 0) {
      auto* box = new QLineEdit(panel_.inputs[input]);
      connect(box, &QLineEdit::textChanged, this,
              [panel, input](const QString& text) { panel->inputs[input] = text; });
      inputs_[input] = box;
      value = box;
    } else if (key == 7) {
      protocol_value_ = new QLabel(panel_.ProtocolValue());
      value = protocol_value_;
    } else {
      // Maps keys 11, 12 and 13 to lists 0, 1 and 2: authentication, join and DHCP.
      const int which = key - 11;
      auto* list = new QComboBox;
      list->addItems(*lists[which]);
      list->setCurrentIndex(*list_values[which]);
      list->setMinimumContentsLength(14);
      list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
      int* into = list_values[which];
      // Connected after setCurrentIndex, so the initial selection does not go through the handler.
      connect(list, &QComboBox::currentIndexChanged, this, [into](int index) { *into = index; });
      lists_[which] = list;
      value = list;
    }
    grid->addWidget(value, row, col + 1);
    // Only keys numbered below WiFlyPanel::kGetKeys get a "Get" key.
    if (key < WiFlyPanel::kGetKeys) {
      QPushButton* get = AddButton(QStringLiteral("Get"));
      get->setProperty("caption", QStringLiteral("Get ") + caption);
      connect(get, &QPushButton::clicked, this,
              [panel, key]() -> QCoro::Task<> { co_await panel->Press(panel->GetKey(key)); });
      grid->addWidget(get, row, col + 2);
    }
  }
  // Columns 1 and 4 hold the value widgets of the two blocks, so they take the extra width.
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(4, 1);
  return frame;
}

QWidget* WiFlyPanelWidget::BuildFixedKeys() {
  auto* frame = new QGroupBox(QStringLiteral("Fixed settings"));
  auto* grid = new QGridLayout(frame);
  grid->setVerticalSpacing(2);
  WiFlyPanel* panel = &panel_;
  constexpr int kColumns = 3;
  for (int n = 0; n < int(std::size(kFixedKeys)); ++n) {
    const int key = kFixedKeys[n];
    const QString caption = WiFlyPanel::SetKeyCaption(key);
    QPushButton* set = AddButton(caption);
    set->setProperty("caption", caption);
    connect(set, &QPushButton::clicked, this,
            [panel, key]() -> QCoro::Task<> { co_await panel->Press(panel->SetKey(key)); });
    // Three per row: for example n = 8 (key 24) goes to row 2, column 2.
    grid->addWidget(set, n / kColumns, n % kColumns);
  }
  return frame;
}

QWidget* WiFlyPanelWidget::BuildProtocol() {
  auto* frame = new QGroupBox(QStringLiteral("Protocol"));
  auto* grid = new QGridLayout(frame);
  grid->setVerticalSpacing(2);
  const QStringList& captions = WiFlyPanel::ProtocolCaptions();
  // captions is indexed by checkbox number, so it needs at least as many entries as protocol_ has
  // boxes.
  for (int i = 0; i < int(protocol_.size()); ++i) {
    // A lone "&" would turn into a keyboard accelerator.
    protocol_[i] = new QCheckBox(QString(captions[i]).replace(u'&', QStringLiteral("&&")));
    protocol_[i]->setChecked(panel_.protocol[i]);
    // clicked comes only from the user, so the setChecked above does not run Protocol_Click.
    connect(protocol_[i], &QCheckBox::clicked, this, &WiFlyPanelWidget::Protocol_Click);
    grid->addWidget(protocol_[i], i / 3, i % 3);
  }
  return frame;
}

void WiFlyPanelWidget::Protocol_Click() {
  // Copies every box's state and then recomputes the label; protocol_value_ was made in
  // BuildParameters, which the constructor calls before BuildProtocol.
  for (int i = 0; i < int(protocol_.size()); ++i) panel_.protocol[i] = protocol_[i]->isChecked();
  protocol_value_->setText(panel_.ProtocolValue());
}

QWidget* WiFlyPanelWidget::BuildCommands() {
  auto* frame = new QGroupBox(QStringLiteral("Command mode"));
  auto* grid = new QGridLayout(frame);
  grid->setVerticalSpacing(2);
  WiFlyPanel* panel = &panel_;
  const QStringList& captions = WiFlyPanel::CommandModeCaptions();
  for (int i = 0; i < captions.size(); ++i) {
    QPushButton* key = AddButton(captions[i]);
    key->setProperty("caption", captions[i]);
    connect(key, &QPushButton::clicked, this,
            [panel, i]() -> QCoro::Task<> { co_await panel->Press(panel->CommandModeKey(i)); });
    // Command-mode keys take row 0, one column each; below them the two speed keys take columns
    // 0–1 and the two firmware keys columns 2–3.
    grid->addWidget(key, 0, i);
  }
  const char* speeds[] = {"Baud 19200", "Baud 115200"};
  const char* firmware[] = {"Firmware 4.00", "Firmware 4.41"};
  for (int i = 0; i < 2; ++i) {
    QPushButton* speed = AddButton(QString::fromLatin1(speeds[i]));
    speed->setProperty("caption", speed->text());
    connect(speed, &QPushButton::clicked, this,
            [panel, i]() -> QCoro::Task<> { co_await panel->PressSpeedKey(i); });
    grid->addWidget(speed, 1, i);
    QPushButton* load = AddButton(QString::fromLatin1(firmware[i]));
    load->setProperty("caption", load->text());
    connect(load, &QPushButton::clicked, this,
            [panel, i]() -> QCoro::Task<> { co_await panel->PressFirmwareKey(i); });
    grid->addWidget(load, 1, 2 + i);
  }
  return frame;
}

QWidget* WiFlyPanelWidget::BuildScripts() {
  auto* frame = new QGroupBox(QStringLiteral("Scripts"));
  auto* grid = new QGridLayout(frame);
  grid->setVerticalSpacing(2);
  for (int i = 0; i < int(std::size(kScriptCaptions)); ++i) {
    auto* script = new QPushButton(QString::fromLatin1(kScriptCaptions[i]));
    script_buttons_.append(script);
    // Placed three per row, so the five scripts fill row 0 and half of row 1, and Abort and Done
    // Upld sit in row 2.
    connect(script, &QPushButton::clicked, this, [this, i] { RunScript(i); });
    grid->addWidget(script, i / 3, i % 3);
  }
  abort_button_ = new QPushButton(QStringLiteral("Abort"));
  done_button_ = new QPushButton(QStringLiteral("Done Upld"));
  connect(abort_button_, &QPushButton::clicked, this, [this] { panel_.Abort(); });
  connect(done_button_, &QPushButton::clicked, this, [this] { panel_.UploadDone(); });
  grid->addWidget(abort_button_, 2, 0);
  grid->addWidget(done_button_, 2, 1);
  return frame;
}

void WiFlyPanelWidget::SetScriptsRunning(bool running) {
  // One script at a time; the single keys, "Abort" and "Done Upld" stay live.
  for (QPushButton* script : script_buttons_) script->setEnabled(!running);
}

namespace {

// The tab comes as a QPointer because the task runs beyond the click: if the tab is deleted before
// the awaited operation ends, the pointer is null and ScriptEnded is skipped.
QCoro::Task<> RunScriptTask(WiFlyPanel* panel, int index, QPointer<WiFlyPanelWidget> widget) {
  if (index <= 1) {
    co_await panel->ComIdle(index);
  } else if (index == 2) {
    co_await panel->SetApWebApp();
  } else if (index == 3) {
    co_await panel->FactoryResetScript();
  } else {
    co_await panel->AutoUpdateFirmware();
  }
  if (widget) widget->ScriptEnded();
}

}  // namespace

void WiFlyPanelWidget::RunScript(int index) {
  SetScriptsRunning(true);
  // The task is started and not awaited; the script buttons stay disabled until it calls
  // ScriptEnded.
  RunScriptTask(&panel_, index, this);
}

void WiFlyPanelWidget::ScriptEnded() { SetScriptsRunning(false); }

void InstallModulePanels(MainWindow& window, DeviceLink& link, SettingsStore& settings,
                         Prompter& prompter) {
  // The panels' operations live as long as the link, like the Command Center's.
  auto* wifly = new WiFlyPanel(link, settings, prompter, &link);
  auto* hf = new HfPanel(link, settings, prompter, &link);
  window.AddTab(new WiFlyPanelWidget(*wifly), QStringLiteral("WiFly"));
  window.AddTab(new HfPanelWidget(*hf), QStringLiteral("HF"));
  // The module operations reopen the port at other speeds; the speed options show it.
  QObject::connect(&link, &DeviceLink::SerialOpenChanged, &window, [&window, &link](bool open) {
    if (!open) return;
    // Checks the option whose speed equals the link's current speed; a missing option is skipped,
    // and with no match the checked option stays as it was.
    for (int index = 0; index < 4; ++index) {
      QRadioButton* option = window.speedOption(index);
      if (option && DeviceLink::SpeedForOption(index) == link.speed()) {
        option->setChecked(true);
      }
    }
  });
}

}  // namespace kym
