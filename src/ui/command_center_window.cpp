/*
 * Builds the Command Center window, which shows and drives a CommandCenter engine, a WiFlySetup
 * guided set-up and a ControlPort that all live in CommandCenterTools, a QObject parented to the
 * link and therefore not tied to this window. The left column mirrors the engine's progress lines
 * and terminal text. The right column holds the set-up's four text boxes, the two Start buttons,
 * Pause/Resume/Quit and the control port's find, open and close buttons. The boxes are copied into
 * the set-up only when a Start button is pressed, and the set-up's RunningChanged signal switches
 * both Start buttons off and on again. InstallCommandCenter makes the tools and the window once
 * and returns the window so that other code can add panels and menus to it.
 */
#include "ui/command_center_window.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/text_binding.h"

namespace kym {
namespace {

// Binary bytes read as text have few line breaks; a longer line is broken at a space.
constexpr qsizetype kTerminalLine = 1024;

}  // namespace

// The tools get the link as parent, so the link deletes them. center and control_port are given
// this->prompter, the WindowPrompter member built from the argument, so their boxes go through the
// prompter that is bound to this window.
CommandCenterTools::CommandCenterTools(DeviceLink& link, SettingsStore& settings,
                                       Prompter& prompter)
    : QObject(&link),
      prompter(prompter),
      center(link, this->prompter),
      setup(center),
      control_port(link, settings, this->prompter) {}

CommandCenterWindow::CommandCenterWindow(CommandCenterTools& tools, SettingsStore& settings,
                                         QWidget* parent)
    : QWidget(parent, Qt::Window), tools_(tools), settings_(settings) {
  setWindowTitle(QStringLiteral("Command Center"));
  // Binds the shared prompter to this window before any engine, set-up or port box can appear, so
  // those boxes open over the Command Center.
  tools_.prompter.SetWindow(this);
  auto* top = new QHBoxLayout(this);

  auto* left = new QVBoxLayout;
  progress_ = new QListWidget;
  auto* clear_progress = new QPushButton(QStringLiteral("Clear Box"));
  left->addWidget(progress_, 1);
  left->addWidget(clear_progress);
  terminal_ = new QPlainTextEdit;
  terminal_->setReadOnly(true);
  // The terminal keeps at most 5000 blocks and drops the oldest, so a long session does not grow
  // the box without limit.
  terminal_->setMaximumBlockCount(5000);
  auto* clear_terminal = new QPushButton(QStringLiteral("Clear Box"));
  left->addWidget(terminal_, 1);
  left->addWidget(clear_terminal);
  top->addLayout(left, 3);

  auto* right = new QVBoxLayout;
  auto* boxes = new QGridLayout;
  WiFlySetup& setup = tools_.setup;
  // The FTP host is reloaded from the settings each time a window is built, replacing whatever the
  // set-up held; the other three boxes start from the set-up's current values.
  setup.ftp_host = settings_.Get(u"WiFlyFtpHost");
  ftp_command_ = new QLineEdit(setup.ftp_command);
  ftp_host_ = new QLineEdit(setup.ftp_host);
  remote_host_ = new QLineEdit(setup.remote_host);
  remote_port_ = new QLineEdit(setup.remote_port);
  boxes->addWidget(new QLabel(QStringLiteral("FTP command")), 0, 0);
  boxes->addWidget(ftp_command_, 0, 1);
  boxes->addWidget(new QLabel(QStringLiteral("FTP host")), 1, 0);
  boxes->addWidget(ftp_host_, 1, 1);
  boxes->addWidget(new QLabel(QStringLiteral("Remote host")), 2, 0);
  boxes->addWidget(remote_host_, 2, 1);
  boxes->addWidget(new QLabel(QStringLiteral("Remote port")), 3, 0);
  boxes->addWidget(remote_port_, 3, 1);
  right->addLayout(boxes);

  start_[0] = new QPushButton(QStringLiteral("Start"));
  start_[1] = new QPushButton(QStringLiteral("Start From Bridge Mode"));
  right->addWidget(start_[0]);
  right->addWidget(start_[1]);
  auto* upload_done = new QPushButton(QStringLiteral("Click When FTP upload completed."));
  right->addWidget(upload_done);

  auto* controls = new QHBoxLayout;
  const char* captions[] = {"Pause", "Resume", "Quit"};
  for (int i = 0; i < 3; ++i) {
    control_[i] = new QPushButton(QString::fromLatin1(captions[i]));
    controls->addWidget(control_[i]);
    // Button i calls PressControl(i), so the caption order fixes the numbers: 0 Pause, 1 Resume, 2
    // Quit.
    connect(control_[i], &QPushButton::clicked, this, [this, i] { tools_.center.PressControl(i); });
  }
  right->addLayout(controls);

  auto* port_frame = new QGroupBox(QStringLiteral("Control Port"));
  auto* port_layout = new QVBoxLayout(port_frame);
  auto* find = new QPushButton(QStringLiteral("Find Port"));
  auto* open = new QPushButton(QStringLiteral("Open Port"));
  auto* close = new QPushButton(QStringLiteral("Close Port"));
  ports_ = new QListWidget;
  ports_->setMaximumHeight(110);
  port_label_ = new QLabel(QStringLiteral("Set to COM ") + tools_.control_port.Chosen());
  auto* port_buttons = new QHBoxLayout;
  port_buttons->addWidget(find);
  port_buttons->addWidget(open);
  port_buttons->addWidget(close);
  port_layout->addLayout(port_buttons);
  port_layout->addWidget(ports_);
  port_layout->addWidget(port_label_);
  right->addWidget(port_frame);
  right->addStretch(1);
  top->addLayout(right, 2);

  CommandCenter& cc = tools_.center;
  // Lines logged before this window existed are copied first; later ones arrive through
  // ProgressAdded.
  for (const QString& line : cc.Progress()) progress_->addItem(line);
  connect(&cc, &CommandCenter::ProgressAdded, this, [this](const QString& line) {
    progress_->addItem(line);
    progress_->scrollToBottom();
  });
  connect(&cc, &CommandCenter::ProgressCleared, progress_, &QListWidget::clear);
  // Every received chunk is appended, with or without this window showing.
  BindTextModel(terminal_, cc.terminal(), kTerminalLine);
  connect(clear_progress, &QPushButton::clicked, this, [&cc] { cc.ClearProgress(); });
  connect(clear_terminal, &QPushButton::clicked, this, [&cc] { cc.terminal().Clear(); });
  connect(upload_done, &QPushButton::clicked, this, [this] { tools_.setup.upload_done = true; });
  for (int i = 0; i < 2; ++i) {
    // Button 0 is the normal start and button 1 "Start From Bridge Mode"; Start_Click turns the
    // index into Run(index == 1).
    connect(start_[i], &QPushButton::clicked, this, [this, i] { Start_Click(i); });
  }
  connect(&setup, &WiFlySetup::RunningChanged, this, [this](bool running) {
    start_[0]->setEnabled(!running);
    start_[1]->setEnabled(!running);
    // The set-up's end is seen, whatever was brought over the window meanwhile.
    if (!running) BringToFront(this);
  });
  // The find coroutine can resume after the window is gone; the QPointer is checked after the
  // await before ports_ is touched.
  QPointer<CommandCenterWindow> self(this);
  connect(find, &QPushButton::clicked, this, [this, self]() -> QCoro::Task<> {
    const QStringList found = co_await tools_.control_port.FindPort();
    if (!self) co_return;
    ports_->clear();
    ports_->addItems(found);
  });
  connect(ports_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    // Select returns the text to show, so the label follows the port that was actually chosen.
    port_label_->setText(tools_.control_port.Select(item->text()));
  });
  connect(open, &QPushButton::clicked, this, [this] { tools_.control_port.OpenPort(); });
  connect(close, &QPushButton::clicked, this, [this] { tools_.control_port.ClosePort(); });
  resize(1000, 680);
}

// Called only from Start_Click: edits made while a set-up runs reach it only at the next start.
void CommandCenterWindow::ReadBoxes() {
  WiFlySetup& setup = tools_.setup;
  setup.ftp_command = ftp_command_->text();
  setup.ftp_host = ftp_host_->text();
  setup.remote_host = remote_host_->text();
  setup.remote_port = remote_port_->text();
}

void CommandCenterWindow::Start_Click(int index) {
  ReadBoxes();
  // The set-up belongs to the tools, not to this window: closing the window leaves it running.
  tools_.setup.Run(index == 1);
}

void CommandCenterWindow::AddPanel(QWidget* panel) {
  // The top layout is the QHBoxLayout made in the constructor; a panel joins with stretch 2,
  // beside the left column's 3 and the right column's 2. With any other layout the panel is not
  // added.
  if (auto* top = qobject_cast<QBoxLayout*>(layout())) top->addWidget(panel, 2);
}

QMenuBar* CommandCenterWindow::Menus() {
  // The menu bar is made on the first call and placed with setMenuBar so it sits above all
  // columns; later calls return the same bar.
  if (!menus_) {
    menus_ = new QMenuBar(this);
    layout()->setMenuBar(menus_);
  }
  return menus_;
}

CommandCenterWindow* InstallCommandCenter(QWidget* main_window, QMenuBar* menu_bar,
                                          DeviceLink& link, SettingsStore& settings,
                                          Prompter& prompter) {
  auto* tools = new CommandCenterTools(link, settings, prompter);
  // The window is a separate top-level window (Qt::Window) owned by the main window, while the
  // tools stay with the link.
  auto* window = new CommandCenterWindow(*tools, settings, main_window);
  // The menu item only raises the one existing window; it is never rebuilt.
  menu_bar->addAction(QStringLiteral("Preset WiFi"), window, [window] { BringToFront(window); });
  return window;
}

void CommandCenterWindow::ShowControlPort() {
  port_label_->setText(QStringLiteral("Set to COM ") + tools_.control_port.Chosen());
}

}  // namespace kym
