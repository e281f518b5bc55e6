#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <deque>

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
// the stream's values; the tab owns no device state. However fast packets come, the tab is
// drawn at most once a frame.
class RealtimeTab : public QWidget {
  Q_OBJECT
 public:
  // Packets the chart keeps.
  static constexpr int kChartWindow = 300;
  // Values are drawn at most once a frame (FrameClock). Every packet is decoded, logged
  // and charted; the boxes show the last shown packet's values each frame.
  // The chart, whose every drawing lays out its axes, moves on less often.
  static constexpr int kChartFrameMs = 1000;
  // The span over which packets/s is averaged.
  static constexpr int kRateWindowMs = 5000;

  RealtimeTab(DeviceLink& link, RealtimeStream& stream, QWidget* parent = nullptr);

  // Values are drawn once a frame; these accessors bring the widgets up to date first.
  QTableWidget* grid() {
    ShowFrame();
    return grid_;
  }
  QPushButton* startButton() const { return start_button_; }
  QPushButton* stopButton() const { return stop_button_; }
  QPushButton* onePacketButton() const { return one_packet_button_; }
  // The box with this caption ("sum" for the two-channel sum).
  QLineEdit* box(const QString& caption);
  QLineEdit* temperatureBox(int sensor) {
    ShowFrame();
    return temperatures_[sensor - 1];
  }
  QLineEdit* pulseBox(int counter) {
    ShowFrame();
    return pulses_[counter - 1];
  }
  QLabel* sumLabel() const { return sum_label_; }
  QLineEdit* flowFactorBox() const { return flow_factor_; }
  QPlainTextEdit* pulseLines() {
    ShowFrame();
    return pulse_lines_;
  }
  QListWidget* chartChannels() const { return chart_channels_; }
  QLineSeries* voltSeries() {
    ShowFrame();
    return volt_series_;
  }
  QLineSeries* channelSeries(int channel) {
    ShowFrame();
    return channel_series_[channel - 1];
  }
  QValueAxis* packetAxis() {
    ShowFrame();
    return x_axis_;
  }
  QValueAxis* voltAxis() {
    ShowFrame();
    return volt_axis_;
  }
  QValueAxis* wattsAxis() {
    ShowFrame();
    return watts_axis_;
  }
  QLabel* healthLabel() const { return health_; }
  QLabel* pulseAverage() {
    ShowFrame();
    return pulse_average_;
  }
  // Packets/s over the last kRateWindowMs, from the packets' arrival times.
  double PacketsPerSecond() const;
  // The rate of packets that arrived at `arrivals` (ms, oldest first) as seen at `now`.
  static double RateOf(const std::deque<qint64>& arrivals, qint64 now);
  // Draws what is waiting for the next frame now.
  void ShowFrame();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What a shown packet puts on screen, copied when it is shown: a packet that is decoded
  // but not shown (a channel beyond the watt limit) changes the stream's values, and the
  // next frame must not pick those up.
  struct Shown {
    std::array<RealtimeValues::Row, RealtimeValues::kRows> rows;
    bool power_columns = true;
    std::array<QString, RealtimeValues::kTemperatures> temperatures;
    std::array<quint32, RealtimeValues::kPulseCounters> pulses{};
    QString volt;
    quint32 seconds = 0;
    QString serial;
    QString sum;
  };

  void KeepShownPacket();
  void ScheduleFrame();
  // What is waiting for the boxes, grid and text boxes (not the chart).
  void ShowBoxes();
  void ShowValues();
  void ShowStatus();
  void ShowHealth();
  void NotePacket();
  void AddChartPoint();
  void FlushChart();
  void SetChannelCharted(int channel, bool on);
  void FitWattsAxis();
  void FitColumns();
  void FlowFactorEdited();

  DeviceLink& link_;
  RealtimeStream& stream_;
  QPushButton* start_button_ = nullptr;
  QPushButton* stop_button_ = nullptr;
  QPushButton* one_packet_button_ = nullptr;
  QTableWidget* grid_ = nullptr;
  std::array<int, 6> column_minimum_{};
  QLineEdit* volt_ = nullptr;
  QLineEdit* seconds_ = nullptr;
  QLineEdit* serial_ = nullptr;
  QLineEdit* packet_size_ = nullptr;
  QLineEdit* rejected_ = nullptr;
  QLineEdit* sum_ = nullptr;
  QLabel* sum_label_ = nullptr;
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
  QElapsedTimer clock_;
  // Arrival times (clock_ ms) of the packets within the rate window, oldest first.
  std::deque<qint64> arrivals_;

  // Something waits for the next frame.
  bool frame_due_ = false;
  Shown shown_;
  bool values_due_ = false;
  int packet_size_due_ = -1;
  int rejected_due_ = -1;
  bool status_due_ = false;
  QString pulse_lines_due_;
  bool pulse_average_due_ = false;

  QChart* chart_ = nullptr;
  QChartView* chart_view_ = nullptr;
  QValueAxis* x_axis_ = nullptr;
  QValueAxis* volt_axis_ = nullptr;
  QValueAxis* watts_axis_ = nullptr;
  QLineSeries* volt_series_ = nullptr;
  std::array<QLineSeries*, RealtimeValues::kRows> channel_series_{};
  QListWidget* chart_channels_ = nullptr;
  qint64 chart_x_ = 0;
  // The chart's points, kept here and handed to the chart once a frame (kChartWindow each
  // at most).
  QList<QPointF> volt_points_;
  std::array<QList<QPointF>, RealtimeValues::kRows> channel_points_;
  bool chart_due_ = false;
  QTimer chart_timer_;
};

}  // namespace kym
