// The chart frame: one channel over every record, gaps where a record lacks the channel.

#include "channel_chart.h"

#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QScatterSeries>
#include <QTest>
#include <QValueAxis>

#include "beacon_frames.h"
#include "zantik/beacon_decoder.h"

using zantik::TelemetryRecord;
using zantik::ui::ChannelChart;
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
      if (series->type() == QAbstractSeries::SeriesTypeScatter) {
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
    QCOMPARE(x->tickInterval(), 1.0);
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
};

QTEST_MAIN(ChannelChartTest)
#include "channel_chart_test.moc"
