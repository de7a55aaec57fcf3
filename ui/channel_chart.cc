#include "channel_chart.h"

#include <QChart>
#include <QChartView>
#include <QGraphicsLayout>
#include <QLineSeries>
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
  // The chart has no title of its own; the frame's title names the channel.
  SetAxes(0, 0.0, 0.0);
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
  }
  return segments_[index];
}

void ChannelChart::showChannel(const QString& title, const std::vector<TelemetryRecord>& records,
                               int channel) {
  setTitle(title);

  // Runs of consecutive records that carry the channel.
  std::vector<QList<QPointF>> runs;
  QList<QPointF> lone;
  QList<QPointF> run;
  double low = 0.0;
  double high = 0.0;
  bool any = false;
  auto endRun = [&] {
    if (run.size() == 1) {
      lone.append(run.front());
    } else if (run.size() > 1) {
      runs.push_back(std::move(run));
    }
    run = QList<QPointF>();
  };
  run.reserve(static_cast<qsizetype>(records.size()));
  for (std::size_t i = 0; i < records.size(); ++i) {
    const TelemetryRecord& record = records[i];
    if (!record.Carries(channel)) {
      endRun();
      continue;
    }
    const double y = record.value[static_cast<std::size_t>(channel)];
    low = any ? std::min(low, y) : y;
    high = any ? std::max(high, y) : y;
    any = true;
    run.append(QPointF(static_cast<double>(i + 1), y));
  }
  endRun();

  // One replace per series: appending point by point redraws the chart for every point.
  Segment(runs.empty() ? 0 : runs.size() - 1);
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (i < runs.size()) {
      segments_[i]->replace(runs[i]);
    } else if (segments_[i]->count() > 0) {
      segments_[i]->clear();
    }
  }
  while (segments_.size() > std::max<std::size_t>(runs.size(), 1)) {
    QLineSeries* surplus = segments_.back();
    segments_.pop_back();
    chart_->removeSeries(surplus);
    delete surplus;
  }
  lonePoints_->replace(lone);

  SetAxes(any ? static_cast<int>(std::min<std::size_t>(records.size(), 2'000'000'000)) : 0, low,
          high);
}

void ChannelChart::SetAxes(int recordCount, double low, double high) {
  const bool empty = recordCount == 0;
  axisX_->setVisible(!empty);
  axisY_->setVisible(!empty);
  if (empty) {
    axisX_->setRange(0.0, 1.0);
    axisY_->setRange(0.0, 1.0);
    return;
  }
  axisX_->setTickInterval(RecordTickStep(recordCount));
  axisX_->setRange(0.5, recordCount + 0.5);

  if (high - low < 1e-9) {
    const double pad = std::max(1.0, std::abs(high) * 0.05);
    low -= pad;
    high += pad;
  } else {
    const double pad = (high - low) * 0.05;
    low -= pad;
    high += pad;
  }
  axisY_->setRange(low, high);
  axisY_->setTickCount(6);
  axisY_->applyNiceNumbers();
  const double interval = (axisY_->max() - axisY_->min()) / (axisY_->tickCount() - 1);
  const int decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(interval))), 0, 4);
  axisY_->setLabelFormat(QStringLiteral("%.%1f").arg(decimals));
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
