// The LMD-7720's memory cells, ZigBee cell and command byte, through the real link and
// simulated units on a pseudo-terminal.
#include <unistd.h>

#include <QFile>
#include <QSignalSpy>
#include <QtTest>
#include <cstdio>
#include <memory>

#include "cli/memory_commands.h"
#include "core/clock.h"
#include "core/settings_store.h"
#include "core/waits.h"
#include "link/device_link.h"
#include "protocol/command_sender.h"
#include "protocol/memory_cells.h"
#include "run_task.h"
#include "scripted_prompter.h"
#include "sim/lmd_unit.h"
#include "sim/monitor.h"

using kym::protocol::MemoryCells;
using kym::test::RunTask;
using kym::test::ScriptedPrompter;
using sim::LmdUnit;

namespace {

// One raw byte, used to spell command bytes, addresses and data values in the expected wire
// traffic, for example B(0xFC) or B(40).
QByteArray B(int byte) { return QByteArray(1, char(byte)); }

// The tool's side and a line of simulated units (by default one unit on FC).
struct Rig {
  // Members are built in declaration order, so clock must precede hub and monitor must precede
  // line; reordering the fields would pass unbuilt objects. Units are added before the link opens,
  // and the link uses the pseudo-terminal the monitor serves. opened stays false if OpenCOM yields
  // no result or fails.
  explicit Rig(QList<int> units = {0xFC}) : hub(clock), line(monitor) {
    for (int b : units) line.AddUnit(quint8(b));
    link = std::make_unique<kym::DeviceLink>(settings, prompter, hub);
    sender = std::make_unique<kym::protocol::CommandSender>(*link, settings);
    cells = std::make_unique<MemoryCells>(*sender, prompter, settings);
    link->SelectTransport(kym::Transport::kSerial, false);
    link->SetPortName(monitor.ServePty());
    opened = RunTask(link->OpenCOM()).value_or(false);
  }
  // Shuts the link down while the monitor and the other members it talks to still exist.
  ~Rig() { link->ShutDown(); }

  // Everything written so far has arrived (a marker written last has); `wire` holds it.
  bool Settled() {
    // Bytes arrive in order, so once the trailing '#' has been seen, everything sent before it has
    // arrived. The marker is then chopped off, leaving wire with only the test's own traffic.
    // Returns false if the marker never arrived within the wait.
    link->SendByte("#");
    const bool arrived = QTest::qWaitFor([&] { return monitor.ReceivedBytes().endsWith('#'); });
    wire = monitor.ReceivedBytes();
    wire.chop(1);
    return arrived;
  }
  // True when the link has neither a reply capture nor a command-byte exchange left running; tests
  // check this after each operation, whether it failed or not.
  bool FlagsClear() const { return !link->replyCapture() && !link->commandByteExchange(); }

  kym::SystemClock clock;
  kym::WaitHub hub;
  kym::SettingsStore settings;
  ScriptedPrompter prompter;
  sim::Monitor monitor;
  sim::LmdLine line;
  std::unique_ptr<kym::DeviceLink> link;
  std::unique_ptr<kym::protocol::CommandSender> sender;
  std::unique_ptr<MemoryCells> cells;
  bool opened = false;
  // Set by Settled: every byte the monitor has received, without the marker.
  QByteArray wire;
};

}  // namespace

class MemoryCellsTest : public QObject {
  Q_OBJECT
 private slots:
  void TypedValuesAreCheckedBeforeAnythingIsSent_data();
  void TypedValuesAreCheckedBeforeAnythingIsSent();
  void EditorRead_data();
  void EditorRead();
  void AnswerWithoutAcknowledgeIsNoResponse();
  void WriteThenReadBack();
  void WriteStopsSilentlyWithoutTheCommandByte();
  void ListCellEditorWritesBlind();
  void ZigbeeStatusLines_data();
  void ZigbeeStatusLines();
  void ZigbeeMenuWritesCell24AndTitle();
  void SaveSpecialChangesOnlyTheAddressedUnit();
  void DiscoveryWithTwoUnitsOnOneLine();
  void HangUpDuringMemWriteIsSeenAtOnce();
};

// The what column picks the call: read and write go through the editor buttons with address and
// data text, while list writes a list cell by index. Each row expects one prompt and no traffic.
void MemoryCellsTest::TypedValuesAreCheckedBeforeAnythingIsSent_data() {
  QTest::addColumn<QString>("what");
  QTest::addColumn<QString>("first");
  QTest::addColumn<QString>("second");
  QTest::addColumn<QString>("message");
  QTest::newRow("address 256") << "read"
                               << "256"
                               << ""
                               << "Invalid eeprom address";
  QTest::newRow("address abc") << "read"
                               << "abc"
                               << ""
                               << "Invalid eeprom address";
  QTest::newRow("address -1") << "write"
                              << "-1"
                              << "5"
                              << "Invalid eeprom address";
  QTest::newRow("data 300") << "write"
                            << "40"
                            << "300"
                            << "Invalid eeprom data";
  QTest::newRow("data 1e2") << "write"
                            << "40"
                            << "1e2"
                            << "Invalid eeprom data";
  QTest::newRow("cell value abc") << "list"
                                  << "3"
                                  << "abc"
                                  << "Must be a numeric value";
  QTest::newRow("cell value 256") << "list"
                                  << "3"
                                  << "256"
                                  << "Value out of range.";
  // -4 must be refused rather than taken modulo 256 as 252.
  QTest::newRow("cell value -4 is not wrapped") << "list"
                                                << "3"
                                                << "-4"
                                                << "Value out of range.";
  // A fraction still parses as a number, so it gets the range message, not the numeric one.
  QTest::newRow("cell value 2.5") << "list"
                                  << "3"
                                  << "2.5"
                                  << "Value out of range.";
}

// The message is registered before the call. Settled with an empty wire then proves each value was
// refused before any byte went out, the command byte included.
void MemoryCellsTest::TypedValuesAreCheckedBeforeAnythingIsSent() {
  QFETCH(QString, what);
  QFETCH(QString, first);
  QFETCH(QString, second);
  QFETCH(QString, message);
  Rig rig;
  QVERIFY(rig.opened);
  rig.prompter.ExpectMessage(message);
  if (what == "read") {
    QVERIFY(!RunTask(rig.cells->ReadButton(first)).value());
  } else if (what == "write") {
    QVERIFY(!RunTask(rig.cells->WriteButton(first, second)).value());
  } else {
    QVERIFY(!RunTask(rig.cells->WriteListCell(first.toInt(), second)).value());
  }
  QVERIFY(rig.prompter.AllSeen());
  QVERIFY(rig.Settled());
  QCOMPARE(rig.wire, QByteArray());
}

void MemoryCellsTest::EditorRead_data() {
  QTest::addColumn<int>("stored");
  QTest::addColumn<int>("fault");
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("box");
  // Columns: the value stored in cell 40, the fault injected into the unit, the expected prompt
  // (empty for none) and the expected data box text.
  QTest::newRow("data byte 5 then FC") << 5 << int(LmdUnit::Fault::kNone) << ""
                                       << "5";
  // 252 is 0xFC, the command byte itself, and must still be read as the cell's value.
  QTest::newRow("cell holding 252") << 252 << int(LmdUnit::Fault::kNone) << ""
                                    << "252";
  // With no data byte, the box shows err and the read fails without a prompt.
  QTest::newRow("only FC to the final RED") << 5 << int(LmdUnit::Fault::kNoDataByte) << ""
                                            << "err";
  QTest::newRow("silent unit") << 5 << int(LmdUnit::Fault::kSilent) << "Time Out Error"
                               << "";
}

void MemoryCellsTest::EditorRead() {
  QFETCH(int, stored);
  QFETCH(int, fault);
  QFETCH(QString, message);
  QFETCH(QString, box);
  Rig rig;
  QVERIFY(rig.opened);
  rig.line.unit(0).SetCell(40, quint8(stored));
  rig.line.unit(0).SetFault(LmdUnit::Fault(fault), 2);
  if (!message.isEmpty()) rig.prompter.ExpectMessage(message);
  // The read yields an optional byte, which is empty on both the err row and the timeout row.
  const auto value = RunTask(rig.cells->ReadButton("40")).value();
  QVERIFY(rig.prompter.AllSeen());
  QCOMPARE(rig.cells->dataBox().Text(), box);
  if (box == "err" || box.isEmpty()) {
    QVERIFY(!value);
  } else {
    QCOMPARE(int(*value), stored);
  }
  QVERIFY(rig.FlagsClear());
  QVERIFY(!rig.link->exchangeBusy());
  QVERIFY(rig.Settled());
  // The wire is checked only for rows without a prompt: command byte, CAL, MEM, RED, address 40,
  // then RED.
  if (message.isEmpty()) QCOMPARE(rig.wire, B(0xFC) + "CALMEMRED" + B(40) + "RED");
}

void MemoryCellsTest::AnswerWithoutAcknowledgeIsNoResponse() {
  // There is no simulated unit; the monitor alone answers the command byte with '?', which is not
  // an acknowledgement.
  Rig rig(QList<int>{});
  QVERIFY(rig.opened);
  rig.monitor.AddReply(B(0xFC), "?");
  rig.prompter.ExpectMessage("No response");
  QVERIFY(!RunTask(rig.cells->ReadEEprom(3)).value());
  QVERIFY(rig.prompter.AllSeen());
  QCOMPARE(rig.cells->lastReadError(), MemoryCells::ReadError::kNoResponse);
  QVERIFY(rig.FlagsClear());
  QVERIFY(rig.Settled());
  // Only the command byte went out, so the read stopped at the missing acknowledgement and
  // recorded kNoResponse.
  QCOMPARE(rig.wire, B(0xFC));
}

void MemoryCellsTest::WriteThenReadBack() {
  Rig rig;
  QVERIFY(rig.opened);
  QVERIFY(RunTask(rig.cells->WriteButton("40", "123")).value());
  QCOMPARE(rig.line.unit(0).Cell(40), quint8(123));
  // The unit stays in calibration mode: a second write chains without command byte and CAL.
  QVERIFY(RunTask(rig.cells->WriteMemByte(41, 7, true)).value());
  QCOMPARE(rig.line.unit(0).Cell(41), quint8(7));
  QVERIFY(rig.Settled());
  // The second write starts directly with MEMWRI, with no command byte and no CAL, because it
  // chains onto the session left open by the first.
  QCOMPARE(rig.wire,
           B(0xFC) + "CALMEMWRI" + B(40) + B(123) + "WRI" + "MEMWRI" + B(41) + B(7) + "WRI");
  QVERIFY(rig.FlagsClear());
}

void MemoryCellsTest::WriteStopsSilentlyWithoutTheCommandByte() {
  Rig rig;
  QVERIFY(rig.opened);
  rig.line.unit(0).SetFault(LmdUnit::Fault::kMissingAck, 0);
  // The write fails quietly: no prompt is shown, and the wire holds the command byte twice and
  // nothing more.
  QVERIFY(!RunTask(rig.cells->WriteMemByte(40, 9)).value());
  QVERIFY(rig.prompter.Shown().isEmpty());
  QVERIFY(rig.Settled());
  QCOMPARE(rig.wire, B(0xFC) + B(0xFC));
  QVERIFY(rig.FlagsClear());
}

void MemoryCellsTest::ListCellEditorWritesBlind() {
  Rig rig;
  QVERIFY(rig.opened);
  // Counts HourglassChanged emissions; the write must emit the signal exactly twice.
  QSignalSpy hourglass(rig.cells.get(), &MemoryCells::HourglassChanged);
  QVERIFY(RunTask(rig.cells->WriteListCell(3, "200")).value());
  QVERIFY(rig.Settled());
  // List cell 3 lands in memory cell 19, and the write ends after WRI with no RED to read it back.
  QCOMPARE(rig.wire, B(0xFC) + "CALMEMWRI" + B(19) + B(200) + "WRI");
  QCOMPARE(rig.line.unit(0).Cell(19), quint8(200));
  QCOMPARE(hourglass.size(), 2);
  QVERIFY(rig.FlagsClear());
}

void MemoryCellsTest::ZigbeeStatusLines_data() {
  QTest::addColumn<int>("value");
  QTest::addColumn<QString>("lines");
  // The expected texts are compared exactly, spacing included; 7 stands for any value other than 0
  // and 1.
  QTest::newRow("0") << 0
                     << "Zigbee byte = 0 (enabled).\nLMD-7720 will communicate with Zigbee module.";
  QTest::newRow("1") << 1
                     << "Zigbee byte = 1 (disabled). \nLMD-7720 will NOT communicate with Zigbee "
                        "module.";
  QTest::newRow("7") << 7
                     << "Zigbee byte = (enabled).\nLMD-7720  will communicate with Zigbee "
                        "module\nas long as value <> 1.";
}

void MemoryCellsTest::ZigbeeStatusLines() {
  QFETCH(int, value);
  QFETCH(QString, lines);
  Rig rig;
  QVERIFY(rig.opened);
  rig.line.unit(0).SetCell(24, quint8(value));
  // Reads cell 24 and sends FIN after the RED exchange, as the expected wire shows.
  QVERIFY(RunTask(rig.cells->ReadCOM2status()).value());
  QCOMPARE(rig.cells->statusList().Text(), lines);
  QVERIFY(rig.Settled());
  QCOMPARE(rig.wire, B(0xFC) + "CALMEMRED" + B(24) + "RED" + "FIN");
  QVERIFY(rig.FlagsClear());
}

void MemoryCellsTest::ZigbeeMenuWritesCell24AndTitle() {
  Rig rig;
  QVERIFY(rig.opened);
  QSignalSpy title(rig.cells.get(), &MemoryCells::TitleChanged);
  // Answering No ends the call with false before anything is sent.
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo,
                      "This will disable serial port 2 and zigbee. Continue?", kym::Answer::kNo);
  QVERIFY(!RunTask(rig.cells->DisableZigbeeFromMenu()).value());
  QVERIFY(rig.Settled());
  QCOMPARE(rig.wire, QByteArray());
  // Clears the traffic so far, so the final wire check sees only the two writes.
  rig.monitor.ClearReceived();

  // Matched by a part of the question text; the call goes on and writes 1 to cell 24.
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo, "disable serial port 2");
  QVERIFY(RunTask(rig.cells->DisableZigbeeFromMenu()).value());
  // Polls until the simulated unit holds the new value.
  QTRY_COMPARE(rig.line.unit(0).Cell(24), quint8(1));
  // The last TitleChanged carries the base caption with the disabled notice appended.
  QCOMPARE(title.last().at(0).toString(),
           kym::DeviceLink::BaseCaption() + "  Zigbee Has Been Disabled !!!!");
  // EnableZigbee(0) writes 0 to the same cell and sets the enabled caption.
  QVERIFY(RunTask(rig.cells->EnableZigbee(0)).value());
  QTRY_COMPARE(rig.line.unit(0).Cell(24), quint8(0));
  QCOMPARE(title.last().at(0).toString(), kym::DeviceLink::BaseCaption() + "   ZigBee is Enabled");
  QVERIFY(rig.Settled());
  const QByteArray write1 = B(0xFC) + "CALMEMWRI" + B(24) + B(1) + "WRI";
  const QByteArray write0 = B(0xFC) + "CALMEMWRI" + B(24) + B(0) + "WRI";
  QCOMPARE(rig.wire, write1 + write0);
}

void MemoryCellsTest::SaveSpecialChangesOnlyTheAddressedUnit() {
  // Unit 0 answers to 0xFC and unit 1 to 0xFE.
  Rig rig({0xFC, 0xFE});
  QVERIFY(rig.opened);
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo,
                      "This function requires firmware version 1.030 or better. Would you like "
                      "to continue?");
  // Only the unit on 0xFE changes: its command byte becomes 0xFD and special_byte is set, while
  // unit 0 keeps 0xFC.
  QVERIFY(RunTask(rig.cells->SaveCommandByte(0xFE, 0xFD, true)).value());
  QVERIFY(rig.Settled());
  // The frame is the addressed unit's current byte, then SETKCB, then the new byte, with no CAL.
  QCOMPARE(rig.wire, B(0xFE) + "SETKCB" + B(0xFD));
  QCOMPARE(rig.line.unit(0).command_byte(), quint8(0xFC));
  QCOMPARE(rig.line.unit(1).command_byte(), quint8(0xFD));
  QVERIFY(rig.line.unit(1).special_byte());
  QVERIFY(rig.FlagsClear());

  // "No" sends nothing.
  rig.monitor.ClearReceived();
  rig.prompter.Expect(ScriptedPrompter::Kind::kYesNo, "1.030", kym::Answer::kNo);
  // Answering No to the firmware question sends nothing and returns false.
  QVERIFY(!RunTask(rig.cells->SaveCommandByte(0xFE, 0xFF, false)).value());
  QVERIFY(rig.Settled());
  QCOMPARE(rig.wire, QByteArray());
}

void MemoryCellsTest::DiscoveryWithTwoUnitsOnOneLine() {
  // Neither unit answers to the default 0xFC.
  Rig rig({0xFF, 0xFD});
  QVERIFY(rig.opened);
  // Discovery sends 0xFC, then 0xFD, and returns 0xFD, the byte the second unit answers to.
  QCOMPARE(RunTask(rig.cells->DiscoverCommandByte()).value(), quint8(0xFD));
  QVERIFY(rig.Settled());
  QCOMPARE(rig.wire, B(0xFC) + B(0xFD));
  QVERIFY(rig.FlagsClear());
  // The unit on FD reads its cells; the unit on FF keeps quiet meanwhile.
  rig.line.unit(1).SetCell(40, 77);
  rig.line.unit(0).SetCell(40, 11);
  rig.cells->SetCommandByteOverride(0xFD);
  // With the override, ReadEEprom addresses 0xFD and gets 77, not unit 0's 11.
  QCOMPARE(int(RunTask(rig.cells->ReadEEprom(40)).value().value()), 77);
}

// "mem write" whose unit hangs up after taking the command byte: kymctl says the link was
// lost at once, instead of waiting out each acknowledgement on a closed port.
void MemoryCellsTest::HangUpDuringMemWriteIsSeenAtOnce() {
  sim::Monitor monitor;
  sim::LmdLine line(monitor);
  line.AddUnit(0xFC);
  QByteArray heard;
  // Collects everything the monitor hears. Once CAL has arrived, the hang-up is posted with a zero
  // timer, so it runs from the event loop after this handler returns rather than inside the
  // BytesReceived emission.
  connect(&monitor, &sim::Monitor::BytesReceived, this, [&](const QByteArray& bytes) {
    heard += bytes;
    if (heard.contains("CAL")) QTimer::singleShot(0, &monitor, [&monitor] { monitor.HangUp(); });
  });
  kym::cli::Session session(true);
  kym::cli::ConnectionOptions options;
  options.transport = kym::Transport::kSerial;
  options.port = monitor.ServePty();
  QTemporaryDir dir;
  const QString err_path = dir.filePath(QStringLiteral("stderr"));
  // Stderr is flushed, saved with dup and pointed at a file with dup2, so the command's error text
  // can be read back. The FILE is closed at once because descriptor 2 keeps its own reference to
  // the open file.
  std::fflush(stderr);
  const int saved_err = ::dup(STDERR_FILENO);
  FILE* err_file = std::fopen(QFile::encodeName(err_path).constData(), "w");
  ::dup2(::fileno(err_file), STDERR_FILENO);
  std::fclose(err_file);
  const auto code = RunTask(kym::cli::RunMem(session, options, {"write", "40", "123"}), 4000);
  // Flushed and restored before any check, so later output, test failures included, goes to the
  // real stderr again.
  std::fflush(stderr);
  ::dup2(saved_err, STDERR_FILENO);
  ::close(saved_err);
  QFile printed_file(err_path);
  QVERIFY(printed_file.open(QIODevice::ReadOnly));
  const QByteArray printed = printed_file.readAll();
  // Exit code 1, a link-lost report naming the hang-up and no timeout message together show that
  // the closed port was noticed without waiting for acknowledgements.
  QCOMPARE(code, std::optional<int>(1));
  QVERIFY2(printed.contains("kymctl: link lost: ") && printed.contains("hung up"),
           printed.constData());
  QVERIFY2(!printed.contains("did not answer"), printed.constData());
}

QTEST_GUILESS_MAIN(MemoryCellsTest)
#include "test_memory_cells.moc"
