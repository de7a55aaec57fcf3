#include "channel_chart.h"

#include <QButtonGroup>
#include <QChart>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>
#include <QResizeEvent>
#include <algorithm>
#include <array>
#include <climits>
#include <numeric>

#include "chart_panel.h"
#include "theme_colours.h"
#include "ui_style.h"
#include "value_text.h"
#include "zantik/channel_table.h"

namespace zantik::ui {
namespace {

// A clock that steps back this often is not a clock any more: the rest stays one line.
constexpr std::size_t kMaxTimePieces = 200;
constexpr double kSecondsPerDay = 86400.0;

// Zooming further than this shows nothing the operator can read.
double MinimumZoomWidth(ChartXAxis axis) {
  switch (axis) {
    case ChartXAxis::kRecord:
      return 2.0;
    case ChartXAxis::kSatelliteTime:
      return 10.0 / kSecondsPerDay;
    case ChartXAxis::kReceived:
      return 10.0;
  }
  return 0.0;
}

}  // namespace

ChannelChart::ChannelChart(QWidget* parent) : QGroupBox(parent) {
  setObjectName(QStringLiteral("Frame1"));

  ChartPoints points;
  points.count = [this] { return plotted_.size(); };
  // at(), not [] : the points are shared with the series, and a non-const [] would copy them.
  points.at = [this](qsizetype k) { return plotted_.at(IndexInXOrder(k)); };
  points.label = [this](qsizetype k) { return PointText(IndexInXOrder(k)); };
  ChartLook look;
  look.margins = QMargins(2, 4, 8, 2);
  look.minimum_zoom_width = MinimumZoomWidth(x_axis_);
  // The chart has no title: the frame's title names the channel.
  panel_ = new ChartPanel(std::move(points), look, this);
  panel_->setObjectName(QStringLiteral("MSChart1"));
  panel_->setToolTip(QStringLiteral("graphical value"));
  connect(panel_, &ChartPanel::zoomChanged, this, &ChannelChart::Replot);
  connect(panel_, &ChartView::clicked, this, [this](const QPointF& position) {
    const qsizetype point = panel_->nearestPoint(position);
    if (point >= 0) {
      emit recordClicked(plotted_records_[static_cast<std::size_t>(IndexInXOrder(point))]);
    }
  });

  BuildXAxisSwitch();
  LayOutControls();
}

void ChannelChart::BuildXAxisSwitch() {
  auto* row = new QWidget(this);
  x_axis_switch_ = row;
  row->setObjectName(QStringLiteral("ChartXAxis"));
  row->setAccessibleName(QStringLiteral("Chart x axis"));
  row->setFont(RowFont());
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(4, 0, 4, 0);
  layout->setSpacing(10);

  auto* caption = new QLabel(QStringLiteral("X axis:"), row);
  record_button_ = new QRadioButton(QStringLiteral("Record"), row);
  record_button_->setObjectName(QStringLiteral("ChartXRecord"));
  record_button_->setAccessibleName(QStringLiteral("Plot against record"));
  record_button_->setChecked(true);
  time_button_ = new QRadioButton(QStringLiteral("Satellite Time"), row);
  time_button_->setObjectName(QStringLiteral("ChartXTime"));
  time_button_->setAccessibleName(QStringLiteral("Plot against satellite time"));
  received_button_ = new QRadioButton(QStringLiteral("Received"), row);
  received_button_->setObjectName(QStringLiteral("ChartXReceived"));
  received_button_->setAccessibleName(QStringLiteral("Plot against the time of reception"));

  x_axis_buttons_ = new QButtonGroup(this);
  x_axis_buttons_->addButton(record_button_, static_cast<int>(ChartXAxis::kRecord));
  x_axis_buttons_->addButton(time_button_, static_cast<int>(ChartXAxis::kSatelliteTime));
  x_axis_buttons_->addButton(received_button_, static_cast<int>(ChartXAxis::kReceived));
  connect(x_axis_buttons_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    if (checked) setXAxis(static_cast<ChartXAxis>(id));
  });

  // Says that the chart shows a part only: a zoom outlives new log text, so it must be seen.
  zoom_hint_ = new QLabel(row);
  zoom_hint_->setObjectName(QStringLiteral("ChartZoomHint"));
  ColourHint();
  zoom_hint_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  layout->addWidget(caption);
  layout->addWidget(record_button_);
  layout->addWidget(time_button_);
  layout->addWidget(received_button_);
  layout->addStretch(1);
  layout->addWidget(zoom_hint_);
}

QChart* ChannelChart::chart() const { return panel_->chart(); }

QChartView* ChannelChart::chartView() const { return panel_; }

void ChannelChart::LayOutControls() {
  // The chart takes all the frame's room but a margin and the x-axis switch beneath it; the frame
  // grows with the window.
  const QRect chartPlace = TwipsRect(120, 240, 9495, 3645);
  const QRect switchPlace = TwipsRect(120, 3900, 9495, 330);
  const QSize frame = TwipsRect(0, 0, 9735, 4335).size();
  const int wider = std::max(0, width() - frame.width());
  const int taller = std::max(0, height() - frame.height());
  panel_->setGeometry(chartPlace.adjusted(0, 0, wider, taller));
  x_axis_switch_->setGeometry(switchPlace.translated(0, taller).adjusted(0, 0, wider, 0));
}

void ChannelChart::resizeEvent(QResizeEvent* event) {
  QGroupBox::resizeEvent(event);
  LayOutControls();
}

void ChannelChart::showChannel(const QString& title, const std::vector<TelemetryRecord>& records,
                               int channel) {
  setTitle(title);
  const bool sameChannel = channel == channel_;
  channel_ = channel;
  record_count_ = records.size();
  // What each kind of frame carries, asked once rather than twice for every record.
  std::array<bool, 256> carriesValue{};
  std::array<bool, 256> carriesTime{};
  for (const FrameKind& kind : kFrameKinds) {
    const auto mode = static_cast<std::size_t>(kind.mode);
    carriesValue[mode] = channel >= 0 && channel < kind.carried_channels;
    carriesTime[mode] = kSatelliteTimeChannel < kind.carried_channels;
  }
  samples_.resize(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const TelemetryRecord& record = records[i];
    const auto mode = static_cast<std::size_t>(record.mode);
    Sample& sample = samples_[i];
    sample.hasValue = carriesValue[mode];
    sample.value = sample.hasValue ? record.value[static_cast<std::size_t>(channel)] : 0.0;
    sample.hasTime = carriesTime[mode];
    sample.seconds = record.value[kSatelliteTimeChannel];
    sample.suspect = sample.hasValue && record.Suspect(channel);
    sample.received = record.received;
    sample.receivedUtc = record.received_clock == ReceivedClock::kUtc;
  }
  CollectPoints();
  if (!sameChannel || !panel_->zoomShowsAPoint()) panel_->setZoom(std::nullopt);
  Replot();
}

void ChannelChart::setXAxis(ChartXAxis axis) {
  if (axis == x_axis_) return;
  x_axis_ = axis;
  if (QAbstractButton* button = x_axis_buttons_->button(static_cast<int>(axis))) {
    button->setChecked(true);  // its signal comes back here and finds nothing to do
  }
  // Days and record positions share no range: the new axis starts whole.
  panel_->setZoom(std::nullopt);
  panel_->setMinimumZoomWidth(MinimumZoomWidth(axis));
  CollectPoints();
  Replot();
}

void ChannelChart::CollectPoints() {
  plotted_.clear();
  plotted_records_.clear();
  x_order_.clear();
  suspect_.clear();
  plotted_.reserve(static_cast<qsizetype>(samples_.size()));
  plotted_records_.reserve(samples_.size());
  const bool byTime = x_axis_ == ChartXAxis::kSatelliteTime;
  const bool byReceived = x_axis_ == ChartXAxis::kReceived;
  // Seconds into a recording and UTC seconds are no one scale: with any frame dated in UTC, the
  // frames timed only from the start of their recording are left out.
  received_utc_ = std::any_of(samples_.begin(), samples_.end(), [](const Sample& sample) {
    return sample.received && sample.receivedUtc;
  });
  bool inOrder = true;
  for (std::size_t i = 0; i < samples_.size(); ++i) {
    const Sample& sample = samples_[i];
    if (!sample.hasValue || (byTime && !sample.hasTime)) continue;
    if (byReceived && (!sample.received || sample.receivedUtc != received_utc_)) continue;
    const double x = byTime       ? sample.seconds / kSecondsPerDay
                     : byReceived ? *sample.received
                                  : static_cast<double>(i + 1);
    if (plotted_.isEmpty()) {
      low_ = high_ = sample.value;
    } else {
      low_ = std::min(low_, sample.value);
      high_ = std::max(high_, sample.value);
      inOrder = inOrder && x >= plotted_.back().x();
    }
    plotted_.append(QPointF(x, sample.value));
    if (sample.suspect) suspect_.append(plotted_.back());
    plotted_records_.push_back(static_cast<int>(std::min<std::size_t>(i + 1, INT_MAX)));
  }
  // Record positions always rise; satellite times rise too until the on-board clock is reset or
  // the same frames come in twice. Only then does the nearest-point search need an order of its
  // own; the line itself keeps record order.
  if (!inOrder) {
    x_order_.resize(static_cast<std::size_t>(plotted_.size()));
    std::iota(x_order_.begin(), x_order_.end(), qsizetype{0});
    std::stable_sort(x_order_.begin(), x_order_.end(), [this](qsizetype a, qsizetype b) {
      return plotted_[a].x() < plotted_[b].x();
    });
  }
}

qsizetype ChannelChart::IndexInXOrder(qsizetype k) const {
  return x_order_.empty() ? k : x_order_[static_cast<std::size_t>(k)];
}

ChartAxes ChannelChart::WantedAxes() const {
  ChartAxes axes;
  if (plotted_.isEmpty()) return axes;
  axes.visible = true;
  const bool utc = x_axis_ == ChartXAxis::kReceived && received_utc_;
  if (x_axis_ == ChartXAxis::kSatelliteTime) axes.title = QStringLiteral("Satellite Time [d]");
  if (x_axis_ == ChartXAxis::kReceived) {
    axes.title =
        utc ? QStringLiteral("Received [UTC]") : QStringLiteral("Received [s into the recording]");
  }
  if (const std::optional<QRectF>& zoom = panel_->zoom()) {
    // Exactly the rectangle the operator drew, with ticks where they fall inside it.
    axes.x = ZoomedSpan(zoom->left(), zoom->right(), kTimeTicks);
    if (x_axis_ == ChartXAxis::kRecord) {
      axes.x = OnRecords(axes.x);
    } else if (utc) {
      axes.x = OnTheClock(axes.x);
    }
    axes.y = ZoomedSpan(zoom->top(), zoom->bottom(), kValueTicks);
    return axes;
  }
  axes.y = RoundedSpan(NiceValueRange(low_, high_, kValueTicks));
  if (x_axis_ == ChartXAxis::kRecord) {
    const int count = static_cast<int>(std::min<std::size_t>(record_count_, 2'000'000'000));
    axes.x = RecordSpan(count);
  } else {
    double first = plotted_.front().x();
    double last = first;
    for (const QPointF& p : plotted_) {
      first = std::min(first, p.x());
      last = std::max(last, p.x());
    }
    if (utc) {
      // A little room either side, at least a minute in all; the ends are not rounded out to
      // ticks, so that no label sits on the plot's edge, half cut off.
      const double pad = std::max(30.0, (last - first) * 0.05);
      axes.x = OnTheClock(AxisSpan{first - pad, last + pad});
    } else {
      axes.x = RoundedSpan(NiceValueRange(first, last, kTimeTicks));
    }
  }
  return axes;
}

void ChannelChart::Replot() {
  panel_->setAxes(WantedAxes());
  panel_->showLines(BuildPieces());
  panel_->showMarkers();
  panel_->showSuspect(suspect_);
  zoom_hint_->setText(zoomed() ? QStringLiteral("Zoomed: double-click or Esc shows all")
                               : QString());
  // A new pass under the resting mouse names what lies there now.
  panel_->refreshHover();
}

ChartLines ChannelChart::BuildPieces() const {
  ChartLines lines;
  qsizetype runStart = 0;
  auto endRun = [&](qsizetype end) {
    lines.Add(plotted_.mid(runStart, end - runStart));
    runStart = end;
  };
  if (x_axis_ == ChartXAxis::kRecord) {
    // A gap is drawn where it can be seen: with thousands of records on the chart's few hundred
    // pixels, one missing record is a fraction of a pixel, and bridging it changes no pixel but
    // spares Qt Charts a series. A gap outside the zoomed range is not seen either. So the
    // number of series stays below the pixels across the chart.
    for (qsizetype i = 1; i < plotted_.size(); ++i) {
      const double before = plotted_[i - 1].x();
      const double after = plotted_[i].x();
      if (after - before > 1.0 && panel_->gapShows(before, after)) endRun(i);
    }
  } else {
    // Against time the line keeps record order, and a step back in time (the on-board clock was
    // reset, another pass, or the same frames came in again) starts a new piece instead of a
    // stroke back across the whole chart.
    std::size_t pieces = 1;
    for (qsizetype i = 1; i < plotted_.size() && pieces < kMaxTimePieces; ++i) {
      if (plotted_[i].x() < plotted_[i - 1].x()) {
        endRun(i);
        ++pieces;
      }
    }
  }
  endRun(plotted_.size());
  return lines;
}

QString ChannelChart::PointText(qsizetype index) const {
  const int record = plotted_records_[static_cast<std::size_t>(index)];
  const Sample& sample = samples_[static_cast<std::size_t>(record - 1)];
  QString text = QStringLiteral("Record %1: %2").arg(record).arg(ValueText(channel_, sample.value));
  const std::string_view unit = ChannelTable[static_cast<std::size_t>(channel_)].unit;
  if (!unit.empty()) {
    text += QLatin1Char(' ') + QString::fromUtf8(unit.data(), static_cast<qsizetype>(unit.size()));
  }
  // A copy error in the field, or a digit heard with low confidence: the value may be wrong.
  if (sample.suspect) text += QStringLiteral(" (doubtful: field not read cleanly)");
  if (x_axis_ == ChartXAxis::kReceived && sample.received) {
    text += QStringLiteral(" at ") + ReceivedText(*sample.received, sample.receivedUtc);
  }
  if (x_axis_ == ChartXAxis::kSatelliteTime) {
    const QString time = UptimeText(sample.seconds);
    text += QStringLiteral(" at ") +
            (time.isEmpty() ? NumberText(sample.seconds / kSecondsPerDay, 4) + QStringLiteral(" d")
                            : time);
  }
  return text;
}

void ChannelChart::zoomTo(const QRectF& area) { panel_->zoomTo(area); }

void ChannelChart::resetZoom() { panel_->resetZoom(); }

bool ChannelChart::zoomed() const { return panel_->zoom().has_value(); }

void ChannelChart::keyPressEvent(QKeyEvent* event) {
  // Escape from the switch beneath the chart, which leaves it alone; the chart view takes its
  // own.
  if (event->key() == Qt::Key_Escape && zoomed()) {
    resetZoom();
    event->accept();
    return;
  }
  QGroupBox::keyPressEvent(event);
}

QString ChannelChart::hoverText() const { return panel_->hoverText(); }

QList<QPointF> ChannelChart::points() const { return panel_->linePoints(); }

QList<QPointF> ChannelChart::markedPoints() const { return panel_->markedPoints(); }

QList<QPointF> ChannelChart::suspectPoints() const { return panel_->suspectPoints(); }

void ChannelChart::ColourHint() {
  QPalette hintPalette = zoom_hint_->palette();
  hintPalette.setColor(QPalette::WindowText, ThemeColours::For(palette()).hintText);
  zoom_hint_->setPalette(hintPalette);
}

void ChannelChart::changeEvent(QEvent* event) {
  QGroupBox::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
    ColourHint();
  }
}

}  // namespace zantik::ui
