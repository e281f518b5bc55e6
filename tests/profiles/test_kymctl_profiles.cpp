/*
 * Runs the kymctl command-line tool as a child process against a simulated monitor that lives in
 * this test's process, and checks settings profiles (save, diff, apply, dry run, refusals) and
 * session recordings (record, replay). Each test makes its own sim::Monitor and sim::KymDevice,
 * serves the monitor on a pseudo-terminal and passes that path with --serial. The test then reads
 * or sets the device's fields directly to see what kymctl did. RunKymctl keeps this process's
 * event loop turning while the child runs. Files go in a QTemporaryDir per test, and the replay
 * test also starts kym-sim as a second process serving a recording over loopback TCP.
 */
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "profiles/session_recording.h"
#include "sim/kym_device.h"
#include "sim/monitor.h"

// Settings profiles and session recordings through kymctl and kym-sim, against the
// simulated monitor.
class KymctlProfilesTest : public QObject {
  Q_OBJECT
 private slots:
  void SaveChangeDiffApply();
  void RefusedFieldFailsNamingIt();
  void BadProfilesSendNothing_data();
  void BadProfilesSendNothing();
  void DryRunWritesNothing();
  void TwoFilesDiffWithoutAMonitor();
  void RecordWritesBothDirections();
  void ReplayedSessionLogsTheSameLines();
};

namespace {

// exit_code stays -1 when the process did not start or was killed at the limit, so a check for 0,
// 1 or 2 then fails.
struct Run {
  int exit_code = -1;
  QByteArray out;
  QByteArray err;
};

// Runs kymctl while this event loop goes on, so the in-process simulator keeps answering.
Run RunKymctl(const QStringList& args, int limit_ms = 60000) {
  QProcess process;
  process.start(QStringLiteral(KYMCTL_PATH), args);
  Run run;
  // If the process has not started within 5 s, the empty Run is returned.
  if (!process.waitForStarted(5000)) return run;
  QDeadlineTimer limit(limit_ms);
  // The loop ends when the child exits or limit_ms runs out; output is gathered on each pass.
  while (process.state() != QProcess::NotRunning && !limit.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    run.err += process.readAllStandardError();
    run.out += process.readAllStandardOutput();
  }
  // If the child is still running at the limit, it is killed and reaped, and exit_code is left at
  // -1.
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished();
    return run;
  }
  run.exit_code = process.exitCode();
  // A last read after exit picks up output that arrived after the final pass.
  run.out += process.readAllStandardOutput();
  run.err += process.readAllStandardError();
  return run;
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  // A missing or unreadable file reads as empty, which the byte comparisons then catch.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // True only if the whole buffer was written.
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList Lines(const QByteArray& out) {
  // Empty parts are dropped, so a trailing newline adds no line.
  return QString::fromLocal8Bit(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The CSV lines without their first column (the time of reception).
QList<QByteArray> CsvWithoutTimes(const QString& path) {
  QList<QByteArray> lines = ReadFile(path).split('\n');
  QList<QByteArray> out;
  for (QByteArray& line : lines) {
    // Trimming also removes a trailing \r, and blank lines, including the one after the final
    // newline, are skipped.
    line = line.trimmed();
    if (line.isEmpty()) continue;
    // Keeps the line from its first comma on, comma included; for example, t,a,b becomes ,a,b.
    out << line.mid(line.indexOf(','));
  }
  return out;
}

}  // namespace

void KymctlProfilesTest::SaveChangeDiffApply() {
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  const QString pty = monitor.ServePty();
  QTemporaryDir dir;
  const QString a = dir.filePath(QStringLiteral("a.json"));
  auto kymctl = [&](const QStringList& words) { return RunKymctl(QStringList{"--serial", pty} + words); };

  Run r = kymctl({"settings", "save", a});
  QVERIFY2(r.exit_code == 0, r.err.constData());
  const QByteArray saved = ReadFile(a);
  // The profile carries the simulated unit's identity. The match on a newline and a four-space
  // indent checks that the CT type sits on its own indented line.
  QVERIFY(saved.contains("\"format\": \"kym-settings/1\""));
  QVERIFY(saved.contains("\"serial\": \"01612345\""));
  QVERIFY(saved.contains("\"com_version\": \"2.35\""));
  QVERIFY(saved.contains("\n    \"ch05_ct_type\": 100,\n"));
  // Saving again is refused without --overwrite, and the file stays as it was.
  r = kymctl({"settings", "save", a});
  // A refused save leaves the file's bytes identical.
  QCOMPARE(r.exit_code, 1);
  QVERIFY(r.err.contains("already exists"));
  QCOMPARE(ReadFile(a), saved);

  // Three settings changed with the page's buttons.
  r = kymctl({"press", "Packet Format", "7"});
  QVERIFY2(r.exit_code == 0, r.err.constData());
  r = kymctl({"press", "WAR", "30"});
  QVERIFY2(r.exit_code == 0, r.err.constData());
  r = kymctl({"press", "CT type (TYP)", "55", "--channel", "05"});
  QVERIFY2(r.exit_code == 0, r.err.constData());
  // QTRY waits until the channel 5 CT type write reaches the device.
  QTRY_COMPARE(device.CtType(5), 55);

  r = kymctl({"settings", "diff", a});
  // diff exits 1 when anything differs and prints one line per field, sorted by name, as the
  // unit's value then the profile's value; for example, packet_format is 7 after the press and was
  // 5 when saved.
  QCOMPARE(r.exit_code, 1);
  QCOMPARE(Lines(r.out), (QStringList{"ch05_ct_type: 55 -> 100", "packet_format: 7 -> 5",
                                      "wifi_reset_timer_s: 30 -> 60"}));

  r = kymctl({"settings", "apply", a, "--yes"});
  // On failure the message shows both stderr and stdout.
  QVERIFY2(r.exit_code == 0, r.err.constData() + r.out);
  QVERIFY(r.out.contains("packet_format: applied"));
  // Fields 123 and 125 are the ones the Packet Format and WAR presses changed.
  QCOMPARE(device.Field(123), 5);
  QCOMPARE(device.CtType(5), 100);
  QCOMPARE(device.Field(125), 60);

  r = kymctl({"settings", "diff", a});
  // With everything applied, diff exits 0 and prints nothing.
  QVERIFY2(r.exit_code == 0, r.out.constData());
  QCOMPARE(r.out, QByteArray());
}

void KymctlProfilesTest::RefusedFieldFailsNamingIt() {
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  const QString pty = monitor.ServePty();
  QTemporaryDir dir;
  const QString a = dir.filePath(QStringLiteral("a.json"));
  Run r = RunKymctl({"--serial", pty, "settings", "save", a});
  QVERIFY2(r.exit_code == 0, r.err.constData());
  // Both fields are moved off their saved values, so apply must write both.
  device.SetField(125, 9);    // WAR
  device.SetField(124, 3);    // packet interval
  // This unit keeps its WAR value whatever it is told.
  connect(&device, &sim::KymDevice::CommandReceived, &device, [&device](const sim::Command& c) {
    if (c.code == "WAR") device.SetField(125, 9);
  });
  r = RunKymctl({"--serial", pty, "settings", "apply", a, "--yes"});
  // One refused field makes the whole apply exit 1, and the message gives the held and the wanted
  // value. The other field is still applied and is not named in stderr.
  QCOMPARE(r.exit_code, 1);
  QVERIFY2(r.err.contains("wifi_reset_timer_s: the unit holds 9, the profile says 60"),
           r.err.constData());
  QVERIFY(!r.err.contains("packet_interval_s"));
  QVERIFY(r.out.contains("packet_interval_s: applied"));
}

void KymctlProfilesTest::BadProfilesSendNothing_data() {
  QTest::addColumn<QByteArray>("json");
  QTest::addColumn<QString>("says");
  // head is a full header up to "fields":, and each row appends its own fields value.
  const QByteArray head =
      "{\"format\":\"kym-settings/1\",\"model\":\"KYM\",\"serial\":\"1\",\"com_version\":\"a\","
      "\"eng_version\":\"b\",\"saved\":\"x\",\"fields\":";
  QTest::newRow("other model") << QByteArray(head).replace("\"KYM\"", "\"LMD-7720\"") +
                                      "{\"ct_type\": 5}}"
                               << "profile of an LMD-7720";
  // The closing braces are missing.
  QTest::newRow("malformed") << head + "{\"pt_type\": 1" << "not valid JSON";
  QTest::newRow("unknown key") << head + "{\"pt_tipe\": 1}}" << "unknown field \"pt_tipe\"";
  QTest::newRow("wrong type") << head + "{\"pt_type\": \"one\"}}" << "\"pt_type\" must be";
}

void KymctlProfilesTest::BadProfilesSendNothing() {
  QFETCH(QByteArray, json);
  QFETCH(QString, says);
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  const QString pty = monitor.ServePty();
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("p.json"));
  QVERIFY(WriteFile(path, json));
  const Run r = RunKymctl({"--serial", pty, "settings", "apply", path, "--yes"});
  QCOMPARE(r.exit_code, 1);
  QVERIFY2(QString::fromLocal8Bit(r.err).contains(says), r.err.constData());
  // stderr names the offending file as well as the fault.
  QVERIFY(r.err.contains(path.toLocal8Bit()));
  // Rejected before anything reaches the monitor: not one byte is received.
  QCOMPARE(monitor.ReceivedBytes(), QByteArray());
}

void KymctlProfilesTest::DryRunWritesNothing() {
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  const QString pty = monitor.ServePty();
  QTemporaryDir dir;
  const QString a = dir.filePath(QStringLiteral("a.json"));
  Run r = RunKymctl({"--serial", pty, "settings", "save", a});
  QVERIFY2(r.exit_code == 0, r.err.constData());
  device.SetField(123, 7);
  // The profile saved 48 here.
  device.SetField(249, 16);  // max channels: no button writes it
  // Commands are cleared so only those of the dry run are inspected.
  device.ClearCommands();
  r = RunKymctl({"--serial", pty, "settings", "apply", a, "--dry-run"});
  QCOMPARE(r.exit_code, 1);  // a field cannot be written
  QVERIFY2(r.out.contains("packet_format: 7 -> 5  (Packet Format)"), r.out.constData());
  QVERIFY(r.out.contains("max_channels: 16 -> 48  not writable"));
  QVERIFY(!device.Commands().isEmpty());
  // The dry run reaches the device, but only with RQS-group commands, and field 123 keeps 7.
  for (const sim::Command& c : device.Commands()) QCOMPARE(c.group, QByteArray("RQS"));
  QCOMPARE(device.Field(123), 7);
  // Without --yes the question is refused and nothing is written either.
  device.ClearCommands();
  // --only limits the apply to packet_format. Without --yes it exits 1.
  r = RunKymctl({"--serial", pty, "settings", "apply", a, "--only", "packet_format"});
  QCOMPARE(r.exit_code, 1);
  for (const sim::Command& c : device.Commands()) QCOMPARE(c.group, QByteArray("RQS"));
  // With --yes the apply exits 0 even though max_channels is unwritable, because --only left that
  // field out, and field 249 stays 16.
  r = RunKymctl({"--serial", pty, "settings", "apply", a, "--only", "packet_format", "--yes"});
  QVERIFY2(r.exit_code == 0, r.err.constData());
  QCOMPARE(device.Field(123), 5);
  QCOMPARE(device.Field(249), 16);
}

void KymctlProfilesTest::TwoFilesDiffWithoutAMonitor() {
  QTemporaryDir dir;
  // The header has no serial, so each file sets its own.
  const QByteArray head =
      "{\"format\":\"kym-settings/1\",\"model\":\"KYM\",\"com_version\":\"a\","
      "\"eng_version\":\"b\",\"saved\":\"x\",";
  const QString a = dir.filePath(QStringLiteral("a.json"));
  const QString b = dir.filePath(QStringLiteral("b.json"));
  QVERIFY(WriteFile(a, head + "\"serial\":\"1\",\"fields\":{\"pt_type\":1,\"pt_range\":4}}"));
  QVERIFY(WriteFile(b, head + "\"serial\":\"2\",\"fields\":{\"pt_type\":2,\"pt_range\":4}}"));
  // With no link option, kymctl compares the two files alone.
  Run r = RunKymctl({"settings", "diff", a, b});
  QCOMPARE(r.exit_code, 1);
  // pt_range is equal, so it is not listed. serial differs, but it is reported apart under
  // identity and is not counted.
  QCOMPARE(Lines(r.out), (QStringList{"pt_type: 1 -> 2", "identity (not counted):",
                                      "  serial: 1 -> 2"}));
  r = RunKymctl({"settings", "diff", a, a});
  QCOMPARE(r.exit_code, 0);
  QVERIFY(WriteFile(b, "{"));
  r = RunKymctl({"settings", "diff", a, b});
  // An unreadable profile exits 2, distinct from 1 for differences, and the message names the
  // file.
  QCOMPARE(r.exit_code, 2);
  QVERIFY(r.err.contains("b.json: not valid JSON"));
}

void KymctlProfilesTest::RecordWritesBothDirections() {
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  device.SetIntervalMs(50);
  // Packets every 50 ms with a load on channel 1, so there is traffic to record.
  device.SetLoad(1, {500, false, 3});
  const QString pty = monitor.ServePty();
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("s.kymcap"));
  Run r = RunKymctl(
      {"--serial", pty, "record", path, "--packets", "3", "--start", "caret"});
  QVERIFY2(r.exit_code == 0, r.err.constData());
  const QByteArray text = ReadFile(path);
  QVERIFY(text.startsWith("# kym-capture 1\n# started "));
  QVERIFY(text.contains(" link serial "));
  QString error;
  const auto recording = kym::profiles::Recording::Parse(text, error);
  QVERIFY2(recording, qPrintable(error));
  QByteArray rx;
  QByteArray tx;
  // Chunks are joined in order into rx or tx by their flag.
  for (const auto& chunk : recording->chunks) (chunk.rx ? rx : tx) += chunk.bytes;
  // tx, the bytes kymctl sent, starts with ^^^ and holds _ON and FC; rx must hold FEFF05 at least
  // as many times as packets asked for.
  QVERIFY(tx.startsWith("^^^"));
  QVERIFY(tx.contains("_ON"));
  QVERIFY(tx.contains('\xFC'));  // the packets' answers
  QVERIFY(rx.count(QByteArray::fromHex("FEFF05")) >= 3);
  // Never replaced without being told.
  r = RunKymctl({"--serial", pty, "record", path, "--packets", "1"});
  QCOMPARE(r.exit_code, 1);
  QVERIFY(r.err.contains("already exists"));
  QCOMPARE(ReadFile(path), text);
}

void KymctlProfilesTest::ReplayedSessionLogsTheSameLines() {
  sim::Monitor monitor;
  sim::KymDevice device(monitor);
  device.SetIntervalMs(50);
  // Two loads and a temperature make the five packets carry distinct values.
  device.SetSecondsPerPacket(10);
  device.SetLoad(1, {500, false, 3});
  device.SetLoad(2, {1200, true, 9});
  device.SetTemperature(1, 21.5);
  const QString pty = monitor.ServePty();
  QTemporaryDir dir;

  // The monitor's side of a live run, written down as the recording format says.
  QByteArray recording = "# kym-capture 1\n# started 2026-12-13T10:04:00.123+01:00 link test\n";
  QElapsedTimer since;
  since.start();
  // Only the monitor's outgoing bytes are written, each stamped with seconds since start and
  // flagged true, the flag RecordWritesBothDirections reads as rx.
  connect(&monitor, &sim::Monitor::BytesSent, &monitor, [&](const QByteArray& bytes) {
    recording += kym::profiles::RecordingLine(double(since.nsecsElapsed()) / 1e9, true, bytes) + "\n";
  });
  const QString live = dir.filePath(QStringLiteral("live.csv"));
  Run r = RunKymctl({"--serial", pty, "log", "--csv", live, "--packets", "5", "--start", "caret"});
  QVERIFY2(r.exit_code == 0, r.err.constData());
  // Disconnected as soon as the live run ends, so the recording holds that run only.
  disconnect(&monitor, &sim::Monitor::BytesSent, &monitor, nullptr);
  const QString rec = dir.filePath(QStringLiteral("live.kymcap"));
  QVERIFY(WriteFile(rec, recording));
  // Reception times differ between runs, so they are stripped before comparing.
  const QList<QByteArray> expected = CsvWithoutTimes(live);
  QCOMPARE(expected.size(), 6);  // header and five packets

  // Decoded by kymctl alone, dated as recorded.
  const QString replayed = dir.filePath(QStringLiteral("replayed.csv"));
  r = RunKymctl({"replay", rec, "log", "--csv", replayed, "--packets", "5"});
  QVERIFY2(r.exit_code == 0, r.err.constData());
  QCOMPARE(CsvWithoutTimes(replayed), expected);
  QVERIFY(ReadFile(replayed).contains("\n2026-12-13 "));

  // Played back by the simulator over loopback TCP, as fast as it is read.
  QProcess sim;
  // --speed 0 replays as fast as it is read. With --tcp-server 0 the simulator prints its port as
  // the first line, which is read below.
  sim.start(QStringLiteral(KYM_SIM_PATH), {"--replay", rec, "--speed", "0", "--tcp-server", "0"});
  QVERIFY(sim.waitForStarted(5000));
  QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine(), 5000);
  const QString port = QString::fromLocal8Bit(sim.readLine().trimmed());
  const QString played = dir.filePath(QStringLiteral("played.csv"));
  r = RunKymctl({"--tcp-client", "127.0.0.1:" + port, "log", "--csv", played, "--packets", "5"});
  // The simulator is stopped before the run's result is checked, so a failed run does not leave it
  // running.
  sim.terminate();
  sim.waitForFinished(5000);
  QVERIFY2(r.exit_code == 0, r.err.constData());
  // At full speed several packets come in one read: the log still stops at its count.
  QCOMPARE(CsvWithoutTimes(played), expected);

  // A recording cut off in the middle of a line is named with the line.
  QByteArray cut = recording.left(recording.size() - 10);
  QVERIFY(WriteFile(rec, cut));
  r = RunKymctl({"replay", rec, "log", "--csv", dir.filePath(QStringLiteral("cut.csv"))});
  QCOMPARE(r.exit_code, 1);
  QVERIFY2(r.err.contains(QStringLiteral(": line %1:").arg(cut.count('\n') + 1).toLocal8Bit()),
           r.err.constData());
}

QTEST_GUILESS_MAIN(KymctlProfilesTest)
#include "test_kymctl_profiles.moc"
