/*
 * Table-driven checks of three calibration helpers. Inside tells whether a reading lies in the
 * window of a given check. AccuracyText formats the percent error of a reading against its nominal
 * value. NewAuxConstant rescales an AUX constant, or refuses to.
 */
#include <QTest>

#include "calibration/calibration_windows.h"

using kym::calibration::AccuracyText;
using kym::calibration::Check;
using kym::calibration::Inside;
using kym::calibration::NewAuxConstant;

// Registers Check with Qt's meta-type system so that addColumn<Check> and QFETCH can hold it in a
// row.
Q_DECLARE_METATYPE(Check)

class CalibrationWindowsTest : public QObject {
  Q_OBJECT
 private slots:
  void Windows_data();
  void Windows();
  void Accuracy_data();
  void Accuracy();
  void AuxConstant_data();
  void AuxConstant();
};

// Rows sit on both sides of each edge, which shows the limits are inclusive: 102 V and 130 V pass,
// 101.9 V and 130.1 V fail. The 24000 W and 120 V windows are one percent each side, e.g. 24000 ×
// 0.99 = 23760.
void CalibrationWindowsTest::Windows_data() {
  QTest::addColumn<Check>("check");
  QTest::addColumn<float>("value");
  QTest::addColumn<bool>("inside");
  QTest::newRow("offset 1.0 W") << Check::kOffsetPower << 1.0f << true;
  QTest::newRow("offset 1.1 W") << Check::kOffsetPower << 1.1f << false;
  QTest::newRow("offset 0 W") << Check::kOffsetPower << 0.0f << true;
  QTest::newRow("volts 102") << Check::kLineVoltage << 102.0f << true;
  QTest::newRow("volts 130") << Check::kLineVoltage << 130.0f << true;
  QTest::newRow("volts 101.9") << Check::kLineVoltage << 101.9f << false;
  QTest::newRow("volts 130.1") << Check::kLineVoltage << 130.1f << false;
  QTest::newRow("2100 W") << Check::kStage2400 << 2100.0f << true;
  QTest::newRow("2600 W") << Check::kStage2400 << 2600.0f << true;
  QTest::newRow("2099 W") << Check::kStage2400 << 2099.0f << false;
  QTest::newRow("2601 W") << Check::kStage2400 << 2601.0f << false;
  QTest::newRow("23760 W") << Check::kVerify24000 << 23760.0f << true;
  QTest::newRow("24240 W") << Check::kVerify24000 << 24240.0f << true;
  QTest::newRow("23759 W") << Check::kVerify24000 << 23759.0f << false;
  QTest::newRow("24241 W") << Check::kVerify24000 << 24241.0f << false;
  QTest::newRow("118.8 V") << Check::kVerifyVolts << 118.8f << true;
  QTest::newRow("121.2 V") << Check::kVerifyVolts << 121.2f << true;
  QTest::newRow("121.3 V") << Check::kVerifyVolts << 121.3f << false;
  QTest::newRow("118.7 V") << Check::kVerifyVolts << 118.7f << false;
}

void CalibrationWindowsTest::Windows() {
  QFETCH(Check, check);
  QFETCH(float, value);
  QFETCH(bool, inside);
  QCOMPARE(Inside(check, value), inside);
}

// The rows bear out (nominal − measured) / nominal × 100 with one decimal: (24000 − 24120) / 24000
// gives −0.5, and 1442 of 1440 gives −0.139, shown as −0.1.
void CalibrationWindowsTest::Accuracy_data() {
  QTest::addColumn<float>("measured");
  QTest::addColumn<float>("nominal");
  QTest::addColumn<QString>("text");
  QTest::newRow("120 W above 24,000") << 24120.0f << 24000.0f << QStringLiteral("-0.5");
  QTest::newRow("exact") << 24000.0f << 24000.0f << QStringLiteral("0.0");
  QTest::newRow("below 2,400") << 2376.0f << 2400.0f << QStringLiteral("1.0");
  QTest::newRow("volts") << 119.4f << 120.0f << QStringLiteral("0.5");
  QTest::newRow("nothing measured") << 0.0f << 1440.0f << QStringLiteral("100.0");
  QTest::newRow("AUX 1442 of 1440") << 1442.0f << 1440.0f << QStringLiteral("-0.1");
}

void CalibrationWindowsTest::Accuracy() {
  QFETCH(float, measured);
  QFETCH(float, nominal);
  QFETCH(QString, text);
  QCOMPARE(AccuracyText(measured, nominal), text);
}

// The rows bear out constant × reference / measured, rounded half to even: 144 × 1440 / 1200 =
// 172.8 gives 173, and 12.5 gives 12. The result must lie in 1..255, so 345.6, 0.144 and zero
// measured power are refused.
void CalibrationWindowsTest::AuxConstant_data() {
  QTest::addColumn<double>("reference");
  QTest::addColumn<double>("measured");
  QTest::addColumn<int>("constant");
  QTest::addColumn<int>("expected");  // -1: refused
  QTest::newRow("172.8 rounds to 173") << 1440.0 << 1200.0 << 144 << 173;
  QTest::newRow("half to even, down") << 1.0 << 8.0 << 100 << 12;  // 12.5
  QTest::newRow("half to even, up") << 1.0 << 8.0 << 108 << 14;    // 13.5
  QTest::newRow("255 is a byte") << 255.0 << 144.0 << 144 << 255;
  QTest::newRow("above 255") << 1440.0 << 600.0 << 144 << -1;
  QTest::newRow("rounds to 0") << 1.0 << 1000.0 << 144 << -1;
  QTest::newRow("no AUX power") << 1440.0 << 0.0 << 144 << -1;
}

void CalibrationWindowsTest::AuxConstant() {
  QFETCH(double, reference);
  QFETCH(double, measured);
  QFETCH(int, constant);
  QFETCH(int, expected);
  const std::optional<int> got = NewAuxConstant(reference, measured, constant);
  // An empty optional becomes -1, the column's mark for a refusal.
  QCOMPARE(got.value_or(-1), expected);
}

QTEST_GUILESS_MAIN(CalibrationWindowsTest)
#include "test_calibration_windows.moc"
