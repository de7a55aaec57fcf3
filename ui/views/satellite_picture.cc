#include "satellite_picture.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace zantik::ui {
namespace {

// Depth of the body and the wings, drawn as an oblique projection: up and to the right.
constexpr QPointF kDepth(18.0, -13.0);

const QColor kFrameMetal(0x8E, 0x98, 0xA4);
const QColor kFrameEdge(0x4A, 0x52, 0x5C);
const QColor kCellBlue(0x1C, 0x33, 0x6E);
const QColor kCellLight(0x3E, 0x62, 0xB0);
const QColor kGridLine(0xB8, 0xC4, 0xD8);

QPolygonF Parallelogram(QPointF origin, QPointF across, QPointF up) {
  return QPolygonF({origin, origin + across, origin + across + up, origin + up});
}

// A face covered with solar cells: metal border, blue cells in a grid, a soft sheen.
void DrawCellFace(QPainter& painter, QPointF origin, QPointF across, QPointF up, int columns,
                  int rows, bool lit) {
  painter.setPen(QPen(kFrameEdge, 1.2));
  painter.setBrush(kFrameMetal);
  painter.drawPolygon(Parallelogram(origin, across, up));

  const double inset = 0.08;
  const QPointF cellsOrigin = origin + across * inset + up * inset;
  const QPointF cellsAcross = across * (1 - 2 * inset);
  const QPointF cellsUp = up * (1 - 2 * inset);
  QLinearGradient sheen(cellsOrigin, cellsOrigin + cellsAcross + cellsUp);
  sheen.setColorAt(0.0, lit ? kCellLight : kCellBlue);
  sheen.setColorAt(1.0, lit ? kCellBlue : kCellBlue.darker(130));
  painter.setPen(Qt::NoPen);
  painter.setBrush(sheen);
  painter.drawPolygon(Parallelogram(cellsOrigin, cellsAcross, cellsUp));

  painter.setPen(QPen(kGridLine, 0.7));
  for (int c = 1; c < columns; ++c) {
    const QPointF start = cellsOrigin + cellsAcross * (double(c) / columns);
    painter.drawLine(start, start + cellsUp);
  }
  for (int r = 1; r < rows; ++r) {
    const QPointF start = cellsOrigin + cellsUp * (double(r) / rows);
    painter.drawLine(start, start + cellsAcross);
  }
}

void DrawWing(QPainter& painter, QPointF origin, double width, double height) {
  // The wing is a thin plate: its top edge going back, then the cell side facing the viewer.
  painter.setPen(QPen(kFrameEdge, 1.0));
  painter.setBrush(kFrameMetal.darker(115));
  painter.drawPolygon(Parallelogram(origin, QPointF(width, 0), kDepth * 0.15));
  DrawCellFace(painter, origin, QPointF(width, 0), QPointF(0, height), 4, 2, true);
}

}  // namespace

QPixmap SatellitePicture(qreal devicePixelRatio) {
  const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
  const int side = qRound(kSatellitePictureSize * ratio);
  QPixmap pixmap(side, side);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);

  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);

  // Body: a 1U cube seen from the front, with its top and right side.
  const double edge = 48;
  // Centred as a whole, wings included: top-left corner of the front face.
  const QPointF front(100 - (edge + kDepth.x()) / 2, 84);
  const QPointF across(edge, 0);
  const QPointF down(0, edge);

  // Antennas behind the body: two whips from the top face, spread like a turnstile.
  const QPointF topCentre = front + across * 0.5 + kDepth * 0.5;
  painter.setPen(QPen(QColor(0x60, 0x66, 0x70), 1.6, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(topCentre + QPointF(-8, 0), QPointF(44, 16));
  painter.drawLine(topCentre + QPointF(8, -2), QPointF(160, 12));
  painter.setPen(QPen(QColor(0x60, 0x66, 0x70), 1.2, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(front + down + QPointF(8, 0), QPointF(60, 180));

  // Wings on hinges at the middle of the left and right faces.
  const double wingWidth = 52;
  const double hinge = 5;
  const double wingHeight = 28;
  const double wingTop = front.y() + edge / 2 - wingHeight / 2;
  painter.setPen(QPen(kFrameEdge, 2.0));
  painter.drawLine(QPointF(front.x() - hinge, wingTop + wingHeight / 2),
                   QPointF(front.x(), wingTop + wingHeight / 2));
  const QPointF rightHinge = front + across + kDepth * 0.5 + QPointF(0, edge / 2);
  painter.drawLine(rightHinge, rightHinge + QPointF(hinge, 0));
  DrawWing(painter, QPointF(front.x() - hinge - wingWidth, wingTop), wingWidth, wingHeight);
  DrawWing(painter, QPointF(rightHinge.x() + hinge, rightHinge.y() - wingHeight / 2), wingWidth,
           wingHeight);

  // The cube: top, right side (in shade), front.
  DrawCellFace(painter, front, across, kDepth, 2, 2, true);
  DrawCellFace(painter, front + across + down, kDepth, -down, 1, 2, false);
  DrawCellFace(painter, front + down, across, -down, 2, 2, true);

  // Camera lens and status lamp on the front face.
  const QPointF lens = front + QPointF(edge * 0.5, edge * 0.5);
  painter.setPen(QPen(kFrameEdge, 1.0));
  painter.setBrush(QColor(0x20, 0x22, 0x26));
  painter.drawEllipse(lens, 6.5, 6.5);
  painter.setBrush(QColor(0x6A, 0x8C, 0xC8));
  painter.drawEllipse(lens + QPointF(-1.8, -1.8), 2.0, 2.0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x3C, 0xC8, 0x50));
  painter.drawEllipse(front + QPointF(edge - 7, edge - 7), 2.2, 2.2);

  return pixmap;
}

}  // namespace zantik::ui
