/*
 * Builds the calibration controls in two places: a tab in the main window with the manual offset
 * and gain buttons and their log, and a Command Center panel for the relay jig, the data port, the
 * automated run and the production constant. CalibrationTools holds the one set of calibration
 * objects that both views use, so a step change in its calibration state recolours the tab's log
 * and the panel's step box together. InstallCalibration creates the tools first, then the tab,
 * then the panel. The widgets only forward clicks to the tools and mirror their text models and
 * signals.
 */
#include "ui/calibration_panel.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/command_center_window.h"
#include "ui/main_window.h"

namespace kym {
namespace {

// The colour of a gain step: red, blue, then black for the last.
QString StepColour(int step) {
  // Steps 1 to 3 each have a colour. Any other step, such as 0, gives empty text, which both
  // callers treat as a return to the default style.
  switch (step) {
    case 1:
      return QStringLiteral("red");
    case 2:
      return QStringLiteral("blue");
    case 3:
      return QStringLiteral("black");
    default:
      return QString();
  }
}

}  // namespace

// Parented to the link, so the tools are deleted with it. The manual steps use `prompter`, while
// cells, radio and the automated run use `run_prompter`. run takes references to sender, jig,
// cells, radio and state, so those members must be declared, and therefore constructed, before it.
CalibrationTools::CalibrationTools(DeviceLink& link, RealtimeStream& stream, CommandCenter& center,
                                   QSerialPort& control_port, SettingsStore& settings,
                                   Prompter& prompter, Prompter& run_prompter)
    : QObject(&link),
      sender(link, settings),
      state(link, &stream.parser()),
      manual(link, sender, prompter, state),
      cells(sender, run_prompter, settings),
      radio(link, sender, run_prompter),
      jig(control_port, link.hub()),
      run({link, sender, stream, jig, center, cells, radio, run_prompter, state}) {}

// --- main window tab ----------------------------------------------------------------------

CalibrationPanel::CalibrationPanel(CalibrationTools& tools, QWidget* parent)
    : QWidget(parent), tools_(tools) {
  auto* layout = new QVBoxLayout(this);
  auto* buttons = new QHBoxLayout;
  offset_ = new QPushButton(QStringLiteral("Offset Calibration"));
  gain_ = new QPushButton(tools_.manual.gainCaption());
  buttons->addWidget(offset_);
  buttons->addWidget(gain_);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  log_ = new QPlainTextEdit;
  log_->setReadOnly(true);
  // The view keeps at most 2000 blocks, and the oldest lines leave it first.
  log_->setMaximumBlockCount(2000);
  layout->addWidget(log_, 1);

  calibration::ManualCalibration& manual = tools_.manual;
  // The log is copied once as it stands and then followed. Appended pieces go at the end as they
  // are, with no newline added, and Reset replaces the whole text.
  log_->setPlainText(manual.log().Text());
  connect(&manual.log(), &TextModel::Appended, this, [this](const QString& piece) {
    QTextCursor end(log_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(piece);
  });
  connect(&manual.log(), &TextModel::Reset, log_, &QPlainTextEdit::setPlainText);
  connect(&manual, &calibration::ManualCalibration::GainCaptionChanged, gain_,
          &QPushButton::setText);
  // The Command Center panel follows the same state object, so its step box changes colour
  // together with this log.
  connect(&tools_.state, &calibration::CalibrationState::StepChanged, this,
          &CalibrationPanel::ColourLog);
  connect(offset_, &QPushButton::clicked, this, [this] { tools_.manual.OffsetCalibration(); });
  connect(gain_, &QPushButton::clicked, this, [this] { tools_.manual.GainButton(); });
}

void CalibrationPanel::ColourLog(int step) {
  const QString colour = StepColour(step);
  // White text on the step's colour, or an empty style sheet that restores the default look for a
  // step without a colour.
  log_->setStyleSheet(colour.isEmpty() ? QString()
                                       : QStringLiteral("QPlainTextEdit { color: white; "
                                                        "background: %1; }")
                                             .arg(colour));
}

// --- Command Center ------------------------------------------------------------------------

JigPanel::JigPanel(CalibrationTools& tools, CommandCenterWindow& window, DeviceLink& link,
                   SettingsStore& settings, Prompter& prompter)
    : QWidget(&window), tools_(tools), link_(link), settings_(settings), prompter_(prompter) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);

  auto* data_row = new QHBoxLayout;
  data_row->addWidget(new QLabel(QStringLiteral("Data port")));
  data_state_ = new QLabel;
  data_state_->setAlignment(Qt::AlignCenter);
  data_state_->setMinimumWidth(80);
  data_row->addWidget(data_state_);
  data_row->addStretch(1);
  layout->addLayout(data_row);

  setup_frame_ = new QGroupBox(QStringLiteral("Relay jig (9600 8N1)"));
  auto* setup = new QHBoxLayout(setup_frame_);
  jig_port_ = new QLineEdit(settings_.Get(u"ControlComPort"));
  auto* open_jig = new QPushButton(QStringLiteral("Open"));
  setup->addWidget(new QLabel(QStringLiteral("Port")));
  setup->addWidget(jig_port_, 1);
  setup->addWidget(open_jig);
  // Hidden until the Control menu's SetupControl toggles it.
  setup_frame_->hide();
  layout->addWidget(setup_frame_);

  control_log_ = new QPlainTextEdit;
  control_log_->setReadOnly(true);
  control_log_->setMaximumBlockCount(500);
  control_log_->setMaximumHeight(60);
  control_log_->setPlaceholderText(QStringLiteral("Control port"));
  layout->addWidget(control_log_);

  auto* run_frame = new QGroupBox(QStringLiteral("Automated calibration"));
  auto* run_layout = new QVBoxLayout(run_frame);
  auto* run_row = new QHBoxLayout;
  run_button_ = new QPushButton(QStringLiteral("Calibrate LMD-7720"));
  abort_ = new QCheckBox(QStringLiteral("Abort"));
  run_row->addWidget(run_button_);
  run_row->addWidget(abort_);
  run_layout->addLayout(run_row);
  auto* form = new QFormLayout;
  aux_constant_ = new QLineEdit;
  aux_reference_ = new QLineEdit;
  // Only a placeholder: an empty box still hands empty text to the run.
  aux_reference_->setPlaceholderText(QStringLiteral("1440"));
  status_ = new QLineEdit;
  status_->setReadOnly(true);
  form->addRow(QStringLiteral("AUX constant"), aux_constant_);
  form->addRow(QStringLiteral("AUX reference (W)"), aux_reference_);
  form->addRow(QStringLiteral("Step"), status_);
  run_layout->addLayout(form);
  accuracies_ = new QListWidget;
  run_layout->addWidget(accuracies_, 1);
  layout->addWidget(run_frame, 1);

  auto* constant_frame = new QGroupBox(QStringLiteral("Production constant (cell 9)"));
  auto* constant_row = new QHBoxLayout(constant_frame);
  production_constant_ = new QLineEdit;
  auto* write_constant = new QPushButton(QStringLiteral("Write"));
  constant_row->addWidget(production_constant_, 1);
  constant_row->addWidget(write_constant);
  layout->addWidget(constant_frame);

  // Menus: the jig port, the data port and the jig's set-up frame.
  QMenu* menu = window.Menus()->addMenu(QStringLiteral("Control"));
  QAction* open_relay = menu->addAction(QStringLiteral("OpenRelay"));
  QAction* close_relay = menu->addAction(QStringLiteral("CloseRelay"));
  menu->addSeparator();
  QAction* open_data = menu->addAction(QStringLiteral("OpenData"));
  QAction* close_data = menu->addAction(QStringLiteral("CloseData"));
  menu->addSeparator();
  QAction* setup_control = menu->addAction(QStringLiteral("SetupControl"));

  calibration::CalibrationRun& run = tools_.run;
  calibration::RelayJig& jig = tools_.jig;
  // Shared by the menu's OpenRelay and the set-up frame's Open button. The trimmed port name is
  // saved to the settings and the control-port view is shown before the port is opened. Any error
  // text from OpenControlCOM is shown in a message.
  auto open = [this, center = &window] {
    settings_.Set(u"ControlComPort", jig_port_->text().trimmed());
    center->ShowControlPort();
    const QString error = tools_.jig.OpenControlCOM(jig_port_->text());
    if (!error.isEmpty()) prompter_.Message(error);
  };
  connect(open_relay, &QAction::triggered, this, open);
  connect(open_jig, &QPushButton::clicked, this, open);
  connect(close_relay, &QAction::triggered, this, [this] { tools_.jig.CloseControlCOM(); });
  connect(open_data, &QAction::triggered, this, [this] { link_.OpenCOM(); });
  connect(close_data, &QAction::triggered, this, [this] { link_.ClosePortByUser(); });
  connect(setup_control, &QAction::triggered, this,
          [this] { setup_frame_->setVisible(!setup_frame_->isVisible()); });
  connect(&link_, &DeviceLink::SerialOpenChanged, this, &JigPanel::ShowDataState);
  // SerialOpenChanged reports changes only, so the current state is shown once by hand here.
  ShowDataState(link_.IsSerialOpen());

  control_log_->setPlainText(jig.controlLog().Text());
  connect(&jig.controlLog(), &TextModel::Appended, this, [this](const QString& piece) {
    QTextCursor end(control_log_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(piece);
  });
  connect(&jig.controlLog(), &TextModel::Reset, control_log_, &QPlainTextEdit::setPlainText);

  connect(abort_, &QCheckBox::toggled, &run, &calibration::CalibrationRun::SetAbort);
  // The box is set only when it differs, so a tick that came from the box itself is not written
  // back to it.
  connect(&run, &calibration::CalibrationRun::AbortChanged, abort_, [this](bool ticked) {
    if (abort_->isChecked() != ticked) abort_->setChecked(ticked);
  });
  connect(&run, &calibration::CalibrationRun::AuxConstantBoxChanged, aux_constant_,
          &QLineEdit::setText);
  connect(&run, &calibration::CalibrationRun::AccuracyAdded, accuracies_,
          [this](const QString& line) { accuracies_->addItem(line); });
  // Splitting empty text would give one empty row, hence the check. A reset to "" leaves the list
  // blank, while "a\nb" gives two rows.
  connect(&run.accuracies(), &TextModel::Reset, accuracies_, [this](const QString& text) {
    accuracies_->clear();
    if (!text.isEmpty()) accuracies_->addItems(text.split(u'\n'));
  });
  // Disabled while a run is going, so this button cannot start a second one.
  connect(&run, &calibration::CalibrationRun::RunningChanged, run_button_,
          [this](bool running) { run_button_->setEnabled(!running); });
  connect(&tools_.state, &calibration::CalibrationState::StepChanged, this,
          &JigPanel::ColourStatus);
  // The reference text is handed over before Run, so the run starts with what the box holds at the
  // time of the click.
  connect(run_button_, &QPushButton::clicked, this, [this] {
    tools_.run.SetAuxReferenceBox(aux_reference_->text());
    tools_.run.Run();
  });
  connect(write_constant, &QPushButton::clicked, this,
          [this] { tools_.manual.WriteProductionConstant(production_constant_->text()); });
}

void JigPanel::ShowDataState(bool open) {
  data_state_->setText(open ? QStringLiteral("OPEN") : QStringLiteral("CLOSED"));
  data_state_->setStyleSheet(open ? QString()
                                  : QStringLiteral("QLabel { color: white; background: red; }"));
}

void JigPanel::ColourStatus(int step) {
  // The number is shown as well as the colour, so step 0 reads "0" on the default background.
  status_->setText(QString::number(step));
  const QString colour = StepColour(step);
  status_->setStyleSheet(
      colour.isEmpty() ? QString()
                       : QStringLiteral("QLineEdit { color: white; background: %1; }").arg(colour));
}

void InstallCalibration(QWidget* main_window, QTabWidget* tabs, CommandCenterWindow* center,
                        DeviceLink& link, RealtimeStream& stream, SettingsStore& settings,
                        Prompter& prompter) {
  // The Command Center supplies the center, its control port and its prompter for the run. The
  // main window's prompter goes to the manual steps.
  CommandCenterTools& cc = center->tools();
  auto* tools = new CalibrationTools(link, stream, cc.center, cc.control_port.port(), settings,
                                     prompter, cc.prompter);
  auto* panel = new CalibrationPanel(*tools, main_window);
  // In the main window the tab scrolls like its others.
  if (auto* window = qobject_cast<MainWindow*>(main_window)) {
    window->AddTab(panel, QStringLiteral("Calibration"));
  } else {
    // Any main widget that is not a MainWindow gets a plain tab on `tabs` instead.
    tabs->addTab(panel, QStringLiteral("Calibration"));
  }
  // The jig panel is a child of the Command Center window and uses the Command Center's prompter
  // for its messages.
  center->AddPanel(new JigPanel(*tools, *center, link, settings, cc.prompter));
  center->resize(1340, 700);
}

}  // namespace kym
