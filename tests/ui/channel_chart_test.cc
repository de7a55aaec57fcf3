// The chart frame: one channel over every record, gaps where a record lacks the channel; the
// operator hovers, zooms and switches the x axis to the satellite time.

#include "channel_chart.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QHelpEvent>
#include <QLineSeries>
#include <QRadioButton>
#include <QScatterSeries>
#include <QTest>
#include <QToolTip>
#include <QValueAxis>

#include "beacon_frames.h"
#include "regional_settings.h"
#include "zantik/beacon_decoder.h"

using zantik::TelemetryRecord;
using zantik::ui::ChannelChart;
using zantik::ui::ChartXAxis;
using zantik::ui::RecordTickStep;
using namespace zantik::ui::testing;

namespace {

// Decodes lines given as 'N' (a normal-mode frame) and 'C' (a custom-mode frame); record i
// (1-based) has the bus voltage reading r = 0x800 + i % 2048, so its channel 0 value is
// (5 * r) / 4096.
std::vector<TelemetryRecord> Records(const QString& kinds) {
  QStringList lines;
  for (int i = 1; i <= kinds.size(); ++i) {
    if (kinds[i - 1] == QLatin1Char('C')) {
      lines << CustomFrame(0x800 + i % 2048);
    } else {
      NormalFields fields;
      fields.busVoltage = 0x800 + i % 2048;
      lines << NormalFrame(fields);
    }
  }
  const QByteArray text = lines.join(QLatin1Char('\n')).toUtf8();
  auto records = zantik::DecodeBeaconText(std::string_view(text.constData(), text.size())).records;
  if (records.size() != static_cast<std::size_t>(kinds.size())) qFatal("frames do not decode");
  return records;
}

// The line series that hold points: each is one unbroken piece of the line.
QList<QLineSeries*> LineSeries(const ChannelChart& chart) {
  QList<QLineSeries*> lines;
  for (QAbstractSeries* series : chart.chart()->series()) {
    if (series->type() == QAbstractSeries::SeriesTypeLine) {
      auto* line = static_cast<QLineSeries*>(series);
      if (line->count() > 0) lines << line;
    }
  }
  return lines;
}

QList<double> Xs(const QList<QPointF>& points) {
  QList<double> xs;
  for (const QPointF& p : points) xs << p.x();
  return xs;
}

QList<QList<double>> LinePieces(const ChannelChart& chart) {
  QList<QList<double>> pieces;
  for (QLineSeries* series : LineSeries(chart)) pieces << Xs(series->points());
  return pieces;
}

std::vector<TelemetryRecord> Decode(const QStringList& lines) {
  const QByteArray text = lines.join(QLatin1Char('\n')).toUtf8();
  return zantik::DecodeBeaconText(std::string_view(text.constData(), text.size())).records;
}

// A short pass with known answers. Times are in tenths of a second: record 2 is 1d 01:01:01,
// record 3 is a custom-mode frame without time, and the on-board clock restarted before record 4.
std::vector<TelemetryRecord> KnownPass() {
  NormalFields first;  // bus voltage 3.13 V, TX1 Temp 2.70 C, time 0d 02:58:39
  NormalFields second;
  second.busVoltage = 0x800;  // 2.50 V
  second.time = 900610;
  NormalFields fourth;
  fourth.busVoltage = 0x000;
  fourth.mission = 2;
  fourth.time = 0;
  NormalFields fifth;
  fifth.busVoltage = 0xfff;  // 5.00 V
  fifth.time = 6000;
  auto records = Decode({NormalFrame(first), NormalFrame(second), CustomFrame(0xccc),
                         NormalFrame(fourth), NormalFrame(fifth)});
  if (records.size() != 5) qFatal("frames do not decode");
  return records;
}

// The ring around the hovered point.
QList<QPointF> Ring(const ChannelChart& chart) {
  for (QAbstractSeries* series : chart.chart()->series()) {
    if (series->name() == QStringLiteral("Hovered point")) {
      return static_cast<QXYSeries*>(series)->points();
    }
  }
  qFatal("no ring series");
}

// Every text the chart draws and shows right now: axis labels and titles, the hover label.
QStringList VisibleTexts(const ChannelChart& chart) {
  QCoreApplication::processEvents();  // the axes lay out their labels when they get to it
  QStringList texts;
  for (const QGraphicsItem* item : chart.chart()->scene()->items()) {
    if (!item->isVisible()) continue;
    if (const auto* text = dynamic_cast<const QGraphicsTextItem*>(item)) {
      texts << text->toPlainText();
    } else if (const auto* simple = dynamic_cast<const QGraphicsSimpleTextItem*>(item)) {
      texts << simple->text();
    }
  }
  texts.removeAll(QString());
  return texts;
}

QValueAxis* XAxis(const ChannelChart& chart) {
  return qobject_cast<QValueAxis*>(chart.chart()->axes(Qt::Horizontal).front());
}

// A chart on screen, the size it has in the window, so that pixels mean what they mean there.
class ShownChart {
 public:
  ShownChart() {
    chart_.resize(649, 289);
    chart_.show();
    if (!QTest::qWaitForWindowExposed(&chart_)) qFatal("chart not shown");
  }
  ChannelChart& operator*() { return chart_; }
  ChannelChart* operator->() { return &chart_; }

  QWidget* Viewport() { return chart_.chartView()->viewport(); }
  // Where a value of the chart lies in the view.
  QPoint PixelOf(const QPointF& value) {
    QCoreApplication::processEvents();  // the chart lays out its plot area when it gets to it
    const QPointF inChart = chart_.chart()->mapToPosition(value);
    return chart_.chartView()->mapFromScene(chart_.chart()->mapToScene(inChart));
  }
  QPoint PlotCorner(bool bottomRight) {
    QCoreApplication::processEvents();
    const QRectF plot = chart_.chart()->plotArea();
    const QPointF corner =
        bottomRight ? plot.bottomRight() - QPointF(2, 2) : plot.topLeft() + QPointF(2, 2);
    return chart_.chartView()->mapFromScene(chart_.chart()->mapToScene(corner));
  }
  QString HoverAt(const QPoint& pixel) {
    QTest::mouseMove(Viewport(), pixel);
    return chart_.hoverText();
  }
  void Drag(const QPoint& from, const QPoint& to) {
    QTest::mousePress(Viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(Viewport(), (from + to) / 2);
    QTest::mouseMove(Viewport(), to);
    QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, to);
  }
  // Drags across the whole height of the plot, from record `first` to record `last`.
  void ZoomToRecords(double first, double last) {
    const int top = PlotCorner(false).y();
    const int bottom = PlotCorner(true).y();
    Drag(QPoint(PixelOf({first, 0}).x(), top), QPoint(PixelOf({last, 0}).x(), bottom));
  }

 private:
  ChannelChart chart_;
};

}  // namespace

class ChannelChartTest : public QObject {
  Q_OBJECT

 private slots:
  void plotsOnePointPerRecordAtItsPosition() {
    ChannelChart chart;
    const auto records = Records(QStringLiteral("NNNNN"));
    chart.showChannel(QStringLiteral("Bus Voltage [V]"), records, 0);
    QCOMPARE(chart.title(), QStringLiteral("Bus Voltage [V]"));
    const QList<QPointF> points = chart.points();
    QCOMPARE(points.size(), 5);
    for (int i = 0; i < 5; ++i) {
      QCOMPARE(points[i].x(), double(i + 1));
      QCOMPARE(points[i].y(), records[std::size_t(i)].value[0]);
    }
    // A whole line, in one series.
    QCOMPARE(LineSeries(chart).size(), 1);
    QCOMPARE(LineSeries(chart).front()->count(), 5);
    QCOMPARE(chart.chartView()->toolTip(), QStringLiteral("graphical value"));
  }

  // Custom-mode records carry the bus voltage alone: for TX1 Temp they are gaps, and the line
  // must not be drawn across them.
  void recordsWithoutTheChannelAreGaps() {
    ChannelChart chart;
    chart.showChannel(QStringLiteral("TX1 Temp [C]"), Records(QStringLiteral("NNCNCNN")), 6);
    QCOMPARE(Xs(chart.points()), (QList<double>{1, 2, 4, 6, 7}));
    QList<QList<double>> lines;
    for (QLineSeries* series : LineSeries(chart)) lines << Xs(series->points());
    QCOMPARE(lines, (QList<QList<double>>{{1, 2}, {6, 7}}));
    // Record 4 stands alone between two gaps: drawn as a point of the same colour.
    QScatterSeries* lone = nullptr;
    for (QAbstractSeries* series : chart.chart()->series()) {
      // The named ones are the hover ring and the marks of unreadable fields.
      if (series->type() == QAbstractSeries::SeriesTypeScatter && series->name().isEmpty()) {
        lone = static_cast<QScatterSeries*>(series);
      }
    }
    QVERIFY(lone);
    QCOMPARE(Xs(lone->points()), QList<double>{4});
    for (QLineSeries* series : LineSeries(chart)) QCOMPARE(series->color(), lone->color());

    // The same records for the bus voltage, which every frame carries: one unbroken line.
    chart.showChannel(QStringLiteral("Bus Voltage [V]"), Records(QStringLiteral("NNCNCNN")), 0);
    QCOMPARE(LineSeries(chart).size(), 1);
    QCOMPARE(LineSeries(chart).front()->count(), 7);
    QCOMPARE(lone->count(), 0);
  }

  // With thousands of records a missing one is a fraction of a pixel wide: the line goes on
  // through it, while a gap wide enough to see still breaks the line.
  void onlyVisibleGapsBreakTheLine() {
    QString kinds(3000, QLatin1Char('N'));
    kinds[999] = QLatin1Char('C');                             // record 1000: far below a pixel
    kinds.replace(1999, 200, QString(200, QLatin1Char('C')));  // records 2000-2199: many pixels
    ChannelChart chart;
    chart.resize(649, 289);
    chart.showChannel(QStringLiteral("TX1 Temp [C]"), Records(kinds), 6);
    QCOMPARE(chart.points().size(), 3000 - 201);
    QList<QList<double>> ends;
    for (QLineSeries* series : LineSeries(chart)) {
      ends << QList<double>{series->points().front().x(), series->points().back().x()};
    }
    QCOMPARE(ends, (QList<QList<double>>{{1, 1999}, {2200, 3000}}));
  }

  void noRecordsGiveAnEmptyChart() {
    ChannelChart chart;
    chart.showChannel(QStringLiteral("TX1 Temp [C]"), Records(QStringLiteral("NNN")), 6);
    chart.showChannel(QStringLiteral("TX1 Temp [C]"), {}, 6);
    QVERIFY(chart.points().isEmpty());
    for (QAbstractAxis* axis : chart.chart()->axes()) QVERIFY(!axis->isVisible());
    QCOMPARE(chart.title(), QStringLiteral("TX1 Temp [C]"));

    // Only custom-mode records: nothing to plot for TX1 Temp either.
    chart.showChannel(QStringLiteral("TX1 Temp [C]"), Records(QStringLiteral("CC")), 6);
    QVERIFY(chart.points().isEmpty());
  }

  void xAxisSpansTheRecordPositions() {
    ChannelChart chart;
    chart.showChannel(QStringLiteral("Shunt Info"), Records(QStringLiteral("NNNNNNNNNNNN")), 4);
    auto* x = qobject_cast<QValueAxis*>(chart.chart()->axes(Qt::Horizontal).front());
    QVERIFY(x->min() < 1.0 && x->max() > 12.0 && x->max() < 13.0);
    QStringList everyRecord;
    for (int i = 1; i <= 12; ++i) everyRecord << QString::number(i);
    QCOMPARE(qobject_cast<QCategoryAxis*>(x)->categoriesLabels(), everyRecord);
    // A constant channel (the status code 2 throughout) still gets a y range around it.
    auto* y = qobject_cast<QValueAxis*>(chart.chart()->axes(Qt::Vertical).front());
    QVERIFY(y->min() < 2.0 && y->max() > 2.0);
  }

  void tickStep_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("step");
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("12") << 12 << 1;
    QTest::newRow("13") << 13 << 2;
    QTest::newRow("30") << 30 << 5;
    QTest::newRow("100") << 100 << 10;
    QTest::newRow("10000") << 10000 << 1000;
    QTest::newRow("25000") << 25000 << 2000;
  }
  void tickStep() {
    QFETCH(int, count);
    QFETCH(int, step);
    QCOMPARE(RecordTickStep(count), step);
    QVERIFY(count / step <= 12);
  }

  // The mouse near a point names its record and value as the value box writes it, with the
  // unit; against time also the satellite time. A few pixels off still counts as near.
  void hoverNamesTheNearestPoint_data() {
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("byTime");
    QTest::addColumn<int>("record");
    QTest::addColumn<QString>("text");
    QTest::newRow("bus voltage") << 0 << false << 2 << "Record 2: 2.50 V";
    QTest::newRow("custom-mode record") << 0 << false << 3 << "Record 3: 4.00 V";
    QTest::newRow("temperature") << 6 << false << 1 << "Record 1: 2.70 C";
    QTest::newRow("status code without unit")
        << 5 << false << 4 << "Record 4: CAM1 OFF - CAM3 ON - ADC ON";
    QTest::newRow("satellite time") << 6 << true << 2 << "Record 2: 2.70 C at 1d 01:01:01";
    QTest::newRow("after the clock restarted")
        << 0 << true << 4 << "Record 4: 0.00 V at 0d 00:00:00";
    QTest::newRow("satellite time of record 1")
        << 0 << true << 1 << "Record 1: 3.13 V at 0d 02:58:39";
  }
  void hoverNamesTheNearestPoint() {
    QFETCH(int, channel);
    QFETCH(bool, byTime);
    QFETCH(int, record);
    QFETCH(QString, text);
    QLocale::setDefault(QLocale::c());
    ShownChart chart;
    const auto records = KnownPass();
    chart->setXAxis(byTime ? ChartXAxis::kSatelliteTime : ChartXAxis::kRecord);
    chart->showChannel(QStringLiteral("any"), records, channel);
    const TelemetryRecord& r = records[std::size_t(record - 1)];
    const QPointF value(byTime ? r.value[8] / 86400.0 : double(record),
                        r.value[std::size_t(channel)]);
    QCOMPARE(chart.HoverAt(chart.PixelOf(value) + QPoint(4, -3)), text);
    // The hovered point is ringed, and the tool tip of the chart stays what it was.
    QCOMPARE(Ring(*chart), QList<QPointF>{value});
    QCOMPARE(chart->chartView()->toolTip(), QStringLiteral("graphical value"));

    // Away from every point nothing is named, and nothing is ringed.
    QCOMPARE(chart.HoverAt(chart.PlotCorner(false)), QString());
    QVERIFY(Ring(*chart).isEmpty());
  }

  // The axis labels and the hover label keep digits 0-9 and an ASCII minus under any regional
  // settings, with only the decimal separator taken from them.
  void numbersUnderRegionalSettings_data() { AddRegionalSettingsRows(); }

  void numbersUnderRegionalSettings() {
    QFETCH(QString, locale);
    QFETCH(QString, separator);
    QLocale::setDefault(QLocale(locale));
    ShownChart chart;
    // Panel +Y readings -1, 0 and 1: -0.14, 0.00 and 0.14 mA, a y axis from -0.2 to 0.2.
    NormalFields below, zero, above;
    below.panelPlusY = 0xffff;
    zero.panelPlusY = 0;
    above.panelPlusY = 1;
    const auto records = Decode({NormalFrame(below), NormalFrame(zero), NormalFrame(above)});
    chart->showChannel(QStringLiteral("Panel +Y Curr [mA]"), records, 11);
    const QString hover = chart.HoverAt(chart.PixelOf({1.0, records[0].value[11]}) + QPoint(3, -2));
    const QStringList texts = VisibleTexts(*chart);
    QLocale::setDefault(QLocale::c());
    // Away again: Qt drops a move to where the mouse already is, as the next row's would be.
    chart.HoverAt(chart.PlotCorner(false));

    auto regional = [&](const char* text) {
      return QString::fromLatin1(text).replace(QLatin1Char('.'), separator);
    };
    QCOMPARE(hover, regional("Record 1: -0.14 mA"));
    for (const char* label : {"-0.2", "-0.1", "0.0", "0.1", "0.2", "1", "2", "3"}) {
      QVERIFY2(texts.contains(regional(label)), qPrintable(texts.join(QLatin1Char('|'))));
    }
    for (const QString& text : texts) {
      for (QChar c : text) {
        QVERIFY2(c.unicode() < 0x80 || QString(c) == separator,
                 qPrintable(QStringLiteral("U+%1 in \"%2\"").arg(c.unicode(), 4, 16).arg(text)));
      }
    }
  }

  // The chart's general tool tip must not pop up over the label of a hovered point; away from
  // the points it still says what the chart is.
  void toolTipGivesWayToThePointLabel() {
    QLocale::setDefault(QLocale::c());
    ShownChart chart;
    const auto records = KnownPass();
    chart->showChannel(QStringLiteral("any"), records, 0);
    QChartView* view = chart->chartView();

    const QPoint onPoint = chart.PixelOf({1.0, records[0].value[0]});
    QVERIFY(!chart.HoverAt(onPoint).isEmpty());
    QHelpEvent overPoint(QEvent::ToolTip, onPoint, view->viewport()->mapToGlobal(onPoint));
    QVERIFY(QApplication::sendEvent(view, &overPoint));
    QVERIFY(QToolTip::text() != QStringLiteral("graphical value"));

    const QPoint away = chart.PlotCorner(false);
    QVERIFY(chart.HoverAt(away).isEmpty());
    QHelpEvent overPlot(QEvent::ToolTip, away, view->viewport()->mapToGlobal(away));
    QApplication::sendEvent(view, &overPlot);
    QCOMPARE(QToolTip::text(), QStringLiteral("graphical value"));
    QToolTip::hideText();
  }

  // Thousands of points: the nearest one is found, and a new pass under the resting mouse
  // names what lies there now.
  // A value read from a field with a copy error is marked in dark red wherever it stands, and
  // the hover label says so; the other channels of that frame are not marked.
  void unreadableFieldsAreMarked() {
    QLocale::setDefault(QLocale::c());
    NormalFields clean;
    const QString suspect = NormalFrame().replace(14, 3, QStringLiteral("a0z"));  // bus voltage
    const QByteArray text =
        (NormalFrame(clean) + "\n" + suspect + "\n" + NormalFrame(clean)).toUtf8();
    const auto records =
        zantik::DecodeBeaconText(std::string_view(text.constData(), text.size())).records;
    QCOMPARE(records.size(), std::size_t(3));
    ShownChart chart;
    chart->showChannel(QStringLiteral("Bus Voltage [V]"), records, 0);
    const QPointF point(2.0, records[1].value[0]);
    QCOMPARE(chart->suspectPoints(), QList<QPointF>{point});
    QCOMPARE(chart.HoverAt(chart.PixelOf(point)),
             QStringLiteral("Record 2: 0.20 V (doubtful: field not read cleanly)"));
    // Against time as well, and not once the chart shows a channel read cleanly.
    chart->setXAxis(ChartXAxis::kSatelliteTime);
    QCOMPARE(chart->suspectPoints().size(), 1);
    chart->showChannel(QStringLiteral("TX1 Temp [C]"), records, 6);
    QVERIFY(chart->suspectPoints().isEmpty());
  }

  void hoverFindsItsPointAmongThousands() {
    QLocale::setDefault(QLocale::c());
    ShownChart chart;
    chart->showChannel(QStringLiteral("Bus Voltage [V]"), Records(QString(10000, 'N')), 0);
    // Record 4321 has the reading 0x800 + 4321 % 2048 = 0x8e1: 5 * 2273 / 4096 = 2.77 V.
    const QPoint pixel = chart.PixelOf({4321, 5.0 * 2273 / 4096});
    const QString text = chart.HoverAt(pixel);
    QVERIFY2(text.startsWith(QStringLiteral("Record 43")), qPrintable(text));
    const int named = text.mid(7, 4).toInt();
    QVERIFY(std::abs(named - 4321) <= 30);  // a pixel holds about 16 records

    chart->showChannel(QStringLiteral("Bus Voltage [V]"), Records(QStringLiteral("NN")), 0);
    QCOMPARE(chart->hoverText(), QString());
  }

  void dragZoomsAndDoubleClickOrEscapeShowAll() {
    ShownChart chart;
    const auto records = Records(QString(20, 'N'));
    chart->showChannel(QStringLiteral("Bus Voltage [V]"), records, 0);
    QCOMPARE(XAxis(*chart)->min(), 0.5);
    QCOMPARE(XAxis(*chart)->max(), 20.5);

    // A click that wobbles a few pixels is no rectangle.
    const QPoint at = chart.PixelOf({10, records[9].value[0]});
    chart.Drag(at, at + QPoint(3, 3));
    QVERIFY(!chart->zoomed());

    auto zoomIn = [&] {
      chart.ZoomToRecords(5, 10);
      QVERIFY(chart->zoomed());
      QVERIFY(std::abs(XAxis(*chart)->min() - 5) < 0.1);
      QVERIFY(std::abs(XAxis(*chart)->max() - 10) < 0.1);
    };
    auto* y = qobject_cast<QValueAxis*>(chart->chart()->axes(Qt::Vertical).front());
    const double fullMin = y->min();
    const double fullMax = y->max();
    zoomIn();
    // The y axis spans what the rectangle spanned, the plot's height: no more, no less.
    QVERIFY(y->min() <= records[4].value[0] && y->max() >= records[9].value[0]);
    QVERIFY(y->min() >= fullMin && y->max() <= fullMax);
    QCOMPARE(Xs(chart->markedPoints()), (QList<double>{5, 6, 7, 8, 9, 10}));
    QTest::mouseDClick(chart.Viewport(), Qt::LeftButton, {}, at);
    QVERIFY(!chart->zoomed());
    QCOMPARE(XAxis(*chart)->min(), 0.5);
    QCOMPARE(XAxis(*chart)->max(), 20.5);

    zoomIn();
    QCOMPARE(chart->chartView()->focusPolicy(), Qt::ClickFocus);
    chart->chartView()->setFocus();
    QTest::keyClick(chart->chartView(), Qt::Key_Escape);
    QVERIFY(!chart->zoomed());
    QCOMPARE(XAxis(*chart)->max(), 20.5);
  }

  // More of the log arrives while the operator looks closely at a stretch: the stretch stays.
  // Another channel, or a pass with nothing in the stretch, shows the whole range again.
  void zoomStaysForTheSameChannelOnly() {
    ShownChart chart;
    chart->showChannel(QStringLiteral("Bus Voltage [V]"), Records(QString(20, 'N')), 0);
    chart.ZoomToRecords(5, 10);
    const double min = XAxis(*chart)->min();
    chart->showChannel(QStringLiteral("Bus Voltage [V]"), Records(QString(30, 'N')), 0);
    QVERIFY(chart->zoomed());
    QCOMPARE(XAxis(*chart)->min(), min);
    QCOMPARE(chart->points().size(), 30);

    chart->showChannel(QStringLiteral("TX1 Temp [C]"), Records(QString(30, 'N')), 6);
    QVERIFY(!chart->zoomed());
    QCOMPARE(XAxis(*chart)->max(), 30.5);

    chart.ZoomToRecords(5, 10);
    QVERIFY(chart->zoomed());
    chart->showChannel(QStringLiteral("TX1 Temp [C]"), Records(QStringLiteral("NNN")), 6);
    QVERIFY(!chart->zoomed());
    QCOMPARE(XAxis(*chart)->max(), 3.5);
  }

  // One missing record among thousands is too thin to draw, until the operator zooms in on it.
  void zoomShowsTheGapsItsScaleCanShow() {
    QString kinds(3000, QLatin1Char('N'));
    kinds[999] = QLatin1Char('C');  // record 1000
    ShownChart chart;
    chart->showChannel(QStringLiteral("TX1 Temp [C]"), Records(kinds), 6);
    QCOMPARE(LineSeries(*chart).size(), 1);
    QVERIFY(chart->markedPoints().isEmpty());

    chart.ZoomToRecords(980, 1020);
    QVERIFY(chart->zoomed());
    bool endsBefore = false;
    bool startsAfter = false;
    for (const QList<double>& piece : LinePieces(*chart)) {
      endsBefore = endsBefore || piece.back() == 999;
      startsAfter = startsAfter || piece.front() == 1001;
    }
    QVERIFY(endsBefore && startsAfter);
    // Few points in view: each is marked, the missing one not.
    const QList<double> marked = Xs(chart->markedPoints());
    QVERIFY(!marked.isEmpty() && marked.size() <= 50);
    QVERIFY(!marked.contains(1000.0));
    for (double x : marked) QVERIFY(x >= XAxis(*chart)->min() && x <= XAxis(*chart)->max());
  }

  void markersOnFewPointsOnly_data() {
    QTest::addColumn<QString>("kinds");
    QTest::addColumn<QList<double>>("marked");
    QTest::newRow("five") << "NNNNN" << QList<double>{1, 2, 3, 4, 5};
    QTest::newRow("gaps are not marked") << "NCNNC" << QList<double>{1, 3, 4};
    QList<double> fifty;
    for (int i = 1; i <= 50; ++i) fifty << i;
    QTest::newRow("fifty") << QString(50, 'N') << fifty;
    QTest::newRow("fifty-one") << QString(51, 'N') << QList<double>{};
    QTest::newRow("fifty of fifty-one carried") << QString(50, 'N') + "C" << fifty;
    QTest::newRow("thousands") << QString(3000, 'N') << QList<double>{};
  }
  void markersOnFewPointsOnly() {
    QFETCH(QString, kinds);
    QFETCH(QList<double>, marked);
    ChannelChart chart;
    chart.showChannel(QStringLiteral("TX1 Temp [C]"), Records(kinds), 6);
    QCOMPARE(Xs(chart.markedPoints()), marked);
  }

  // Against time: x is channel 8 in days, records without it are left out, the line keeps
  // record order and starts afresh where the clock went back. Back on "Record", the positions.
  void satelliteTimeAxis() {
    ShownChart chart;
    const auto records = KnownPass();
    chart->showChannel(QStringLiteral("Bus Voltage [V]"), records, 0);
    auto* timeButton = chart->findChild<QRadioButton*>(QStringLiteral("ChartXTime"));
    auto* recordButton = chart->findChild<QRadioButton*>(QStringLiteral("ChartXRecord"));
    QVERIFY(timeButton && recordButton);
    QVERIFY(recordButton->isChecked());
    QVERIFY(!XAxis(*chart)->isTitleVisible());
    QVERIFY(!timeButton->accessibleName().isEmpty());
    QVERIFY(!recordButton->accessibleName().isEmpty());
    // The switch sits inside the frame, below the chart, wholly visible.
    QWidget* row = timeButton->parentWidget();
    QVERIFY(chart->contentsRect().contains(row->geometry()));
    QVERIFY(row->geometry().top() >= chart->chartView()->geometry().bottom());
    QVERIFY(row->rect().contains(timeButton->geometry()));

    QTest::mouseClick(timeButton, Qt::LeftButton, {}, QPoint(6, timeButton->height() / 2));
    QCOMPARE(chart->xAxis(), ChartXAxis::kSatelliteTime);
    QCOMPARE(chart->title(), QStringLiteral("Bus Voltage [V]"));
    auto day = [&](int record) { return records[std::size_t(record - 1)].value[8] / 86400.0; };
    QCOMPARE(Xs(chart->points()), (QList<double>{day(4), day(5), day(1), day(2)}));
    QCOMPARE(LinePieces(*chart), (QList<QList<double>>{{day(1), day(2)}, {day(4), day(5)}}));
    QVERIFY(XAxis(*chart)->isTitleVisible());
    QCOMPARE(XAxis(*chart)->titleText(), QStringLiteral("Satellite Time [d]"));
    QVERIFY(XAxis(*chart)->min() <= day(4) && XAxis(*chart)->max() >= day(2));

    // A new pass keeps the operator's choice, whatever the channel.
    chart->showChannel(QStringLiteral("TX1 Temp [C]"), records, 6);
    QCOMPARE(chart->xAxis(), ChartXAxis::kSatelliteTime);
    QVERIFY(timeButton->isChecked());
    QCOMPARE(chart->points().size(), 4);

    // Custom-mode frames alone carry no time: nothing to plot against it.
    chart->showChannel(QStringLiteral("Bus Voltage [V]"), Records(QStringLiteral("CC")), 0);
    QVERIFY(chart->points().isEmpty());
    QVERIFY(!XAxis(*chart)->isVisible());

    // By keyboard back to "Record": the record positions return, custom-mode ones included.
    chart->showChannel(QStringLiteral("Bus Voltage [V]"), records, 0);
    timeButton->setFocus();
    QTest::keyClick(timeButton, Qt::Key_Left);
    QVERIFY(recordButton->isChecked());
    QCOMPARE(chart->xAxis(), ChartXAxis::kRecord);
    QCOMPARE(Xs(chart->points()), (QList<double>{1, 2, 3, 4, 5}));
    QCOMPARE(LinePieces(*chart), (QList<QList<double>>{{1, 2, 3, 4, 5}}));
    QVERIFY(!XAxis(*chart)->isTitleVisible());
  }

  // Against the time of reception: UTC seconds, labelled as times of day; frames timed only from
  // the start of a recording are left out beside UTC ones, and shown alone as seconds. A step back
  // (another pass read in after a later one) starts a new piece of line.
  void receivedAxis() {
    ShownChart chart;
    auto records = Records(QStringLiteral("NNNNN"));
    const double utc = 1797157200.0;  // 2026-12-13T10:20:00Z
    const double received[] = {utc, utc + 60, utc + 120, utc - 3600, utc - 3540};
    for (std::size_t i = 0; i < records.size(); ++i) {
      records[i].received = received[i];
      records[i].received_clock = zantik::ReceivedClock::kUtc;
    }
    records[2].received_clock = zantik::ReceivedClock::kRecording;  // a recording's seconds
    auto* button = chart->findChild<QRadioButton*>(QStringLiteral("ChartXReceived"));
    QVERIFY(button && !button->accessibleName().isEmpty());
    chart->showChannel(QStringLiteral("Bus Voltage [V]"), records, 0);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    QCOMPARE(chart->xAxis(), ChartXAxis::kReceived);
    QCOMPARE(Xs(chart->points()), (QList<double>{utc - 3600, utc - 3540, utc, utc + 60}));
    QCOMPARE(LinePieces(*chart), (QList<QList<double>>{{utc, utc + 60}, {utc - 3600, utc - 3540}}));
    QCOMPARE(XAxis(*chart)->titleText(), QStringLiteral("Received [UTC]"));
    const QStringList labels = VisibleTexts(*chart);
    QVERIFY2(labels.contains(QStringLiteral("09:30")) && labels.contains(QStringLiteral("10:00")),
             qPrintable(labels.join(' ')));

    // A recording whose start is not known: seconds into it.
    for (auto& record : records) record.received_clock = zantik::ReceivedClock::kRecording;
    records[0].received.reset();
    chart->showChannel(QStringLiteral("Bus Voltage [V]"), records, 0);
    QCOMPARE(chart->points().size(), 4);
    QCOMPARE(XAxis(*chart)->titleText(), QStringLiteral("Received [s into the recording]"));
  }

  // Switching the axis forgets a zoom: record positions and days share no range.
  void switchingTheAxisShowsTheWholeRange() {
    ShownChart chart;
    chart->showChannel(QStringLiteral("Bus Voltage [V]"), Records(QString(20, 'N')), 0);
    chart.ZoomToRecords(5, 10);
    QVERIFY(chart->zoomed());
    chart->setXAxis(ChartXAxis::kSatelliteTime);
    QVERIFY(!chart->zoomed());
    chart->setXAxis(ChartXAxis::kRecord);
    QCOMPARE(XAxis(*chart)->max(), 20.5);
  }
};

QTEST_MAIN(ChannelChartTest)
#include "channel_chart_test.moc"
