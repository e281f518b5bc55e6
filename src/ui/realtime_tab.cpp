#include "ui/realtime_tab.h"

#include <QChart>
#include <QChartView>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>

namespace kym {
namespace {

constexpr int kHealthIntervalMs = 1000;
// The chart is redrawn at most this often, however fast packets come.
constexpr int kChartRefreshMs = 50;

// Setting a text repaints and signals even when it is the same; most values of a packet
// are the same as the last one's.
void SetText(QTableWidgetItem* item, const QString& text) {
  if (item->text() != text) item->setText(text);
}

void SetText(QLineEdit* box, const QString& text) {
  if (box->text() != text) box->setText(text);
}

QLineEdit* ReadOnlyBox() {
  auto* box = new QLineEdit;
  box->setReadOnly(true);
  return box;
}

QColor ColourOf(BoxColour colour) {
  switch (colour) {
    case BoxColour::kRed:
      return Qt::red;
    case BoxColour::kBlack:
      return Qt::black;
    default:
      return QColor();
  }
}

}  // namespace

RealtimeTab::RealtimeTab(DeviceLink& link, RealtimeStream& stream, QWidget* parent)
    : QWidget(parent), link_(link), stream_(stream) {
  auto* layout = new QHBoxLayout(this);

  // Left: buttons and the channel grid.
  auto* left = new QVBoxLayout;
  auto* buttons = new QHBoxLayout;
  start_button_ = new QPushButton(QStringLiteral("Start Real-time"));
  stop_button_ = new QPushButton(QStringLiteral("Stop Real-Time"));
  one_packet_button_ = new QPushButton(QStringLiteral("Send One Packet"));
  for (QPushButton* b : {start_button_, stop_button_, one_packet_button_}) buttons->addWidget(b);
  left->addLayout(buttons);
  grid_ = new QTableWidget(RealtimeValues::kRows, 6);
  grid_->setHorizontalHeaderLabels({QStringLiteral("Watt"), QStringLiteral("Watt-Second"),
                                    QStringLiteral("Kilowatt-Hour"), QStringLiteral("Amps"),
                                    QStringLiteral("VA"), QStringLiteral("PF")});
  QStringList rows;
  for (int n = 1; n <= RealtimeValues::kRows; ++n) rows << QString::number(n) + QLatin1Char(':');
  grid_->setVerticalHeaderLabels(rows);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  for (int r = 0; r < grid_->rowCount(); ++r) {
    for (int c = 0; c < grid_->columnCount(); ++c) {
      auto* item = new QTableWidgetItem;
      item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      grid_->setItem(r, c, item);
    }
  }
  left->addWidget(grid_, 1);
  layout->addLayout(left, 3);

  // Middle: packet-wide boxes, temperatures, pulse counts, link health, pulse-rate lines.
  auto* middle = new QVBoxLayout;
  auto* packet_form = new QFormLayout;
  volt_ = ReadOnlyBox();
  seconds_ = ReadOnlyBox();
  serial_ = ReadOnlyBox();
  packet_size_ = ReadOnlyBox();
  rejected_ = ReadOnlyBox();
  sum_ = ReadOnlyBox();
  status_ = ReadOnlyBox();
  csv_path_ = ReadOnlyBox();
  packet_form->addRow(QStringLiteral("VOLT"), volt_);
  packet_form->addRow(QStringLiteral("SECONDS"), seconds_);
  packet_form->addRow(QStringLiteral("SERIAL #"), serial_);
  packet_form->addRow(QStringLiteral("PACKET SIZE"), packet_size_);
  packet_form->addRow(QStringLiteral("Rejected Packet"), rejected_);
  packet_form->addRow(QString(), sum_);
  packet_form->addRow(QStringLiteral("Status"), status_);
  packet_form->addRow(QStringLiteral("CSV"), csv_path_);
  middle->addLayout(packet_form);
  backlog_ = new QLabel;
  backlog_->setWordWrap(true);
  backlog_->setStyleSheet(QStringLiteral("color: red"));
  middle->addWidget(backlog_);

  auto* sensors = new QGridLayout;
  sensors->addWidget(new QLabel(QStringLiteral("Temperature (C)")), 0, 0, 1, 4);
  for (int k = 0; k < RealtimeValues::kTemperatures; ++k) {
    temperatures_[k] = ReadOnlyBox();
    sensors->addWidget(temperatures_[k], 1 + k / 4, k % 4);
  }
  sensors->addWidget(new QLabel(QStringLiteral("Pulse Count")), 3, 0, 1, 4);
  for (int k = 0; k < RealtimeValues::kPulseCounters; ++k) {
    pulses_[k] = ReadOnlyBox();
    sensors->addWidget(pulses_[k], 4, k);
  }
  middle->addLayout(sensors);

  auto* health_box = new QGroupBox(QStringLiteral("Link health"));
  auto* health_layout = new QVBoxLayout(health_box);
  health_ = new QLabel;
  health_layout->addWidget(health_);
  middle->addWidget(health_box);

  auto* flow_row = new QHBoxLayout;
  flow_row->addWidget(new QLabel(QStringLiteral("Flow factor")));
  flow_factor_ = new QLineEdit(QString::number(stream.FlowFactor()));
  flow_row->addWidget(flow_factor_);
  middle->addLayout(flow_row);
  pulse_lines_ = new QPlainTextEdit;
  pulse_lines_->setReadOnly(true);
  pulse_lines_->setMaximumBlockCount(500);
  middle->addWidget(pulse_lines_, 1);
  pulse_average_ = new QLabel;
  middle->addWidget(pulse_average_);
  layout->addLayout(middle, 2);

  // Right: the live chart and the channels to draw.
  auto* right = new QVBoxLayout;
  chart_ = new QChart;
  chart_->legend()->setAlignment(Qt::AlignBottom);
  x_axis_ = new QValueAxis;
  x_axis_->setTitleText(QStringLiteral("Packet"));
  x_axis_->setLabelFormat(QStringLiteral("%d"));
  volt_axis_ = new QValueAxis;
  volt_axis_->setTitleText(QStringLiteral("V"));
  watts_axis_ = new QValueAxis;
  watts_axis_->setTitleText(QStringLiteral("W"));
  chart_->addAxis(x_axis_, Qt::AlignBottom);
  chart_->addAxis(volt_axis_, Qt::AlignRight);
  chart_->addAxis(watts_axis_, Qt::AlignLeft);
  volt_series_ = new QLineSeries;
  volt_series_->setName(QStringLiteral("VOLT"));
  chart_->addSeries(volt_series_);
  volt_series_->attachAxis(x_axis_);
  volt_series_->attachAxis(volt_axis_);
  chart_view_ = new QChartView(chart_);
  chart_view_->setRenderHint(QPainter::Antialiasing);
  right->addWidget(chart_view_, 1);
  chart_channels_ = new QListWidget;
  chart_channels_->setFlow(QListView::LeftToRight);
  chart_channels_->setWrapping(true);
  chart_channels_->setMaximumHeight(90);
  for (int n = 1; n <= RealtimeValues::kRows; ++n) {
    auto* item = new QListWidgetItem(QString::number(n), chart_channels_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  right->addWidget(chart_channels_);
  layout->addLayout(right, 3);

  // Bindings.
  RealtimeValues& values = stream.values();
  connect(&values, &RealtimeValues::PacketShown, this, &RealtimeTab::ShowPacket);
  connect(&values, &RealtimeValues::PacketSizeChanged, this,
          [this](int size) { packet_size_->setText(QString::number(size)); });
  connect(&values, &RealtimeValues::RejectedChanged, this,
          [this](int count) { rejected_->setText(QString::number(count)); });
  connect(&stream.csv().status(), &StatusModel::Changed, this, &RealtimeTab::ShowStatus);
  connect(&stream.csv().backlog(), &StatusModel::Changed, this,
          [this] { backlog_->setText(stream_.csv().backlog().Text()); });
  connect(&stream, &RealtimeStream::CsvPathChanged, csv_path_, &QLineEdit::setText);
  csv_path_->setText(stream.csv().path());
  rejected_->setText(QString::number(values.RejectedCount()));
  connect(&stream.pulseLines(), &TextModel::Appended, pulse_lines_,
          [this](const QString& piece) { pulse_lines_->appendPlainText(piece.trimmed()); });
  connect(&stream.pulseAverage(), &StatusModel::Changed, this,
          [this] { pulse_average_->setText(stream_.pulseAverage().Text()); });
  connect(flow_factor_, &QLineEdit::editingFinished, this, [this] {
    bool ok = false;
    const double factor = flow_factor_->text().trimmed().toDouble(&ok);
    if (ok) stream_.SetFlowFactor(factor);
    flow_factor_->setText(QString::number(stream_.FlowFactor()));
  });
  connect(chart_channels_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    SetChannelCharted(item->text().toInt(), item->checkState() == Qt::Checked);
  });

  connect(start_button_, &QPushButton::clicked, this, [this] { stream_.StartRealtimeCaret(); });
  connect(stop_button_, &QPushButton::clicked, this, [this] { stream_.StopRealtimeCaret(); });
  connect(one_packet_button_, &QPushButton::clicked, this, [this] { stream_.SendOnePacket(); });
  auto busy = [this](bool on) {
    for (QPushButton* b : {start_button_, stop_button_, one_packet_button_}) b->setEnabled(!on);
  };
  connect(&link, &DeviceLink::ExchangeBusyChanged, this, busy);
  busy(link.exchangeBusy());

  chart_timer_.setSingleShot(true);
  chart_timer_.setInterval(kChartRefreshMs);
  connect(&chart_timer_, &QTimer::timeout, this, &RealtimeTab::FlushChart);

  health_clock_.start();
  health_timer_.setInterval(kHealthIntervalMs);
  connect(&health_timer_, &QTimer::timeout, this, &RealtimeTab::ShowHealth);
  health_timer_.start();
  ShowHealth();
}

QLineEdit* RealtimeTab::box(const QString& caption) const {
  static const QStringList captions = {QStringLiteral("VOLT"),
                                       QStringLiteral("SECONDS"),
                                       QStringLiteral("SERIAL #"),
                                       QStringLiteral("PACKET SIZE"),
                                       QStringLiteral("Rejected Packet"),
                                       QStringLiteral("Status"),
                                       QStringLiteral("sum"),
                                       QStringLiteral("CSV")};
  const std::array<QLineEdit*, 8> boxes = {volt_,     seconds_, serial_, packet_size_,
                                           rejected_, status_,  sum_,    csv_path_};
  const qsizetype i = captions.indexOf(caption);
  return i < 0 ? nullptr : boxes[static_cast<std::size_t>(i)];
}

void RealtimeTab::ShowPacket() {
  const RealtimeValues& v = stream_.values();
  const bool power_columns = v.PacketSize() != StreamParser::kLengthMultiRecord;
  for (int n = 1; n <= RealtimeValues::kRows; ++n) {
    const RealtimeValues::Row& row = v.row(n);
    SetText(grid_->item(n - 1, 0), row.watts);
    SetText(grid_->item(n - 1, 1), row.watt_seconds);
    SetText(grid_->item(n - 1, 2), row.kwh);
    if (!power_columns) continue;
    SetText(grid_->item(n - 1, 3), row.amps);
    SetText(grid_->item(n - 1, 4), row.va);
    SetText(grid_->item(n - 1, 5), row.pf);
  }
  for (int k = 1; k <= RealtimeValues::kTemperatures; ++k) {
    SetText(temperatures_[k - 1], v.Temperature(k));
  }
  for (int k = 1; k <= RealtimeValues::kPulseCounters; ++k) {
    SetText(pulses_[k - 1], QString::number(v.PulseCount(k)));
  }
  SetText(volt_, v.VoltText());
  SetText(seconds_, QString::number(v.Seconds()));
  SetText(serial_, v.SerialText());
  SetText(packet_size_, QString::number(v.PacketSize()));
  SetText(sum_, v.TwoChannelSum());
  AddChartPoint();
}

void RealtimeTab::ShowStatus() {
  const StatusModel& status = stream_.csv().status();
  status_->setText(status.Text());
  QPalette palette = status_->palette();
  const QColor colour = ColourOf(status.Foreground());
  palette.setColor(QPalette::Text, colour.isValid() ? colour : QPalette().color(QPalette::Text));
  status_->setPalette(palette);
}

void RealtimeTab::ShowHealth() {
  const RealtimeStream::Health& h = stream_.health();
  const qint64 elapsed = health_clock_.restart();
  if (elapsed > 0) {
    packets_per_second_ = double(h.packets - health_last_packets_) * 1000.0 / double(elapsed);
  }
  health_last_packets_ = h.packets;
  health_->setText(QStringLiteral("Packets/s: %1\nAccepted: %2\nRejected: %3\nAbandoned: %4\n"
                                  "Bytes: %5")
                       .arg(packets_per_second_, 0, 'f', 2)
                       .arg(h.accepted)
                       .arg(h.rejected)
                       .arg(h.abandoned)
                       .arg(h.bytes));
}

void RealtimeTab::AddChartPoint() {
  ++chart_x_;
  const RealtimeValues& v = stream_.values();
  auto append = [this](QList<QPointF>& points, double y) {
    if (points.size() >= kChartWindow) points.remove(0, points.size() - kChartWindow + 1);
    points.append(QPointF(double(chart_x_), y));
  };
  append(volt_points_, double(v.Volts()));
  for (int n = 1; n <= RealtimeValues::kRows; ++n) {
    if (channel_series_[n - 1]) {
      append(channel_points_[n - 1], double(v.WattsWhole(n)) * (v.Polarity(n) ? -1 : 1));
    }
  }
  chart_dirty_ = true;
  if (!chart_timer_.isActive()) chart_timer_.start();
}

void RealtimeTab::FlushChart() {
  if (!chart_dirty_) return;
  chart_dirty_ = false;
  chart_timer_.stop();
  volt_series_->replace(volt_points_);
  for (int n = 0; n < RealtimeValues::kRows; ++n) {
    if (channel_series_[n]) channel_series_[n]->replace(channel_points_[n]);
  }
  x_axis_->setRange(double(qMax<qint64>(0, chart_x_ - kChartWindow)), double(chart_x_));
  if (!volt_points_.isEmpty()) {
    double low = volt_points_.last().y();
    double high = low;
    for (const QPointF& p : volt_points_) {
      low = qMin(low, p.y());
      high = qMax(high, p.y());
    }
    volt_axis_->setRange(low - 1, high + 1);
  }
  FitWattsAxis();
}

void RealtimeTab::FitWattsAxis() {
  double low = 0;
  double high = 10;
  for (int n = 0; n < RealtimeValues::kRows; ++n) {
    if (!channel_series_[n]) continue;
    for (const QPointF& p : channel_points_[n]) {
      low = qMin(low, p.y());
      high = qMax(high, p.y());
    }
  }
  watts_axis_->setRange(low, high * 1.05);
}

void RealtimeTab::SetChannelCharted(int channel, bool on) {
  QLineSeries*& series = channel_series_[channel - 1];
  if (on == (series != nullptr)) return;
  FlushChart();
  channel_points_[channel - 1].clear();
  if (on) {
    series = new QLineSeries;
    series->setName(QStringLiteral("W") + QString::number(channel));
    chart_->addSeries(series);
    series->attachAxis(x_axis_);
    series->attachAxis(watts_axis_);
  } else {
    chart_->removeSeries(series);
    delete series;
    series = nullptr;
  }
  FitWattsAxis();
}

}  // namespace kym
