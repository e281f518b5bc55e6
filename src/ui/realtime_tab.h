#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <array>

#include "link/device_link.h"
#include "realtime/realtime_stream.h"

class QChart;
class QChartView;
class QLabel;
class QLineEdit;
class QLineSeries;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QValueAxis;

namespace kym {

// The real-time tab: the 32-row channel grid, the packet-wide boxes, temperatures and
// pulse counts, the pulse-rate lines, the link health beside the grid and a live chart of
// the line voltage and the watts of the channels the person ticks. Everything is bound to
// the stream's values; the tab owns no device state.
class RealtimeTab : public QWidget {
  Q_OBJECT
 public:
  // Packets the chart keeps.
  static constexpr int kChartWindow = 300;

  RealtimeTab(DeviceLink& link, RealtimeStream& stream, QWidget* parent = nullptr);

  QTableWidget* grid() const { return grid_; }
  QPushButton* startButton() const { return start_button_; }
  QPushButton* stopButton() const { return stop_button_; }
  QPushButton* onePacketButton() const { return one_packet_button_; }
  QLineEdit* box(const QString& caption) const;
  QLineEdit* temperatureBox(int sensor) const { return temperatures_[sensor - 1]; }
  QLineEdit* pulseBox(int counter) const { return pulses_[counter - 1]; }
  QListWidget* chartChannels() const { return chart_channels_; }
  // The chart is drawn once a frame; these bring it up to date first.
  QLineSeries* voltSeries() {
    FlushChart();
    return volt_series_;
  }
  QLineSeries* channelSeries(int channel) {
    FlushChart();
    return channel_series_[channel - 1];
  }
  QLabel* healthLabel() const { return health_; }

 private:
  void ShowPacket();
  void ShowStatus();
  void ShowHealth();
  void AddChartPoint();
  // Hands the points gathered since the last frame to the chart and fits its axes.
  void FlushChart();
  void SetChannelCharted(int channel, bool on);
  void FitWattsAxis();

  DeviceLink& link_;
  RealtimeStream& stream_;
  QPushButton* start_button_ = nullptr;
  QPushButton* stop_button_ = nullptr;
  QPushButton* one_packet_button_ = nullptr;
  QTableWidget* grid_ = nullptr;
  QLineEdit* volt_ = nullptr;
  QLineEdit* seconds_ = nullptr;
  QLineEdit* serial_ = nullptr;
  QLineEdit* packet_size_ = nullptr;
  QLineEdit* rejected_ = nullptr;
  QLineEdit* sum_ = nullptr;
  QLineEdit* status_ = nullptr;
  QLineEdit* csv_path_ = nullptr;
  QLabel* backlog_ = nullptr;
  std::array<QLineEdit*, RealtimeValues::kTemperatures> temperatures_{};
  std::array<QLineEdit*, RealtimeValues::kPulseCounters> pulses_{};
  QPlainTextEdit* pulse_lines_ = nullptr;
  QLabel* pulse_average_ = nullptr;
  QLineEdit* flow_factor_ = nullptr;
  QLabel* health_ = nullptr;
  QTimer health_timer_;
  QElapsedTimer health_clock_;
  qint64 health_last_packets_ = 0;
  double packets_per_second_ = 0;

  QChart* chart_ = nullptr;
  QChartView* chart_view_ = nullptr;
  QValueAxis* x_axis_ = nullptr;
  QValueAxis* volt_axis_ = nullptr;
  QValueAxis* watts_axis_ = nullptr;
  QLineSeries* volt_series_ = nullptr;
  std::array<QLineSeries*, RealtimeValues::kRows> channel_series_{};
  QListWidget* chart_channels_ = nullptr;
  qint64 chart_x_ = 0;
  // The chart's points, kept here and drawn at screen rate (kChartWindow each at most).
  QList<QPointF> volt_points_;
  std::array<QList<QPointF>, RealtimeValues::kRows> channel_points_;
  bool chart_dirty_ = false;
  QTimer chart_timer_;
};

}  // namespace kym
