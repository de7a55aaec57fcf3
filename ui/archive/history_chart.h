#pragma once
// The History window's chart: one channel over the time each frame was received (UTC), across
// the passes the operator chose. The x axis gives dates and times of day on the clock's own
// steps; a pass is a line of its own, so that the time between passes is a gap, never a line
// across it; a value read from a field in doubt is marked dark red, as in the main chart.
// Dragging a rectangle zooms into it, a double-click or Escape shows everything again, and the
// point under the mouse tells its value, its pass and its time.
//
// A year of passes is some hundred thousand points on a chart a few hundred pixels wide: a line
// is drawn through the lowest and highest value of each pixel column it crosses, which looks
// the same as all of them; the hover still finds every point.

#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

#include "zantik/archive/history.h"

class QCategoryAxis;
class QChart;
class QGraphicsRectItem;
class QGraphicsSimpleTextItem;
class QLineSeries;
class QScatterSeries;

namespace zantik::ui {

class ChartView;

class HistoryChart : public QWidget {
  Q_OBJECT

 public:
  explicit HistoryChart(QWidget* parent = nullptr);

  // Charts `channel`: `points` in time order, each with the index of its pass in `passes`, whose
  // numbers in the window's list (1-based) are `passNumbers`. The zoom goes.
  void setPoints(int channel, std::vector<archive::ChartPoint> points,
                 std::vector<archive::Pass> passes, std::vector<int> passNumbers);
  void clear();
  int channel() const { return channel_; }
  std::size_t pointCount() const { return points_.size(); }

  // Shows the rectangle (in the chart's coordinates, as the view gives a drag) as the whole
  // plot, or everything again.
  void zoomTo(const QRectF& area);
  void resetZoom();
  bool zoomed() const { return zoom_.has_value(); }

  // What is drawn, for tests and tools: each line's points (x in UTC seconds) in time order, a
  // lone point being a line of one; the points marked as doubtful; the x range shown; the
  // labels of the x axis; the label beside the hovered point (empty when none is hovered).
  std::vector<QList<QPointF>> lines() const;
  QList<QPointF> suspectPoints() const;
  std::pair<double, double> xRange() const { return {shown_.xMin, shown_.xMax}; }
  QStringList xLabels() const;
  QString hoverText() const;
  // Where the value (x in UTC seconds) is drawn, in the view's coordinates.
  QPoint viewPositionOf(const QPointF& value) const;

  QChart* chart() const { return chart_; }
  ChartView* view() const { return view_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Axes {
    bool visible = false;
    double xMin = 0.0;
    double xMax = 1.0;
    double yMin = 0.0;
    double yMax = 1.0;
    double yStep = 1.0;
    int yDecimals = 0;
    bool operator==(const Axes&) const = default;
  };

  Axes WantedAxes() const;
  void ApplyAxes(const Axes& axes);
  void Replot();
  // The lines of the points in view: a new one at every pass that a visible gap parts from the
  // one before.
  std::vector<QList<QPointF>> BuildLines() const;
  double PlotWidthPixels() const;
  QLineSeries* Line(std::size_t index);

  void HoverAt(const QPointF& position);
  void ClearHover();
  // The index of the point nearest `position` (chart coordinates) within reach, or -1.
  long NearestPoint(const QPointF& position) const;
  QString PointText(std::size_t index) const;

  QChart* chart_ = nullptr;
  ChartView* view_ = nullptr;
  QCategoryAxis* axis_x_ = nullptr;
  QCategoryAxis* axis_y_ = nullptr;
  std::vector<QLineSeries*> lines_;  // a pool: those beyond the lines drawn are empty
  std::size_t lines_used_ = 0;
  QScatterSeries* lone_points_ = nullptr;
  QScatterSeries* markers_ = nullptr;
  QScatterSeries* suspect_markers_ = nullptr;
  QScatterSeries* hover_marker_ = nullptr;
  QGraphicsRectItem* hover_box_ = nullptr;
  QGraphicsSimpleTextItem* hover_label_ = nullptr;

  int channel_ = -1;
  std::vector<archive::ChartPoint> points_;
  std::vector<archive::Pass> passes_;
  std::vector<int> pass_numbers_;
  double low_ = 0.0;  // of the values
  double high_ = 0.0;
  std::optional<QRectF> zoom_;  // x and y ranges in values
  Axes shown_;
};

}  // namespace zantik::ui
