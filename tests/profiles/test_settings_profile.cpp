/*
 * Exercises the settings-profile and session-recording code from outside. A synthetic 325-field
 * record line is decoded into named values and turned into a profile. That profile is written as
 * JSON, parsed back, compared with Difference and turned into an apply plan. Recordings are
 * written with RecordingWriter and read back with Recording::Parse, which is checked both for
 * round trips and for the exact line its errors name. The anonymous-namespace helpers rebuild one
 * reference profile on every call, so tests that change a copy can still compare against an
 * untouched one. The last test lowers the process file-size limit with POSIX calls.
 */
#include <sys/resource.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "profiles/profile_apply.h"
#include "profiles/session_recording.h"
#include "profiles/settings_profile.h"
#include "protocol/settings_record.h"

using kym::profiles::Recording;
using kym::profiles::SettingsProfile;
using kym::protocol::SettingsRecord;

// QTest runs each private slot as one test case; a slot ending in _data supplies rows for the slot
// of the same name, which then runs once per row.
class SettingsProfileTest : public QObject {
  Q_OBJECT
 private slots:
  void KeysNameEveryShownValue();
  void SavedFileIsSortedTwoSpaceJsonAndReadsBack();
  void BadFilesAreRefused_data();
  void BadFilesAreRefused();
  void IdentityDiffersWithoutCounting();
  void PlanFollowsTheButtonTable();
  void BadRecordingsNameTheirLine_data();
  void BadRecordingsNameTheirLine();
  void RecordingReadsBackWhatWasWritten();
  void FullDiskKeepsWholeLines();
};

namespace {

// A record line whose field k holds (k * 7) & 0xFF, so every field differs from its
// neighbours.
QByteArray RecordLine() {
  // Example: k = 40 gives 280 & 255 = 24, written as "18," in uppercase hex padded to two digits.
  // All 325 fields are followed by a comma, the last one included.
  QByteArray line;
  for (int k = 0; k < 325; ++k) {
    line += QByteArray::number((k * 7) & 0xFF, 16).toUpper().rightJustified(2, '0') + ',';
  }
  return line;
}

// Builds the profile from the decoded line, then sets the identity values directly. Each call
// returns a fresh object, so a test can edit its own copy and still compare it against Profile().
SettingsProfile Profile() {
  SettingsProfile p = SettingsProfile::FromRecord(SettingsRecord::Decode(RecordLine()));
  p.serial = QStringLiteral("01612345");
  p.com_version = QStringLiteral("2.35");
  p.eng_version = QStringLiteral("1.20");
  p.saved = QStringLiteral("2026-12-13T10:04:00+01:00");
  return p;
}

}  // namespace

void SettingsProfileTest::KeysNameEveryShownValue() {
  const auto& names = SettingsRecord::ValueNames();
  // 48 CT types and ranges, PT type and range, ten labelled values, 8 ROM codes, the flag
  // bits, the 1-wire flag, hardware options, max channels, 6 posted channels, and seven more.
  QCOMPARE(names.size(), 96 + 2 + 10 + 8 + 1 + 1 + 1 + 1 + 6 + 2 + 5);
  // The terms above add up to 133. Every key goes into a set, and an equal set size proves that no
  // two values share a key.
  QSet<QString> keys;
  for (const auto& name : names) keys.insert(name.key);
  QCOMPARE(keys.size(), names.size());
  const SettingsRecord record = SettingsRecord::Decode(RecordLine());
  // Field 49+4 = 53 -> 53*7 = 371 & 255 = 115; field 97 = 0xA7: channel 1 range 7, 2 range 10.
  QCOMPARE(record.Value(*SettingsRecord::FindValue(u"ch05_ct_type")).toInt(), 115);
  QCOMPARE(record.Value(*SettingsRecord::FindValue(u"ch01_ct_range")).toInt(), 7);
  QCOMPARE(record.Value(*SettingsRecord::FindValue(u"ch02_ct_range")).toInt(), 10);
  // Fields 317/318: 0xAB, 0xB2.
  QCOMPARE(record.Value(*SettingsRecord::FindValue(u"process_block_size")).toInt(), 0xAB * 256 + 0xB2);
  // Eight consecutive fields are shown as decimal text, each 7 more than the last modulo 256,
  // which is why 250 is followed by 1 (257 & 255).
  QCOMPARE(record.Value(*SettingsRecord::FindValue(u"temperature_1_rom")).toString(),
           QStringLiteral("250,1,8,15,22,29,36,43"));
  // Field 246: 246*7 = 1722 & 255 = 186 = 10111010.
  QCOMPARE(record.Value(*SettingsRecord::FindValue(u"flag_bits")).toString(),
           QStringLiteral("10111010"));
  // Field 311 gives 2177 & 255 = 129.
  QCOMPARE(record.Value(*SettingsRecord::FindValue(u"post_channel_6")).toInt(), (311 * 7) & 0xFF);
  // Channel names stop at ch48, matching the 48 CT types counted above, so FindValue finds nothing
  // for this name.
  QVERIFY(!SettingsRecord::FindValue(u"ch49_ct_type"));
}

void SettingsProfileTest::SavedFileIsSortedTwoSpaceJsonAndReadsBack() {
  const QByteArray json = Profile().ToJson();
  // Top-level keys come in alphabetical order (com_version, eng_version, fields, format, model,
  // saved, serial) with two-space indentation. Field entries are nested and indented by four
  // spaces, starting with the alphabetically first field key.
  QVERIFY(json.startsWith("{\n  \"com_version\": \"2.35\",\n  \"eng_version\": \"1.20\",\n"
                          "  \"fields\": {\n    \"additional_1wire_enabled\": "));
  QVERIFY(json.contains("\n    \"packet_format\": 93,\n"));  // 123*7 & 255
  QVERIFY(json.contains("\n    \"temperature_8_rom\": \""));
  QVERIFY(json.endsWith("  },\n  \"format\": \"kym-settings/1\",\n  \"model\": \"KYM\",\n"
                        "  \"saved\": \"2026-12-13T10:04:00+01:00\",\n"
                        "  \"serial\": \"01612345\"\n}\n"));
  QString error;
  const auto back = SettingsProfile::Parse(json, error);
  QVERIFY2(back, qPrintable(error));
  // The round trip must keep every field value and identity entry, and Difference must find
  // nothing between the parsed profile and a fresh one.
  QCOMPARE(back->fields, Profile().fields);
  QCOMPARE(back->serial, QStringLiteral("01612345"));
  QVERIFY(kym::profiles::Difference(*back, Profile()).isEmpty());
}

void SettingsProfileTest::BadFilesAreRefused_data() {
  QTest::addColumn<QByteArray>("json");
  QTest::addColumn<QString>("says");
  // A complete header up to the colon after "fields". Each row appends a fields value and the
  // closing brace, so only the row's one deliberate flaw differs from a valid file.
  const QByteArray head =
      R"({"format":"kym-settings/1","model":"KYM","serial":"1","com_version":"a",)"
      R"("eng_version":"b","saved":"x","fields":)";
  // The syntax error sits on the second line of this text, and the message must name that line.
  QTest::newRow("not json") << QByteArray("{\n\"format\": ,") << "line 2";
  QTest::newRow("other format") << QByteArray(R"({"format":"kym-settings/2"})") << "\"format\"";
  QTest::newRow("unknown model")
      << QByteArray(head).replace("\"KYM\"", "\"KYM-9\"") + "{}}" << "unknown model";
  QTest::newRow("unknown key") << head + R"({"pt_tipe": 1}})" << "unknown field \"pt_tipe\"";
  // A string holding a number and, in the next row, a fraction are both refused with the same
  // whole-number message.
  QTest::newRow("text for number") << head + R"({"pt_type": "1"}})" << "\"pt_type\" must be a whole";
  QTest::newRow("fraction") << head + R"({"pt_type": 1.5}})" << "\"pt_type\" must be a whole";
  // Ordinary byte fields accept 0 to 255, while a CT range accepts only 0 to 15, as the two
  // expected messages show.
  QTest::newRow("byte too big") << head + R"({"packet_format": 256}})" << "0 to 255";
  QTest::newRow("ct range too big") << head + R"({"ch03_ct_range": 16}})" << "0 to 15";
  QTest::newRow("number for rom") << head + R"({"temperature_2_rom": 5}})" << "must be a text";
  QTest::newRow("short rom") << head + R"({"temperature_2_rom": "1,2,3"}})" << "eight numbers";
  QTest::newRow("bits") << head + R"({"flag_bits": "0101"}})" << "eight characters";
  QTest::newRow("fields not object") << head + "[]}" << "\"fields\" must be an object";
  // A missing serial is reported with the same message as a serial of the wrong type.
  QTest::newRow("serial missing") << QByteArray(head).replace(R"("serial":"1",)", "") + "{}}"
                                  << "\"serial\" must be a text";
}

void SettingsProfileTest::BadFilesAreRefused() {
  QFETCH(QByteArray, json);
  QFETCH(QString, says);
  QString error;
  // Parse must return an empty result and leave a message containing the row's expected text; the
  // message is printed if the check fails.
  QVERIFY(!SettingsProfile::Parse(json, error));
  QVERIFY2(error.contains(says), qPrintable(error));
}

void SettingsProfileTest::IdentityDiffersWithoutCounting() {
  SettingsProfile other = Profile();
  other.serial = QStringLiteral("01699999");
  // Serial and a temperature ROM code are identity values: they appear in the difference list (two
  // entries here), yet CountsAsDifferent stays false.
  other.fields[QStringLiteral("temperature_3_rom")] = QStringLiteral("1,2,3,4,5,6,7,8");
  auto diff = kym::profiles::Difference(Profile(), other);
  QCOMPARE(diff.size(), 2);
  QVERIFY(!kym::profiles::CountsAsDifferent(diff));
  // Changing an ordinary setting is enough to make the profiles count as different.
  other.fields[QStringLiteral("wifi_options")] = 3;
  diff = kym::profiles::Difference(Profile(), other);
  QVERIFY(kym::profiles::CountsAsDifferent(diff));
  const QStringList lines = kym::profiles::DifferenceLines(diff);
  // The counting change is listed first and unindented; its old value is field 127, 889 & 255 =
  // 121. Identity changes follow, indented by two spaces.
  QCOMPARE(lines.first(), QStringLiteral("wifi_options: %1 -> 3").arg((127 * 7) & 0xFF));
  QVERIFY(lines.contains(QStringLiteral("  serial: 01612345 -> 01699999")));
}

void SettingsProfileTest::PlanFollowsTheButtonTable() {
  SettingsProfile target = Profile();
  target.fields[QStringLiteral("packet_interval_s")] = 9;
  target.fields[QStringLiteral("packet_format")] = 7;
  target.fields[QStringLiteral("wifi_reset_timer_s")] = 30;
  target.fields[QStringLiteral("ch05_ct_type")] = 50;
  target.fields[QStringLiteral("ch40_ct_type")] = 50;   // past the page's channel list
  target.fields[QStringLiteral("max_channels")] = 16;  // no button writes it
  target.fields[QStringLiteral("temperature_1_rom")] = QStringLiteral("0,0,0,0,0,0,0,0");
  // Expected: four steps in button order, with ch40_ct_type and max_channels reported as
  // unwritable and temperature_1_rom as identity.
  const auto plan = kym::profiles::PlanApply(Profile(), target);
  QStringList order;
  for (const auto& step : plan.steps) order << step.key;
  // CT type (7) before packet format (13) before the interval (20) before WAR (30).
  QCOMPARE(order, (QStringList{"ch05_ct_type", "packet_format", "packet_interval_s",
                               "wifi_reset_timer_s"}));
  QCOMPARE(plan.steps.first().channel, 5);
  QCOMPARE(plan.unwritable.size(), 2);
  QCOMPARE(plan.identity.size(), 1);
  // With a key list, only the named key is planned, and keys left out are not reported as
  // unwritable either.
  const auto only = kym::profiles::PlanApply(Profile(), target, QStringList{"packet_format"});
  QCOMPARE(only.steps.size(), 1);
  QVERIFY(only.unwritable.isEmpty());
}

void SettingsProfileTest::BadRecordingsNameTheirLine_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QString>("says");
  const QByteArray head = "# kym-capture 1\n# started 2026-12-13T10:04:00.123+01:00 link x\n";
  QTest::newRow("no magic") << QByteArray("0.0 rx FF\n") << "line 1:";
  QTest::newRow("cut short") << head + "0.000000 rx FEFF\n0.1 rx FE" << "line 4:";
  QTest::newRow("odd hex") << head + "0.000000 rx FEF\n" << "line 3:";
  QTest::newRow("direction") << head + "0.000000 up FE\n" << "line 3:";
  QTest::newRow("time") << head + "0.5 rx FE\nabc rx FE\n" << "line 4:";
  // A time of 0.4 after 0.5 is refused; the error must begin with the line number followed by the
  // reason.
  QTest::newRow("backwards") << head + "0.5 rx FE\n0.4 rx FE\n" << "line 4: time goes backwards";
}

void SettingsProfileTest::BadRecordingsNameTheirLine() {
  QFETCH(QByteArray, text);
  QFETCH(QString, says);
  QString error;
  QVERIFY(!Recording::Parse(text, error));
  QVERIFY2(error.startsWith(says), qPrintable(error));
}

void SettingsProfileTest::RecordingReadsBackWhatWasWritten() {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("s.kymcap"));
  kym::profiles::RecordingWriter writer;
  const QDateTime started = QDateTime::fromString(QStringLiteral("2026-12-13T10:04:00.123+01:00"),
                                                  Qt::ISODateWithMs);
  // Start returns an empty string on success and a message otherwise. The end of this test relies
  // on the false argument refusing to replace an existing file.
  QCOMPARE(writer.Start(path, started, QStringLiteral("serial /dev/ttyUSB0 19200 8N1"), false),
           QString());
  // true writes an rx line and false a tx line, each carrying its bytes as uppercase hex.
  writer.Add(true, QByteArray::fromHex("5E5E5E"));
  writer.Add(false, QByteArray::fromHex("FC"));
  QVERIFY(writer.Finish());
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  QVERIFY(text.startsWith("# kym-capture 1\n# started 2026-12-13T10:04:00.123+01:00 link serial "
                          "/dev/ttyUSB0 19200 8N1\n"));
  QVERIFY(text.contains(" rx 5E5E5E\n"));
  QVERIFY(text.endsWith(" tx FC\n"));
  QString error;
  const auto back = Recording::Parse(text, error);
  QVERIFY2(back, qPrintable(error));
  QCOMPARE(back->chunks.size(), 2);
  // The start time survives to the millisecond, and chunk 1 keeps both its direction and its raw
  // byte.
  QCOMPARE(back->started, started);
  QCOMPARE(back->chunks[1].bytes, QByteArray("\xFC"));
  QVERIFY(!back->chunks[1].rx);
  // An existing file is never replaced without being told.
  kym::profiles::RecordingWriter again;
  QVERIFY(again.Start(path, started, QStringLiteral("x"), false).contains(u"already exists"));
}

void SettingsProfileTest::FullDiskKeepsWholeLines() {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("full.kymcap"));
  kym::profiles::RecordingWriter writer;
  QCOMPARE(writer.Start(path, QDateTime::currentDateTime(), QStringLiteral("x"), false), QString());
  // A file that may not grow past 300 bytes stands for a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit old_limit {};
  QVERIFY(getrlimit(RLIMIT_FSIZE, &old_limit) == 0);
  struct rlimit full = old_limit;
  full.rlim_cur = 300;
  QVERIFY(setrlimit(RLIMIT_FSIZE, &full) == 0);
  // Twenty 10-byte chunks, each a line with 20 hex digits, cannot all fit under 300 bytes together
  // with the header.
  for (int i = 0; i < 20; ++i) writer.Add(true, QByteArray(10, char(i)));
  const bool flushed = writer.Finish();
  // The old limit is restored before any check can return early, so a failed assertion cannot
  // leave later tests unable to write.
  QVERIFY(setrlimit(RLIMIT_FSIZE, &old_limit) == 0);
  QVERIFY(!flushed);
  QVERIFY(writer.lostLines() > 0);
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  // What was written must stay under the limit, end on a newline and parse, with as many chunks as
  // the writer reports written, so no partial line may remain.
  QVERIFY(text.size() <= 300);
  QVERIFY(text.endsWith('\n'));
  QString error;
  const auto back = Recording::Parse(text, error);
  QVERIFY2(back, qPrintable(error));
  QCOMPARE(back->chunks.size(), writer.writtenLines());
}

// Runs the tests with a core application and no GUI.
QTEST_GUILESS_MAIN(SettingsProfileTest)
#include "test_settings_profile.moc"
