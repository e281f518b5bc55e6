/*
 * Formats a monitor's decoded values as the state JSON that goes out for each packet, and builds
 * the retained discovery configurations that point sensors at fields of that JSON. The text is
 * built by appending pieces to one QByteArray. Fixed-point values are rounded to whole units first
 * and written with integer formatting, so floating-point formatting never chooses the digits.
 * IsoTimeWithOffset writes local time with its UTC offset.
 */
#include "collect/state_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "realtime/number_format.h"

namespace kym::collect {
namespace {

// Numbers go out through std::to_chars: hundreds of them a packet, thousands of packets a
// second.
void AppendInt(QByteArray& out, qint64 value) {
  // 24 bytes hold any qint64, which needs at most 20 characters with its sign, so the conversion
  // cannot run short.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr - buffer);
}

// A whole number of units of 10^-decimals, written as a decimal number.
void AppendScaled(QByteArray& out, qint64 units, int decimals) {
  qint64 scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  // The sign is written apart from the magnitude, so -5 units at 1 decimal gives "-0.5"; written
  // from units / scale, the sign of the 0 would be lost.
  if (units < 0) {
    out += '-';
    units = -units;
  }
  AppendInt(out, units / scale);
  if (decimals == 0) return;
  out += '.';
  // The fraction is padded with leading zeros: 1005 units at 3 decimals gives "1." and then "005".
  const qint64 fraction = units % scale;
  char digits[20];
  qint64 f = fraction;
  for (int i = decimals - 1; i >= 0; --i) {
    digits[i] = char('0' + f % 10);
    f /= 10;
  }
  out.append(digits, decimals);
}

// Halves away from zero, as the grid rounds.
qint64 RoundHalfAway(double value) { return static_cast<qint64>(std::llround(value)); }

void AppendTemperature(QByteArray& out, const QString& text) {
  // "*" (no reading) and a sensor never heard of are null; otherwise "-22.0 C" and the like.
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty() || trimmed == QLatin1String("*")) {
    out += "null";
    return;
  }
  // Written in tenths, so a reading of 23.45 becomes 235 tenths, shown as "23.5".
  AppendScaled(out, RoundHalfAway(LeadingValue(trimmed) * 10), 1);
}

}  // namespace

QByteArray IsoTimeWithOffset(const QDateTime& at) {
  QByteArray text = at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1();
  // offsetFromUtc is in seconds: 5400 gives "+01:30", -18000 gives "-05:00", and 0 gives "+00:00".
  int offset = at.offsetFromUtc();
  text += offset < 0 ? '-' : '+';
  offset = std::abs(offset) / 60;
  text += QByteArray::number(offset / 60).rightJustified(2, '0');
  text += ':';
  text += QByteArray::number(offset % 60).rightJustified(2, '0');
  return text;
}

QByteArray StateJson(const RealtimeValues& v, const QByteArray& serial, const QDateTime& at,
                     int channels) {
  QByteArray out;
  // A size estimate to avoid reallocating while appending, not a limit.
  out.reserve(160 + channels * 80);
  out += "{\"serial\":\"";
  out += serial;
  out += "\",\"time\":\"";
  out += IsoTimeWithOffset(at);
  out += "\",\"seconds\":";
  AppendInt(out, v.Seconds());
  // The voltage comes in tenths of a volt.
  const qint64 volt_tenths = RoundHalfAway(double(v.Volts()) * 10);
  out += ",\"volts\":";
  AppendScaled(out, volt_tenths, 1);
  out += ",\"temperatures_c\":[";
  for (int k = 1; k <= RealtimeValues::kTemperatures; ++k) {
    if (k > 1) out += ',';
    AppendTemperature(out, v.Temperature(k));
  }
  out += "],\"pulse_counts\":[";
  for (int k = 1; k <= RealtimeValues::kPulseCounters; ++k) {
    if (k > 1) out += ',';
    AppendInt(out, v.PulseCount(k));
  }
  out += "],\"channels\":[";
  for (int n = 1; n <= channels; ++n) {
    if (n > 1) out += ',';
    // As the grid shows them: the polarity sign on the watts, kWh to the thousandth, amperes
    // to the hundredth, volt-amperes whole, the power factor to the hundredth (1.00 when the
    // VA are below the watts, none when either is 0).
    const qint64 watts = v.WattsWhole(n);
    // Only the shown watts carry the polarity sign; VA and the power factor use the unsigned
    // value.
    const qint64 shown = v.Polarity(n) ? -watts : watts;
    const quint64 ws = v.AbsoluteWs(n);
    const int amps_hundredths = v.CurrentHundredths(n);
    // VA is amperes times volts: 250 hundredths at 230 V gives 575 VA.
    const double va = amps_hundredths / 100.0 * double(v.Volts());
    out += "{\"w\":";
    AppendInt(out, shown);
    out += ",\"ws\":";
    AppendInt(out, qint64(ws));
    out += ",\"kwh\":";
    // Ws to thousandths of a kWh (that is, Wh), rounded half up by the +1800: 5400 Ws gives 7200 /
    // 3600 = 2, shown as "0.002", while 5399 Ws gives 1.
    AppendScaled(out, qint64((ws + 1800) / 3600), 3);
    out += ",\"a\":";
    AppendScaled(out, amps_hundredths, 2);
    out += ",\"va\":";
    AppendInt(out, RoundHalfAway(va));
    out += ",\"pf\":";
    if (watts == 0 || va == 0) {
      out += "null";
    } else if (va < double(watts)) {
      out += "1.00";
    } else {
      // 500 W at 575 VA gives 86.96, rounded to 87 and shown as "0.87".
      AppendScaled(out, RoundHalfAway(double(watts) / va * 100), 2);
    }
    out += '}';
  }
  out += "]}";
  return out;
}

// One retained configuration per sensor: volts, plus power and energy for each channel, so 48
// channels give 97 messages. Each topic is built from the sensor's id.
QList<std::pair<QByteArray, QByteArray>> DiscoveryMessages(const QByteArray& prefix,
                                                           const QByteArray& serial, int channels) {
  QList<std::pair<QByteArray, QByteArray>> messages;
  const QByteArray state_topic = prefix + '/' + serial + "/state";
  // Every sensor carries the same device block, so all of a monitor's sensors group under one
  // device.
  const QByteArray device = "{\"identifiers\":[\"kym_" + serial + "\"],\"name\":\"KYM " + serial +
                            "\",\"manufacturer\":\"Kestrova\",\"model\":\"KYM\",\"serial_number\":\"" +
                            serial + "\"}";
  auto sensor = [&](const QByteArray& field, const QByteArray& name, const QByteArray& device_class,
                    const QByteArray& unit, const QByteArray& state_class,
                    const QByteArray& template_text) {
    // An id such as "kym_<serial>_ch3_w". The names count channels from 1, while the templates
    // index the JSON array from 0.
    const QByteArray id = "kym_" + serial + '_' + field;
    // Availability follows the monitor's status topic, so the sensors go unavailable when the
    // monitor is marked offline.
    QByteArray config = "{\"name\":\"" + name + "\",\"unique_id\":\"" + id +
                        "\",\"object_id\":\"" + id + "\",\"state_topic\":\"" + state_topic +
                        "\",\"value_template\":\"" + template_text +
                        "\",\"device_class\":\"" + device_class +
                        "\",\"unit_of_measurement\":\"" + unit + "\",\"state_class\":\"" +
                        state_class + "\",\"availability_topic\":\"" + prefix + '/' + serial +
                        "/status\",\"payload_available\":\"online\","
                        "\"payload_not_available\":\"offline\",\"device\":" +
                        device + '}';
    messages.append({"homeassistant/sensor/" + id + "/config", config});
  };
  sensor("volts", "Voltage", "voltage", "V", "measurement", "{{ value_json.volts }}");
  for (int n = 1; n <= channels; ++n) {
    const QByteArray number = QByteArray::number(n);
    const QByteArray index = QByteArray::number(n - 1);
    sensor("ch" + number + "_w", "Channel " + number + " power", "power", "W", "measurement",
           "{{ value_json.channels[" + index + "].w }}");
    sensor("ch" + number + "_kwh", "Channel " + number + " energy", "energy", "kWh",
           "total_increasing", "{{ value_json.channels[" + index + "].kwh }}");
  }
  return messages;
}

}  // namespace kym::collect
