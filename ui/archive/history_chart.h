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
#include <utility>
#include <vector>

#include "zantik/archive/history.h"

class QChart;

namespace zantik::ui {

class ChartPanel;
class ChartView;
struct ChartAxes;
struct ChartLines;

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
  bool zoomed() const;

  // What is drawn, for tests and tools: each line's points (x in UTC seconds) in time order, a
  // lone point being a line of one; the points marked as doubtful; the x range shown; the
  // labels of the x axis; the label beside the hovered point (empty when none is hovered).
  std::vector<QList<QPointF>> lines() const;
  QList<QPointF> suspectPoints() const;
  std::pair<double, double> xRange() const;
  QStringList xLabels() const;
  QString hoverText() const;
  // Where the value (x in UTC seconds) is drawn, in the view's coordinates.
  QPoint viewPositionOf(const QPointF& value) const;

  QChart* chart() const;
  ChartView* view() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  ChartAxes WantedAxes() const;
  void Replot();
  // The lines of the points in view: a new one at every pass that a visible gap parts from the
  // one before.
  ChartLines BuildLines() const;
  // The doubtful values in view.
  QList<QPointF> SuspectInView() const;
  QString PointText(std::size_t index) const;

  ChartPanel* panel_ = nullptr;

  int channel_ = -1;
  std::vector<archive::ChartPoint> points_;
  std::vector<archive::Pass> passes_;
  std::vector<int> pass_numbers_;
  double low_ = 0.0;  // of the values
  double high_ = 0.0;
};

}  // namespace zantik::ui
