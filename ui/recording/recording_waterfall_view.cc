/*
 * Draws a whole recording's waterfall as an image scaled into a plot, with a trace of the tone
 * that was followed and labelled frequency and time axes. Render squeezes the waterfall's rows
 * into at most one image column per plot pixel. For each frequency bin it keeps the loudest value,
 * and for each column it keeps a mean tone. Render must run again whenever the waterfall or the
 * widget's size changes. paintEvent only scales that image and draws the trace and axes over it.
 * pointAt maps seconds and hertz into the plot, and mousePressEvent maps a click back to a
 * frequency, which it emits.
 */
#include "recording_waterfall_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "theme_colours.h"
#include "waterfall_view.h"
#include "zantik/cw/recording_waterfall.h"

namespace zantik::ui {
namespace {

using cw::RecordingWaterfall;

// The plot's height spans this many hertz, from 0 at its bottom edge to kTopHz at its top.
constexpr double kTopHz = RecordingWaterfall::kColumns * RecordingWaterfall::kColumnHz;
constexpr int kAxisHeight = 18;  // under the plot, for the times
constexpr int kGap = 6;          // between the frequency labels and the plot

// Seconds between time labels: the first step that leaves room for the labels.
int TimeStep(double seconds, int width, int labelWidth) {
  static constexpr std::array<int, 14> kSteps = {1,   2,   5,   10,  15,   30,   60,
                                                 120, 300, 600, 900, 1800, 3600, 7200};
  for (const int step : kSteps) {
    // Each label needs its own width plus 24 px. For example, 600 s on an 800 px plot with 40 px
    // labels: a step of 30 needs 20×64 = 1280 px, which is too wide, and a step of 60 needs 10×64
    // = 640 px, so 60 is chosen.
    if (seconds / step * (labelWidth + 24) <= width) return step;
  }
  // Longer recordings still get two-hour steps, even if their labels then crowd.
  return kSteps.back();
}

QString TimeLabel(int seconds) {
  // Minutes are not folded into hours: 3725 s reads "62:05".
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

RecordingWaterfallView::RecordingWaterfallView(QWidget* parent) : QWidget(parent) {
  // paintEvent fills every pixel itself, so Qt does not need to clear the widget first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::CrossCursor);
  setToolTip(
      QStringLiteral("The whole recording, time across and 0-3 kHz upwards; the red line is the "
                     "tone that was followed. Click on the beacon's trace to decode the recording "
                     "again with its tone set there."));
}

void RecordingWaterfallView::setWaterfall(std::shared_ptr<const cw::RecordingWaterfall> waterfall) {
  waterfall_ = std::move(waterfall);
  Render();
  update();
}

QRect RecordingWaterfallView::PlotRect() const {
  // The left margin fits the widest frequency label plus the gap. Width and height are kept at
  // least 1, so scaling never divides by zero.
  const int left = fontMetrics().horizontalAdvance(QStringLiteral("3 kHz")) + kGap;
  const int top = fontMetrics().height() / 2;  // room for the top label's upper half
  return QRect(left, top, std::max(1, width() - left - 4),
               std::max(1, height() - top - kAxisHeight));
}

QPoint RecordingWaterfallView::pointAt(double seconds, double hz) const {
  const QRect plot = PlotRect();
  // With no waterfall, or a length that is not positive, the division is by 1.
  const double length = waterfall_ && waterfall_->seconds() > 0 ? waterfall_->seconds() : 1;
  return {plot.left() + static_cast<int>(std::lround(seconds / length * plot.width())),
          plot.bottom() - static_cast<int>(std::lround(hz / kTopHz * plot.height()))};
}

void RecordingWaterfallView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Render();
}

void RecordingWaterfallView::Render() {
  // The tones are cleared first, so an empty waterfall leaves no stale trace behind.
  tones_.clear();
  if (!waterfall_ || waterfall_->rows() == 0) {
    image_ = QImage();
    return;
  }
  const std::size_t rows = waterfall_->rows();
  // There is at most one column per plot pixel. A recording with fewer rows than pixels gets one
  // column per row, and drawImage stretches them.
  const int columns =
      static_cast<int>(std::min<std::size_t>(rows, static_cast<std::size_t>(PlotRect().width())));
  image_ = QImage(columns, RecordingWaterfall::kColumns, QImage::Format_RGB32);
  tones_.assign(static_cast<std::size_t>(columns), 0.0f);
  const std::array<QRgb, 256>& palette = WaterfallPalette();
  std::array<std::uint8_t, RecordingWaterfall::kColumns> loudest{};
  for (int x = 0; x < columns; ++x) {
    // Column x covers rows from rows·x/columns up to rows·(x+1)/columns. For example, 1000 rows in
    // 400 columns gives x=0 rows 0–1 and x=1 rows 2–4. A column is never empty.
    const std::size_t first = rows * static_cast<std::size_t>(x) / columns;
    const std::size_t last = std::max(first + 1, rows * static_cast<std::size_t>(x + 1) / columns);
    loudest.fill(0);
    double toneSum = 0;
    int toneRows = 0;
    for (std::size_t r = first; r < last; ++r) {
      const std::span<const std::uint8_t> row = waterfall_->Row(r);
      for (int k = 0; k < RecordingWaterfall::kColumns; ++k) {
        // Each bin keeps its loudest row, so a short dash is not lost when many rows share one
        // pixel.
        loudest[k] = std::max(loudest[k], row[static_cast<std::size_t>(k)]);
      }
      if (waterfall_->RowTone(r) > 0) {
        toneSum += waterfall_->RowTone(r);
        ++toneRows;
      }
    }
    // The tone where it was followed for most of the column's rows: not at a stray row's.
    if (2 * toneRows > static_cast<int>(last - first)) {
      // With 3 rows, at least 2 must carry a tone, and the mean is taken over those rows only. A
      // column without such a majority keeps 0.
      tones_[static_cast<std::size_t>(x)] = static_cast<float>(toneSum / toneRows);
    }
    for (int k = 0; k < RecordingWaterfall::kColumns; ++k) {
      // Bin 0 goes to the bottom row of the image, so frequency rises upwards.
      image_.setPixel(x, RecordingWaterfall::kColumns - 1 - k, palette[loudest[k]]);
    }
  }
}

void RecordingWaterfallView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  const QRect plot = PlotRect();
  if (image_.isNull()) {
    painter.fillRect(plot, Qt::black);
  } else {
    painter.drawImage(plot, image_);
    // The tone followed, a dot a column wide wherever it was followed.
    painter.setPen(QPen(ThemeColours::For(palette()).waterfallToneMark, 2));
    // tones_ matches the image columns one for one, and each dot is centred in its column once
    // scaled onto the plot.
    const double xScale = static_cast<double>(plot.width()) / image_.width();
    QPainterPath trace;
    bool drawing = false;
    for (std::size_t x = 0; x < tones_.size(); ++x) {
      // A column without a tone lifts the pen, so a gap in the following shows as a gap in the
      // trace.
      if (tones_[x] <= 0) {
        drawing = false;
        continue;
      }
      const QPointF at(plot.left() + (static_cast<double>(x) + 0.5) * xScale,
                       plot.bottom() - tones_[x] / kTopHz * plot.height());
      if (drawing) {
        trace.lineTo(at);
      } else {
        trace.moveTo(at);
        // A run starts with a half-pixel stroke, so a single toned column still shows as a dot.
        trace.lineTo(at + QPointF(0.5, 0));
      }
      drawing = true;
    }
    painter.drawPath(trace);
  }
  DrawAxes(painter, plot);
}

void RecordingWaterfallView::DrawAxes(QPainter& painter, const QRect& plot) const {
  painter.setPen(palette().color(QPalette::WindowText));
  const QFontMetrics metrics = painter.fontMetrics();
  // Frequencies: a tick every 500 Hz, labelled every kHz.
  for (int hz = 0; hz <= 3000; hz += 500) {
    const int y = plot.bottom() - static_cast<int>(std::lround(hz / kTopHz * plot.height()));
    // Whole kHz get 5 px ticks, and the half-kHz marks get 3 px ticks.
    painter.drawLine(plot.left() - (hz % 1000 == 0 ? 5 : 3), y, plot.left() - 1, y);
    if (hz % 1000 != 0) continue;
    const QString label = hz == 0 ? QStringLiteral("0") : QStringLiteral("%1 kHz").arg(hz / 1000);
    painter.drawText(QRect(0, y - metrics.height() / 2, plot.left() - kGap, metrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, label);
  }
  // Times from the recording's start, m:ss.
  const double seconds = waterfall_ ? waterfall_->seconds() : 0;
  // Without a known length there is no time axis.
  if (seconds <= 0) return;
  // The width is measured on the label for the full length, which has the most minute digits.
  const int labelWidth = metrics.horizontalAdvance(TimeLabel(static_cast<int>(seconds)));
  const int step = TimeStep(seconds, plot.width(), labelWidth);
  for (int t = 0; t <= seconds; t += step) {
    const int x = plot.left() + static_cast<int>(std::lround(t / seconds * plot.width()));
    painter.drawLine(x, plot.bottom() + 1, x, plot.bottom() + 4);
    const QString label = TimeLabel(t);
    const int textWidth = metrics.horizontalAdvance(label);
    // Labels near either edge are shifted to stay inside the widget instead of being centred on
    // their tick.
    const int left = std::clamp(x - textWidth / 2, 0, std::max(0, width() - textWidth));
    painter.drawText(QRect(left, plot.bottom() + 4, textWidth, kAxisHeight - 4),
                     Qt::AlignLeft | Qt::AlignTop, label);
  }
}

void RecordingWaterfallView::mousePressEvent(QMouseEvent* event) {
  const QRect plot = PlotRect();
  const QPoint at = event->position().toPoint();
  // Other buttons, clicks outside the plot, and clicks with no waterfall go on to QWidget.
  if (event->button() != Qt::LeftButton || !waterfall_ || !plot.contains(at)) {
    QWidget::mousePressEvent(event);
    return;
  }
  // This is pointAt's frequency mapping in reverse, taken at the pixel's centre. For example, a
  // click 100 px above the bottom of a 300 px plot gives 100.5/300 of kTopHz.
  emit toneClicked((plot.bottom() - at.y() + 0.5) / plot.height() * kTopHz);
}

}  // namespace zantik::ui
