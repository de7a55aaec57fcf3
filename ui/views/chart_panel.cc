#include "chart_panel.h"

#include <QBrush>
#include <QCategoryAxis>
#include <QChart>
#include <QGraphicsLayout>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QKeyEvent>
#include <QLineSeries>
#include <QPen>
#include <QScatterSeries>
#include <QToolTip>
#include <algorithm>
#include <array>
#include <cmath>
#include <ranges>

#include "theme_colours.h"
#include "ui_style.h"

namespace zantik::ui {
namespace {

// A gap narrower than this is not drawn: at a line width of 1.5 pixels it would not show.
constexpr double kVisibleGapPixels = 3.0;
// Up to this many points in view, each gets a marker: few points read better as points.
constexpr qsizetype kMarkedPoints = 50;
// How far from a point the mouse may rest and still name it.
constexpr double kHoverPixels = 12.0;

}  // namespace

QList<QPointF> DrawnPoints(const QList<QPointF>& run, double low, double high, int columns) {
  if (columns <= 0 || run.size() <= 4 * qsizetype{columns} || !(high > low)) return run;
  const double perUnit = columns / (high - low);
  const auto column = [&](double x) {
    return x < low ? -1.0 : x > high ? double(columns) : std::floor((x - low) * perUnit);
  };
  QList<QPointF> drawn;
  drawn.reserve(4 * (qsizetype{columns} + 2));
  qsizetype first = 0;
  while (first < run.size()) {
    const double at = column(run[first].x());
    qsizetype lowest = first, highest = first, end = first + 1;
    for (; end < run.size() && column(run[end].x()) == at; ++end) {
      if (run[end].y() < run[lowest].y()) lowest = end;
      if (run[end].y() > run[highest].y()) highest = end;
    }
    std::array<qsizetype, 4> kept = {first, lowest, highest, end - 1};
    std::sort(kept.begin(), kept.end());
    for (std::size_t k = 0; k < kept.size(); ++k) {
      if (k == 0 || kept[k] != kept[k - 1]) drawn.append(run[kept[k]]);
    }
    first = end;
  }
  return drawn;
}

void ChartLines::Add(QList<QPointF> piece) {
  if (piece.size() == 1) {
    lone.append(piece.front());
  } else if (piece.size() > 1) {
    runs.push_back(std::move(piece));
  }
}

ChartPanel::ChartPanel(ChartPoints points, const ChartLook& look, QWidget* parent)
    : ChartView(new QChart(), parent), points_(std::move(points)), look_(look) {
  QChart* plot = chart();
  plot->legend()->hide();
  plot->setBackgroundRoundness(0);
  plot->setMargins(look.margins);
  plot->layout()->setContentsMargins(0, 0, 0, 0);
  plot->setAnimationOptions(QChart::NoAnimation);

  const QFont axisFont = RowFont();
  axis_x_ = new QCategoryAxis(plot);
  axis_x_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  axis_x_->setLabelsFont(axisFont);
  axis_x_->setTitleFont(axisFont);
  axis_x_->setTitleVisible(false);
  axis_y_ = new QCategoryAxis(plot);
  axis_y_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  axis_y_->setLabelsFont(axisFont);
  plot->addAxis(axis_x_, Qt::AlignBottom);
  plot->addAxis(axis_y_, Qt::AlignLeft);

  // Scatter series are drawn above the lines, in the order they were added: the ring of the
  // hovered point first, so that a marker inside it stays visible.
  hover_marker_ = AddScatter(12.0);
  hover_marker_->setName(QStringLiteral("Hovered point"));
  hover_marker_->setColor(Qt::transparent);
  markers_ = AddScatter(7.0);
  lone_points_ = AddScatter(5.0);
  // Above the others: a doubtful value must not hide behind a marker.
  suspect_markers_ = AddScatter(8.0);
  suspect_markers_->setName(QStringLiteral("Doubtful value"));
  Line(0);  // the chart always has its line series, empty or not

  // The label beside the hovered point: a box of the chart's own, above the series.
  hover_box_ = new QGraphicsRectItem(plot);
  hover_box_->setZValue(1000.0);
  hover_label_ = new QGraphicsSimpleTextItem(hover_box_);
  hover_label_->setFont(RowFont());
  hover_box_->hide();
  ApplyColours();

  setRenderHint(QPainter::Antialiasing);
  // A click into the chart takes the focus, so that Escape reaches it; Tab passes it by.
  setFocusPolicy(Qt::ClickFocus);
  connect(this, &ChartView::hovered, this, &ChartPanel::hoverAt);
  connect(this, &ChartView::hoverLeft, this, &ChartPanel::clearHover);
  connect(this, &ChartView::zoomRequested, this, &ChartPanel::zoomTo);
  connect(this, &ChartView::zoomResetRequested, this, &ChartPanel::resetZoom);

  // Pieces thinned for the plot's width are thinned again when it changes (the window was
  // resized), once the chart has laid itself out.
  connect(
      plot, &QChart::plotAreaChanged, this,
      [this] {
        if (drawn_columns_ != 0 && drawn_columns_ != int(std::ceil(plotWidthPixels()))) {
          ShowGiven();
        }
      },
      Qt::QueuedConnection);

  // Empty until there are points.
  axis_x_->setVisible(false);
  axis_y_->setVisible(false);
}

QScatterSeries* ChartPanel::AddScatter(qreal size) {
  auto* series = new QScatterSeries(chart());
  series->setMarkerSize(size);
  chart()->addSeries(series);
  series->attachAxis(axis_x_);
  series->attachAxis(axis_y_);
  return series;
}

QLineSeries* ChartPanel::Line(std::size_t index) {
  while (lines_.size() <= index) {
    auto* series = new QLineSeries(chart());
    series->setUseOpenGL(false);
    QPen pen(colours_.chartLine);
    pen.setWidthF(1.5);
    series->setPen(pen);
    chart()->addSeries(series);
    series->attachAxis(axis_x_);
    series->attachAxis(axis_y_);
    lines_.push_back(series);
    shown_lines_.emplace_back();
  }
  return lines_[index];
}

void ChartPanel::Show(QXYSeries* series, QList<QPointF>* shown, const QList<QPointF>& points) {
  // A keystroke that leaves the frames alone should cost next to nothing here.
  if (*shown == points) return;
  if (points.isEmpty()) {
    series->clear();
  } else {
    series->replace(points);
  }
  *shown = points;
}

void ChartPanel::setAxes(const ChartAxes& axes) {
  if (axes == axes_) return;
  // Every change of an axis range redraws every series, and Qt Charts redraws a series by
  // stroking its whole path: the axes are set while the series are empty, and each series gets
  // its points afterwards in one replace.
  for (std::size_t i = 0; i < lines_.size(); ++i) Show(lines_[i], &shown_lines_[i], {});
  Show(lone_points_, &shown_lone_, {});
  Show(markers_, &shown_markers_, {});
  Show(suspect_markers_, &shown_suspect_, {});
  hover_marker_->clear();
  ApplyAxes(axes);
}

void ChartPanel::ApplyAxes(const ChartAxes& axes) {
  axes_ = axes;
  axis_x_->setVisible(axes.visible);
  axis_y_->setVisible(axes.visible);
  axis_x_->setTitleVisible(!axes.title.isEmpty());
  if (!axes.title.isEmpty()) axis_x_->setTitleText(axes.title);
  for (auto [axis, span] : {std::pair{axis_x_, axes.x}, std::pair{axis_y_, axes.y}}) {
    for (const QString& label : axis->categoriesLabels()) axis->remove(label);
    if (!axes.visible) continue;
    axis->setRange(span.min, span.max);
    const AxisTicks ticks = TicksOf(span);
    if (ticks.values.isEmpty()) continue;
    // Each label sits at the end of its category; the first category is empty and only carries
    // the first tick's label.
    axis->setStartValue(ticks.values.front());
    for (qsizetype i = 0; i < ticks.values.size(); ++i) {
      axis->append(ticks.labels[i], ticks.values[i]);
    }
  }
}

void ChartPanel::showLines(ChartLines lines) {
  given_ = std::move(lines);
  ShowGiven();
}

void ChartPanel::ShowGiven() {
  Line(given_.runs.empty() ? 0 : given_.runs.size() - 1);
  const int columns = static_cast<int>(std::ceil(plotWidthPixels()));
  drawn_columns_ = 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i >= given_.runs.size()) {
      Show(lines_[i], &shown_lines_[i], {});
      continue;
    }
    const QList<QPointF>& run = given_.runs[i];
    if (!axes_.visible) {
      Show(lines_[i], &shown_lines_[i], run);
      continue;
    }
    QList<QPointF> drawn = DrawnPoints(run, axes_.x.min, axes_.x.max, columns);
    if (drawn.size() < run.size()) drawn_columns_ = columns;
    Show(lines_[i], &shown_lines_[i], drawn);
  }
  Show(lone_points_, &shown_lone_, given_.lone);
}

void ChartPanel::showMarkers() {
  QList<QPointF> marked;
  if (axes_.visible) {
    const auto [first, last] = PointsWithin(axes_.x.min, axes_.x.max);
    bool markEach = last - first <= kMarkedPoints;
    if (markEach && look_.marker_spacing_pixels > 0.0) {
      const double pixelsPerUnit = plotWidthPixels() / std::max(axes_.x.max - axes_.x.min, 1e-9);
      for (qsizetype k = first; markEach && k + 1 < last; ++k) {
        markEach = (points_.at(k + 1).x() - points_.at(k).x()) * pixelsPerUnit >=
                   look_.marker_spacing_pixels;
      }
    }
    for (qsizetype k = first; markEach && k < last; ++k) marked.append(points_.at(k));
  }
  Show(markers_, &shown_markers_, marked);
}

void ChartPanel::showSuspect(const QList<QPointF>& points) {
  Show(suspect_markers_, &shown_suspect_, points);
}

bool ChartPanel::gapShows(double before, double after) const {
  const double pixelsPerUnit = plotWidthPixels() / std::max(axes_.x.max - axes_.x.min, 1e-9);
  return (after - before) * pixelsPerUnit >= kVisibleGapPixels && after > axes_.x.min &&
         before < axes_.x.max;
}

double ChartPanel::plotWidthPixels() const {
  const double plot = chart()->plotArea().width();
  // Before the first layout the plot area is unknown; the view less the value labels is close.
  return plot > 10.0 ? plot : std::max(100.0, width() - 60.0);
}

std::pair<qsizetype, qsizetype> ChartPanel::PointsWithin(double low, double high) const {
  const auto positions = std::views::iota(qsizetype{0}, points_.count());
  const auto first =
      std::ranges::partition_point(positions, [&](qsizetype k) { return points_.at(k).x() < low; });
  const auto last = std::ranges::partition_point(
      positions, [&](qsizetype k) { return points_.at(k).x() <= high; });
  return {*first, *last};
}

void ChartPanel::zoomTo(const QRectF& area) {
  if (!axes_.visible) return;
  const QRectF plot = chart()->plotArea();
  if (plot.width() <= 0.0 || plot.height() <= 0.0) return;
  const QRectF inside = area.normalized().intersected(plot);
  if (inside.isEmpty()) return;
  const ChartAxes& now = axes_;
  auto xAt = [&](double px) {
    return now.x.min + (px - plot.left()) / plot.width() * (now.x.max - now.x.min);
  };
  auto yAt = [&](double py) {
    return now.y.max - (py - plot.top()) / plot.height() * (now.y.max - now.y.min);
  };
  double xMin = xAt(inside.left());
  double xMax = xAt(inside.right());
  const double least = look_.minimum_zoom_width;
  if (xMax - xMin < least) {
    const double middle = (xMin + xMax) / 2.0;
    xMin = middle - least / 2.0;
    xMax = middle + least / 2.0;
  }
  zoom_ = QRectF(QPointF(xMin, yAt(inside.bottom())), QPointF(xMax, yAt(inside.top())));
  emit zoomChanged();
}

void ChartPanel::resetZoom() {
  if (!zoom_) return;
  zoom_.reset();
  emit zoomChanged();
}

bool ChartPanel::zoomShowsAPoint() const {
  if (!zoom_) return false;
  const auto [first, last] = PointsWithin(zoom_->left(), zoom_->right());
  for (qsizetype k = first; k < last; ++k) {
    const double y = points_.at(k).y();
    if (y >= zoom_->top() && y <= zoom_->bottom()) return true;
  }
  return false;
}

void ChartPanel::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && zoom_) {
    resetZoom();
    event->accept();
    return;
  }
  ChartView::keyPressEvent(event);
}

qsizetype ChartPanel::nearestPoint(const QPointF& position) const {
  const QRectF plot = chart()->plotArea();
  if (!axes_.visible || points_.count() == 0 || plot.width() <= 0.0 || plot.height() <= 0.0) {
    return -1;
  }
  const AxisSpan& x = axes_.x;
  const AxisSpan& y = axes_.y;
  const double xScale = plot.width() / (x.max - x.min);  // pixels per unit
  const double yScale = plot.height() / (y.max - y.min);
  const double mouseX = x.min + (position.x() - plot.left()) / xScale;
  const double mouseY = y.max - (position.y() - plot.top()) / yScale;
  // Only points within reach along x are looked at; among them the nearest on screen wins.
  const double reach = kHoverPixels / xScale;
  const auto [first, last] =
      PointsWithin(std::max(mouseX - reach, x.min), std::min(mouseX + reach, x.max));
  qsizetype best = -1;
  double bestDistance = kHoverPixels * kHoverPixels;
  for (qsizetype k = first; k < last; ++k) {
    const QPointF p = points_.at(k);
    if (p.y() < y.min || p.y() > y.max) continue;
    const double dx = (p.x() - mouseX) * xScale;
    const double dy = (p.y() - mouseY) * yScale;
    const double distance = dx * dx + dy * dy;
    if (distance <= bestDistance) {
      bestDistance = distance;
      best = k;
    }
  }
  return best;
}

void ChartPanel::hoverAt(const QPointF& position) {
  const qsizetype best = nearestPoint(position);
  if (best < 0) {
    clearHover();
    hover_position_ = position;
    return;
  }
  hover_position_ = position;
  const QRectF plot = chart()->plotArea();
  const QPointF point = points_.at(best);
  if (hover_marker_->count() != 1 || hover_marker_->at(0) != point) hover_marker_->replace({point});
  hover_label_->setText(points_.label(best));
  const QRectF text = hover_label_->boundingRect();
  hover_label_->setPos(4.0, 2.0);
  hover_box_->setRect(0.0, 0.0, text.width() + 8.0, text.height() + 4.0);
  // Above and right of the point, turned inwards where the plot ends.
  const QPointF at = chart()->mapToPosition(point, hover_marker_);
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

void ChartPanel::refreshHover() {
  if (hover_position_) {
    hoverAt(*hover_position_);
  } else {
    clearHover();
  }
}

void ChartPanel::clearHover() {
  hover_position_.reset();
  if (hover_box_->isVisible()) {
    hover_box_->hide();
    hover_label_->setText(QString());
  }
  if (hover_marker_->count() > 0) hover_marker_->clear();
}

QString ChartPanel::hoverText() const {
  return hover_box_->isVisible() ? hover_label_->text() : QString();
}

void ChartPanel::ApplyColours() {
  colours_ = ThemeColours::For(palette());
  hover_marker_->setBorderColor(colours_.chartHover);
  QPen ring(colours_.chartHover);
  ring.setWidthF(2.0);
  hover_marker_->setPen(ring);
  markers_->setColor(colours_.chartLine);
  markers_->setBorderColor(colours_.chartMarkerBorder);
  lone_points_->setColor(colours_.chartLine);
  lone_points_->setBorderColor(colours_.chartLine);
  suspect_markers_->setColor(colours_.chartSuspect);
  suspect_markers_->setBorderColor(colours_.chartMarkerBorder);
  for (QLineSeries* line : lines_) {
    QPen pen = line->pen();
    pen.setColor(colours_.chartLine);
    line->setPen(pen);
  }
  hover_box_->setBrush(colours_.chartHoverBox);
  hover_box_->setPen(QPen(colours_.chartHover));
  hover_label_->setBrush(colours_.chartHoverText);
  // Under a light palette the chart keeps QChart's own light look until a dark one came.
  if (!IsDarkPalette(palette()) && !themed_) return;
  themed_ = true;
  QChart* plot = chart();
  plot->setBackgroundBrush(colours_.chartBackground);
  plot->setTitleBrush(colours_.chartText);
  for (QAbstractAxis* axis :
       {static_cast<QAbstractAxis*>(axis_x_), static_cast<QAbstractAxis*>(axis_y_)}) {
    axis->setLabelsBrush(colours_.chartText);
    axis->setTitleBrush(colours_.chartText);
    axis->setGridLineColor(colours_.chartGrid);
    axis->setLinePenColor(colours_.chartAxisLine);
  }
}

bool ChartPanel::event(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
    ApplyColours();
  }
  // The view's general tool tip would cover the label of the point under the mouse.
  if (event->type() == QEvent::ToolTip && hover_box_->isVisible()) {
    QToolTip::hideText();
    return true;
  }
  return ChartView::event(event);
}

QList<QPointF> ChartPanel::linePoints() const {
  QList<QPointF> all;
  for (const QList<QPointF>& run : shown_lines_) all.append(run);
  all.append(shown_lone_);
  std::stable_sort(all.begin(), all.end(),
                   [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); });
  return all;
}

std::vector<QList<QPointF>> ChartPanel::linePieces() const {
  std::vector<QList<QPointF>> pieces;
  for (const QList<QPointF>& run : shown_lines_) {
    if (!run.isEmpty()) pieces.push_back(run);
  }
  for (const QPointF& point : shown_lone_) pieces.push_back({point});
  std::sort(pieces.begin(), pieces.end(), [](const QList<QPointF>& a, const QList<QPointF>& b) {
    return a.front().x() < b.front().x();
  });
  return pieces;
}

QList<QPointF> ChartPanel::markedPoints() const { return shown_markers_; }

QList<QPointF> ChartPanel::suspectPoints() const { return shown_suspect_; }

QStringList ChartPanel::xLabels() const { return axis_x_->categoriesLabels(); }

QPoint ChartPanel::viewPositionOf(const QPointF& value) const {
  const QPointF inChart = chart()->mapToPosition(value, lines_.front());
  return mapFromScene(chart()->mapToScene(inChart));
}

}  // namespace zantik::ui
