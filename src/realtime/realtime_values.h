#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <optional>

namespace kym {

// The values decoded from the monitor's real-time packets: what the real-time tab shows,
// what the CSV line is made of, and what other windows read (channel watts, line voltage,
// currents, the auxiliary channels' power). One object, filled by the decoder.
class RealtimeValues : public QObject {
  Q_OBJECT
 public:
  static constexpr int kChannels = 48;
  static constexpr int kRows = 32;
  static constexpr int kTemperatures = 8;
  static constexpr int kPulseCounters = 4;
  static constexpr int kAuxChannels = 5;

  // The texts of one grid row, as shown and logged.
  struct Row {
    QString watts;         // "-" or " ", the watts, " W"
    QString watt_seconds;  // plain number
    QString kwh;           // "############.000"
    QString amps;          // "####.00"
    QString va;            // "####0"
    QString pf;            // "0.00", "1.00" when VA < W, empty when either is 0
  };

  using QObject::QObject;

  // --- decoded per channel (1-based channel numbers) ----------------------------------
  float Watts(int channel) const { return static_cast<float>(watts_[channel - 1]); }
  qint64 WattsWhole(int channel) const { return watts_[channel - 1]; }
  bool Polarity(int channel) const { return polarity_[channel - 1]; }
  quint64 AbsoluteWs(int channel) const { return absolute_ws_[channel - 1]; }
  quint64 PolarizedWs(int channel) const { return polarized_ws_[channel - 1]; }
  // Hundredths of an ampere.
  int CurrentHundredths(int channel) const { return current_[channel - 1]; }
  double Amps(int channel) const { return current_[channel - 1] / 100.0; }
  // Auxiliary channels 1..5 of a multi-record packet (first device record).
  float AuxWatts(int aux) const { return static_cast<float>(aux_watts_[aux - 1]); }

  // --- packet-wide --------------------------------------------------------------------
  float Volts() const { return volts_; }
  QString VoltText() const { return volt_text_; }  // "####.0" followed by " V"
  quint32 Seconds() const { return seconds_; }
  qint64 Interval() const { return interval_; }
  QString SerialText() const { return serial_text_; }
  // The low byte of the serial number in the last decoded packet.
  std::optional<quint8> SerialLow() const { return serial_low_; }
  int PacketSize() const { return packet_size_; }
  int RejectedCount() const { return rejected_; }
  QString TwoChannelSum() const { return two_channel_sum_; }
  const QString& Temperature(int sensor) const { return temperatures_[sensor - 1]; }
  quint32 PulseCount(int counter) const { return pulses_[counter - 1]; }
  const Row& row(int row) const { return rows_[row - 1]; }

 signals:
  // A packet was shown: the grid and the boxes hold its values.
  void PacketShown();
  void PacketSizeChanged(int size);
  void RejectedChanged(int count);

 private:
  friend class PacketDecoder;

  std::array<qint64, kChannels> watts_{};
  std::array<bool, kChannels> polarity_{};
  std::array<quint64, kChannels> absolute_ws_{};
  std::array<quint64, kChannels> polarized_ws_{};
  std::array<int, kChannels> current_{};
  std::array<qint64, kAuxChannels> aux_watts_{};
  float volts_ = 0;
  QString volt_text_;
  quint32 seconds_ = 0;
  qint64 interval_ = 0;
  QString serial_text_;
  std::optional<quint8> serial_low_;
  int packet_size_ = 0;
  int rejected_ = 0;
  QString two_channel_sum_;
  std::array<QString, kTemperatures> temperatures_;
  std::array<quint32, kPulseCounters> pulses_{};
  std::array<Row, kRows> rows_;
};

}  // namespace kym
