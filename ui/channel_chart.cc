#include "channel_chart.h"

#include <QChart>
#include <QChartView>
#include <QGraphicsLayout>
#include <QLineSeries>
#include <QLocale>
#include <QPen>
#include <QScatterSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "ui_style.h"

namespace zantik::ui {
namespace {

const QColor kLineColour{0x20, 0x6C, 0xC0};
constexpr int kMaxTickLabels = 12;
constexpr int kValueTicks = 6;
// A gap narrower than this is not drawn: at a line width of 1.5 pixels it would not show.
constexpr double kVisibleGapPixels = 3.0;

}  // namespace

int RecordTickStep(int count) {
  int step = 1;
  for (int decade = 1; decade <= 100'000'000; decade *= 10) {
    for (int factor : {1, 2, 5}) {
      step = decade * factor;
      if (count / step <= kMaxTickLabels) return step;
    }
  }
  return step;
}

ChannelChart::ChannelChart(QWidget* parent) : QGroupBox(parent) {
  setObjectName(QStringLiteral("Frame1"));

  chart_ = new QChart();
  chart_->legend()->hide();
  chart_->setBackgroundRoundness(0);
  chart_->setMargins(QMargins(2, 4, 8, 2));
  chart_->layout()->setContentsMargins(0, 0, 0, 0);
  // Axis labels in the operator's locale, without grouping, like the value boxes and counter.
  QLocale locale;
  locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
  chart_->setLocale(locale);
  chart_->setLocalizeNumbers(true);
  chart_->setAnimationOptions(QChart::NoAnimation);

  QFont axisFont = RowFont();
  axisX_ = new QValueAxis(chart_);
  axisX_->setLabelFormat(QStringLiteral("%.0f"));
  axisX_->setTickType(QValueAxis::TicksDynamic);
  axisX_->setTickAnchor(0.0);
  axisX_->setMinorTickCount(0);
  axisX_->setLabelsFont(axisFont);
  axisY_ = new QValueAxis(chart_);
  axisY_->setLabelsFont(axisFont);
  chart_->addAxis(axisX_, Qt::AlignBottom);
  chart_->addAxis(axisY_, Qt::AlignLeft);

  lonePoints_ = new QScatterSeries(chart_);
  lonePoints_->setMarkerSize(5.0);
  lonePoints_->setColor(kLineColour);
  lonePoints_->setBorderColor(kLineColour);
  chart_->addSeries(lonePoints_);
  lonePoints_->attachAxis(axisX_);
  lonePoints_->attachAxis(axisY_);
  Segment(0);  // the chart always has its line series, empty or not

  chartView_ = new QChartView(chart_, this);
  chartView_->setObjectName(QStringLiteral("MSChart1"));
  chartView_->setToolTip(QStringLiteral("graphical value"));
  chartView_->setRenderHint(QPainter::Antialiasing);
  chartView_->setFocusPolicy(Qt::NoFocus);
  chartView_->setGeometry(TwipsRect(120, 240, 9495, 3975));
  // Empty until there are records. The chart has no title: the frame's title names the channel.
  axisX_->setVisible(false);
  axisY_->setVisible(false);
}

QLineSeries* ChannelChart::Segment(std::size_t index) {
  while (segments_.size() <= index) {
    auto* series = new QLineSeries(chart_);
    series->setUseOpenGL(false);
    QPen pen(kLineColour);
    pen.setWidthF(1.5);
    series->setPen(pen);
    chart_->addSeries(series);
    series->attachAxis(axisX_);
    series->attachAxis(axisY_);
    segments_.push_back(series);
    shownPoints_.emplace_back();
  }
  return segments_[index];
}

NiceRange NiceValueRange(double low, double high, int ticks) {
  // Heckbert's nice numbers (Graphics Gems I), as QValueAxis::applyNiceNumbers does it; done
  // here so that the axis is set once, and not at all when the range stays.
  auto nice = [](double x, bool ceiling) {
    const double z = std::pow(10.0, std::floor(std::log10(x)));
    const double q = x / z;
    if (ceiling) return (q <= 1.0 ? 1.0 : q <= 2.0 ? 2.0 : q <= 5.0 ? 5.0 : 10.0) * z;
    return (q < 1.5 ? 1.0 : q < 3.0 ? 2.0 : q < 7.0 ? 5.0 : 10.0) * z;
  };
  if (!(high - low > 1e-9 * std::max(1.0, std::abs(high)))) {
    const double pad = std::max(1.0, std::abs(high) * 0.05);
    low -= pad;
    high += pad;
  } else {
    const double pad = (high - low) * 0.05;
    low -= pad;
    high += pad;
  }
  const double step = nice(nice(high - low, true) / (ticks - 1), false);
  NiceRange range;
  range.min = std::floor(low / step) * step;
  range.max = std::ceil(high / step) * step;
  range.ticks = static_cast<int>(std::lround((range.max - range.min) / step)) + 1;
  range.decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 6);
  return range;
}

void ChannelChart::showChannel(const QString& title, const std::vector<TelemetryRecord>& records,
                               int channel) {
  setTitle(title);

  // Runs of records that carry the channel, cut out of one list of all points. A gap is drawn
  // where it is wide enough to be seen: with thousands of records on the chart's few hundred
  // pixels, one missing record is a fraction of a pixel, and bridging it changes no pixel but
  // spares Qt Charts a series. So the number of series stays below the pixels across the chart.
  const double pixelsPerRecord =
      PlotWidthPixels() / static_cast<double>(std::max<std::size_t>(records.size(), 1));
  QList<QPointF> all;
  all.reserve(static_cast<qsizetype>(records.size()));
  std::vector<QList<QPointF>> runs;
  QList<QPointF> lone;
  qsizetype runStart = 0;
  double low = 0.0;
  double high = 0.0;
  auto endRun = [&] {
    const qsizetype length = all.size() - runStart;
    if (length == 1) {
      lone.append(all.back());
    } else if (length > 1) {
      runs.push_back(all.mid(runStart, length));
    }
    runStart = all.size();
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    const TelemetryRecord& record = records[i];
    if (!record.Carries(channel)) continue;
    const double x = static_cast<double>(i + 1);
    const double y = record.value[static_cast<std::size_t>(channel)];
    if (!all.isEmpty()) {
      const double step = x - all.back().x();
      if (step > 1.0 && step * pixelsPerRecord >= kVisibleGapPixels) endRun();
    }
    low = all.isEmpty() ? y : std::min(low, y);
    high = all.isEmpty() ? y : std::max(high, y);
    all.append(QPointF(x, y));
  }
  endRun();
  const bool any = !all.isEmpty();

  // Every change of an axis range redraws every series, and Qt Charts redraws a series by
  // stroking its whole path: set the axes first, while the series are empty, and then give
  // each series its points in one replace, only when they differ.
  const int recordCount =
      any ? static_cast<int>(std::min<std::size_t>(records.size(), 2'000'000'000)) : 0;
  const bool axesChange = SetAxesNeeded(recordCount, low, high);
  if (axesChange) {
    for (std::size_t i = 0; i < segments_.size(); ++i) ShowPoints(i, {});
    ShowPoints(kLonePoints, {});
    SetAxes(recordCount, low, high);
  }
  Segment(runs.empty() ? 0 : runs.size() - 1);
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    ShowPoints(i, i < runs.size() ? runs[i] : QList<QPointF>());
  }
  ShowPoints(kLonePoints, lone);
  // Spare series stay for the next chart: empty ones cost little, and there are never more than
  // the visible gaps allow.
}

double ChannelChart::PlotWidthPixels() const {
  const double plot = chart_->plotArea().width();
  // Before the first layout the plot area is unknown; the view less the value labels is close.
  return plot > 10.0 ? plot : std::max(100.0, chartView_->width() - 60.0);
}

void ChannelChart::ShowPoints(std::size_t piece, const QList<QPointF>& points) {
  // What each series was last given is kept beside it: asking a series for its points copies
  // them, and a keystroke that leaves the frames alone should cost next to nothing here.
  QXYSeries* series = piece == kLonePoints ? static_cast<QXYSeries*>(lonePoints_)
                                           : static_cast<QXYSeries*>(segments_[piece]);
  QList<QPointF>& shown = piece == kLonePoints ? shownLonePoints_ : shownPoints_[piece];
  if (shown == points) return;
  if (points.isEmpty()) {
    series->clear();
  } else {
    series->replace(points);
  }
  shown = points;
}

bool ChannelChart::SetAxesNeeded(int recordCount, double low, double high) const {
  if (recordCount == 0) return axisX_->isVisible();
  if (!axisX_->isVisible()) return true;
  const NiceRange y = NiceValueRange(low, high, kValueTicks);
  return axisX_->max() != recordCount + 0.5 || axisY_->min() != y.min || axisY_->max() != y.max;
}

void ChannelChart::SetAxes(int recordCount, double low, double high) {
  const bool empty = recordCount == 0;
  axisX_->setVisible(!empty);
  axisY_->setVisible(!empty);
  if (empty) return;
  axisX_->setTickInterval(RecordTickStep(recordCount));
  axisX_->setRange(0.5, recordCount + 0.5);
  const NiceRange y = NiceValueRange(low, high, kValueTicks);
  axisY_->setRange(y.min, y.max);
  axisY_->setTickCount(y.ticks);
  axisY_->setLabelFormat(QStringLiteral("%.%1f").arg(y.decimals));
}

QList<QPointF> ChannelChart::points() const {
  QList<QPointF> all;
  for (const QLineSeries* series : segments_) all.append(series->points());
  all.append(lonePoints_->points());
  std::sort(all.begin(), all.end(),
            [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); });
  return all;
}

}  // namespace zantik::ui
