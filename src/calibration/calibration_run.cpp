/*
 * Runs a unit's calibration as nested coroutines. Run takes the link's exchange turn and calls
 * Body. Body chains power-up, an optional ZigBee preset, offset with retries, the 2400 W stage,
 * gain, the 24000 W verification, a 2400 W recheck, an optional ZigBee enable and AUX calibration.
 * Each step returns false to end the run. Every wait goes through Pause, Relay, Ask or a
 * WaitHub::Until whose predicate includes Aborted, so the abort tick, hub shutdown or a lost link
 * stops the run at the next check. Readings outside their windows only clear outcome_.inside and
 * keep the first reason found, while Fail ends the run and replaces the reason.
 */
#include "calibration/calibration_run.h"

#include "calibration/calibration_windows.h"

// Every awaited result here is named before it is tested: GCC 12 frees the caller's frame
// early when an awaited call sits inside an if-condition in these long coroutines.

namespace kym::calibration {
namespace {

QString Text(const char* latin1) { return QString::fromLatin1(latin1); }

}  // namespace

// Marks the run as running for as long as it lives, on every way out.
class CalibrationRun::Running {
 public:
  // Created as a local in Run, so its destructor runs on every co_return after it. That clears the
  // in-progress flag and reply capture, releases the turn and reports the run stopped.
  explicit Running(CalibrationRun& run) : run_(run) {
    run_.running_ = true;
    emit run_.RunningChanged(true);
  }
  ~Running() {
    run_.p_.state.SetInProgress(false);
    run_.p_.link.SetReplyCapture(false);
    run_.turn_.Release();
    run_.running_ = false;
    emit run_.RunningChanged(false);
  }

 private:
  CalibrationRun& run_;
};

CalibrationRun::CalibrationRun(Parts parts, QObject* parent) : QObject(parent), p_(parts) {}

void CalibrationRun::SetAbort(bool ticked) {
  // An unchanged value emits nothing. The radio's own wait is ended only while a run is going.
  if (abort_ == ticked) return;
  abort_ = ticked;
  // The ZigBee preset inside the run waits on its own: it ends at the tick too.
  if (ticked && running_) p_.radio.Abort();
  emit AbortChanged(ticked);
  p_.link.hub().Notify();
}

void CalibrationRun::SetAuxConstantBox(const QString& text) {
  aux_constant_box_ = text;
  emit AuxConstantBoxChanged(text);
}

QCoro::Task<RunOutcome> CalibrationRun::Run() {
  const auto op = scope_.Enter();
  // A second call during a run returns at once, before Running is built, so the first run's flag
  // and signals are untouched.
  if (running_) co_return RunOutcome{false, false, Text("A calibration run is already going")};
  Running running(*this);
  outcome_ = RunOutcome{};
  turn_ = p_.link.TakeExchangeTurn();
  // Without the turn, the run stops with the reason shown but completed left false.
  if (!turn_) {
    const QString busy = Text("Another exchange with the unit is running");
    outcome_.reason = busy;
    co_await p_.prompter.Message(busy);
    co_return outcome_;
  }
  show_reason_ = false;
  // Link loss is ignored until PowerUp has seen the port open and set this flag.
  watch_link_ = false;
  last_line_.clear();
  // When show_reason_ is false, the reason was already written as a progress line (a refused
  // question), so it is not shown again.
  if (const bool completed = co_await Body(); completed) {
    outcome_.completed = true;
  } else if (show_reason_) {
    // Why the run stopped, once it has stopped: nothing more goes out after this.
    const QString message = outcome_.reason;
    co_await p_.prompter.Message(message);
  }
  co_return outcome_;
}

// --- the steps -----------------------------------------------------------------------

QCoro::Task<bool> CalibrationRun::Body() {
  const auto op = scope_.Enter();
  if (!p_.link.IsSerialOpen()) co_return Fail(Text("Data COM port not open"));
  if (zigbee_answer_) {
    zigbee_ = *zigbee_answer_;
  } else {
    zigbee_ = co_await p_.prompter.AskYesNo(Text("Does the board have a zigbee module?"));
    // A question refused (kymctl without --yes) ticks the box: nothing is sent.
    if (abort_) co_return Fail(Text("Aborted"));
  }
  SetAuxConstantBox(QString::number(kRunAuxConstant));
  p_.jig.ClearRelayControls();
  p_.state.SetStep(0);
  SetAbort(false);
  p_.center.ClearProgress();
  accuracies_.Clear();

  if (const bool ok = co_await PowerUp(); !ok) co_return false;
  if (zigbee_) {
    if (!Gate()) co_return false;
    Line(Text("Presetting zigbee ID (345), NI (E3) and Baud (19200)"));
    if (const bool ok = co_await Zigbee(false); !ok) co_return false;
  }
  // Offset and its checks repeat for as long as the operator asks to try again.
  for (bool again = true; again;) {
    if (const bool ok = co_await Offset(); !ok) co_return false;
    if (const bool ok = co_await OffsetChecks(again); !ok) co_return false;
  }
  Line(Text("Finished verifying that P = 0 W after offset calibration has been completed"));
  if (const bool ok = co_await Stage2400(false); !ok) co_return false;
  if (const bool ok = co_await Gain(); !ok) co_return false;
  if (const bool ok = co_await Verify24000(); !ok) co_return false;
  if (const bool ok = co_await Stage2400(true); !ok) co_return false;
  if (zigbee_) {
    if (!Gate()) co_return false;
    Line(Text("enabling zigbee"));
    if (const bool ok = co_await Zigbee(true); !ok) co_return false;
  }
  if (const bool ok = co_await AuxCalibration(); !ok) co_return false;
  if (!Gate()) co_return false;
  Line(Text("DONE .... Make SURE that the green LED is flashing on the dongle"));
  p_.link.SetReplyCapture(false);
  co_return true;
}

QCoro::Task<bool> CalibrationRun::PowerUp() {
  const auto op = scope_.Enter();
  if (!Gate()) co_return false;
  Line(Text("Step 1   .Turn power on then verify comport open"));
  // Power stays off for 1800 ms, then gets 1200 ms to come up before the port is checked.
  if (const bool ok = co_await Relay(kPowerOff); !ok) co_return false;
  Line(Text("Cycling power"));
  if (const bool ok = co_await Pause(1800); !ok) co_return false;
  if (const bool ok = co_await Relay(kPowerOn); !ok) co_return false;
  if (const bool ok = co_await Pause(1200); !ok) co_return false;
  if (!p_.link.IsSerialOpen()) co_await p_.link.OpenCOM();
  if (Aborted()) co_return Fail(StopText());
  // From here on the unit's port stays open: losing it ends the run at once.
  if (!p_.link.IsSerialOpen()) co_return Fail(Text("COM port is not open."));
  // From here on, Aborted also fires if the port drops.
  watch_link_ = true;
  co_await p_.stream.StartRealtime();
  Line(Text("Starting Real-time"));
  if (const bool ok = co_await Pause(1200); !ok) co_return false;
  if (!p_.link.IsSerialOpen()) co_return Fail(Text("COM port is not open."));
  co_return true;
}

QCoro::Task<bool> CalibrationRun::Offset() {
  const auto op = scope_.Enter();
  if (!Gate()) co_return false;
  Line(Text("Power Cycling off"));
  if (const bool ok = co_await Relay(kPowerOff); !ok) co_return false;
  if (const bool ok = co_await Pause(2600); !ok) co_return false;
  Line(Text("Power Back on"));
  if (const bool ok = co_await Relay(kPowerOn); !ok) co_return false;
  Line(Text("Setting the input to 0 Watt"));
  if (const bool ok = co_await Pause(4200); !ok) co_return false;
  // Offset sequence: command byte, "CAL", "ZST", then 4200 ms with the last byte cleared before
  // and after.
  SendCommandByte();
  if (const bool ok = co_await Pause(120); !ok) co_return false;
  Send("CAL");
  if (const bool ok = co_await Pause(40); !ok) co_return false;
  Send("ZST");
  if (const bool ok = co_await Pause(40); !ok) co_return false;
  Line(Text("Sending Offset Cal command"));
  p_.state.ClearLastByte();
  if (const bool ok = co_await Pause(4200); !ok) co_return false;
  p_.state.ClearLastByte();

  // The unit says nothing while it zeroes; then it answers a lone command byte with 0xFC.
  // Each poll goes out 500 ms after the one before, unless the answer came meanwhile.
  WaitHub& hub = p_.link.hub();
  const std::function<bool()> answered = [this] {
    if (p_.state.acknowledgeSeen()) return true;
    return Aborted();
  };
  bool done = false;
  // With N = kOffsetPolls, there are up to N+1 waits of kOffsetPollMs each. An extra command byte
  // goes out after each unanswered wait except the last.
  for (int poll = 0; poll <= kOffsetPolls; ++poll) {
    const QDateTime poll_end = hub.clock().Now().addMSecs(kOffsetPollMs);
    co_await hub.Until(answered, poll_end);
    if (Aborted()) co_return Fail(StopText());
    done = p_.state.acknowledgeSeen();
    if (done) break;
    if (poll < kOffsetPolls) SendCommandByte();
  }
  if (!done) co_return Fail(Text("Timeout Error performing offset calibration."));
  // After an acknowledged offset, power is cycled once more before the values are logged.
  if (const bool ok = co_await Relay(kPowerOff); !ok) co_return false;
  if (const bool ok = co_await Pause(1200); !ok) co_return false;
  if (const bool ok = co_await Relay(kPowerOn); !ok) co_return false;
  if (const bool ok = co_await Pause(4200); !ok) co_return false;
  Line(Text("Done offset calibration"));
  Line(Values());
  co_return true;
}

QCoro::Task<bool> CalibrationRun::OffsetChecks(bool& again) {
  const auto op = scope_.Enter();
  // The readings are taken once, before any question is asked.
  again = false;
  const RealtimeValues& v = p_.stream.values();
  const float p1 = v.Watts(1);
  const float p2 = v.Watts(2);
  const float volts = v.Volts();
  struct Question {
    bool outside;
    QString text;
  };
  const Question questions[] = {
      {!Inside(Check::kOffsetPower, p1),
       Text("Offset Complete...CH1 power of ") + ValueText(p1) +
           Text(" W does not seem proper. Do you wish to continue?")},
      {!Inside(Check::kOffsetPower, p2),
       Text("Offset Complete...CH2 power of ") + ValueText(p2) +
           Text(" W does not seem proper. Do you wish to continue?")},
      {!Inside(Check::kLineVoltage, volts),
       Text("Offset Complete...The line voltage of ") + ValueText(volts) +
           Text(" V does not seem proper. Do you wish to continue?")},
  };
  for (const Question& q : questions) {
    if (!q.outside) continue;
    // Declining to continue fails through Ask. Choosing to retry returns at once and skips the
    // remaining questions.
    if (const bool ok = co_await Ask(q.text); !ok) co_return false;
    const bool retry = co_await p_.prompter.AskYesNo(Text("Try offset again?"));
    if (Aborted()) co_return Fail(StopText());
    if (retry) {
      again = true;
      co_return true;
    }
    // Going on with a reading outside its window: the run is not a clean pass.
    outcome_.inside = false;
    if (outcome_.reason.isEmpty()) outcome_.reason = q.text;
  }
  co_return true;
}

QCoro::Task<bool> CalibrationRun::Stage2400(bool verify) {
  const auto op = scope_.Enter();
  if (!Gate()) co_return false;
  if (const bool ok = co_await Relay(kLoad2400); !ok) co_return false;
  // The recheck waits 3500 ms instead of 7000 ms and does not question the line voltage.
  if (const bool ok = co_await Pause(verify ? 3500 : 7000); !ok) co_return false;
  if (!verify) Line(Text("Input signl set to 2400 W"));
  const RealtimeValues& v = p_.stream.values();
  const float p1 = v.Watts(1);
  const float p2 = v.Watts(2);
  const float volts = v.Volts();
  const QString tail = Text(" W does not seem proper. Do you wish to continue?");
  struct Question {
    bool outside;
    QString text;
  };
  QList<Question> questions{
      {!Inside(Check::kStage2400, p1), Text("CH1 power of ") + ValueText(p1) + tail},
      {!Inside(Check::kStage2400, p2), Text("CH2 power of ") + ValueText(p2) + tail}};
  if (!verify) {
    questions.append({!Inside(Check::kLineVoltage, volts),
                      Text("The line voltage of ") + ValueText(volts) +
                          Text(" V does not seem proper. Do you wish to continue?")});
  }
  for (const Question& q : questions) {
    if (!q.outside) continue;
    if (const bool ok = co_await Ask(q.text); !ok) co_return false;
    outcome_.inside = false;
    if (outcome_.reason.isEmpty()) outcome_.reason = q.text;
  }
  if (verify) {
    Accuracy(Text("CH1 accuracy @ 2,400W = ") + AccuracyText(p1, 2400.0f) + Text(" %"));
    Accuracy(Text("CH2 accuracy @ 2,400W = ") + AccuracyText(p2, 2400.0f) + Text(" %"));
  } else {
    Line(Values());
    Line(Text("Verified that the power is within 2100W to 2600 W"));
  }
  co_return true;
}

QCoro::Task<bool> CalibrationRun::Gain() {
  const auto op = scope_.Enter();
  if (!Gate()) co_return false;
  CalibrationState& state = p_.state;
  state.SetInProgress(true);
  state.SetStep(0);
  if (!p_.link.IsSerialOpen()) co_await p_.link.OpenCOM();
  if (Aborted()) co_return Fail(StopText());
  SendCommandByte();
  if (const bool ok = co_await Pause(120); !ok) co_return false;
  Send("CAL");
  if (const bool ok = co_await Pause(22); !ok) co_return false;
  Send("KST");
  if (const bool ok = co_await Pause(22); !ok) co_return false;
  Line(Text("The calibration command has been sent"));
  WaitHub& hub = p_.link.hub();
  const std::function<bool()> acknowledged = [this] {
    if (p_.state.stepAcknowledged()) return true;
    return Aborted();
  };
  for (;;) {
    if (!Gate()) co_return false;
    // Trace: step 1 waits, sends "N" and awaits its acknowledgement. Step 2 does the same and then
    // switches the load to 24000 W. Step 3 leaves the loop. Four more "N"s follow below, six in
    // all.
    state.SetStep(state.step() + 1);
    // Step 3 is the "N" that follows the last pause below.
    if (state.step() >= 3) break;
    if (const bool ok = co_await Pause(4000); !ok) co_return false;
    // Only a report that comes after this step's "N" acknowledges it.
    state.ClearStepAcknowledge();
    Send("N");
    if (state.step() == 2) {
      if (const bool ok = co_await Relay(kLoad24000); !ok) co_return false;
      Line(Text("Changing the input to 24000W"));
    }
    if (Aborted()) co_return Fail(StopText(Text("ABORTED")));
    const QDateTime ack_end = hub.DeadlineSecond(kStepAckSeconds);
    co_await hub.Until(acknowledged, ack_end);
    if (Aborted()) co_return Fail(StopText(Text("ABORTED")));
    // Only a missing acknowledgement ends the run here, because an abort was caught just above.
    if (!state.stepAcknowledged()) co_return Fail(Text("Time out Error 51"));
    if (const bool ok = co_await Pause(2220); !ok) co_return false;
    Line(Values());
  }
  if (const bool ok = co_await Pause(7000); !ok) co_return false;
  Send("N");
  if (const bool ok = co_await Pause(3500); !ok) co_return false;
  // In-progress ends before the last three "N"s go out.
  state.SetInProgress(false);
  Line(Text("Calibration is complete but not yet verified"));
  Send("N");
  if (const bool ok = co_await Pause(3000); !ok) co_return false;
  Send("N");
  Line(Text("Calibration complete"));
  Line(Text("Verifying accuracy"));
  Send("N");
  co_return true;
}

QCoro::Task<bool> CalibrationRun::Verify24000() {
  const auto op = scope_.Enter();
  if (!Gate()) co_return false;
  const RealtimeValues& v = p_.stream.values();
  const float p1 = v.Watts(1);
  const float p2 = v.Watts(2);
  const float volts = v.Volts();
  struct Verdict {
    bool outside;
    QString text;
  };
  const Verdict verdicts[] = {
      {!Inside(Check::kVerify24000, p1),
       Text("P1 Calibration out of tolerance. P1 = ") + ValueText(p1) + Text(" W")},
      {!Inside(Check::kVerify24000, p2),
       Text("P2 Calibration out of tolerance. P2 = ") + ValueText(p2) + Text(" W")},
      {!Inside(Check::kVerifyVolts, volts),
       Text("Volt Calibration out of tolerance. Volt = ") + ValueText(volts) + Text(" V")},
  };
  // Out-of-tolerance readings do not stop the run. Each one is shown, marks the run as not inside,
  // and keeps the first reason. The accuracy lines are written either way.
  for (const Verdict& verdict : verdicts) {
    if (!verdict.outside) continue;
    outcome_.inside = false;
    if (outcome_.reason.isEmpty()) outcome_.reason = verdict.text;
    co_await p_.prompter.Message(verdict.text);
    if (Aborted()) co_return Fail(StopText());
  }
  Accuracy(Text("CH1 accuracy @ 24,000W = ") + AccuracyText(p1, 24000.0f) + Text(" %"));
  Accuracy(Text("CH2 accuracy @ 24,000W = ") + AccuracyText(p2, 24000.0f) + Text(" %"));
  Accuracy(Text("Voltage Accuracy (120V) = ") + AccuracyText(volts, 120.0f) + Text(" %"));
  co_return true;
}

QCoro::Task<bool> CalibrationRun::Zigbee(bool enable) {
  const auto op = scope_.Enter();
  // Both hold the link's turn themselves.
  turn_.Release();
  bool ok = false;
  if (enable) {
    ok = co_await p_.cells.EnableZigbee(0);
  } else {
    ok = co_await p_.radio.PresetZigbee();
  }
  turn_ = p_.link.TakeExchangeTurn();
  if (Aborted()) co_return Fail(StopText());
  if (!turn_) co_return Fail(Text("Another exchange with the unit is running"));
  // A failed preset or enable only marks the outcome, and the run carries on.
  if (!ok) {
    const QString what = enable ? Text("ZigBee could not be enabled")
                                : Text("ZigBee preset did not end with Success");
    Line(what);
    outcome_.inside = false;
    if (outcome_.reason.isEmpty()) outcome_.reason = what;
  }
  co_return true;
}

QCoro::Task<bool> CalibrationRun::AuxCalibration() {
  const auto op = scope_.Enter();
  const QString reason_before = outcome_.reason;
  for (int attempt = 1; attempt <= kAuxAttempts; ++attempt) {
    bool done = false;
    // An attempt sets done when it succeeds, and also when no new constant can be computed, which
    // ends the retries.
    if (const bool ok = co_await AuxAttempt(attempt, done); !ok) co_return false;
    if (done) co_return true;
  }
  const QString failed = Text("Tried to cal AUX2 3 times and failed. Abort Aux calibration");
  Line(failed);
  outcome_.inside = false;
  // The failed attempts' accuracy checks listed what they read; the run's reason is this.
  outcome_.reason = reason_before.isEmpty() ? failed : reason_before;
  co_return true;
}

QCoro::Task<bool> CalibrationRun::AuxAttempt(int attempt, bool& done) {
  const auto op = scope_.Enter();
  done = false;
  if (!Gate()) co_return false;
  if (const bool ok = co_await Relay(kAuxPatterns[1]); !ok) co_return false;
  if (const bool ok = co_await Pause(2200); !ok) co_return false;
  if (const bool ok = co_await Pause(1200); !ok) co_return false;
  // The main window's "Reset All Counters".
  if (Aborted()) co_return Fail(StopText());
  co_await p_.sender.Run("SYS RSTA");
  if (const bool ok = co_await Pause(2000); !ok) co_return false;
  const std::optional<quint8> current = p_.state.auxConstant();
  // The box shows the constant the unit last read back, or is emptied if there is none.
  SetAuxConstantBox(current ? QString::number(*current) : QString());
  if (const bool ok = co_await Pause(4200); !ok) co_return false;

  bool number = false;
  int constant = aux_constant_box_.trimmed().toInt(&number);
  // A box that is empty or not a number gives kDefaultAuxConstant.
  if (aux_constant_box_.trimmed().isEmpty() || !number) constant = kDefaultAuxConstant;
  const int reference = AuxReference();
  const float measured = p_.stream.values().AuxWatts(2);
  // Either failure ends the AUX part; the run goes on to its end.
  const std::optional<int> new_constant = NewAuxConstant(reference, measured, constant);
  if (!new_constant) {
    // With no new constant, the message depends on whether any AUX power was measured. done is set
    // so no further attempt is made.
    const QString why =
        measured > 0 ? Text("Error calibrating AUX") : Text("No AUX power detected.");
    done = true;
    outcome_.inside = false;
    if (outcome_.reason.isEmpty()) outcome_.reason = why;
    Line(why);
    co_await p_.prompter.Message(why);
    if (Aborted()) co_return Fail(StopText());
    co_return true;
  }
  SetAuxConstantBox(QString::number(*new_constant));

  DeviceLink& link = p_.link;
  // Capture stays on from "SET AUX" through "RLP". The new constant goes out as a single byte
  // after "SET" and "AUX".
  link.SetReplyCapture(true);
  SendCommandByte();
  if (const bool ok = co_await Pause(120); !ok) co_return false;
  Send("SET");
  if (const bool ok = co_await Pause(20); !ok) co_return false;
  Send("AUX");
  if (const bool ok = co_await Pause(20); !ok) co_return false;
  Send(QByteArray(1, static_cast<char>(*new_constant)));
  if (const bool ok = co_await Pause(1240); !ok) co_return false;
  SendCommandByte();
  if (const bool ok = co_await Pause(120); !ok) co_return false;
  Send("RQS");
  if (const bool ok = co_await Pause(40); !ok) co_return false;
  // Both buffers are cleared just before "RLP", so only its answer is matched below.
  link.ClearReplyBuffer();
  p_.state.ClearUnitText();
  Send("RLP");
  // The unit answers with its constant followed by 0xFC, between packets if it streams.
  WaitHub& hub = link.hub();
  CalibrationState& state = p_.state;
  auto answered = [&state] {
    const QByteArray& r = state.unitText();
    // The answer needs at least two bytes ending in kAcknowledge, and the constant is the byte
    // just before it. Example: "…2A FC" reads back 0x2A.
    return r.size() >= 2 && static_cast<quint8>(r.back()) == CalibrationState::kAcknowledge;
  };
  const std::function<bool()> read_back_or_abort = [&] {
    if (answered()) return true;
    return Aborted();
  };
  const QDateTime read_back_end = hub.clock().Now().addMSecs(kReadBackMs);
  co_await hub.Until(read_back_or_abort, read_back_end);
  if (Aborted()) co_return Fail(StopText());
  std::optional<quint8> read_back;
  if (answered()) {
    const QByteArray& r = state.unitText();
    read_back = static_cast<quint8>(r.at(r.size() - 2));
  }
  // With no answer, the stored constant is cleared.
  p_.state.SetAuxConstant(read_back);
  link.SetReplyCapture(false);
  if (const bool ok = co_await Pause(5200); !ok) co_return false;
  const float value = p_.stream.values().AuxWatts(2);
  Line(Text("AUX 2 test # ") + QString::number(attempt) + Text(" = ") + ValueText(value));
  const bool written = read_back == quint8(*new_constant);
  const bool inside = Inside(Check::kAuxReference, value, static_cast<float>(reference));
  // Success needs both the read-back matching the byte sent and AUX2 within its window of the
  // reference.
  done = written;
  if (!inside) done = false;
  // Every attempt that got this far is checked on all five inputs (and the logger reset);
  // only the one that succeeded judges the run.
  const bool checked = co_await AuxAccuracyCheck(done);
  co_return checked;
}

QCoro::Task<bool> CalibrationRun::AuxAccuracyCheck(bool judge) {
  const auto op = scope_.Enter();
  const int reference = AuxReference();
  if (Aborted()) co_return Fail(StopText());
  co_await p_.stream.StartRealtime();
  Line(Text("Starting Real-time"));
  static const char* const kLabels[] = {"AUX1 accuracy @ ", "AUX2 accuracy @ ", "AUX3 accuracy @ ",
                                        "AUX4 accuracy @ ", "AUX5 accuracy @ "};
  for (int channel = 1; channel <= 5; ++channel) {
    // Channel 3 goes straight to its pattern, with no power-on relay and 3200 ms pause first.
    if (channel != 3) {
      if (const bool ok = co_await Relay(kPowerOn); !ok) co_return false;
      if (const bool ok = co_await Pause(3200); !ok) co_return false;
    }
    if (const bool ok = co_await Relay(kAuxPatterns[channel - 1]); !ok) co_return false;
    if (const bool ok = co_await Pause(2800); !ok) co_return false;
    const float measured = p_.stream.values().AuxWatts(channel);
    Accuracy(Text(kLabels[channel - 1]) + QString::number(reference) +
             Text(channel == 1 ? "W = " : "W  = ") +
             AccuracyText(measured, static_cast<float>(reference)) + Text(" % (") +
             ValueText(measured) + Text(" W"));
    // Only a judged attempt affects the outcome. The others only write accuracy lines.
    if (judge && !Inside(Check::kAuxReference, measured, static_cast<float>(reference))) {
      outcome_.inside = false;
      if (outcome_.reason.isEmpty()) {
        outcome_.reason = Text("AUX%1 reads %2 W against %3 W")
                              .arg(channel)
                              .arg(ValueText(measured))
                              .arg(reference);
      }
    }
  }
  if (const bool ok = co_await Pause(120); !ok) co_return false;
  if (const bool ok = co_await Relay(kPowerOn); !ok) co_return false;
  if (const bool ok = co_await Pause(1200); !ok) co_return false;
  SendCommandByte();
  if (const bool ok = co_await Pause(220); !ok) co_return false;
  // "RQS" then "REE" reset the data logger memory.
  Send("RQS");
  if (const bool ok = co_await Pause(40); !ok) co_return false;
  Send("REE");
  if (const bool ok = co_await Pause(440); !ok) co_return false;
  Line(Text("Data Logger Mem Reset"));
  co_return true;
}

// --- pieces --------------------------------------------------------------------------

bool CalibrationRun::LinkLost() const { return watch_link_ && !p_.link.IsPortConnected(); }

// Three causes count: the tick, hub shutdown, and, once watched, a lost port.
bool CalibrationRun::Aborted() { return abort_ || p_.link.hub().IsShutDown() || LinkLost(); }

QString CalibrationRun::StopText(const QString& aborted) const {
  // The link-loss text is used only when the tick is clear. It names the progress line that was
  // last written.
  if (abort_ || !LinkLost()) return aborted;
  return Text("link lost during \"") + last_line_ + QLatin1Char('"');
}

bool CalibrationRun::Gate() { return Aborted() ? Fail(StopText()) : true; }

QCoro::Task<bool> CalibrationRun::Pause(int ms) {
  const auto op = scope_.Enter();
  WaitHub& hub = p_.link.hub();
  const std::function<bool()> stop = [this] { return Aborted(); };
  const QDateTime end = hub.clock().Now().addMSecs(ms);
  co_await hub.Until(stop, end, false);
  if (Aborted()) co_return Fail(StopText());
  co_return true;
}

QCoro::Task<bool> CalibrationRun::Relay(quint8 pattern) {
  const auto op = scope_.Enter();
  if (Aborted()) co_return Fail(StopText());
  const std::function<bool()> stop = [this] { return Aborted(); };
  const bool echoed = co_await p_.jig.RelayCommand(pattern, stop);
  if (Aborted()) co_return Fail(StopText());
  if (!echoed) {
    co_return Fail(Text("Relay jig did not answer (pattern %1).").arg(pattern));
  }
  co_return true;
}

// The question is taken by value, so the coroutine keeps its own copy while suspended.
QCoro::Task<bool> CalibrationRun::Ask(QString question) {
  const auto op = scope_.Enter();
  const bool yes = co_await p_.prompter.AskYesNo(question);
  if (Aborted()) co_return Fail(StopText());
  // A refusal is not shown again. Fail with show false writes it as a progress line instead.
  if (!yes) co_return Fail(question, false);
  co_return true;
}

bool CalibrationRun::Fail(const QString& message, bool show) {
  // Always returns false, so callers can write co_return Fail(...). Unlike the in-window checks,
  // it overwrites any earlier reason.
  outcome_.completed = false;
  outcome_.reason = message;
  show_reason_ = show;
  if (!show) Line(message);
  return false;
}

void CalibrationRun::Line(const QString& line) {
  // StopText quotes this line when the link is lost.
  last_line_ = line;
  p_.center.AddProgress(line);
}

void CalibrationRun::Accuracy(const QString& line) {
  // Entries are separated by newlines, with none before the first.
  accuracies_.Append(accuracies_.Text().isEmpty() ? line : QStringLiteral("\n") + line);
  emit AccuracyAdded(line);
}

void CalibrationRun::Send(const QByteArray& text) {
  // Once aborted, nothing more goes out to the unit.
  if (Aborted()) return;
  p_.link.SendByte(text);
}

void CalibrationRun::SendCommandByte() {
  Send(QByteArray(1, static_cast<char>(p_.sender.CommandByte())));
}

QString CalibrationRun::Values() const {
  const RealtimeValues& v = p_.stream.values();
  return Text("P1 = ") + ValueText(v.Watts(1)) + Text("/ P2 = ") + ValueText(v.Watts(2)) +
         Text(" / V = ") + ValueText(v.Volts());
}

int CalibrationRun::AuxReference() const {
  bool number = false;
  const int value = aux_reference_box_.trimmed().toInt(&number);
  // A box that is not a positive integer gives kDefaultAuxReference.
  return number && value > 0 ? value : kDefaultAuxReference;
}

}  // namespace kym::calibration
