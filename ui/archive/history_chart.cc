#include "history_chart.h"

#include <QCategoryAxis>
#include <QChart>
#include <QGraphicsLayout>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QKeyEvent>
#include <QLineSeries>
#include <QPen>
#include <QResizeEvent>
#include <QScatterSeries>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "channel_chart.h"
#include "chart_view.h"
#include "ui_style.h"
#include "value_text.h"
#include "zantik/channel_table.h"

namespace zantik::ui {
namespace {

const QColor kLineColour{0x20, 0x6C, 0xC0};
const QColor kHoverColour{0xE0, 0x70, 0x00};
constexpr int kValueTicks = 6;
constexpr int kTimeTicks = 8;
constexpr qsizetype kMaxTicks = 100;
// A gap narrower than this is not drawn: at a line width of 1.5 pixels it would not show.
constexpr double kVisibleGapPixels = 3.0;
// Up to this many points in view, each gets a marker of its own, unless two of them would touch.
constexpr std::size_t kMarkedPoints = 50;
constexpr double kMarkerSpacingPixels = 6.0;
constexpr double kHoverPixels = 12.0;
// A zoom narrower than this shows nothing more.
constexpr double kMinSpanSeconds = 10.0;
constexpr double kSecondsPerDay = 86400.0;

bool ByTime(const archive::ChartPoint& point, double utc) { return point.utc < utc; }

// A step of 1, 2 or 5 times a power of ten that cuts `span` into about `ticks` - 1 pieces, for a
// zoomed range, which is not rounded out to ticks.
double ZoomStep(double span, int ticks) {
  const double rough = span / (ticks - 1);
  const double decade = std::pow(10.0, std::floor(std::log10(rough)));
  const double q = rough / decade;
  return (q < 1.5 ? 1.0 : q < 3.0 ? 2.0 : q < 7.0 ? 5.0 : 10.0) * decade;
}

}  // namespace

HistoryChart::HistoryChart(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("HistoryChart"));
  chart_ = new QChart();
  chart_->legend()->hide();
  chart_->setBackgroundRoundness(0);
  chart_->setMargins(QMargins(2, 4, 12, 2));
  chart_->layout()->setContentsMargins(0, 0, 0, 0);
  chart_->setAnimationOptions(QChart::NoAnimation);

  const QFont axisFont = RowFont();
  axis_x_ = new QCategoryAxis(chart_);
  axis_x_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  axis_x_->setLabelsFont(axisFont);
  axis_x_->setTitleFont(axisFont);
  axis_x_->setTitleText(QStringLiteral("Received [UTC]"));
  axis_y_ = new QCategoryAxis(chart_);
  axis_y_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  axis_y_->setLabelsFont(axisFont);
  chart_->addAxis(axis_x_, Qt::AlignBottom);
  chart_->addAxis(axis_y_, Qt::AlignLeft);

  const auto addScatter = [this](qreal size) {
    auto* series = new QScatterSeries(chart_);
    series->setMarkerSize(size);
    chart_->addSeries(series);
    series->attachAxis(axis_x_);
    series->attachAxis(axis_y_);
    return series;
  };
  // As in the main chart: the ring of the hovered point first, the doubtful values on top.
  hover_marker_ = addScatter(12.0);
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
  suspect_markers_ = addScatter(8.0);
  suspect_markers_->setName(QStringLiteral("Doubtful value"));
  suspect_markers_->setColor(kSuspectRed);
  suspect_markers_->setBorderColor(Qt::white);
  Line(0);

  hover_box_ = new QGraphicsRectItem(chart_);
  hover_box_->setBrush(QColor(0xFF, 0xFF, 0xE8));
  hover_box_->setPen(QPen(kHoverColour));
  hover_box_->setZValue(1000.0);
  hover_label_ = new QGraphicsSimpleTextItem(hover_box_);
  hover_label_->setFont(RowFont());
  hover_box_->hide();

  view_ = new ChartView(chart_, this);
  view_->setObjectName(QStringLiteral("HistoryChartView"));
  view_->setRenderHint(QPainter::Antialiasing);
  view_->setFocusPolicy(Qt::ClickFocus);
  connect(view_, &ChartView::hovered, this, &HistoryChart::HoverAt);
  connect(view_, &ChartView::hoverLeft, this, &HistoryChart::ClearHover);
  connect(view_, &ChartView::zoomRequested, this, &HistoryChart::zoomTo);
  connect(view_, &ChartView::zoomResetRequested, this, &HistoryChart::resetZoom);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);

  axis_x_->setVisible(false);
  axis_y_->setVisible(false);
}

QLineSeries* HistoryChart::Line(std::size_t index) {
  while (lines_.size() <= index) {
    auto* series = new QLineSeries(chart_);
    QPen pen(kLineColour);
    pen.setWidthF(1.5);
    series->setPen(pen);
    chart_->addSeries(series);
    series->attachAxis(axis_x_);
    series->attachAxis(axis_y_);
    lines_.push_back(series);
  }
  return lines_[index];
}

void HistoryChart::setPoints(int channel, std::vector<archive::ChartPoint> points,
                             std::vector<archive::Pass> passes, std::vector<int> passNumbers) {
  channel_ = channel;
  points_ = std::move(points);
  passes_ = std::move(passes);
  pass_numbers_ = std::move(passNumbers);
  low_ = high_ = 0.0;
  if (!points_.empty()) {
    const auto [low, high] =
        std::minmax_element(points_.begin(), points_.end(),
                            [](const archive::ChartPoint& a, const archive::ChartPoint& b) {
                              return a.value < b.value;
                            });
    low_ = low->value;
    high_ = high->value;
  }
  zoom_.reset();
  Replot();
}

void HistoryChart::clear() { setPoints(channel_, {}, {}, {}); }

double HistoryChart::PlotWidthPixels() const {
  const double plot = chart_->plotArea().width();
  return plot > 10.0 ? plot : std::max(100.0, view_->width() - 60.0);
}

HistoryChart::Axes HistoryChart::WantedAxes() const {
  Axes axes;
  if (points_.empty()) return axes;
  axes.visible = true;
  if (zoom_) {
    axes.xMin = zoom_->left();
    axes.xMax = zoom_->right();
    axes.yMin = zoom_->top();
    axes.yMax = zoom_->bottom();
    // The rectangle as drawn, with ticks where they fall inside it.
    axes.yStep = ZoomStep(std::max(axes.yMax - axes.yMin, 1e-9), kValueTicks);
    axes.yDecimals = std::clamp(static_cast<int>(std::ceil(-std::log10(axes.yStep) - 1e-9)), 0, 6);
    return axes;
  }
  const double first = points_.front().utc;
  const double last = points_.back().utc;
  // A little room either side, at least a minute in all, so that no point sits on the edge.
  const double pad = std::max(30.0, (last - first) * 0.03);
  axes.xMin = first - pad;
  axes.xMax = last + pad;
  const NiceRange nice = NiceValueRange(low_, high_, kValueTicks);
  axes.yMin = nice.min;
  axes.yMax = nice.max;
  axes.yStep = (nice.max - nice.min) / std::max(1, nice.ticks - 1);
  axes.yDecimals = nice.decimals;
  return axes;
}

void HistoryChart::ApplyAxes(const Axes& axes) {
  shown_ = axes;
  axis_x_->setVisible(axes.visible);
  axis_y_->setVisible(axes.visible);
  for (const QString& label : axis_x_->categoriesLabels()) axis_x_->remove(label);
  for (const QString& label : axis_y_->categoriesLabels()) axis_y_->remove(label);
  if (!axes.visible) return;
  axis_x_->setRange(axes.xMin, axes.xMax);
  axis_y_->setRange(axes.yMin, axes.yMax);

  // The time axis: ticks on the clock's steps (whole minutes, hours, days), dates where the
  // range spans more than one.
  const double step = TimeTickStep(axes.xMax - axes.xMin, kTimeTicks);
  const bool manyDays =
      axes.xMax - axes.xMin > kSecondsPerDay ||
      std::floor(axes.xMin / kSecondsPerDay) != std::floor(axes.xMax / kSecondsPerDay);
  bool first = true;
  for (double k = std::ceil(axes.xMin / step); k * step <= axes.xMax && axis_x_->count() < kMaxTicks;
       ++k) {
    const double value = k * step;
    if (first) axis_x_->setStartValue(value);
    first = false;
    axis_x_->append(UtcTickLabel(value, step, manyDays), value);
  }
  first = true;
  const double slack = axes.yStep * 0.01;
  for (double k = std::ceil((axes.yMin - slack) / axes.yStep);
       k * axes.yStep <= axes.yMax + slack && axis_y_->count() < kMaxTicks; ++k) {
    const double value = k * axes.yStep;
    if (first) axis_y_->setStartValue(value);
    first = false;
    axis_y_->append(NumberText(value, axes.yDecimals), value);
  }
}

std::vector<QList<QPointF>> HistoryChart::BuildLines() const {
  std::vector<QList<QPointF>> lines;
  if (!shown_.visible) return lines;
  // The points in view, and the one either side of the same pass, so that its line runs on to
  // the plot's edge.
  auto first = std::lower_bound(points_.begin(), points_.end(), shown_.xMin, ByTime);
  auto last =
      std::upper_bound(first, points_.end(), shown_.xMax,
                       [](double utc, const archive::ChartPoint& p) { return utc < p.utc; });
  if (first != points_.begin() && first != points_.end() && (first - 1)->pass == first->pass) {
    --first;
  }
  if (last != points_.end() && last != points_.begin() && (last - 1)->pass == last->pass) ++last;
  const double pixelsPerSecond = PlotWidthPixels() / std::max(shown_.xMax - shown_.xMin, 1e-9);

  // Each line is a run of points; within it, more points than pixels are boiled down to the
  // lowest and highest of each pixel column, in the order they came.
  const auto column = [&](double utc) {
    return static_cast<long long>(std::floor((utc - shown_.xMin) * pixelsPerSecond));
  };
  QList<QPointF> line;
  long long bucket = 0;
  const archive::ChartPoint* low = nullptr;
  const archive::ChartPoint* high = nullptr;
  const auto closeBucket = [&] {
    if (low == nullptr) return;
    const archive::ChartPoint* a = low < high ? low : high;
    const archive::ChartPoint* b = low < high ? high : low;
    line.append(QPointF(a->utc, a->value));
    if (b != a) line.append(QPointF(b->utc, b->value));
    low = high = nullptr;
  };
  for (auto it = first; it != last; ++it) {
    const archive::ChartPoint& point = *it;
    if (it != first) {
      const archive::ChartPoint& before = *(it - 1);
      const bool newPass = point.pass != before.pass;
      if (newPass && (point.utc - before.utc) * pixelsPerSecond >= kVisibleGapPixels) {
        closeBucket();
        lines.push_back(std::move(line));
        line = QList<QPointF>();
      }
    }
    const long long here = column(point.utc);
    if (low != nullptr && here != bucket) closeBucket();
    bucket = here;
    if (low == nullptr || point.value < low->value) low = &point;
    if (high == nullptr || point.value >= high->value) high = &point;
  }
  closeBucket();
  if (!line.isEmpty()) lines.push_back(std::move(line));
  return lines;
}

void HistoryChart::Replot() {
  // The axes first, while the series are empty: every change of a range redraws every series.
  const Axes axes = WantedAxes();
  for (std::size_t i = 0; i < lines_used_; ++i) lines_[i]->clear();
  lines_used_ = 0;
  lone_points_->clear();
  markers_->clear();
  suspect_markers_->clear();
  hover_marker_->clear();
  hover_box_->hide();
  ApplyAxes(axes);
  if (!axes.visible) return;

  QList<QPointF> lone;
  for (QList<QPointF>& line : BuildLines()) {
    if (line.size() == 1) {
      lone.append(line.front());
      continue;
    }
    Line(lines_used_)->replace(line);
    ++lines_used_;
  }
  if (!lone.isEmpty()) lone_points_->replace(lone);

  const auto first = std::lower_bound(points_.begin(), points_.end(), axes.xMin, ByTime);
  const auto last =
      std::upper_bound(first, points_.end(), axes.xMax,
                       [](double utc, const archive::ChartPoint& p) { return utc < p.utc; });
  QList<QPointF> marked;
  QList<QPointF> suspect;
  bool markEach = static_cast<std::size_t>(last - first) <= kMarkedPoints;
  const double pixelsPerSecond = PlotWidthPixels() / std::max(axes.xMax - axes.xMin, 1e-9);
  for (auto it = first; markEach && it != last && it + 1 != last; ++it) {
    markEach = ((it + 1)->utc - it->utc) * pixelsPerSecond >= kMarkerSpacingPixels;
  }
  for (auto it = first; it != last; ++it) {
    if (markEach) marked.append(QPointF(it->utc, it->value));
    if (it->suspect) suspect.append(QPointF(it->utc, it->value));
  }
  if (!marked.isEmpty()) markers_->replace(marked);
  if (!suspect.isEmpty()) suspect_markers_->replace(suspect);
}

void HistoryChart::zoomTo(const QRectF& area) {
  if (!shown_.visible) return;
  const QRectF plot = chart_->plotArea();
  if (plot.width() <= 0.0 || plot.height() <= 0.0) return;
  const QRectF inside = area.normalized().intersected(plot);
  if (inside.isEmpty()) return;
  const auto xAt = [&](double px) {
    return shown_.xMin + (px - plot.left()) / plot.width() * (shown_.xMax - shown_.xMin);
  };
  const auto yAt = [&](double py) {
    return shown_.yMax - (py - plot.top()) / plot.height() * (shown_.yMax - shown_.yMin);
  };
  double xMin = xAt(inside.left());
  double xMax = xAt(inside.right());
  if (xMax - xMin < kMinSpanSeconds) {
    const double middle = (xMin + xMax) / 2.0;
    xMin = middle - kMinSpanSeconds / 2.0;
    xMax = middle + kMinSpanSeconds / 2.0;
  }
  zoom_ = QRectF(QPointF(xMin, yAt(inside.bottom())), QPointF(xMax, yAt(inside.top())));
  Replot();
}

void HistoryChart::resetZoom() {
  if (!zoom_) return;
  zoom_.reset();
  Replot();
}

void HistoryChart::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && zoom_) {
    resetZoom();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void HistoryChart::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The columns the lines are boiled down to, and the gaps that show, depend on the width.
  if (shown_.visible) Replot();
}

long HistoryChart::NearestPoint(const QPointF& position) const {
  const QRectF plot = chart_->plotArea();
  if (!shown_.visible || points_.empty() || plot.width() <= 0.0 || plot.height() <= 0.0) {
    return -1;
  }
  const double xScale = plot.width() / (shown_.xMax - shown_.xMin);
  const double yScale = plot.height() / (shown_.yMax - shown_.yMin);
  const double mouseX = shown_.xMin + (position.x() - plot.left()) / xScale;
  const double mouseY = shown_.yMax - (position.y() - plot.top()) / yScale;
  const double reach = kHoverPixels / xScale;
  const auto first = std::lower_bound(points_.begin(), points_.end(),
                                      std::max(mouseX - reach, shown_.xMin), ByTime);
  long best = -1;
  double bestDistance = kHoverPixels * kHoverPixels;
  for (auto it = first; it != points_.end() && it->utc <= std::min(mouseX + reach, shown_.xMax);
       ++it) {
    if (it->value < shown_.yMin || it->value > shown_.yMax) continue;
    const double dx = (it->utc - mouseX) * xScale;
    const double dy = (it->value - mouseY) * yScale;
    const double distance = dx * dx + dy * dy;
    if (distance <= bestDistance) {
      bestDistance = distance;
      best = static_cast<long>(it - points_.begin());
    }
  }
  return best;
}

void HistoryChart::HoverAt(const QPointF& position) {
  const long best = NearestPoint(position);
  if (best < 0) {
    ClearHover();
    return;
  }
  const archive::ChartPoint& point = points_[static_cast<std::size_t>(best)];
  const QPointF value(point.utc, point.value);
  hover_marker_->replace({value});
  hover_label_->setText(PointText(static_cast<std::size_t>(best)));
  const QRectF text = hover_label_->boundingRect();
  hover_label_->setPos(4.0, 2.0);
  hover_box_->setRect(0.0, 0.0, text.width() + 8.0, text.height() + 4.0);
  // Above and right of the point, turned inwards where the plot ends.
  const QRectF plot = chart_->plotArea();
  const QPointF at = chart_->mapToPosition(value, hover_marker_);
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

void HistoryChart::ClearHover() {
  hover_box_->hide();
  hover_label_->setText(QString());
  if (hover_marker_->count() > 0) hover_marker_->clear();
}

QString HistoryChart::PointText(std::size_t index) const {
  const archive::ChartPoint& point = points_[index];
  QString text = ValueText(channel_, point.value);
  const std::string_view unit = ChannelTable[static_cast<std::size_t>(channel_)].unit;
  if (!unit.empty()) {
    text += QLatin1Char(' ') + QString::fromUtf8(unit.data(), static_cast<qsizetype>(unit.size()));
  }
  // A copy error in the field, or a digit heard with low confidence: the value may be wrong.
  if (point.suspect) text += QStringLiteral(" (doubtful: field not read cleanly)");
  text += QStringLiteral(" at ") + ReceivedText(point.utc, true);
  if (point.pass < pass_numbers_.size() && point.pass < passes_.size()) {
    text += QStringLiteral("\nPass %1, from %2")
                .arg(pass_numbers_[point.pass])
                .arg(ReceivedText(passes_[point.pass].start, true));
  }
  return text;
}

std::vector<QList<QPointF>> HistoryChart::lines() const {
  std::vector<QList<QPointF>> drawn;
  for (std::size_t i = 0; i < lines_used_; ++i) drawn.push_back(lines_[i]->points());
  for (const QPointF& point : lone_points_->points()) drawn.push_back({point});
  std::sort(drawn.begin(), drawn.end(), [](const QList<QPointF>& a, const QList<QPointF>& b) {
    return a.front().x() < b.front().x();
  });
  return drawn;
}

QList<QPointF> HistoryChart::suspectPoints() const { return suspect_markers_->points(); }

QStringList HistoryChart::xLabels() const { return axis_x_->categoriesLabels(); }

QString HistoryChart::hoverText() const {
  return hover_box_->isVisible() ? hover_label_->text() : QString();
}

QPoint HistoryChart::viewPositionOf(const QPointF& value) const {
  const QPointF inChart = chart_->mapToPosition(value, lines_.front());
  return view_->mapFromScene(chart_->mapToScene(inChart));
}

}  // namespace zantik::ui
