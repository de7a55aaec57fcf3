#include "history_chart.h"

#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "chart_panel.h"
#include "value_text.h"
#include "zantik/channel_table.h"

namespace zantik::ui {
namespace {

// Two markers closer than this would touch: then the points are too many to mark.
constexpr double kMarkerSpacingPixels = 6.0;
// A zoom narrower than this shows nothing more.
constexpr double kMinSpanSeconds = 10.0;

bool ByTime(const archive::ChartPoint& point, double utc) { return point.utc < utc; }

}  // namespace

HistoryChart::HistoryChart(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("HistoryChart"));
  ChartPoints points;
  points.count = [this] { return static_cast<qsizetype>(points_.size()); };
  points.at = [this](qsizetype k) {
    const archive::ChartPoint& point = points_[static_cast<std::size_t>(k)];
    return QPointF(point.utc, point.value);
  };
  points.label = [this](qsizetype k) { return PointText(static_cast<std::size_t>(k)); };
  ChartLook look;
  look.margins = QMargins(2, 4, 12, 2);
  look.marker_spacing_pixels = kMarkerSpacingPixels;
  look.minimum_zoom_width = kMinSpanSeconds;
  panel_ = new ChartPanel(std::move(points), look, this);
  panel_->setObjectName(QStringLiteral("HistoryChartView"));
  connect(panel_, &ChartPanel::zoomChanged, this, &HistoryChart::Replot);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(panel_);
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
  panel_->setZoom(std::nullopt);
  Replot();
}

void HistoryChart::clear() { setPoints(channel_, {}, {}, {}); }

ChartAxes HistoryChart::WantedAxes() const {
  ChartAxes axes;
  if (points_.empty()) return axes;
  axes.visible = true;
  axes.title = QStringLiteral("Received [UTC]");
  if (const std::optional<QRectF>& zoom = panel_->zoom()) {
    // The rectangle as drawn, with ticks where they fall inside it.
    axes.x = OnTheClock(AxisSpan{zoom->left(), zoom->right()});
    axes.y = StepSpan(zoom->top(), zoom->bottom(), kValueTicks);
  } else {
    const double first = points_.front().utc;
    const double last = points_.back().utc;
    // A little room either side, at least a minute in all, so that no point sits on the edge.
    const double pad = std::max(30.0, (last - first) * 0.03);
    axes.x = OnTheClock(AxisSpan{first - pad, last + pad});
    axes.y = RoundedSpan(NiceValueRange(low_, high_, kValueTicks));
  }
  // Times of day on the clock's steps, dates where the range spans more than one; the ends are
  // padded times or the operator's rectangle, never ticks.
  axes.x.tick_slack = 0.0;
  return axes;
}

ChartLines HistoryChart::BuildLines() const {
  ChartLines lines;
  const ChartAxes& shown = panel_->axes();
  if (!shown.visible) return lines;
  // The points in view, and the one either side of the same pass, so that its line runs on to
  // the plot's edge.
  auto first = std::lower_bound(points_.begin(), points_.end(), shown.x.min, ByTime);
  auto last =
      std::upper_bound(first, points_.end(), shown.x.max,
                       [](double utc, const archive::ChartPoint& p) { return utc < p.utc; });
  if (first != points_.begin() && first != points_.end() && (first - 1)->pass == first->pass) {
    --first;
  }
  if (last != points_.end() && last != points_.begin() && (last - 1)->pass == last->pass) ++last;
  const double pixelsPerSecond =
      panel_->plotWidthPixels() / std::max(shown.x.max - shown.x.min, 1e-9);

  // Each line is a run of points; within it, more points than pixels are boiled down to the
  // lowest and highest of each pixel column, in the order they came.
  const auto column = [&](double utc) {
    return static_cast<long long>(std::floor((utc - shown.x.min) * pixelsPerSecond));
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
      if (point.pass != before.pass && panel_->gapShows(before.utc, point.utc)) {
        closeBucket();
        lines.Add(std::move(line));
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
  lines.Add(std::move(line));
  return lines;
}

QList<QPointF> HistoryChart::SuspectInView() const {
  QList<QPointF> suspect;
  const ChartAxes& shown = panel_->axes();
  if (!shown.visible) return suspect;
  const auto first = std::lower_bound(points_.begin(), points_.end(), shown.x.min, ByTime);
  for (auto it = first; it != points_.end() && it->utc <= shown.x.max; ++it) {
    if (it->suspect) suspect.append(QPointF(it->utc, it->value));
  }
  return suspect;
}

void HistoryChart::Replot() {
  panel_->setAxes(WantedAxes());
  panel_->showLines(BuildLines());
  panel_->showMarkers();
  panel_->showSuspect(SuspectInView());
  panel_->clearHover();
}

void HistoryChart::zoomTo(const QRectF& area) { panel_->zoomTo(area); }

void HistoryChart::resetZoom() { panel_->resetZoom(); }

bool HistoryChart::zoomed() const { return panel_->zoom().has_value(); }

void HistoryChart::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The columns the lines are boiled down to, and the gaps that show, depend on the width.
  if (panel_->axes().visible) Replot();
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

std::vector<QList<QPointF>> HistoryChart::lines() const { return panel_->linePieces(); }

QList<QPointF> HistoryChart::suspectPoints() const { return panel_->suspectPoints(); }

std::pair<double, double> HistoryChart::xRange() const {
  return {panel_->axes().x.min, panel_->axes().x.max};
}

QStringList HistoryChart::xLabels() const { return panel_->xLabels(); }

QString HistoryChart::hoverText() const { return panel_->hoverText(); }

QPoint HistoryChart::viewPositionOf(const QPointF& value) const {
  return panel_->viewPositionOf(value);
}

QChart* HistoryChart::chart() const { return panel_->chart(); }

ChartView* HistoryChart::view() const { return panel_; }

}  // namespace zantik::ui
