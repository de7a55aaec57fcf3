#pragma once
// The plot under both of the program's charts (the main window's channel chart and the History
// window's): a view holding one chart with its two axes, its line in as many pieces as it has
// gaps, the points marked when few are in view, the doubtful values in dark red, and the label of
// the point under the mouse. The operator zooms by dragging a rectangle and sees everything again
// with a double-click or Escape.
//
// The chart that owns the panel keeps its points and decides what is drawn: the axes, where the
// line breaks, which values are doubtful; it gives the panel its points in order of x to search
// them (the point nearest the mouse, the points in view) and says what each one's label reads.

#include <QList>
#include <QMargins>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "chart_axes.h"
#include "chart_view.h"
#include "theme_colours.h"

class QCategoryAxis;
class QGraphicsRectItem;
class QGraphicsSimpleTextItem;
class QLineSeries;
class QScatterSeries;
class QXYSeries;

namespace zantik::ui {

// A chart's points as the panel searches them, in order of x; the owner keeps them.
struct ChartPoints {
  std::function<qsizetype()> count;
  std::function<QPointF(qsizetype)> at;
  // The label beside the hovered point.
  std::function<QString(qsizetype)> label;
};

// What sets one chart apart from the other, beyond its points.
struct ChartLook {
  QMargins margins;  // around the plot; the right one leaves room for the last time label
  // Few points in view get a marker each, unless two of them would come closer than this.
  double marker_spacing_pixels = 0.0;
  // A zoom is never narrower than this along x, in the x axis's units.
  double minimum_zoom_width = 0.0;
};

// A chart's line cut at its gaps: each run of two points or more is drawn as a line of its own, a
// lone point between two gaps as a dot of the line's colour.
// The points of `run` that draw the same pixels as all of them on a plot of `columns` pixels
// across [low, high]: of each stretch of the run within one pixel column, its first and last,
// lowest and highest points, in their order. Outside the range, each side counts as one column.
// A run of no more than four points a column is returned as it is.
QList<QPointF> DrawnPoints(const QList<QPointF>& run, double low, double high, int columns);

struct ChartLines {
  std::vector<QList<QPointF>> runs;
  QList<QPointF> lone;
  // Files a piece of line under runs or lone points; an empty one is dropped.
  void Add(QList<QPointF> piece);
};

class ChartPanel : public ChartView {
  Q_OBJECT

 public:
  ChartPanel(ChartPoints points, const ChartLook& look, QWidget* parent = nullptr);

  void setMinimumZoomWidth(double width) { look_.minimum_zoom_width = width; }

  // The axes as shown, and setting them: when they change, every series is emptied first, as a
  // range change redraws every series whole.
  const ChartAxes& axes() const { return axes_; }
  void setAxes(const ChartAxes& axes);
  // Gives the pieces of the line to the series, only those that changed. A piece of more points
  // than the plot has pixels across is drawn with those of its points that set its pixels (see
  // DrawnPoints): a year of frames costs Qt Charts a few thousand points, not a million.
  void showLines(ChartLines lines);
  // Marks each point in view where few are in view.
  void showMarkers();
  void showSuspect(const QList<QPointF>& points);

  // Where a gap between neighbours of the line at `before` and `after` (x values) is seen: wide
  // enough to show at the line's width, and not wholly outside the range shown.
  bool gapShows(double before, double after) const;
  // The plot's width in pixels, or close to it before the chart is laid out.
  double plotWidthPixels() const;

  // The value rectangle zoomed into, if any. zoomTo takes an area of the plot in the chart's
  // coordinates, as a drag gives it; zoomTo and resetZoom say zoomChanged.
  const std::optional<QRectF>& zoom() const { return zoom_; }
  void zoomTo(const QRectF& area);
  void resetZoom();
  // Sets or forgets a zoom without a word: the owner replots anyway.
  void setZoom(std::optional<QRectF> zoom) { zoom_ = zoom; }
  // Whether any point lies within the zoom's rectangle.
  bool zoomShowsAPoint() const;

  // The point (position in order of x) nearest `position` in the chart's coordinates within
  // reach of the mouse, or -1.
  qsizetype nearestPoint(const QPointF& position) const;
  // The label of the point under the mouse, or none; refreshHover looks again where the mouse
  // rests, after the points changed beneath it.
  void hoverAt(const QPointF& position);
  void refreshHover();
  void clearHover();
  QString hoverText() const;

  // What is drawn: every point of the line in order of x; its pieces in order of their first
  // points, a lone point being a piece of one; the marked points; the doubtful ones; the labels
  // of the x axis.
  QList<QPointF> linePoints() const;
  std::vector<QList<QPointF>> linePieces() const;
  QList<QPointF> markedPoints() const;
  QList<QPointF> suspectPoints() const;
  QStringList xLabels() const;
  // Where the value is drawn, in the view's coordinates.
  QPoint viewPositionOf(const QPointF& value) const;

 signals:
  void zoomChanged();

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Colours the series, the hover label and (under a dark palette) the chart's background, axes
  // and grid for the palette in use (ThemeColours).
  void ApplyColours();
  QScatterSeries* AddScatter(qreal size);
  QLineSeries* Line(std::size_t index);
  static void Show(QXYSeries* series, QList<QPointF>* shown, const QList<QPointF>& points);
  void ShowGiven();
  void ApplyAxes(const ChartAxes& axes);
  // Positions [first, last) in order of x of the points whose x lies within [low, high].
  std::pair<qsizetype, qsizetype> PointsWithin(double low, double high) const;

  ThemeColours colours_ = ThemeColours::For(QPalette());
  bool themed_ = false;  // the chart's background and axes were coloured for a dark palette
  ChartPoints points_;
  ChartLook look_;
  // Category axes with a label on each tick value: a value axis writes its labels through QLocale,
  // digits, minus sign and all, where the operator wants only the decimal separator localised.
  QCategoryAxis* axis_x_ = nullptr;
  QCategoryAxis* axis_y_ = nullptr;
  // A line cannot jump a gap, so each run is its own series, all in one colour. Spare series
  // stay, empty, for the next plot. Beside each series what it was last given: asking a series
  // for its points copies them.
  std::vector<QLineSeries*> lines_;
  std::vector<QList<QPointF>> shown_lines_;
  ChartLines given_;       // the pieces as given, drawn again when the plot's width changes
  int drawn_columns_ = 0;  // the plot's width the pieces were thinned for; 0: none was
  QScatterSeries* lone_points_ = nullptr;
  QList<QPointF> shown_lone_;
  QScatterSeries* markers_ = nullptr;
  QList<QPointF> shown_markers_;
  QScatterSeries* suspect_markers_ = nullptr;
  QList<QPointF> shown_suspect_;
  QScatterSeries* hover_marker_ = nullptr;
  QGraphicsRectItem* hover_box_ = nullptr;
  QGraphicsSimpleTextItem* hover_label_ = nullptr;
  std::optional<QPointF> hover_position_;  // where the mouse rests, to follow a replot

  ChartAxes axes_;
  std::optional<QRectF> zoom_;  // x and y ranges in values
};

}  // namespace zantik::ui
