/*
 * Builds the real-time tab in three columns: the channel grid with its buttons, then the
 * packet-wide boxes, sensors, link health and pulse-rate lines, then the live chart with its
 * channel ticks. Most stream signals do not touch widgets at once; they set a "due" field and ask
 * the shared FrameClock for a frame, and ShowBoxes draws and clears what is due at that frame.
 * KeepShownPacket copies each shown packet into shown_ and adds its chart points. The chart is
 * redrawn by FlushChart on a one-second single-shot timer, or sooner when an accessor calls
 * ShowFrame. Packet arrival times feed a packets/s rate, which ShowHealth shows with the stream's
 * counters once a second.
 */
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
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <cmath>
#include <numeric>

#include "ui/frame_clock.h"

namespace kym {
namespace {

// ShowHealth runs on this period, so packets/s and the counters change at most once a second.
constexpr int kHealthIntervalMs = 1000;
// Must match the six headers and the six-element column_minimum_ array.
constexpr int kGridColumns = 6;
// A wide value of each grid column, so that the column has room for it from the start.
constexpr std::array<const char*, kGridColumns> kColumnSamples = {
    "-38000 W", "99999999999", "9999999.999", "9999.99", "99999", "0.00"};
// With kChartWindow at 300, the packet axis has six tick intervals of 50 packets.
constexpr double kPacketTick = 50;
// A steady 230 V is widened to 228..232, so small ripples do not fill the whole axis.
constexpr double kVoltSpan = 4;
// FitWattsAxis also starts from 0..kWattsSpan, so the watts axis always shows at least 0 to 10 W.
constexpr double kWattsSpan = 10;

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

// A step of 1, 2 or 5 times a power of ten that cuts `span` into about four parts.
double NiceStep(double span) {
  // The span must be positive, or log10 has no finite result; FitAxis guarantees this because its
  // min_span is positive. For example, span 7 gives raw 1.75 and power 1; 1 falls short, so the
  // step is 2.
  const double raw = span / 4;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) return m * power;
  }
  // Reached when raw lies above 5 times the power, e.g. raw 7.5 gives a step of 10.
  return 10 * power;
}

// Sets `axis` to a range with round ends and round ticks that holds low..high and spans at
// least `min_span`; only what changed is set, as each change lays the chart out again.
void FitAxis(QValueAxis* axis, double low, double high, double min_span) {
  // Too narrow a range is widened around its middle: low = high = 230 with min_span 4 becomes
  // 228..232.
  if (high - low < min_span) {
    const double middle = (low + high) / 2;
    low = middle - min_span / 2;
    high = middle + min_span / 2;
  }
  const double step = NiceStep(high - low);
  // The ends are rounded outward to whole steps. For watts 0..10, raw is 2.5 and the step is 5, so
  // the range is 0..10 with ticks 0, 5 and 10.
  const double first = std::floor(low / step) * step;
  double last = std::ceil(high / step) * step;
  // Keeps the range at least one step wide.
  if (last <= first) last = first + step;
  if (axis->min() != first || axis->max() != last) axis->setRange(first, last);
  if (axis->tickInterval() != step) axis->setTickInterval(step);
  // Decimal places follow the step: a step of 0.5 gives ceil(0.301) = 1, so "%.1f"; a step of 0.05
  // gives ceil(1.301) = 2, so "%.2f".
  const QString format = step >= 1 ? QStringLiteral("%.0f")
                                   : QStringLiteral("%.%1f").arg(int(std::ceil(-std::log10(step))));
  if (axis->labelFormat() != format) axis->setLabelFormat(format);
}

QValueAxis* RoundTickAxis(const QString& title) {
  auto* axis = new QValueAxis;
  axis->setTitleText(title);
  // Dynamic ticks anchored at 0 fall on whole multiples of the tick interval that FitAxis sets.
  axis->setTickType(QValueAxis::TicksDynamic);
  axis->setTickAnchor(0);
  return axis;
}

// Any other colour gives an invalid QColor, and ShowStatus then falls back to the palette's text
// colour.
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
  // One row per channel, labelled "1:", "2:" and so on; the cells are not editable.
  grid_ = new QTableWidget(RealtimeValues::kRows, kGridColumns);
  const QStringList headers = {
      QStringLiteral("Watt"), QStringLiteral("Watt-Second"), QStringLiteral("Kilowatt-Hour"),
      QStringLiteral("Amps"), QStringLiteral("VA"),          QStringLiteral("PF")};
  grid_->setHorizontalHeaderLabels(headers);
  QStringList rows;
  for (int n = 1; n <= RealtimeValues::kRows; ++n) rows << QString::number(n) + QLatin1Char(':');
  grid_->setVerticalHeaderLabels(rows);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Rows as high as their text: sixteen and more fit on a laptop screen.
  const int row_height = grid_->fontMetrics().height() + 6;
  grid_->verticalHeader()->setMinimumSectionSize(row_height);
  grid_->verticalHeader()->setDefaultSectionSize(row_height);
  for (int r = 0; r < grid_->rowCount(); ++r) {
    for (int c = 0; c < grid_->columnCount(); ++c) {
      auto* item = new QTableWidgetItem;
      item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      grid_->setItem(r, c, item);
    }
  }
  // Each column is at least as wide as its caption and a wide value; the room left over is
  // shared out (FitColumns), and the grid asks for the room its columns need.
  QHeaderView* header = grid_->horizontalHeader();
  header->setSectionResizeMode(QHeaderView::Fixed);
  // The header margin is counted on both sides of each caption.
  const int header_margin = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
  int columns_width = 0;
  for (int c = 0; c < kGridColumns; ++c) {
    // A column's minimum is the wider of its caption plus margins and its sample value plus
    // padding, so it is never zero and FitColumns never divides by zero.
    const int caption = header->fontMetrics().horizontalAdvance(headers[c]) + header_margin + 8;
    const int value = grid_->fontMetrics().horizontalAdvance(QLatin1String(kColumnSamples[c])) + 12;
    column_minimum_[c] = qMax(caption, value);
    columns_width += column_minimum_[c];
  }
  // The minimum width covers all column minimums, the row header, a vertical scroll bar and both
  // frame edges, so columns at their minimum fit without horizontal scrolling.
  grid_->setMinimumWidth(columns_width + grid_->verticalHeader()->sizeHint().width() +
                         grid_->verticalScrollBar()->sizeHint().width() + 2 * grid_->frameWidth());
  // Viewport resizes reach eventFilter, which shares out the width again.
  grid_->viewport()->installEventFilter(this);
  // Sets the widths once before the first resize arrives.
  FitColumns();
  left->addWidget(grid_, 1);
  layout->addLayout(left, 3);

  // Middle: packet-wide boxes, temperatures, pulse counts, link health, pulse-rate lines.
  auto* middle = new QVBoxLayout;
  auto* packet_form = new QFormLayout;
  packet_form->setVerticalSpacing(2);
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
  sum_label_ = new QLabel(QStringLiteral("CH 1 + CH 2 (W)"));
  sum_label_->setBuddy(sum_);
  sum_->setToolTip(QStringLiteral("Watts of channel 1 plus watts of channel 2"));
  packet_form->addRow(sum_label_, sum_);
  packet_form->addRow(QStringLiteral("Status"), status_);
  packet_form->addRow(QStringLiteral("CSV"), csv_path_);
  middle->addLayout(packet_form);
  backlog_ = new QLabel;
  backlog_->setWordWrap(true);
  backlog_->setStyleSheet(QStringLiteral("color: red"));
  middle->addWidget(backlog_);

  auto* sensors = new QGridLayout;
  sensors->setVerticalSpacing(2);
  sensors->addWidget(new QLabel(QStringLiteral("Temperature (C)")), 0, 0, 1, 4);
  for (int k = 0; k < RealtimeValues::kTemperatures; ++k) {
    temperatures_[k] = ReadOnlyBox();
    // Four temperature boxes per row from grid row 1: k = 5 lands in row 2, column 1. More than
    // eight sensors would overlap the "Pulse Count" caption in row 3.
    sensors->addWidget(temperatures_[k], 1 + k / 4, k % 4);
  }
  sensors->addWidget(new QLabel(QStringLiteral("Pulse Count")), 3, 0, 1, 4);
  for (int k = 0; k < RealtimeValues::kPulseCounters; ++k) {
    pulses_[k] = ReadOnlyBox();
    // All pulse counters share grid row 4, one per column.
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
  flow_factor_ = new QLineEdit(stream.FlowFactorText());
  flow_factor_->setToolTip(
      QStringLiteral("Flow per pulse: the flow of the pulse-rate lines is "
                     "pulses per minute times this number"));
  flow_row->addWidget(flow_factor_);
  middle->addLayout(flow_row);
  pulse_lines_ = new QPlainTextEdit;
  pulse_lines_->setReadOnly(true);
  // Only the newest 500 lines are kept; older blocks are dropped.
  pulse_lines_->setMaximumBlockCount(500);
  pulse_lines_->setMinimumHeight(3 * pulse_lines_->fontMetrics().lineSpacing());
  middle->addWidget(pulse_lines_, 1);
  pulse_average_ = new QLabel;
  middle->addWidget(pulse_average_);
  layout->addLayout(middle, 2);

  // Right: the live chart and the channels to draw. The axes have round ends and round
  // ticks from the start: packets 0..kChartWindow, a span of volts around the mains, watts
  // from 0.
  auto* right = new QVBoxLayout;
  chart_ = new QChart;
  chart_->legend()->setAlignment(Qt::AlignBottom);
  x_axis_ = RoundTickAxis(QStringLiteral("Packet"));
  // The packet axis is set directly rather than by FitAxis: 0..300 with a tick every 50.
  x_axis_->setRange(0, kChartWindow);
  x_axis_->setTickInterval(kPacketTick);
  x_axis_->setLabelFormat(QStringLiteral("%.0f"));
  volt_axis_ = RoundTickAxis(QStringLiteral("V"));
  // Starting with 220..240 gives a span of 20 and a step of 5, so the axis shows 220..240 before
  // any packet.
  FitAxis(volt_axis_, 220, 240, kVoltSpan);
  watts_axis_ = RoundTickAxis(QStringLiteral("W"));
  FitAxis(watts_axis_, 0, kWattsSpan, kWattsSpan);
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
    // The check state is set before the itemChanged connection further down, so these initial
    // states chart nothing.
    item->setCheckState(Qt::Unchecked);
  }
  right->addWidget(chart_channels_);
  layout->addLayout(right, 3);

  // Bindings: each change is noted at once and drawn at the next frame.
  connect(&FrameClock::Shared(), &FrameClock::Frame, this, [this] {
    // The clock is shared, so this tab draws only when it asked for the frame itself; the chart is
    // not drawn here.
    if (frame_due_) ShowBoxes();
  });
  // AddChartPoint starts this single-shot timer, so the chart is redrawn kChartFrameMs after the
  // first point of a batch.
  chart_timer_.setSingleShot(true);
  chart_timer_.setInterval(kChartFrameMs);
  connect(&chart_timer_, &QTimer::timeout, this, &RealtimeTab::FlushChart);
  RealtimeValues& values = stream.values();
  connect(&values, &RealtimeValues::PacketShown, this, &RealtimeTab::KeepShownPacket);
  connect(&values, &RealtimeValues::PacketSizeChanged, this, [this](int size) {
    // Only the last size before a frame is shown; -1 means nothing is waiting.
    packet_size_due_ = size;
    ScheduleFrame();
  });
  connect(&values, &RealtimeValues::RejectedChanged, this, [this](int count) {
    rejected_due_ = count;
    ScheduleFrame();
  });
  connect(&stream.csv().status(), &StatusModel::Changed, this, [this] {
    status_due_ = true;
    ScheduleFrame();
  });
  connect(&stream.csv().backlog(), &StatusModel::Changed, this,
          [this] { backlog_->setText(stream_.csv().backlog().Text()); });
  connect(&stream, &RealtimeStream::CsvPathChanged, csv_path_, &QLineEdit::setText);
  // The path and rejected count are shown at start; later changes arrive through the signals.
  csv_path_->setText(stream.csv().path());
  rejected_->setText(QString::number(values.RejectedCount()));
  connect(&stream.pulseLines(), &TextModel::Appended, this, [this](const QString& piece) {
    // Pieces arriving between frames are collected here and appended in one go by ShowBoxes.
    pulse_lines_due_ += piece;
    ScheduleFrame();
  });
  connect(&stream.pulseAverage(), &StatusModel::Changed, this, [this] {
    pulse_average_due_ = true;
    ScheduleFrame();
  });
  // Both accepted and rejected packets count toward packets/s.
  connect(&stream, &RealtimeStream::PacketAccepted, this, &RealtimeTab::NotePacket);
  connect(&stream, &RealtimeStream::PacketRejected, this, &RealtimeTab::NotePacket);
  connect(flow_factor_, &QLineEdit::editingFinished, this, &RealtimeTab::FlowFactorEdited);
  connect(chart_channels_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    // The item's text is its channel number, 1..kRows, as the list was filled.
    SetChannelCharted(item->text().toInt(), item->checkState() == Qt::Checked);
  });

  connect(start_button_, &QPushButton::clicked, this, [this] { stream_.StartRealtimeCaret(); });
  connect(stop_button_, &QPushButton::clicked, this, [this] { stream_.StopRealtimeCaret(); });
  connect(one_packet_button_, &QPushButton::clicked, this, [this] { stream_.SendOnePacket(); });
  auto busy = [this](bool on) {
    for (QPushButton* b : {start_button_, stop_button_, one_packet_button_}) b->setEnabled(!on);
  };
  connect(&link, &DeviceLink::ExchangeBusyChanged, this, busy);
  // Applies the link's current busy state now, since the signal reports only later changes.
  busy(link.exchangeBusy());
  ShowStatus();

  // clock_ must run before NotePacket and PacketsPerSecond read elapsed().
  clock_.start();
  health_timer_.setInterval(kHealthIntervalMs);
  connect(&health_timer_, &QTimer::timeout, this, &RealtimeTab::ShowHealth);
  health_timer_.start();
  // Fills the health label at once instead of after the first second.
  ShowHealth();
}

QLineEdit* RealtimeTab::box(const QString& caption) {
  // Pending values are drawn first, so the box returned holds current text.
  ShowFrame();
  // The order must match the boxes array below; "sum" is not the label's text, and an unknown
  // caption gives nullptr.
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

bool RealtimeTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grid_->viewport() && event->type() == QEvent::Resize) FitColumns();
  // The event is passed on, so the viewport still handles the resize itself.
  return QWidget::eventFilter(watched, event);
}

void RealtimeTab::FitColumns() {
  const int needed = std::accumulate(column_minimum_.begin(), column_minimum_.end(), 0);
  // When the viewport is narrower than the minimums, spare is 0 and the columns stay at their
  // minimum.
  const int spare = qMax(0, grid_->viewport()->width() - needed);
  int given = 0;
  for (int c = 0; c < kGridColumns; ++c) {
    // The last column takes what rounding left over.
    const int extra = c + 1 < kGridColumns ? spare * column_minimum_[c] / needed : spare - given;
    given += extra;
    grid_->horizontalHeader()->resizeSection(c, column_minimum_[c] + extra);
  }
}

void RealtimeTab::KeepShownPacket() {
  const RealtimeValues& v = stream_.values();
  for (int n = 1; n <= RealtimeValues::kRows; ++n) shown_.rows[n - 1] = v.row(n);
  // Multi-record packets carry no amps, VA or PF; ShowValues then leaves those cells as they were.
  shown_.power_columns = v.PacketSize() != StreamParser::kLengthMultiRecord;
  for (int k = 1; k <= RealtimeValues::kTemperatures; ++k) {
    shown_.temperatures[k - 1] = v.Temperature(k);
  }
  for (int k = 1; k <= RealtimeValues::kPulseCounters; ++k) shown_.pulses[k - 1] = v.PulseCount(k);
  shown_.volt = v.VoltText();
  shown_.seconds = v.Seconds();
  shown_.serial = v.SerialText();
  shown_.sum = v.TwoChannelSum();
  values_due_ = true;
  // Chart points are added for each shown packet, not once per frame, so none are skipped.
  AddChartPoint();
  ScheduleFrame();
}

void RealtimeTab::ScheduleFrame() {
  frame_due_ = true;
  FrameClock::Shared().Request();
}

void RealtimeTab::ShowFrame() {
  ShowBoxes();
  FlushChart();
}

void RealtimeTab::ShowBoxes() {
  // Cleared first, so a frame requested while drawing is not lost.
  frame_due_ = false;
  if (values_due_) ShowValues();
  values_due_ = false;
  if (packet_size_due_ >= 0) SetText(packet_size_, QString::number(packet_size_due_));
  packet_size_due_ = -1;
  if (rejected_due_ >= 0) SetText(rejected_, QString::number(rejected_due_));
  rejected_due_ = -1;
  if (status_due_) ShowStatus();
  status_due_ = false;
  // Trimming drops the surrounding line breaks, as appendPlainText starts a new block itself.
  if (!pulse_lines_due_.isEmpty()) pulse_lines_->appendPlainText(pulse_lines_due_.trimmed());
  pulse_lines_due_.clear();
  if (pulse_average_due_) {
    const QString& average = stream_.pulseAverage().Text();
    if (pulse_average_->text() != average) pulse_average_->setText(average);
  }
  pulse_average_due_ = false;
}

void RealtimeTab::ShowValues() {
  // Reads the copy made at the last shown packet, not the stream's current values.
  const Shown& v = shown_;
  for (int n = 1; n <= RealtimeValues::kRows; ++n) {
    const RealtimeValues::Row& row = v.rows[n - 1];
    SetText(grid_->item(n - 1, 0), row.watts);
    SetText(grid_->item(n - 1, 1), row.watt_seconds);
    SetText(grid_->item(n - 1, 2), row.kwh);
    // Columns 3 to 5 are skipped unless the packet has power columns.
    if (!v.power_columns) continue;
    SetText(grid_->item(n - 1, 3), row.amps);
    SetText(grid_->item(n - 1, 4), row.va);
    SetText(grid_->item(n - 1, 5), row.pf);
  }
  for (int k = 0; k < RealtimeValues::kTemperatures; ++k) {
    SetText(temperatures_[k], v.temperatures[k]);
  }
  for (int k = 0; k < RealtimeValues::kPulseCounters; ++k) {
    SetText(pulses_[k], QString::number(v.pulses[k]));
  }
  SetText(volt_, v.volt);
  SetText(seconds_, QString::number(v.seconds));
  SetText(serial_, v.serial);
  SetText(sum_, v.sum);
}

void RealtimeTab::ShowStatus() {
  const StatusModel& status = stream_.csv().status();
  SetText(status_, status.Text());
  const QColor colour = ColourOf(status.Foreground());
  // QPalette() gives the application's default text colour for the fallback.
  const QColor text = colour.isValid() ? colour : QPalette().color(QPalette::Text);
  // The palette is set only when the colour changed, which avoids a repaint for every status
  // change.
  if (status_->palette().color(QPalette::Text) != text) {
    QPalette palette = status_->palette();
    palette.setColor(QPalette::Text, text);
    status_->setPalette(palette);
  }
}

// Example: with arrivals at 0, 1000 … 7000 ms and now 7000, the 0 and 1000 entries are popped
// (6000 > 5000), and 2000 stays because 5000 is not greater than 5000.
void RealtimeTab::NotePacket() {
  const qint64 now = clock_.elapsed();
  arrivals_.push_back(now);
  // The last two arrivals stay, so that a slow stream still has a rate.
  while (arrivals_.size() > 2 && now - arrivals_.front() > kRateWindowMs) arrivals_.pop_front();
}

double RealtimeTab::PacketsPerSecond() const { return RateOf(arrivals_, clock_.elapsed()); }

double RealtimeTab::RateOf(const std::deque<qint64>& arrivals, qint64 now) {
  // At least two arrivals are needed to measure a gap.
  if (arrivals.size() < 2) return 0;
  const qint64 first = arrivals.front();
  const qint64 last = arrivals.back();
  // Packets that stopped coming bring the rate down as time goes on.
  const qint64 span = qMax(last - first, now - last);
  // Arrivals within the same millisecond give a span of 0 and a rate of 0.
  return span > 0 ? double(arrivals.size() - 1) * 1000.0 / double(span) : 0;
}

void RealtimeTab::ShowHealth() {
  const RealtimeStream::Health& h = stream_.health();
  // arg() fills the lowest-numbered placeholder first, so the fifth call, bytes, lands at %5 after
  // "Bytes:".
  const QString text =
      QStringLiteral("Packets/s: %1    Bytes: %5\nAccepted: %2    Rejected: %3\nAbandoned: %4")
          .arg(PacketsPerSecond(), 0, 'f', 2)
          .arg(h.accepted)
          .arg(h.rejected)
          .arg(h.abandoned)
          .arg(h.bytes);
  if (health_->text() != text) health_->setText(text);
}

void RealtimeTab::FlowFactorEdited() {
  // The box keeps what was typed; text that is not a number goes back to the last factor.
  if (!stream_.SetFlowFactorText(flow_factor_->text())) {
    flow_factor_->setText(stream_.FlowFactorText());
  }
}

void RealtimeTab::AddChartPoint() {
  // chart_x_ counts shown packets from 1 and is the x value of every point added for this packet.
  ++chart_x_;
  const RealtimeValues& v = stream_.values();
  auto append = [this](QList<QPointF>& points, double y) {
    // A full list loses its oldest point before the append, so each list holds at most
    // kChartWindow points.
    if (points.size() >= kChartWindow) points.remove(0, points.size() - kChartWindow + 1);
    points.append(QPointF(double(chart_x_), y));
  };
  append(volt_points_, double(v.Volts()));
  for (int n = 1; n <= RealtimeValues::kRows; ++n) {
    if (channel_series_[n - 1]) {
      // Only charted channels collect points; a channel with polarity set is drawn as negative
      // watts.
      append(channel_points_[n - 1], double(v.WattsWhole(n)) * (v.Polarity(n) ? -1 : 1));
    }
  }
  chart_due_ = true;
  // A running timer is not restarted, so a steady stream still redraws once per kChartFrameMs
  // instead of postponing forever.
  if (!chart_timer_.isActive()) chart_timer_.start();
}

void RealtimeTab::FlushChart() {
  // Stopped first, so a call from ShowFrame does not leave a redraw pending.
  chart_timer_.stop();
  if (!chart_due_) return;
  chart_due_ = false;
  volt_series_->replace(volt_points_);
  for (int n = 0; n < RealtimeValues::kRows; ++n) {
    if (channel_series_[n]) channel_series_[n]->replace(channel_points_[n]);
  }
  // The packet axis stands still until the window is full, then moves with the packets.
  const double last = double(qMax<qint64>(chart_x_, kChartWindow));
  if (x_axis_->max() != last) x_axis_->setRange(last - kChartWindow, last);
  if (!volt_points_.isEmpty()) {
    // Starts from a real point, so the minimum and maximum come only from the data.
    double low = volt_points_.last().y();
    double high = low;
    for (const QPointF& p : volt_points_) {
      low = qMin(low, p.y());
      high = qMax(high, p.y());
    }
    FitAxis(volt_axis_, low, high, kVoltSpan);
  }
  FitWattsAxis();
}

void RealtimeTab::FitWattsAxis() {
  // Starting at 0..kWattsSpan keeps zero and at least 10 W on the axis even with no channel
  // charted.
  double low = 0;
  double high = kWattsSpan;
  for (int n = 0; n < RealtimeValues::kRows; ++n) {
    if (!channel_series_[n]) continue;
    for (const QPointF& p : channel_points_[n]) {
      low = qMin(low, p.y());
      high = qMax(high, p.y());
    }
  }
  FitAxis(watts_axis_, low, high, kWattsSpan);
}

void RealtimeTab::SetChannelCharted(int channel, bool on) {
  QLineSeries*& series = channel_series_[channel - 1];
  // Nothing changes when the channel is already in the asked state, so no second series is created
  // for a channel.
  if (on == (series != nullptr)) return;
  // Pending points reach the existing series before the set of series changes.
  FlushChart();
  // A newly ticked channel starts empty; an unticked one loses its points.
  channel_points_[channel - 1].clear();
  if (on) {
    series = new QLineSeries;
    series->setName(QStringLiteral("W") + QString::number(channel));
    chart_->addSeries(series);
    series->attachAxis(x_axis_);
    series->attachAxis(watts_axis_);
  } else {
    // removeSeries hands the series back to the caller, so the tab deletes it and clears the slot.
    chart_->removeSeries(series);
    delete series;
    series = nullptr;
  }
  // Refits the axis, since the set of charted channels decides the watts range.
  FitWattsAxis();
}

}  // namespace kym
