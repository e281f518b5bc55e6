/*
 * Runs the calibrate subcommands: an automated run against a relay jig, an offset calibration, a
 * gain calibration stepped by Enter presses, and writing a production constant. Each one opens the
 * session link first and builds a Bench. It then hands the work to CalibrationRun or
 * ManualCalibration and maps the result to kExitOk or kExitFailed. In the automated run,
 * RunPrompter sits between the run and the command-line prompter, so a refused question aborts the
 * run and is remembered for the final message. RunCalibrate picks the subcommand from the first
 * argument and checks how many arguments may follow.
 */
#include "cli/calibration_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSerialPort>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>

#include "calibration/calibration_run.h"
#include "calibration/calibration_state.h"
#include "calibration/manual_calibration.h"
#include "calibration/relay_jig.h"
#include "cli/signals_to_loop.h"
#include "core/forwarding_prompter.h"
#include "modules/command_center.h"
#include "protocol/command_sender.h"
#include "protocol/memory_cells.h"
#include "realtime/realtime_stream.h"
#include "zigbee/xbee_radio.h"

namespace kym::cli {
namespace {

using calibration::CalibrationRun;

// The run's questions, answered from the command line. A question refused for lack of
// --yes ticks the abort box, so the run stops there and sends nothing more; with --yes,
// "Try offset again?" is answered Yes a few times only, so a unit that never zeroes
// cannot keep a test station going round for ever.
class RunPrompter final : public ForwardingPrompter {
 public:
  // With 2, the first two "Try offset again?" questions go to the inner prompter. The third is
  // answered No here, printing "tried 2 times" without asking; that answer sets no abort and
  // records no refusal.
  static constexpr int kOffsetRetries = 2;

  explicit RunPrompter(CliPrompter& inner) : ForwardingPrompter(inner) {}
  void SetRun(CalibrationRun* run) { run_ = run; }
  const QString& refused() const { return refused_; }

  QCoro::Task<bool> AskYesNo(QString text) override {
    if (text == QStringLiteral("Try offset again?") && retries_ >= kOffsetRetries) {
      PrintError(text + QStringLiteral(" -> No (tried %1 times)").arg(retries_));
      co_return false;
    }
    const bool yes = co_await inner().AskYesNo(text);
    // A refusal is recorded and aborts the run only after SetRun has been called; a question asked
    // before that just returns its answer.
    if (!yes && run_) {
      // Only the latest refused question is kept, and RunAutomated prints it in place of the run's
      // own reason.
      refused_ = text;
      run_->SetAbort(true);
    }
    // Only Yes answers to the offset question count toward kOffsetRetries, so a No never uses one
    // up.
    if (yes && text == QStringLiteral("Try offset again?")) ++retries_;
    co_return yes;
  }

 private:
  CalibrationRun* run_ = nullptr;
  QString refused_;
  int retries_ = 0;
};

// What every calibration command works with, over the session's link.
struct Bench {
  // Members are built in declaration order, and state takes stream's parser, so stream must stay
  // declared before state.
  Bench(Session& session, Prompter& prompter)
      : sender(session.link(), session.settings()),
        stream(session.link(), prompter, session.settings()),
        state(session.link(), &stream.parser()) {
    stream.SetLogging(false);
  }
  protocol::CommandSender sender;
  RealtimeStream stream;
  calibration::CalibrationState state;
};

QCoro::Task<int> RunAutomated(Session& session, ConnectionOptions options, QStringList args) {
  QString jig_port;
  std::optional<bool> zigbee;
  QString aux_reference;
  // A value option matches only when a value follows, so a trailing "--jig" with nothing after it
  // falls to the usage error. A repeated option keeps its last value.
  while (!args.isEmpty()) {
    const QString arg = args.takeFirst();
    if (arg == QStringLiteral("--jig") && !args.isEmpty()) {
      jig_port = args.takeFirst();
    } else if (arg == QStringLiteral("--zigbee") && !args.isEmpty()) {
      const QString value = args.takeFirst();
      if (value != QStringLiteral("yes") && value != QStringLiteral("no")) {
        co_return UsageError(QStringLiteral("--zigbee takes yes or no"));
      }
      zigbee = value == QStringLiteral("yes");
    } else if (arg == QStringLiteral("--aux-reference") && !args.isEmpty()) {
      aux_reference = args.takeFirst();
      bool number = false;
      // The text is passed on as typed, once it is known to be a whole number of watts in range:
      // "250" passes, while "0", "2.5" and "abc" are refused.
      const int watts = aux_reference.toInt(&number);
      if (!number || watts < 1 || watts > 100000) {
        co_return UsageError(QStringLiteral("--aux-reference takes watts, 1 to 100000"));
      }
    } else {
      co_return UsageError(QStringLiteral("calibrate run takes --jig PORT [--zigbee yes|no] "
                                          "[--aux-reference W] [--yes]; not ") +
                           arg);
    }
  }
  if (jig_port.isEmpty()) co_return UsageError(QStringLiteral("calibrate run needs --jig PORT"));
  // An unset transport passes this check and is left for session.Open to report.
  if (options.transport && *options.transport != Transport::kSerial) {
    co_return UsageError(QStringLiteral("calibrate run needs the unit on --serial"));
  }

  // The unit's link opens before the jig's port, so a bad --jig is reported only after the unit
  // has connected.
  if (const bool opened = co_await session.Open(options); !opened) co_return kExitFailed;
  RunPrompter prompter(session.prompter());
  Bench bench(session, prompter);
  CommandCenter center(session.link(), prompter);
  protocol::MemoryCells cells(bench.sender, prompter, session.settings());
  zigbee::XBeeRadio radio(session.link(), bench.sender, prompter);
  // Declared before jig, which keeps a reference to it, so it is destroyed after the jig.
  QSerialPort jig_serial;
  calibration::RelayJig jig(jig_serial, session.hub());
  if (const QString error = jig.OpenControlCOM(jig_port); !error.isEmpty()) {
    PrintError(error);
    co_return kExitFailed;
  }
  CalibrationRun run({session.link(), bench.sender, bench.stream, jig, center, cells, radio,
                      prompter, bench.state});
  // Only from here on does a refused question abort this run.
  prompter.SetRun(&run);
  run.SetZigbeeAnswer(zigbee);
  run.SetAuxReferenceBox(aux_reference);
  QObject::connect(&center, &CommandCenter::ProgressAdded,
                   [](const QString& line) { PrintOutLine(line); });
  // Ctrl-C aborts the run; a second one ends the program at once.
  SignalsToLoop interrupt({SIGINT}, true, [&run] { run.SetAbort(true); });

  // The accuracy lines are printed whatever the outcome, with empty lines skipped, and before the
  // jig's port is closed.
  const calibration::RunOutcome outcome = co_await run.Run();
  for (const QString& line : run.accuracies().Text().split(u'\n', Qt::SkipEmptyParts)) {
    PrintOutLine(line);
  }
  jig.CloseControlCOM();
  if (outcome.ok()) co_return kExitOk;
  // A refused question takes precedence over the outcome's reason. Otherwise the message tells a
  // run that completed from one that stopped early.
  if (!prompter.refused().isEmpty()) {
    PrintError(QStringLiteral("stopped at a question (give --yes to answer Yes): ") +
               prompter.refused());
  } else if (outcome.completed) {
    PrintError(QStringLiteral("completed outside its windows: ") + outcome.reason);
  } else {
    PrintError(QStringLiteral("stopped: ") + outcome.reason);
  }
  co_return kExitFailed;
}

QCoro::Task<int> RunOffset(Session& session, ConnectionOptions options) {
  if (const bool opened = co_await session.Open(options); !opened) co_return kExitFailed;
  Bench bench(session, session.prompter());
  calibration::ManualCalibration manual(session.link(), bench.sender, session.prompter(),
                                        bench.state);
  // Only one leading "\r\n" is removed. A piece that is just "\r\n" prints as an empty line, and a
  // CR LF in the middle of a piece is kept.
  QObject::connect(&manual.log(), &TextModel::Appended, [](const QString& piece) {
    const QString line = piece.startsWith(QStringLiteral("\r\n")) ? piece.mid(2) : piece;
    PrintOutLine(line);
  });
  const bool ok = co_await manual.OffsetCalibration();
  co_return ok ? kExitOk : kExitFailed;
}

// The Enter key on standard input, read from the event loop. Every newline counts as one
// press, however many arrive in one read (a pipe hands them over together).
class EnterKeys {
 public:
  // Read runs on the event loop whenever standard input becomes readable, which includes the end
  // of input.
  explicit EnterKeys(WaitHub& hub) : hub_(hub), notifier_(STDIN_FILENO, QSocketNotifier::Read) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { Read(); });
  }

  enum class Result { kPressed, kClosed, kStopped };
  // The next press; kClosed once input has ended with no press left, kStopped as soon as
  // `stop` holds (Ctrl-C, the link lost).
  QCoro::Task<Result> Next(std::function<bool()> stop) {
    // stop is captured by reference; it is a parameter of this coroutine, so it lives as long as
    // the wait does.
    const std::function<bool()> ready = [this, &stop] {
      return pending_ > 0 || closed_ || stop();
    };
    // The deadline is a hundred years ahead, so in practice only ready ends the wait, not time.
    co_await hub_.Until(ready, hub_.clock().Now().addYears(100), false);
    // stop is checked first, so Ctrl-C or a lost link wins over a press that was already counted.
    if (stop()) co_return Result::kStopped;
    // Presses counted before input ended are still handed out one at a time; kClosed comes only
    // after they are used up.
    if (pending_ == 0) co_return Result::kClosed;
    --pending_;
    co_return Result::kPressed;
  }

 private:
  void Read() {
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // EINTR and EAGAIN leave the state untouched until the next activation. End of input (0) and
    // any other error both count as closed.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      closed_ = true;
      // Disabling the notifier stops further activations for input that has ended.
      notifier_.setEnabled(false);
    } else {
      // Only newlines count: "a\n\nb" gives two presses, and a last line without a newline gives
      // none.
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] == '\n') ++pending_;
      }
    }
    hub_.Notify();
  }

  WaitHub& hub_;
  QSocketNotifier notifier_;
  int pending_ = 0;
  bool closed_ = false;
};

QCoro::Task<int> RunGain(Session& session, ConnectionOptions options) {
  if (const bool opened = co_await session.Open(options); !opened) co_return kExitFailed;
  Bench bench(session, session.prompter());
  calibration::ManualCalibration manual(session.link(), bench.sender, session.prompter(),
                                        bench.state);
  // The first GainButton starts the calibration; each later one in the loop sends one step.
  if (const bool started = co_await manual.GainButton(); !started) co_return kExitFailed;
  PrintOutLine(QStringLiteral("The calibration command has been sent"));
  EnterKeys enter(session.hub());
  bool interrupted = false;
  // Ctrl-C ends the wait for Enter; what was sent is on the wire before the program ends.
  SignalsToLoop interrupt({SIGINT}, true, [&interrupted, &session] {
    interrupted = true;
    session.hub().Notify();
  });
  DeviceLink& link = session.link();
  // One stop check covers both Ctrl-C and a dropped unit link; the messages below tell the two
  // apart by interrupted.
  const std::function<bool()> stop = [&interrupted, &link] {
    return interrupted || !link.IsPortConnected();
  };
  // Steps run from 1 to kLastStep, and each one waits for a single Enter press before its
  // GainButton.
  for (int step = 1; step <= calibration::ManualCalibration::kLastStep; ++step) {
    PrintOutLine(QStringLiteral("Press Enter for step %1 (\"N\")").arg(step));
    const EnterKeys::Result key = co_await enter.Next(stop);
    // If input ends before all steps are done, the calibration is left unfinished and the command
    // fails.
    if (key == EnterKeys::Result::kClosed) {
      PrintError(QStringLiteral("input closed before step %1").arg(step));
      co_return kExitFailed;
    }
    if (key == EnterKeys::Result::kStopped) {
      if (interrupted) {
        PrintError(QStringLiteral("interrupted before step %1").arg(step));
      } else {
        PrintError(QStringLiteral("link lost before step %1").arg(step));
      }
      co_return kExitFailed;
    }
    if (const bool sent = co_await manual.GainButton(); !sent) co_return kExitFailed;
    PrintOutLine(QStringLiteral("Step %1 sent").arg(step));
  }
  co_return kExitOk;
}

QCoro::Task<int> RunConstant(Session& session, ConnectionOptions options, QString value) {
  // The check comes before anything is sent.
  if (!protocol::ParseCellByte(value)) co_return UsageError(QStringLiteral("Improper Value"));
  if (const bool opened = co_await session.Open(options); !opened) co_return kExitFailed;
  Bench bench(session, session.prompter());
  calibration::ManualCalibration manual(session.link(), bench.sender, session.prompter(),
                                        bench.state);
  const bool ok = co_await manual.WriteProductionConstant(value);
  co_return ok ? kExitOk : kExitFailed;
}

}  // namespace

QCoro::Task<int> RunCalibrate(Session& session, ConnectionOptions options, QStringList args) {
  // With no arguments, what is empty and no branch matches, so the usage text is returned.
  const QString what = args.isEmpty() ? QString() : args.takeFirst();
  if (what == QStringLiteral("run")) {
    const int code = co_await RunAutomated(session, options, args);
    co_return code;
  }
  // offset and gain take nothing more, and constant takes exactly one VALUE; run parses its
  // remaining arguments itself.
  if (what == QStringLiteral("offset") && args.isEmpty()) {
    const int code = co_await RunOffset(session, options);
    co_return code;
  }
  if (what == QStringLiteral("gain") && args.isEmpty()) {
    const int code = co_await RunGain(session, options);
    co_return code;
  }
  if (what == QStringLiteral("constant") && args.size() == 1) {
    const int code = co_await RunConstant(session, options, args.first());
    co_return code;
  }
  co_return UsageError(
      QStringLiteral("calibrate takes: run --jig PORT [--zigbee yes|no] [--aux-reference W] "
                     "[--yes] | offset [--yes] | gain | constant VALUE"));
}

}  // namespace kym::cli
