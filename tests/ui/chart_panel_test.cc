// The plot under both charts, fed points of its own: the ticks its axes get, where a gap in the
// line shows, which points get a marker, the pieces of line it draws, and zooming as the operator
// does it.

#include "chart_panel.h"

#include <QChart>
#include <QLineSeries>
#include <QSignalSpy>
#include <QTest>

#include "chart_axes.h"

using zantik::ui::AxisSpan;
using zantik::ui::ChartAxes;
using zantik::ui::ChartLines;
using zantik::ui::ChartLook;
using zantik::ui::ChartPanel;
using zantik::ui::ChartPoints;
using zantik::ui::TicksOf;

namespace {

constexpr double kUtc = 1797120000.0;  // 2026-12-13T00:00:00Z

// A panel on screen over x 0..100 and y 0..10, plotting `points` (in order of x).
class ShownPanel {
 public:
  explicit ShownPanel(const ChartLook& look = {})
      : panel_(ChartPoints{[this] { return points_.size(); },
                           [this](qsizetype k) { return points_[k]; },
                           [](qsizetype k) { return QStringLiteral("point %1").arg(k); }},
               look) {
    panel_.resize(600, 300);
    panel_.show();
    if (!QTest::qWaitForWindowExposed(&panel_)) qFatal("panel not shown");
  }

  void Plot(const QList<QPointF>& points) {
    points_ = points;
    ChartAxes axes;
    axes.visible = true;
    axes.x = {0.0, 100.0, 10.0, 0};
    axes.y = {0.0, 10.0, 2.0, 0};
    panel_.setAxes(axes);
    QCoreApplication::processEvents();  // the chart lays out its plot area when it gets to it
    ChartLines lines;
    lines.Add(points);
    panel_.showLines(lines);
    panel_.showMarkers();
  }
  // x units per pixel of the plot.
  double UnitsPerPixel() const { return 100.0 / panel_.plotWidthPixels(); }
  // A point of the plot area, from its top left (0, 0) to its bottom right (1, 1).
  QPoint InPlot(double across, double down) {
    const QRectF plot = panel_.chart()->plotArea();
    const QPointF at(plot.left() + across * plot.width(), plot.top() + down * plot.height());
    return panel_.mapFromScene(panel_.chart()->mapToScene(at));
  }
  ChartPanel& operator*() { return panel_; }
  ChartPanel* operator->() { return &panel_; }

 private:
  QList<QPointF> points_;
  ChartPanel panel_;
};

QList<QPointF> Spread(int count, double from, double step) {
  QList<QPointF> points;
  for (int i = 0; i < count; ++i) points << QPointF(from + i * step, 5.0);
  return points;
}

}  // namespace

class ChartPanelTest : public QObject {
  Q_OBJECT

 private slots:
  // A tick a rounding error outside a rounded-out range keeps its label; one outside padded ends
  // (no slack) gets none, as it would be drawn on the plot's edge. UTC ticks carry the date once
  // the range crosses midnight.
  void ticks_data() {
    QTest::addColumn<AxisSpan>("span");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("rounded out") << AxisSpan{0.0, 0.9999999, 0.2, 1}
                                 << QStringList{"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"};
    QTest::newRow("a tick just beyond the end")
        << AxisSpan{-0.004, 0.996, 0.5, 1} << QStringList{"0.0", "0.5", "1.0"};
    AxisSpan padded{-0.004, 0.996, 0.5, 1};
    padded.tick_slack = 0.0;
    QTest::newRow("padded ends: none beyond") << padded << QStringList{"0.0", "0.5"};
    AxisSpan day{kUtc - 1800.0, kUtc + 1800.0, 900.0, 0, true};
    QTest::newRow("across midnight")
        << day
        << QStringList{"12-12 23:30", "12-12 23:45", "12-13 00:00", "12-13 00:15", "12-13 00:30"};
    AxisSpan seconds{kUtc + 3600.0, kUtc + 3640.0, 15.0, 0, true};
    QTest::newRow("seconds") << seconds << QStringList{"01:00:00", "01:00:15", "01:00:30"};
  }
  void ticks() {
    QFETCH(AxisSpan, span);
    QFETCH(QStringList, labels);
    QLocale::setDefault(QLocale::c());
    QCOMPARE(TicksOf(span).labels, labels);
  }

  // A gap breaks the line where it shows: some pixels wide, and not wholly outside the range.
  void gapShows_data() {
    QTest::addColumn<double>("beforePixels");  // from the plot's left edge
    QTest::addColumn<double>("widthPixels");
    QTest::addColumn<bool>("shows");
    QTest::newRow("a pixel") << 100.0 << 1.0 << false;
    QTest::newRow("five pixels") << 100.0 << 5.0 << true;
    QTest::newRow("left of the plot") << -50.0 << 20.0 << false;
    QTest::newRow("across the left edge") << -10.0 << 20.0 << true;
    QTest::newRow("right of the plot") << 10000.0 << 20.0 << false;
  }
  void gapShows() {
    QFETCH(double, beforePixels);
    QFETCH(double, widthPixels);
    QFETCH(bool, shows);
    ShownPanel panel;
    panel.Plot(Spread(2, 0.0, 100.0));
    const double unit = panel.UnitsPerPixel();
    const double before = beforePixels * unit;
    QCOMPARE(panel->gapShows(before, before + widthPixels * unit), shows);
  }

  // Few points in view get a marker each; with a least spacing, only while none would touch.
  void markers_data() {
    QTest::addColumn<double>("spacing");
    QTest::addColumn<QList<QPointF>>("points");
    QTest::addColumn<int>("marked");
    QTest::newRow("ten") << 0.0 << Spread(10, 5.0, 10.0) << 10;
    QTest::newRow("fifty-one") << 0.0 << Spread(51, 0.0, 1.0) << 0;
    QTest::newRow("ten, apart") << 6.0 << Spread(10, 5.0, 10.0) << 10;
    QList<QPointF> close = Spread(10, 5.0, 10.0);
    close[5].rx() = close[4].x() + 0.1;  // well under a pixel from its neighbour
    QTest::newRow("two touching, no spacing asked") << 0.0 << close << 10;
    QTest::newRow("two touching") << 6.0 << close << 0;
    QList<QPointF> outside = Spread(10, 5.0, 10.0) + Spread(60, 200.0, 1.0);
    QTest::newRow("many beyond the range") << 6.0 << outside << 10;
  }
  void markers() {
    QFETCH(double, spacing);
    QFETCH(QList<QPointF>, points);
    QFETCH(int, marked);
    ChartLook look;
    look.marker_spacing_pixels = spacing;
    ShownPanel panel(look);
    panel.Plot(points);
    QCOMPARE(panel->markedPoints().size(), marked);
  }

  // A lone point between gaps is a dot, not a line; fewer pieces than before leave no stale line
  // behind in the series kept for later.
  void linesGoToTheirPieces() {
    ShownPanel panel;
    panel.Plot(Spread(10, 5.0, 10.0));
    ChartLines three;
    three.Add(Spread(3, 5.0, 1.0));
    three.Add(Spread(1, 20.0, 1.0));
    three.Add(Spread(4, 30.0, 1.0));
    three.Add({});
    three.Add(Spread(2, 50.0, 1.0));
    panel->showLines(three);
    QCOMPARE(panel->linePieces(),
             (std::vector<QList<QPointF>>{Spread(3, 5.0, 1.0), Spread(1, 20.0, 1.0),
                                          Spread(4, 30.0, 1.0), Spread(2, 50.0, 1.0)}));
    ChartLines one;
    one.Add(Spread(5, 60.0, 1.0));
    panel->showLines(one);
    QCOMPARE(panel->linePieces(), (std::vector<QList<QPointF>>{Spread(5, 60.0, 1.0)}));
    int drawn = 0;
    for (QAbstractSeries* series : panel->chart()->series()) {
      if (series->type() == QAbstractSeries::SeriesTypeLine) {
        drawn += static_cast<QLineSeries*>(series)->count() > 0;
      }
    }
    QCOMPARE(drawn, 1);
  }

  // A drag zooms into the rectangle, never narrower than the least width, around its middle;
  // a double-click or Escape shows everything again, and each change is said once. Escape with
  // nothing zoomed is left to the window around.
  void zoomAsTheOperatorDoes() {
    ChartLook look;
    look.minimum_zoom_width = 20.0;
    ShownPanel panel(look);
    panel.Plot(Spread(10, 5.0, 10.0));
    QSignalSpy changed(&*panel, &ChartPanel::zoomChanged);
    QWidget* viewport = panel->viewport();

    const QPoint from = panel.InPlot(0.5, 0.2);
    const QPoint to = panel.InPlot(0.52, 0.8);
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    QTest::mouseMove(viewport, to);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
    QCOMPARE(changed.size(), 1);
    QVERIFY(panel->zoom().has_value());
    const QRectF zoom = *panel->zoom();
    QVERIFY2(std::abs(zoom.width() - 20.0) < 1e-9, qPrintable(QString::number(zoom.width())));
    QVERIFY(std::abs(zoom.center().x() - 51.0) < 1.0);
    QVERIFY(zoom.top() > 1.0 && zoom.bottom() < 9.0);

    QTest::mouseDClick(viewport, Qt::LeftButton, {}, from);
    QCOMPARE(changed.size(), 2);
    QVERIFY(!panel->zoom());

    panel->zoomTo(QRectF(panel.InPlot(0.2, 0.2), panel.InPlot(0.4, 0.6)));
    QCOMPARE(changed.size(), 3);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&*panel, &escape);
    QVERIFY(escape.isAccepted());
    QCOMPARE(changed.size(), 4);
    QKeyEvent again(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&*panel, &again);
    QVERIFY(!again.isAccepted());
    QCOMPARE(changed.size(), 4);
  }
};

QTEST_MAIN(ChartPanelTest)
#include "chart_panel_test.moc"
