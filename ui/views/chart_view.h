#pragma once
// The chart's view: turns the operator's mouse into requests. Moving over the plot asks for the
// nearest point, dragging a rectangle asks to zoom into it, a double-click asks for the whole
// range, a click asks for the record of the point under it. What each request does is the
// business of the chart panel built on it.

#include <QChartView>
#include <QPoint>
#include <QPointF>
#include <QRectF>

class QRubberBand;

namespace zantik::ui {

class ChartView : public QChartView {
  Q_OBJECT

 public:
  explicit ChartView(QChart* chart, QWidget* parent = nullptr);

 signals:
  // Positions and areas are in the chart's coordinates (those of QChart::plotArea()).
  void hovered(const QPointF& position);
  void hoverLeft();
  void zoomRequested(const QRectF& area);
  void zoomResetRequested();
  // A click that was no drag.
  void clicked(const QPointF& position);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QPointF ToChart(const QPoint& viewPosition) const;
  QRect DragRect(const QPoint& to) const;

  QRubberBand* rubber_band_ = nullptr;
  QPoint drag_start_;
  bool dragging_ = false;
};

}  // namespace zantik::ui
