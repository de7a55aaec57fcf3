#include "chart_view.h"

#include <QChart>
#include <QMouseEvent>
#include <QRubberBand>

namespace zantik::ui {
namespace {

// A drag smaller than this either way is a click that wobbled, not a rectangle.
constexpr int kMinimumDragPixels = 5;

}  // namespace

ChartView::ChartView(QChart* chart, QWidget* parent) : QChartView(chart, parent) {
  // Our own rubber band: Qt's zooms the chart behind our back and zooms out on a right click,
  // while the chart panel wants to choose the ranges (and their ticks) itself.
  setRubberBand(QChartView::NoRubberBand);
  setMouseTracking(true);
  viewport()->setMouseTracking(true);
  rubber_band_ = new QRubberBand(QRubberBand::Rectangle, viewport());
  rubber_band_->hide();
}

QPointF ChartView::ToChart(const QPoint& viewPosition) const {
  return chart()->mapFromScene(mapToScene(viewPosition));
}

QRect ChartView::DragRect(const QPoint& to) const {
  // Kept inside the plot area, so that what is drawn is what will be shown.
  const QRectF plot = chart()->plotArea();
  const QRect plotInView =
      mapFromScene(chart()->mapToScene(plot)).boundingRect().adjusted(0, 0, -1, -1);
  return QRect(drag_start_, to).normalized().intersected(plotInView);
}

void ChartView::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (event->button() == Qt::LeftButton && chart()->plotArea().contains(ToChart(at))) {
    drag_start_ = at;
    dragging_ = true;
    emit hoverLeft();  // the label would sit in the way of the rectangle
    event->accept();
    return;
  }
  QChartView::mousePressEvent(event);
}

void ChartView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (dragging_) {
    const QRect rect = DragRect(at);
    if (rect.width() >= kMinimumDragPixels || rect.height() >= kMinimumDragPixels) {
      rubber_band_->setGeometry(rect);
      rubber_band_->show();
    }
    event->accept();
    return;
  }
  emit hovered(ToChart(at));
  QChartView::mouseMoveEvent(event);
}

void ChartView::mouseReleaseEvent(QMouseEvent* event) {
  if (dragging_ && event->button() == Qt::LeftButton) {
    dragging_ = false;
    rubber_band_->hide();
    const QRect rect = DragRect(event->position().toPoint());
    if (rect.width() >= kMinimumDragPixels && rect.height() >= kMinimumDragPixels) {
      emit zoomRequested(QRectF(ToChart(rect.topLeft()), ToChart(rect.bottomRight())));
    } else {
      emit clicked(ToChart(event->position().toPoint()));
    }
    emit hovered(ToChart(event->position().toPoint()));
    event->accept();
    return;
  }
  QChartView::mouseReleaseEvent(event);
}

void ChartView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    dragging_ = false;
    rubber_band_->hide();
    emit zoomResetRequested();
    event->accept();
    return;
  }
  QChartView::mouseDoubleClickEvent(event);
}

void ChartView::leaveEvent(QEvent* event) {
  if (!dragging_) emit hoverLeft();
  QChartView::leaveEvent(event);
}

}  // namespace zantik::ui
