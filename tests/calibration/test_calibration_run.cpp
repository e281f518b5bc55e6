#include <QElapsedTimer>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>

#include "calibration/calibration_run.h"
#include "calibration/calibration_state.h"
#include "calibration/manual_calibration.h"
#include "calibration/relay_jig.h"
#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "link/device_link.h"
#include "modules/command_center.h"
#include "protocol/command_sender.h"
#include "protocol/memory_cells.h"
#include "realtime/realtime_stream.h"
#include "run_task.h"
#include "scripted_prompter.h"
#include "unit_on_jig.h"
#include "zigbee/xbee_radio.h"

using kym::calibration::CalibrationRun;
using kym::calibration::RunOutcome;
using kym::test::RunTask;
using kym::test::ScriptedPrompter;

namespace {

// The tool's clock runs this many times faster than real time; the simulated unit's own
// durations are shrunk by the same factor, so the two agree.
constexpr int kSpeed = 25;

// The tool with its Command Center on top of the simulated unit and jig.
struct Bench : kym::test::UnitOnJig {
  Bench() : UnitOnJig(kSpeed) {
    hub = std::make_unique<kym::WaitHub>(*clock);
    link = std::make_unique<kym::DeviceLink>(settings, prompter, *hub);
    sender = std::make_unique<kym::protocol::CommandSender>(*link, settings);
    stream = std::make_unique<kym::RealtimeStream>(*link, prompter, settings);
    stream->SetLogging(false);
    center = std::make_unique<kym::CommandCenter>(*link, prompter);
    cells = std::make_unique<kym::protocol::MemoryCells>(*sender, prompter, settings);
    radio = std::make_unique<kym::zigbee::XBeeRadio>(*link, *sender, prompter);
    state = std::make_unique<kym::calibration::CalibrationState>(*link, &stream->parser());
    jig = std::make_unique<kym::calibration::RelayJig>(jig_port, *hub);
    run = std::make_unique<CalibrationRun>(CalibrationRun::Parts{
        *link, *sender, *stream, *jig, *center, *cells, *radio, prompter, *state});
    run->SetZigbeeAnswer(false);

    link->SelectTransport(kym::Transport::kSerial, false);
    link->SetPortName(unit_path);
    opened = RunTask(link->OpenCOM()).value_or(false) && jig->OpenControlCOM(jig_path).isEmpty();
  }
  ~Bench() {
    jig->CloseControlCOM();
    link->ShutDown();
  }

  RunOutcome Run() { return RunTask(run->Run(), 60000).value_or(RunOutcome{}); }

  std::unique_ptr<kym::WaitHub> hub;
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  std::unique_ptr<kym::DeviceLink> link;
  std::unique_ptr<kym::protocol::CommandSender> sender;
  std::unique_ptr<kym::RealtimeStream> stream;
  std::unique_ptr<kym::CommandCenter> center;
  std::unique_ptr<kym::protocol::MemoryCells> cells;
  std::unique_ptr<kym::zigbee::XBeeRadio> radio;
  std::unique_ptr<kym::calibration::CalibrationState> state;
  QSerialPort jig_port;
  std::unique_ptr<kym::calibration::RelayJig> jig;
  std::unique_ptr<CalibrationRun> run;
  bool opened = false;
};

// How far a run got: the lines of its list.
QStringList Lines(const Bench& bench) { return bench.center->Progress(); }

}  // namespace

class CalibrationRunTest : public QObject {
  Q_OBJECT
 private slots:
  void WholeRunCalibratesAGainError();
  void StepNeverReportedIsTimeOut51();
  void OffsetNeverReportedTimesOut();
  void AbortInsideTheSevenSecondPause();
  void SilentJigStopsTheRun();
  void GainOutOfToleranceIsReported();
  void ManualButtons();
  void StepReportInsidePacketsIsIgnored();
  void AuxFailureEndsOnlyTheAuxPart_data();
  void AuxFailureEndsOnlyTheAuxPart();
  void FailedAuxAttemptsAreEachChecked();
  void HangUpEndsTheRunAtOnce();
  void AbortEndsTheZigbeePreset();
  void DataPortNotOpen();
};

void CalibrationRunTest::WholeRunCalibratesAGainError() {
  Bench bench;
  QVERIFY(bench.opened);
  // 2 % high on channel 1, 1.5 % low on channel 2, the volts 1 % high.
  bench.unit.SetErrors(0.02, -0.015, 9, 6, 0.01);
  const QDateTime start = bench.clock->Now();
  const RunOutcome outcome = bench.Run();
  QVERIFY2(outcome.ok(), qPrintable(outcome.reason));
  QVERIFY(bench.prompter.AllSeen());

  const QStringList expected{
      "Step 1   .Turn power on then verify comport open",
      "Cycling power",
      "Starting Real-time",
      "Power Cycling off",
      "Power Back on",
      "Setting the input to 0 Watt",
      "Sending Offset Cal command",
      "Done offset calibration",
      "P1 = 0/ P2 = 0 / V = 121.2",
      "Finished verifying that P = 0 W after offset calibration has been completed",
      "Input signl set to 2400 W",
      "P1 = 2448/ P2 = 2364 / V = 121.2",
      "Verified that the power is within 2100W to 2600 W",
      "The calibration command has been sent",
      "P1 = 2448/ P2 = 2364 / V = 121.2",
      "Changing the input to 24000W",
      "P1 = 24480/ P2 = 23640 / V = 121.2",
      "Calibration is complete but not yet verified",
      "Calibration complete",
      "Verifying accuracy",
      "AUX 2 test # 1 = 1442",
      "Starting Real-time",
      "Data Logger Mem Reset",
      "DONE .... Make SURE that the green LED is flashing on the dongle",
  };
  const QStringList lines = Lines(bench);
  for (int i = 0; i < qMin(lines.size(), expected.size()); ++i) {
    QCOMPARE(lines.at(i), expected.at(i));
  }
  QCOMPARE(lines.size(), expected.size());

  const QStringList accuracies{
      "CH1 accuracy @ 24,000W = 0.0 %",          "CH2 accuracy @ 24,000W = 0.0 %",
      "Voltage Accuracy (120V) = 0.0 %",         "CH1 accuracy @ 2,400W = 0.0 %",
      "CH2 accuracy @ 2,400W = 0.0 %",           "AUX1 accuracy @ 1440W = -0.1 % (1442 W",
      "AUX2 accuracy @ 1440W  = -0.1 % (1442 W", "AUX3 accuracy @ 1440W  = -0.1 % (1442 W",
      "AUX4 accuracy @ 1440W  = -0.1 % (1442 W", "AUX5 accuracy @ 1440W  = -0.1 % (1442 W",
  };
  QCOMPARE(bench.run->accuracies().Text().split(u'\n'), accuracies);

  // The unit took each exchange once, in order, and keeps the new AUX constant. Of the six
  // "N" on the wire the three after the last step find the calibration already done.
  const QStringList commands{"TOG XTD", "CAL ZST",     "CAL KST", "N",       "N",
                             "N",       "SET AUX 173", "RQS RLP", "TOG XTD", "RQS REE"};
  QCOMPARE(bench.unit.commands().join(u","), commands.join(u","));
  QCOMPARE(bench.unit_line.ReceivedBytes().count('N'), 6);
  QCOMPARE(bench.unit.auxConstant(), quint8(173));
  QCOMPARE(bench.run->auxConstantBox(), QStringLiteral("173"));
  // Minutes of pauses on the tool's clock.
  QVERIFY(start.secsTo(bench.clock->Now()) > 100);
}

void CalibrationRunTest::StepNeverReportedIsTimeOut51() {
  Bench bench;
  QVERIFY(bench.opened);
  bench.unit.SetFault(sim::LmdOnJig::Fault::kStepUnreported);
  bench.prompter.ExpectMessage(QStringLiteral("Time out Error 51"));
  const RunOutcome outcome = bench.Run();
  QVERIFY(!outcome.completed);
  QCOMPARE(outcome.reason, QStringLiteral("Time out Error 51"));
  QVERIFY(bench.prompter.AllSeen());
  QCOMPARE(Lines(bench).last(), QStringLiteral("The calibration command has been sent"));
  // One "N" went out and nothing after the wait gave up.
  QCOMPARE(bench.unit.commands().count(QStringLiteral("N")), 1);
  QVERIFY(!bench.state->inProgress());
}

void CalibrationRunTest::OffsetNeverReportedTimesOut() {
  Bench bench;
  QVERIFY(bench.opened);
  bench.unit.SetFault(sim::LmdOnJig::Fault::kZeroNeverEnds);
  bench.prompter.ExpectMessage(QStringLiteral("Timeout Error performing offset calibration."));
  const QDateTime start = bench.clock->Now();
  const RunOutcome outcome = bench.Run();
  QVERIFY(!outcome.completed);
  QVERIFY(bench.prompter.AllSeen());
  QCOMPARE(Lines(bench).last(), QStringLiteral("Sending Offset Cal command"));
  // 24 polls of a lone command byte, 500 ms apart, after the 4.2 s settling pause.
  const QByteArray wire = bench.unit_line.ReceivedBytes();
  const qsizetype zst = wire.lastIndexOf("ZST");
  QVERIFY(zst > 0);
  QCOMPARE(wire.mid(zst + 3), QByteArray(24, char(0xFC)));
  const qint64 elapsed = start.msecsTo(bench.clock->Now());
  QVERIFY2(elapsed > 1800 + 1200 + 1200 + 2600 + 4200 + 4200 + 24 * 500,
           qPrintable(QString::number(elapsed)));
}

void CalibrationRunTest::AbortInsideTheSevenSecondPause() {
  Bench bench;
  QVERIFY(bench.opened);
  bench.prompter.ExpectMessage(QStringLiteral("Aborted"));
  // Tick the box two seconds into the pause after the 2400 W load goes on.
  QDateTime ticked_at;
  QObject::connect(&bench.relays, &sim::RelayJig::PatternChanged, &bench.relays,
                   [&](quint8 pattern) {
                     if (pattern != 37 || ticked_at.isValid()) return;
                     const QDateTime at = bench.clock->Now().addSecs(2);
                     auto* poll = new QTimer(&bench.relays);
                     QObject::connect(poll, &QTimer::timeout, [&, poll, at] {
                       if (bench.clock->Now() < at) return;
                       poll->stop();
                       ticked_at = bench.clock->Now();
                       bench.unit_line.ClearReceived();
                       bench.run->SetAbort(true);
                     });
                     poll->start(1);
                   });
  const RunOutcome outcome = bench.Run();
  QVERIFY(!outcome.completed);
  QCOMPARE(outcome.reason, QStringLiteral("Aborted"));
  QVERIFY(ticked_at.isValid());
  // Stopped within a second of the tick, with nothing more sent to unit or jig.
  QVERIFY(ticked_at.msecsTo(bench.clock->Now()) < 1000);
  QCOMPARE(bench.relays.pattern(), quint8(37));
  QTest::qWait(50);
  QCOMPARE(bench.unit_line.ReceivedBytes(), QByteArray());
  QVERIFY(!Lines(bench).contains(QStringLiteral("Input signl set to 2400 W")));
  QVERIFY(bench.prompter.AllSeen());
}

void CalibrationRunTest::SilentJigStopsTheRun() {
  Bench bench;
  QVERIFY(bench.opened);
  bench.relays.SetEcho(false);
  bench.prompter.ExpectMessage(QStringLiteral("Relay jig did not answer (pattern 0)."));
  const RunOutcome outcome = bench.Run();
  QVERIFY(!outcome.completed);
  QCOMPARE(outcome.reason, QStringLiteral("Relay jig did not answer (pattern 0)."));
  QVERIFY(bench.prompter.AllSeen());
  // Nothing went to the unit.
  QCOMPARE(bench.unit_line.ReceivedBytes(), QByteArray());
  QCOMPARE(Lines(bench), QStringList{"Step 1   .Turn power on then verify comport open"});
}

void CalibrationRunTest::GainOutOfToleranceIsReported() {
  Bench bench;
  QVERIFY(bench.opened);
  bench.unit.SetFault(sim::LmdOnJig::Fault::kGainStuck);
  bench.unit.SetErrors(0.02, 0.0, 0, 0, 0);
  bench.prompter.ExpectMessage(QStringLiteral("P1 Calibration out of tolerance. P1 = 24480 W"));
  const RunOutcome outcome = bench.Run();
  QVERIFY(outcome.completed);
  QVERIFY(!outcome.ok());
  QCOMPARE(outcome.reason, QStringLiteral("P1 Calibration out of tolerance. P1 = 24480 W"));
  QVERIFY(bench.run->accuracies().Text().startsWith(
      QStringLiteral("CH1 accuracy @ 24,000W = -2.0 %\nCH2 accuracy @ 24,000W = 0.0 %")));
  QVERIFY(bench.prompter.AllSeen());
}

void CalibrationRunTest::ManualButtons() {
  Bench bench;
  QVERIFY(bench.opened);
  QVERIFY(RunTask(bench.jig->RelayCommand(32)).value_or(false));
  kym::calibration::ManualCalibration manual(*bench.link, *bench.sender, bench.prompter,
                                             *bench.state);

  // The production constant: checked first, then cell 9, blind.
  bench.prompter.ExpectMessage(QStringLiteral("Improper Value"));
  QVERIFY(!RunTask(manual.WriteProductionConstant(QStringLiteral("256"))).value_or(true));
  QVERIFY(RunTask(manual.WriteProductionConstant(QStringLiteral("77"))).value_or(false));
  QTRY_COMPARE(bench.unit.Cell(9), quint8(77));
  QCOMPARE(bench.unit_line.ReceivedBytes(), QByteArray("\xFC"
                                                       "CALMEMWRI\x09\x4DWRI"));

  // Gain: "KST", then one "N" a press; the caption follows the steps.
  QCOMPARE(manual.gainCaption(), QStringLiteral("Start Calibration"));
  QVERIFY(RunTask(manual.GainButton()).value_or(false));
  QCOMPARE(manual.gainCaption(), QStringLiteral("Next Cal Step"));
  for (int step = 1; step <= 3; ++step) {
    QVERIFY(RunTask(manual.GainButton()).value_or(false));
    QCOMPARE(bench.state->step(), step);
  }
  QCOMPARE(manual.gainCaption(), QStringLiteral("Start Calibration"));
  QTRY_COMPARE(bench.unit.commands().count(QStringLiteral("N")), 3);
  QVERIFY(bench.unit.commands().contains(QStringLiteral("CAL KST")));
  QVERIFY(bench.prompter.AllSeen());
}

void CalibrationRunTest::StepReportInsidePacketsIsIgnored() {
  using kym::calibration::CalibrationState;
  // Packet content that happens to hold "33" is not the unit's report; its own text is.
  QByteArray packet("\xFE\xFF\x13");
  packet += QByteArray(322, '3');
  QVERIFY(!CalibrationState::UnitText(packet, nullptr).contains("33"));
  QCOMPARE(CalibrationState::UnitText("33\r\n" + packet, nullptr), QByteArray("33\r\n"));
  // A report right behind a whole packet in the same read, and text on both sides.
  QCOMPARE(CalibrationState::UnitText(packet + "33\r\n", nullptr), QByteArray("33\r\n"));
  QCOMPARE(CalibrationState::UnitText("ab" + packet + "cd" + packet, nullptr), QByteArray("abcd"));

  Bench bench;
  QVERIFY(bench.opened);
  bench.state->SetInProgress(true);
  bench.state->SetStep(1);
  bench.unit_line.Send(packet);
  QTest::qWait(50);
  QVERIFY(!bench.state->stepAcknowledged());
  bench.unit_line.Send("33\r\n");
  QTRY_VERIFY(bench.state->stepAcknowledged());
  // Behind a packet in one read, and split over two reads.
  bench.state->ClearStepAcknowledge();
  bench.unit_line.Send(packet + "33\r\n");
  QTRY_VERIFY(bench.state->stepAcknowledged());
  bench.state->ClearStepAcknowledge();
  bench.unit_line.Send("3");
  QTest::qWait(50);
  QVERIFY(!bench.state->stepAcknowledged());
  bench.unit_line.Send("3\r\n");
  QTRY_VERIFY(bench.state->stepAcknowledged());

  // The acknowledge byte and the unit's answers count outside packets only: a packet whose
  // last byte is 0xFC is not an answer; an answer followed by a packet in the same read is.
  QByteArray ends_in_fc = packet;
  ends_in_fc.back() = char(0xFC);
  bench.state->ClearLastByte();
  bench.state->ClearUnitText();
  bench.unit_line.Send(ends_in_fc);
  QTRY_COMPARE(bench.state->lastByte(), quint8(0xFC));
  QVERIFY(!bench.state->acknowledgeSeen());
  bench.unit_line.Send(QByteArray("\xAD\xFC") + packet);
  QTRY_VERIFY(bench.state->acknowledgeSeen());
  QCOMPARE(bench.state->unitText(), QByteArray("\xAD\xFC"));
  // Outside steps 1 and 2 the same text means nothing.
  bench.state->ClearStepAcknowledge();
  bench.state->SetStep(3);
  bench.unit_line.Send("33\r\n");
  QTest::qWait(50);
  QVERIFY(!bench.state->stepAcknowledged());
}

void CalibrationRunTest::AuxFailureEndsOnlyTheAuxPart_data() {
  QTest::addColumn<double>("aux_watts");
  QTest::addColumn<QString>("message");
  // No power on the AUX input; a reading so low that the new constant would pass 255.
  QTest::newRow("no power") << 0.0 << QStringLiteral("No AUX power detected.");
  QTest::newRow("constant past 255") << 100.0 << QStringLiteral("Error calibrating AUX");
}

void CalibrationRunTest::AuxFailureEndsOnlyTheAuxPart() {
  QFETCH(double, aux_watts);
  QFETCH(QString, message);
  Bench bench;
  QVERIFY(bench.opened);
  bench.unit.SetAuxReference(aux_watts);
  bench.prompter.ExpectMessage(message);
  const RunOutcome outcome = bench.Run();
  // The run goes on to its end, but is not reported as a success.
  QVERIFY(outcome.completed);
  QVERIFY(!outcome.ok());
  QCOMPARE(outcome.reason, message);
  QVERIFY(bench.prompter.AllSeen());
  const QStringList lines = Lines(bench);
  QVERIFY(lines.contains(message));
  QVERIFY(!lines.contains(QStringLiteral("AUX 2 test # 1 = 1442")));
  QCOMPARE(lines.last(),
           QStringLiteral("DONE .... Make SURE that the green LED is flashing on the dongle"));
  // No constant was written and the unit keeps its own.
  QVERIFY(!bench.unit.commands().join(u',').contains(QStringLiteral("SET AUX")));
  QCOMPARE(bench.unit.auxConstant(), quint8(144));
  // The channel accuracies are all there; no AUX accuracy was listed.
  const QString accuracies = bench.run->accuracies().Text();
  QVERIFY(accuracies.contains(QStringLiteral("CH2 accuracy @ 2,400W")));
  QVERIFY(!accuracies.contains(QStringLiteral("AUX")));
}

// Each AUX attempt that gets its reading is followed by the accuracy check on all five
// inputs and the logger reset, also when the attempt failed.
void CalibrationRunTest::FailedAuxAttemptsAreEachChecked() {
  Bench bench;
  QVERIFY(bench.opened);
  bench.unit.SetFault(sim::LmdOnJig::Fault::kAuxStuck);
  const RunOutcome outcome = bench.Run();
  QVERIFY(outcome.completed);
  QVERIFY(!outcome.ok());
  const QString failed =
      QStringLiteral("Tried to cal AUX2 3 times and failed. Abort Aux calibration");
  QCOMPARE(outcome.reason, failed);
  QVERIFY(bench.prompter.AllSeen());
  const QStringList lines = Lines(bench);
  // Attempt, check, attempt, check, attempt, check, then the verdict.
  QStringList aux_part;
  for (const QString& line : lines) {
    if (line.startsWith(QStringLiteral("AUX 2 test # ")) ||
        line == QStringLiteral("Data Logger Mem Reset") || line == failed) {
      aux_part << line.left(15);
    }
  }
  QCOMPARE(aux_part, (QStringList{"AUX 2 test # 1 ", "Data Logger Mem", "AUX 2 test # 2 ",
                                  "Data Logger Mem", "AUX 2 test # 3 ", "Data Logger Mem",
                                  failed.left(15)}));
  QCOMPARE(bench.unit.commands().count(QStringLiteral("RQS REE")), 3);
  QCOMPARE(bench.run->accuracies().Text().count(QStringLiteral("AUX5 accuracy @ 1440W  = ")), 3);
  QCOMPARE(lines.last(),
           QStringLiteral("DONE .... Make SURE that the green LED is flashing on the dongle"));
}

// The unit's line goes away in the middle of a wait: the run ends within two seconds,
// naming the step, and sends nothing more.
void CalibrationRunTest::HangUpEndsTheRunAtOnce() {
  Bench bench;
  QVERIFY(bench.opened);
  const QString lost = QStringLiteral("link lost during \"The calibration command has been sent\"");
  bench.prompter.ExpectMessage(lost);
  // Hung up as the gain steps begin: the run is then in the 4-s pause before the first "N".
  bool hung_up = false;
  QObject::connect(bench.center.get(), &kym::CommandCenter::ProgressAdded,
                   [&](const QString& line) {
                     if (line != QStringLiteral("The calibration command has been sent")) return;
                     bench.unit_line.HangUp();
                     hung_up = true;
                   });
  std::optional<RunOutcome> outcome;
  auto run = bench.run->Run().then([&](RunOutcome o) { outcome = o; });
  QTRY_VERIFY_WITH_TIMEOUT(hung_up, 30000);
  QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 2000);
  QVERIFY(!outcome->completed);
  QCOMPARE(outcome->reason, lost);
  QVERIFY(bench.prompter.AllSeen());
  QVERIFY(!bench.run->running());
  QCOMPARE(bench.unit.commands().count(QStringLiteral("N")), 0);
}

// The abort box ends the ZigBee preset inside the run at its wait: no question of the
// preset's is asked and the run stops.
void CalibrationRunTest::AbortEndsTheZigbeePreset() {
  Bench bench;
  QVERIFY(bench.opened);
  bench.run->SetZigbeeAnswer(true);
  bench.prompter.ExpectMessage(QStringLiteral("Aborted"));
  QObject::connect(&bench.radio->status(), &kym::TextModel::Appended, [&](const QString& piece) {
    if (piece.startsWith(QStringLiteral("Waiting for OK response"))) bench.run->SetAbort(true);
  });
  const RunOutcome outcome = bench.Run();
  QVERIFY(!outcome.completed);
  QCOMPARE(outcome.reason, QStringLiteral("Aborted"));
  QVERIFY(bench.prompter.AllSeen());
  QVERIFY(bench.radio->status().Text().endsWith(QStringLiteral("Aborted\r\n")));
  QVERIFY(!Lines(bench).contains(QStringLiteral("Power Cycling off")));
}

void CalibrationRunTest::DataPortNotOpen() {
  Bench bench;
  QVERIFY(bench.opened);
  bench.link->ClosePortByUser();
  QTRY_VERIFY(!bench.link->IsSerialOpen());
  bench.unit_line.ClearReceived();
  bench.prompter.ExpectMessage(QStringLiteral("Data COM port not open"));
  const RunOutcome outcome = bench.Run();
  QVERIFY(!outcome.completed);
  QCOMPARE(outcome.reason, QStringLiteral("Data COM port not open"));
  QVERIFY(bench.prompter.AllSeen());
  // Neither the jig nor the unit heard anything.
  QCOMPARE(bench.relays.pattern(), quint8(0));
  QCOMPARE(bench.unit_line.ReceivedBytes(), QByteArray());
}

QTEST_GUILESS_MAIN(CalibrationRunTest)
#include "test_calibration_run.moc"
