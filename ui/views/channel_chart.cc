#include "channel_chart.h"

#include <QBrush>
#include <QButtonGroup>
#include <QCategoryAxis>
#include <QChart>
#include <QDateTime>
#include <QGraphicsLayout>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineSeries>
#include <QPen>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScatterSeries>
#include <QTimeZone>
#include <QToolTip>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <numeric>
#include <ranges>

#include "chart_view.h"
#include "ui_style.h"
#include "value_text.h"
#include "zantik/channel_table.h"

namespace zantik::ui {
namespace {

const QColor kLineColour{0x20, 0x6C, 0xC0};
const QColor kHoverColour{0xE0, 0x70, 0x00};
const QColor kHintGrey{0x80, 0x80, 0x80};
constexpr int kMaxTickLabels = 12;
constexpr int kValueTicks = 6;
constexpr int kTimeTicks = 8;
// Far more than any axis here asks for; a guard against a step that does not fit its range.
constexpr qsizetype kMaxTicks = 100;
// A gap narrower than this is not drawn: at a line width of 1.5 pixels it would not show.
constexpr double kVisibleGapPixels = 3.0;
// Up to this many points in view, each gets a marker: few points read better as points.
constexpr qsizetype kMarkedPoints = 50;
// How far from a point the mouse may rest and still name it.
constexpr double kHoverPixels = 12.0;
// A clock that steps back this often is not a clock any more: the rest stays one line.
constexpr std::size_t kMaxTimePieces = 200;
// Zooming further than this shows nothing the operator can read.
constexpr double kMinRecordSpan = 2.0;
constexpr double kMinTimeSpanDays = 10.0 / 86400.0;
constexpr double kMinReceivedSpanSeconds = 10.0;
constexpr double kSecondsPerDay = 86400.0;

// Heckbert's nice numbers (Graphics Gems I), as QValueAxis::applyNiceNumbers does it.
double NiceNumber(double x, bool ceiling) {
  const double z = std::pow(10.0, std::floor(std::log10(x)));
  const double q = x / z;
  if (ceiling) return (q <= 1.0 ? 1.0 : q <= 2.0 ? 2.0 : q <= 5.0 ? 5.0 : 10.0) * z;
  return (q < 1.5 ? 1.0 : q < 3.0 ? 2.0 : q < 7.0 ? 5.0 : 10.0) * z;
}

int StepDecimals(double step) {
  return std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 6);
}

// A step of 1, 2 or 5 times a power of ten that cuts `span` into about `ticks` - 1 pieces.
double TickStep(double span, int ticks) {
  return NiceNumber(NiceNumber(span, true) / (ticks - 1), false);
}

QDateTime Utc(double seconds) {
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0)),
                                        QTimeZone::utc());
}

}  // namespace

QString UtcTickLabel(double seconds, double step, bool manyDays) {
  const QDateTime time = Utc(seconds);
  if (step >= kSecondsPerDay) return time.toString(QStringLiteral("yyyy-MM-dd"));
  const QString clock = time.toString(std::fmod(step, 60.0) == 0.0 ? QStringLiteral("HH:mm")
                                                                   : QStringLiteral("HH:mm:ss"));
  return manyDays ? time.toString(QStringLiteral("MM-dd ")) + clock : clock;
}

double TimeTickStep(double seconds, int ticks) {
  static constexpr double kSteps[] = {1,   2,   5,    10,   15,   30,    60,    120,   300,
                                      600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
  for (double step : kSteps) {
    if (seconds / step <= ticks) return step;
  }
  return kSecondsPerDay * NiceNumber(seconds / kSecondsPerDay / ticks, true);
}

int RecordTickStep(int count) {
  int step = 1;
  for (int decade = 1; decade <= 100'000'000; decade *= 10) {
    for (int factor : {1, 2, 5}) {
      step = decade * factor;
      if (count / step <= kMaxTickLabels) return step;
    }
  }
  return step;
}

NiceRange NiceValueRange(double low, double high, int ticks) {
  // Done here rather than by QValueAxis::applyNiceNumbers, so that the axis is set once, and not
  // at all when the range stays.
  if (!(high - low > 1e-9 * std::max(1.0, std::abs(high)))) {
    const double pad = std::max(1.0, std::abs(high) * 0.05);
    low -= pad;
    high += pad;
  } else {
    const double pad = (high - low) * 0.05;
    low -= pad;
    high += pad;
  }
  const double step = TickStep(high - low, ticks);
  NiceRange range;
  range.min = std::floor(low / step) * step;
  range.max = std::ceil(high / step) * step;
  range.ticks = static_cast<int>(std::lround((range.max - range.min) / step)) + 1;
  range.decimals = StepDecimals(step);
  return range;
}

ChannelChart::AxisSpan ChannelChart::SpanOf(const NiceRange& range) {
  return {range.min, range.max, (range.max - range.min) / (range.ticks - 1), range.decimals};
}

ChannelChart::AxisSpan ChannelChart::SpanOf(double low, double high, int ticks) {
  const double least = 1e-6 * std::max(1.0, std::max(std::abs(low), std::abs(high)));
  if (high - low < least) {
    const double middle = (low + high) / 2.0;
    low = middle - least / 2.0;
    high = middle + least / 2.0;
  }
  // The range is not rounded out, so its ticks need not be either: as many as fit the span.
  const double step = NiceNumber((high - low) / (ticks - 1), false);
  return {low, high, step, StepDecimals(step)};
}

ChannelChart::ChannelChart(QWidget* parent) : QGroupBox(parent) {
  setObjectName(QStringLiteral("Frame1"));

  chart_ = new QChart();
  chart_->legend()->hide();
  chart_->setBackgroundRoundness(0);
  chart_->setMargins(QMargins(2, 4, 8, 2));
  chart_->layout()->setContentsMargins(0, 0, 0, 0);
  chart_->setAnimationOptions(QChart::NoAnimation);

  const QFont axisFont = RowFont();
  axis_x_ = new QCategoryAxis(chart_);
  axis_x_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  axis_x_->setLabelsFont(axisFont);
  axis_x_->setTitleFont(axisFont);
  axis_x_->setTitleText(QStringLiteral("Satellite Time [d]"));
  axis_x_->setTitleVisible(false);
  axis_y_ = new QCategoryAxis(chart_);
  axis_y_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  axis_y_->setLabelsFont(axisFont);
  chart_->addAxis(axis_x_, Qt::AlignBottom);
  chart_->addAxis(axis_y_, Qt::AlignLeft);

  auto addScatter = [this](qreal size) {
    auto* series = new QScatterSeries(chart_);
    series->setMarkerSize(size);
    chart_->addSeries(series);
    series->attachAxis(axis_x_);
    series->attachAxis(axis_y_);
    return series;
  };
  // Scatter series are drawn above the lines, in the order they were added: the ring of the
  // hovered point first, so that a marker inside it stays visible.
  hover_marker_ = addScatter(12.0);
  hover_marker_->setName(QStringLiteral("Hovered point"));
  hover_marker_->setColor(Qt::transparent);
  hover_marker_->setBorderColor(kHoverColour);
  QPen ring(kHoverColour);
  ring.setWidthF(2.0);
  hover_marker_->setPen(ring);
  markers_ = addScatter(7.0);
  markers_->setColor(kLineColour);
  markers_->setBorderColor(Qt::white);
  lone_points_ = addScatter(5.0);
  lone_points_->setColor(kLineColour);
  lone_points_->setBorderColor(kLineColour);
  // Above the others: a doubtful value must not hide behind a marker.
  suspect_markers_ = addScatter(8.0);
  suspect_markers_->setName(QStringLiteral("Doubtful value"));
  suspect_markers_->setColor(kSuspectRed);
  suspect_markers_->setBorderColor(Qt::white);
  Segment(0);  // the chart always has its line series, empty or not

  // The label beside the hovered point: a box of the chart's own, above the series.
  hover_box_ = new QGraphicsRectItem(chart_);
  hover_box_->setBrush(QColor(0xFF, 0xFF, 0xE8));
  hover_box_->setPen(QPen(kHoverColour));
  hover_box_->setZValue(1000.0);
  hover_label_ = new QGraphicsSimpleTextItem(hover_box_);
  hover_label_->setFont(RowFont());
  hover_box_->hide();

  chart_view_ = new ChartView(chart_, this);
  chart_view_->setObjectName(QStringLiteral("MSChart1"));
  chart_view_->setToolTip(QStringLiteral("graphical value"));
  chart_view_->installEventFilter(this);
  chart_view_->setRenderHint(QPainter::Antialiasing);
  // A click into the chart takes the focus, so that Escape reaches it; Tab passes it by.
  chart_view_->setFocusPolicy(Qt::ClickFocus);
  connect(chart_view_, &ChartView::hovered, this, &ChannelChart::HoverAt);
  connect(chart_view_, &ChartView::hoverLeft, this, &ChannelChart::ClearHover);
  connect(chart_view_, &ChartView::zoomRequested, this, &ChannelChart::zoomTo);
  connect(chart_view_, &ChartView::zoomResetRequested, this, &ChannelChart::resetZoom);
  connect(chart_view_, &ChartView::clicked, this, [this](const QPointF& position) {
    const qsizetype point = NearestPoint(position);
    if (point >= 0) emit recordClicked(plotted_records_[static_cast<std::size_t>(point)]);
  });

  BuildXAxisSwitch();
  LayOutControls();

  // Empty until there are records. The chart has no title: the frame's title names the channel.
  axis_x_->setVisible(false);
  axis_y_->setVisible(false);
}

void ChannelChart::BuildXAxisSwitch() {
  auto* row = new QWidget(this);
  x_axis_switch_ = row;
  row->setObjectName(QStringLiteral("ChartXAxis"));
  row->setAccessibleName(QStringLiteral("Chart x axis"));
  row->setFont(RowFont());
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(4, 0, 4, 0);
  layout->setSpacing(10);

  auto* caption = new QLabel(QStringLiteral("X axis:"), row);
  record_button_ = new QRadioButton(QStringLiteral("Record"), row);
  record_button_->setObjectName(QStringLiteral("ChartXRecord"));
  record_button_->setAccessibleName(QStringLiteral("Plot against record"));
  record_button_->setChecked(true);
  time_button_ = new QRadioButton(QStringLiteral("Satellite Time"), row);
  time_button_->setObjectName(QStringLiteral("ChartXTime"));
  time_button_->setAccessibleName(QStringLiteral("Plot against satellite time"));
  received_button_ = new QRadioButton(QStringLiteral("Received"), row);
  received_button_->setObjectName(QStringLiteral("ChartXReceived"));
  received_button_->setAccessibleName(QStringLiteral("Plot against the time of reception"));

  x_axis_buttons_ = new QButtonGroup(this);
  x_axis_buttons_->addButton(record_button_, static_cast<int>(ChartXAxis::kRecord));
  x_axis_buttons_->addButton(time_button_, static_cast<int>(ChartXAxis::kSatelliteTime));
  x_axis_buttons_->addButton(received_button_, static_cast<int>(ChartXAxis::kReceived));
  connect(x_axis_buttons_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    if (checked) setXAxis(static_cast<ChartXAxis>(id));
  });

  // Says that the chart shows a part only: a zoom outlives new log text, so it must be seen.
  zoom_hint_ = new QLabel(row);
  zoom_hint_->setObjectName(QStringLiteral("ChartZoomHint"));
  QPalette hintPalette = zoom_hint_->palette();
  hintPalette.setColor(QPalette::WindowText, kHintGrey);
  zoom_hint_->setPalette(hintPalette);
  zoom_hint_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  layout->addWidget(caption);
  layout->addWidget(record_button_);
  layout->addWidget(time_button_);
  layout->addWidget(received_button_);
  layout->addStretch(1);
  layout->addWidget(zoom_hint_);
}

QChartView* ChannelChart::chartView() const { return chart_view_; }

void ChannelChart::LayOutControls() {
  // The chart takes all the frame's room but a margin and the x-axis switch beneath it; the frame
  // grows with the window.
  const QRect chartPlace = TwipsRect(120, 240, 9495, 3645);
  const QRect switchPlace = TwipsRect(120, 3900, 9495, 330);
  const QSize frame = TwipsRect(0, 0, 9735, 4335).size();
  const int wider = std::max(0, width() - frame.width());
  const int taller = std::max(0, height() - frame.height());
  chart_view_->setGeometry(chartPlace.adjusted(0, 0, wider, taller));
  x_axis_switch_->setGeometry(switchPlace.translated(0, taller).adjusted(0, 0, wider, 0));
}

void ChannelChart::resizeEvent(QResizeEvent* event) {
  QGroupBox::resizeEvent(event);
  LayOutControls();
}

QLineSeries* ChannelChart::Segment(std::size_t index) {
  while (segments_.size() <= index) {
    auto* series = new QLineSeries(chart_);
    series->setUseOpenGL(false);
    QPen pen(kLineColour);
    pen.setWidthF(1.5);
    series->setPen(pen);
    chart_->addSeries(series);
    series->attachAxis(axis_x_);
    series->attachAxis(axis_y_);
    segments_.push_back(series);
    shown_points_.emplace_back();
  }
  return segments_[index];
}

void ChannelChart::showChannel(const QString& title, const std::vector<TelemetryRecord>& records,
                               int channel) {
  setTitle(title);
  const bool sameChannel = channel == channel_;
  channel_ = channel;
  record_count_ = records.size();
  // What each kind of frame carries, asked once rather than twice for every record.
  std::array<bool, 256> carriesValue{};
  std::array<bool, 256> carriesTime{};
  for (const FrameKind& kind : kFrameKinds) {
    const auto mode = static_cast<std::size_t>(kind.mode);
    carriesValue[mode] = channel >= 0 && channel < kind.carried_channels;
    carriesTime[mode] = kSatelliteTimeChannel < kind.carried_channels;
  }
  samples_.resize(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const TelemetryRecord& record = records[i];
    const auto mode = static_cast<std::size_t>(record.mode);
    Sample& sample = samples_[i];
    sample.hasValue = carriesValue[mode];
    sample.value = sample.hasValue ? record.value[static_cast<std::size_t>(channel)] : 0.0;
    sample.hasTime = carriesTime[mode];
    sample.seconds = record.value[kSatelliteTimeChannel];
    sample.suspect = sample.hasValue && record.Suspect(channel);
    sample.received = record.received;
    sample.receivedUtc = record.received_clock == ReceivedClock::kUtc;
  }
  CollectPoints();
  if (!sameChannel || !ZoomShowsAPoint()) zoom_.reset();
  Replot();
}

void ChannelChart::setXAxis(ChartXAxis axis) {
  if (axis == x_axis_) return;
  x_axis_ = axis;
  if (QAbstractButton* button = x_axis_buttons_->button(static_cast<int>(axis))) {
    button->setChecked(true);  // its signal comes back here and finds nothing to do
  }
  // Days and record positions share no range: the new axis starts whole.
  zoom_.reset();
  CollectPoints();
  Replot();
}

void ChannelChart::CollectPoints() {
  plotted_.clear();
  plotted_records_.clear();
  x_order_.clear();
  suspect_.clear();
  plotted_.reserve(static_cast<qsizetype>(samples_.size()));
  plotted_records_.reserve(samples_.size());
  const bool byTime = x_axis_ == ChartXAxis::kSatelliteTime;
  const bool byReceived = x_axis_ == ChartXAxis::kReceived;
  // Seconds into a recording and UTC seconds are no one scale: with any frame dated in UTC, the
  // frames timed only from the start of their recording are left out.
  received_utc_ = std::any_of(samples_.begin(), samples_.end(), [](const Sample& sample) {
    return sample.received && sample.receivedUtc;
  });
  bool inOrder = true;
  for (std::size_t i = 0; i < samples_.size(); ++i) {
    const Sample& sample = samples_[i];
    if (!sample.hasValue || (byTime && !sample.hasTime)) continue;
    if (byReceived && (!sample.received || sample.receivedUtc != received_utc_)) continue;
    const double x = byTime       ? sample.seconds / kSecondsPerDay
                     : byReceived ? *sample.received
                                  : static_cast<double>(i + 1);
    if (plotted_.isEmpty()) {
      low_ = high_ = sample.value;
    } else {
      low_ = std::min(low_, sample.value);
      high_ = std::max(high_, sample.value);
      inOrder = inOrder && x >= plotted_.back().x();
    }
    plotted_.append(QPointF(x, sample.value));
    if (sample.suspect) suspect_.append(plotted_.back());
    plotted_records_.push_back(static_cast<int>(std::min<std::size_t>(i + 1, INT_MAX)));
  }
  // Record positions always rise; satellite times rise too until the on-board clock is reset or
  // the same frames come in twice. Only then does the nearest-point search need an order of its
  // own; the line itself keeps record order.
  if (!inOrder) {
    x_order_.resize(static_cast<std::size_t>(plotted_.size()));
    std::iota(x_order_.begin(), x_order_.end(), qsizetype{0});
    std::stable_sort(x_order_.begin(), x_order_.end(), [this](qsizetype a, qsizetype b) {
      return plotted_[a].x() < plotted_[b].x();
    });
  }
}

qsizetype ChannelChart::IndexInXOrder(qsizetype k) const {
  return x_order_.empty() ? k : x_order_[static_cast<std::size_t>(k)];
}

const QPointF& ChannelChart::PointInXOrder(qsizetype k) const { return plotted_[IndexInXOrder(k)]; }

std::pair<qsizetype, qsizetype> ChannelChart::PointsWithin(double low, double high) const {
  const auto positions = std::views::iota(qsizetype{0}, plotted_.size());
  const auto first = std::ranges::partition_point(
      positions, [&](qsizetype k) { return PointInXOrder(k).x() < low; });
  const auto last = std::ranges::partition_point(
      positions, [&](qsizetype k) { return PointInXOrder(k).x() <= high; });
  return {*first, *last};
}

bool ChannelChart::ZoomShowsAPoint() const {
  if (!zoom_) return false;
  const auto [first, last] = PointsWithin(zoom_->left(), zoom_->right());
  for (qsizetype k = first; k < last; ++k) {
    const double y = PointInXOrder(k).y();
    if (y >= zoom_->top() && y <= zoom_->bottom()) return true;
  }
  return false;
}

ChannelChart::Axes ChannelChart::WantedAxes() const {
  Axes axes;
  if (plotted_.isEmpty()) return axes;
  axes.visible = true;
  const bool utc = x_axis_ == ChartXAxis::kReceived && received_utc_;
  if (x_axis_ == ChartXAxis::kSatelliteTime) axes.title = QStringLiteral("Satellite Time [d]");
  if (x_axis_ == ChartXAxis::kReceived) {
    axes.title =
        utc ? QStringLiteral("Received [UTC]") : QStringLiteral("Received [s into the recording]");
  }
  // A time of day gets a step the clock knows (15 s, 5 min, 6 h), from the first whole one.
  auto onTheClock = [&](AxisSpan span) {
    span.step = TimeTickStep(span.max - span.min, kTimeTicks);
    span.decimals = 0;
    span.utc = true;
    return span;
  };
  if (zoom_) {
    // Exactly the rectangle the operator drew, with ticks where they fall inside it.
    axes.x = SpanOf(zoom_->left(), zoom_->right(), kTimeTicks);
    if (x_axis_ == ChartXAxis::kRecord) {
      axes.x.step = RecordTickStep(static_cast<int>(std::ceil(axes.x.max - axes.x.min)));
      axes.x.decimals = 0;
    } else if (utc) {
      axes.x = onTheClock(axes.x);
    }
    axes.y = SpanOf(zoom_->top(), zoom_->bottom(), kValueTicks);
    return axes;
  }
  axes.y = SpanOf(NiceValueRange(low_, high_, kValueTicks));
  if (x_axis_ == ChartXAxis::kRecord) {
    const int count = static_cast<int>(std::min<std::size_t>(record_count_, 2'000'000'000));
    axes.x = {0.5, count + 0.5, static_cast<double>(RecordTickStep(count)), 0};
  } else {
    double first = plotted_.front().x();
    double last = first;
    for (const QPointF& p : plotted_) {
      first = std::min(first, p.x());
      last = std::max(last, p.x());
    }
    if (utc) {
      // A little room either side, at least a minute in all; the ends are not rounded out to
      // ticks, so that no label sits on the plot's edge, half cut off.
      const double pad = std::max(30.0, (last - first) * 0.05);
      axes.x = onTheClock(AxisSpan{first - pad, last + pad});
    } else {
      axes.x = SpanOf(NiceValueRange(first, last, kTimeTicks));
    }
  }
  return axes;
}

void ChannelChart::ApplyAxes(const Axes& axes) {
  shown_axes_ = axes;
  axis_x_->setVisible(axes.visible);
  axis_y_->setVisible(axes.visible);
  axis_x_->setTitleVisible(!axes.title.isEmpty());
  if (!axes.title.isEmpty()) axis_x_->setTitleText(axes.title);
  if (!axes.visible) return;
  for (auto [axis, span] : {std::pair{axis_x_, axes.x}, std::pair{axis_y_, axes.y}}) {
    axis->setRange(span.min, span.max);
    LabelTicks(axis, span);
  }
}

void ChannelChart::LabelTicks(QCategoryAxis* axis, const AxisSpan& span) {
  // Ticks at the multiples of the step inside the range; a label outside it would be drawn at the
  // plot's edge, so none is made. A hundredth of a step keeps rounding from losing an end tick.
  const double slack = span.step * 0.01;
  const double first = std::ceil((span.min - slack) / span.step);
  const double last = std::floor((span.max + slack) / span.step);
  QStringList labels;
  QList<double> values;
  const bool manyDays =
      span.max - span.min > kSecondsPerDay || Utc(span.min).date() != Utc(span.max).date();
  for (double k = first; k <= last && values.size() < kMaxTicks; ++k) {
    const double value = k * span.step;
    values << value;
    labels << (span.utc ? UtcTickLabel(value, span.step, manyDays)
                        : NumberText(value, span.decimals));
  }
  for (const QString& label : axis->categoriesLabels()) axis->remove(label);
  if (values.isEmpty()) return;
  // Each label sits at the end of its category; the first category is empty and only carries the
  // first tick's label.
  axis->setStartValue(values.front());
  for (qsizetype i = 0; i < values.size(); ++i) axis->append(labels[i], values[i]);
}

void ChannelChart::Replot() {
  // Every change of an axis range redraws every series, and Qt Charts redraws a series by
  // stroking its whole path: set the axes first, while the series are empty, and then give
  // each series its points in one replace, only when they differ.
  const Axes axes = WantedAxes();
  if (!(axes == shown_axes_)) {
    for (std::size_t i = 0; i < segments_.size(); ++i) ShowPoints(i, {});
    ShowPoints(kLonePoints, {});
    markers_->clear();
    shown_markers_.clear();
    suspect_markers_->clear();
    shown_suspect_.clear();
    hover_marker_->clear();
    ApplyAxes(axes);
  }
  std::vector<QList<QPointF>> runs;
  QList<QPointF> lone;
  BuildPieces(&runs, &lone);
  Segment(runs.empty() ? 0 : runs.size() - 1);
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    ShowPoints(i, i < runs.size() ? runs[i] : QList<QPointF>());
  }
  ShowPoints(kLonePoints, lone);
  // Spare series stay for the next chart: empty ones cost little, and there are never more than
  // the visible gaps allow.
  ShowMarkers();
  if (suspect_ != shown_suspect_) {
    if (suspect_.isEmpty()) {
      suspect_markers_->clear();
    } else {
      suspect_markers_->replace(suspect_);
    }
    shown_suspect_ = suspect_;
  }
  zoom_hint_->setText(zoom_ ? QStringLiteral("Zoomed: double-click or Esc shows all") : QString());
  if (hover_position_) {
    HoverAt(*hover_position_);
  } else {
    ClearHover();
  }
}

void ChannelChart::BuildPieces(std::vector<QList<QPointF>>* runs, QList<QPointF>* lone) const {
  qsizetype runStart = 0;
  auto endRun = [&](qsizetype end) {
    const qsizetype length = end - runStart;
    if (length == 1) {
      lone->append(plotted_[runStart]);
    } else if (length > 1) {
      runs->push_back(plotted_.mid(runStart, length));
    }
    runStart = end;
  };
  if (x_axis_ == ChartXAxis::kRecord) {
    // A gap is drawn where it can be seen: with thousands of records on the chart's few hundred
    // pixels, one missing record is a fraction of a pixel, and bridging it changes no pixel but
    // spares Qt Charts a series. A gap outside the zoomed range is not seen either. So the
    // number of series stays below the pixels across the chart.
    const double span = std::max(shown_axes_.x.max - shown_axes_.x.min, 1e-9);
    const double pixelsPerRecord = PlotWidthPixels() / span;
    for (qsizetype i = 1; i < plotted_.size(); ++i) {
      const double before = plotted_[i - 1].x();
      const double after = plotted_[i].x();
      const double step = after - before;
      if (step > 1.0 && step * pixelsPerRecord >= kVisibleGapPixels && after > shown_axes_.x.min &&
          before < shown_axes_.x.max) {
        endRun(i);
      }
    }
  } else {
    // Against time the line keeps record order, and a step back in time (the on-board clock was
    // reset, another pass, or the same frames came in again) starts a new piece instead of a
    // stroke back across the whole chart.
    std::size_t pieces = 1;
    for (qsizetype i = 1; i < plotted_.size() && pieces < kMaxTimePieces; ++i) {
      if (plotted_[i].x() < plotted_[i - 1].x()) {
        endRun(i);
        ++pieces;
      }
    }
  }
  endRun(plotted_.size());
}

void ChannelChart::ShowMarkers() {
  QList<QPointF> marked;
  if (shown_axes_.visible) {
    const auto [first, last] = PointsWithin(shown_axes_.x.min, shown_axes_.x.max);
    if (last - first <= kMarkedPoints) {
      for (qsizetype k = first; k < last; ++k) marked.append(PointInXOrder(k));
    }
  }
  if (marked == shown_markers_) return;
  if (marked.isEmpty()) {
    markers_->clear();
  } else {
    markers_->replace(marked);
  }
  shown_markers_ = marked;
}

double ChannelChart::PlotWidthPixels() const {
  const double plot = chart_->plotArea().width();
  // Before the first layout the plot area is unknown; the view less the value labels is close.
  return plot > 10.0 ? plot : std::max(100.0, chart_view_->width() - 60.0);
}

void ChannelChart::ShowPoints(std::size_t piece, const QList<QPointF>& points) {
  // What each series was last given is kept beside it: asking a series for its points copies
  // them, and a keystroke that leaves the frames alone should cost next to nothing here.
  QXYSeries* series = piece == kLonePoints ? static_cast<QXYSeries*>(lone_points_)
                                           : static_cast<QXYSeries*>(segments_[piece]);
  QList<QPointF>& shown = piece == kLonePoints ? shown_lone_points_ : shown_points_[piece];
  if (shown == points) return;
  if (points.isEmpty()) {
    series->clear();
  } else {
    series->replace(points);
  }
  shown = points;
}

void ChannelChart::zoomTo(const QRectF& area) {
  if (!shown_axes_.visible) return;
  const QRectF plot = chart_->plotArea();
  if (plot.width() <= 0.0 || plot.height() <= 0.0) return;
  const Axes& now = shown_axes_;
  auto xAt = [&](double px) {
    return now.x.min + (px - plot.left()) / plot.width() * (now.x.max - now.x.min);
  };
  auto yAt = [&](double py) {
    return now.y.max - (py - plot.top()) / plot.height() * (now.y.max - now.y.min);
  };
  const QRectF inside = area.normalized().intersected(plot);
  if (inside.isEmpty()) return;
  double xMin = xAt(inside.left());
  double xMax = xAt(inside.right());
  const double minSpan = x_axis_ == ChartXAxis::kRecord          ? kMinRecordSpan
                         : x_axis_ == ChartXAxis::kSatelliteTime ? kMinTimeSpanDays
                                                                : kMinReceivedSpanSeconds;
  if (xMax - xMin < minSpan) {
    const double middle = (xMin + xMax) / 2.0;
    xMin = middle - minSpan / 2.0;
    xMax = middle + minSpan / 2.0;
  }
  zoom_ = QRectF(QPointF(xMin, yAt(inside.bottom())), QPointF(xMax, yAt(inside.top())));
  Replot();
}

void ChannelChart::resetZoom() {
  if (!zoom_) return;
  zoom_.reset();
  Replot();
}

void ChannelChart::keyPressEvent(QKeyEvent* event) {
  // Reaches here from the chart view or the switch beneath it, which leave Escape alone.
  if (event->key() == Qt::Key_Escape && zoom_) {
    resetZoom();
    event->accept();
    return;
  }
  QGroupBox::keyPressEvent(event);
}

qsizetype ChannelChart::NearestPoint(const QPointF& position) const {
  const QRectF plot = chart_->plotArea();
  const Axes& axes = shown_axes_;
  if (!axes.visible || plotted_.isEmpty() || plot.width() <= 0.0 || plot.height() <= 0.0) {
    return -1;
  }
  const double xScale = plot.width() / (axes.x.max - axes.x.min);  // pixels per unit
  const double yScale = plot.height() / (axes.y.max - axes.y.min);
  const double mouseX = axes.x.min + (position.x() - plot.left()) / xScale;
  const double mouseY = axes.y.max - (position.y() - plot.top()) / yScale;
  // Only points within reach along x are looked at; among them the nearest on screen wins.
  const double reach = kHoverPixels / xScale;
  const auto [first, last] =
      PointsWithin(std::max(mouseX - reach, axes.x.min), std::min(mouseX + reach, axes.x.max));
  qsizetype best = -1;
  double bestDistance = kHoverPixels * kHoverPixels;
  for (qsizetype k = first; k < last; ++k) {
    const QPointF& p = PointInXOrder(k);
    if (p.y() < axes.y.min || p.y() > axes.y.max) continue;
    const double dx = (p.x() - mouseX) * xScale;
    const double dy = (p.y() - mouseY) * yScale;
    const double distance = dx * dx + dy * dy;
    if (distance <= bestDistance) {
      bestDistance = distance;
      best = IndexInXOrder(k);
    }
  }
  return best;
}

void ChannelChart::HoverAt(const QPointF& position) {
  const qsizetype best = NearestPoint(position);
  if (best < 0) {
    ClearHover();
    hover_position_ = position;
    return;
  }
  hover_position_ = position;
  const QRectF plot = chart_->plotArea();
  const QPointF& point = plotted_[best];
  if (hover_marker_->count() != 1 || hover_marker_->at(0) != point) hover_marker_->replace({point});
  hover_label_->setText(PointText(best));
  const QRectF text = hover_label_->boundingRect();
  hover_label_->setPos(4.0, 2.0);
  hover_box_->setRect(0.0, 0.0, text.width() + 8.0, text.height() + 4.0);
  // Above and right of the point, turned inwards where the plot ends.
  const QPointF at = chart_->mapToPosition(point, hover_marker_);
  const QRectF box = hover_box_->rect();
  double left = at.x() + 10.0;
  if (left + box.width() > plot.right()) left = at.x() - 10.0 - box.width();
  double top = at.y() - 10.0 - box.height();
  if (top < plot.top()) top = at.y() + 10.0;
  left = std::clamp(left, plot.left(), std::max(plot.left(), plot.right() - box.width()));
  top = std::clamp(top, plot.top(), std::max(plot.top(), plot.bottom() - box.height()));
  hover_box_->setPos(left, top);
  hover_box_->show();
}

bool ChannelChart::eventFilter(QObject* watched, QEvent* event) {
  // The chart's general tool tip would cover the label of the point under the mouse.
  if (watched == chart_view_ && event->type() == QEvent::ToolTip && hover_box_->isVisible()) {
    QToolTip::hideText();
    return true;
  }
  return QGroupBox::eventFilter(watched, event);
}

void ChannelChart::ClearHover() {
  hover_position_.reset();
  if (hover_box_->isVisible()) {
    hover_box_->hide();
    hover_label_->setText(QString());
  }
  if (hover_marker_->count() > 0) hover_marker_->clear();
}

QString ChannelChart::PointText(qsizetype index) const {
  const int record = plotted_records_[static_cast<std::size_t>(index)];
  const Sample& sample = samples_[static_cast<std::size_t>(record - 1)];
  QString text = QStringLiteral("Record %1: %2").arg(record).arg(ValueText(channel_, sample.value));
  const std::string_view unit = ChannelTable[static_cast<std::size_t>(channel_)].unit;
  if (!unit.empty()) {
    text += QLatin1Char(' ') + QString::fromUtf8(unit.data(), static_cast<qsizetype>(unit.size()));
  }
  // A copy error in the field, or a digit heard with low confidence: the value may be wrong.
  if (sample.suspect) text += QStringLiteral(" (doubtful: field not read cleanly)");
  if (x_axis_ == ChartXAxis::kReceived && sample.received) {
    text += QStringLiteral(" at ") + ReceivedText(*sample.received, sample.receivedUtc);
  }
  if (x_axis_ == ChartXAxis::kSatelliteTime) {
    const QString time = UptimeText(sample.seconds);
    text += QStringLiteral(" at ") +
            (time.isEmpty() ? NumberText(sample.seconds / kSecondsPerDay, 4) + QStringLiteral(" d")
                            : time);
  }
  return text;
}

QString ChannelChart::hoverText() const {
  return hover_box_->isVisible() ? hover_label_->text() : QString();
}

QList<QPointF> ChannelChart::points() const {
  QList<QPointF> all;
  for (const QLineSeries* series : segments_) all.append(series->points());
  all.append(lone_points_->points());
  std::stable_sort(all.begin(), all.end(),
                   [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); });
  return all;
}

QList<QPointF> ChannelChart::markedPoints() const { return markers_->points(); }

QList<QPointF> ChannelChart::suspectPoints() const { return suspect_markers_->points(); }

}  // namespace zantik::ui
