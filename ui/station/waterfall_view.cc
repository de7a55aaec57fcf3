#include "waterfall_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>

#include "theme_colours.h"
#include "zantik/cw/waterfall.h"

namespace zantik::ui {
namespace {

using cw::Waterfall;

constexpr int kAxisHeight = 16;  // pixels under the spectrum for the frequency labels
// The followed tone is marked in ThemeColours::waterfallToneMark; other keyings tried as the
// beacon dotted in the paler waterfallTriedMark, so that the followed tone stands out.
constexpr std::uint64_t kTriedDotEvery = 3;  // rows
constexpr int kMarkGap = 3;                  // columns (47 Hz) either side of the followed tone

}  // namespace

const std::array<QRgb, 256>& WaterfallPalette() {
  static const std::array<QRgb, 256> palette = [] {
    std::array<QRgb, 256> colours{};
    const QColor stops[] = {QColor(0, 0, 0), QColor(0, 0, 160), QColor(0, 200, 220),
                            QColor(255, 230, 0), QColor(255, 255, 255)};
    constexpr int kSpans = 4;
    for (int i = 0; i < 256; ++i) {
      const double at = i / 255.0 * kSpans;
      const int span = std::min(static_cast<int>(at), kSpans - 1);
      const double f = at - span;
      const QColor& a = stops[span];
      const QColor& b = stops[span + 1];
      colours[static_cast<std::size_t>(i)] =
          qRgb(static_cast<int>(a.red() + f * (b.red() - a.red())),
               static_cast<int>(a.green() + f * (b.green() - a.green())),
               static_cast<int>(a.blue() + f * (b.blue() - a.blue())));
    }
    return colours;
  }();
  return palette;
}

WaterfallView::WaterfallView(QWidget* parent)
    : QWidget(parent), image_(Waterfall::kColumns, Waterfall::kRows, QImage::Format_RGB32) {
  image_.fill(Qt::black);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::CrossCursor);
  setToolTip(
      QStringLiteral("The last ten seconds of 0-3 kHz, newest at the top; the tone being "
                     "decoded runs between the red marks, other signals tried as the beacon "
                     "between dotted grey ones. Click on the beacon's trace to follow "
                     "it from there; double-click to search for it again."));
}

void WaterfallView::markSetTone(double hz) {
  set_tone_ = hz;
  update();
}

double WaterfallView::HzPerPixel() const {
  return Waterfall::kColumns * Waterfall::kColumnHz / std::max(1, width());
}

void WaterfallView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  // The middle of the pixel: a click on the trace's column is the trace's frequency.
  emit toneClicked((event->position().x() + 0.5) * HzPerPixel());
}

void WaterfallView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The first click of the two has set a tone already; the second takes it back.
  if (event->button() == Qt::LeftButton) emit searchClicked();
}

void WaterfallView::setWaterfall(const cw::Waterfall* waterfall, std::mutex* lock) {
  waterfall_ = waterfall;
  lock_ = lock;
  newest_tone_ = 0;
  rows_shown_ = 0;
  if (waterfall_ != nullptr) {
    std::unique_lock held = Hold();
    rows_shown_ = waterfall->rows_made();
  }
  image_.fill(Qt::black);
  refresh();
  update();
}

std::unique_lock<std::mutex> WaterfallView::Hold() const {
  return lock_ != nullptr ? std::unique_lock(*lock_) : std::unique_lock<std::mutex>();
}

void WaterfallView::refresh() {
  if (waterfall_ == nullptr) return;
  std::unique_lock held = Hold();  // another thread may be writing the waterfall
  newest_tone_ = waterfall_->RowTone(0);
  const std::uint64_t made = waterfall_->rows_made();
  if (made == rows_shown_) return;
  const int fresh = static_cast<int>(std::min<std::uint64_t>(made - rows_shown_, Waterfall::kRows));
  rows_shown_ = made;
  // Older rows move down; the new ones are drawn at the top.
  const int rowBytes = static_cast<int>(image_.bytesPerLine());
  for (int y = Waterfall::kRows - 1; y >= fresh; --y) {
    std::memcpy(image_.scanLine(y), image_.constScanLine(y - fresh), static_cast<size_t>(rowBytes));
  }
  const ThemeColours colours = ThemeColours::For(QWidget::palette());
  const QRgb toneMark = colours.waterfallToneMark.rgb();
  const QRgb triedMark = colours.waterfallTriedMark.rgb();
  const std::array<QRgb, 256>& palette = WaterfallPalette();
  for (int y = 0; y < fresh; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image_.scanLine(y));
    const std::span<const std::uint8_t> row = waterfall_->Row(y);
    for (int x = 0; x < Waterfall::kColumns; ++x) line[x] = palette[row[static_cast<size_t>(x)]];
    // The followed tone between two marks, so that the trace itself stays in sight.
    const auto markAround = [line](float hz, QRgb colour) {
      const int x = static_cast<int>(std::lround(hz / Waterfall::kColumnHz));
      for (const int mark : {x - kMarkGap, x + kMarkGap}) {
        if (mark >= 0 && mark < Waterfall::kColumns) line[mark] = colour;
      }
    };
    const float tone = waterfall_->RowTone(y);
    if (tone > 0) markAround(tone, toneMark);
    if ((made - static_cast<std::uint64_t>(y)) % kTriedDotEvery == 0) {
      for (const float tried : waterfall_->RowTried(y)) {
        if (tried > 0) markAround(tried, triedMark);
      }
    }
  }
  update();
}

QRect WaterfallView::SpectrumRect() const {
  return QRect(0, 0, width(), std::max(0, height() - kAxisHeight));
}

void WaterfallView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  const QRect spectrum = SpectrumRect();
  painter.drawImage(spectrum, image_);
  // The tone followed now, as a triangle over the newest row; before there are rows, the tone
  // the operator set.
  const double hzPerPixel = HzPerPixel();
  const double marked = waterfall_ != nullptr ? newest_tone_ : set_tone_;
  if (marked > 0) {
    const double x = marked / hzPerPixel;
    QPainterPath marker;
    marker.moveTo(x - 5, 0);
    marker.lineTo(x + 5, 0);
    marker.lineTo(x, 8);
    marker.closeSubpath();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(marker, ThemeColours::For(palette()).waterfallAxisMark);
    painter.setRenderHint(QPainter::Antialiasing, false);
  }
  // The frequency scale: a tick every 500 Hz, labelled every kHz.
  const QRect axis(0, spectrum.bottom() + 1, width(), height() - spectrum.height());
  painter.fillRect(axis, palette().window());
  painter.setPen(palette().color(QPalette::WindowText));
  for (int hz = 0; hz <= 3000; hz += 500) {
    const int x = static_cast<int>(std::lround(hz / hzPerPixel));
    painter.drawLine(x, axis.top(), x, axis.top() + (hz % 1000 == 0 ? 5 : 3));
    if (hz % 1000 != 0) continue;
    const QString label = hz == 0 ? QStringLiteral("0") : QStringLiteral("%1 kHz").arg(hz / 1000);
    const int textWidth = painter.fontMetrics().horizontalAdvance(label);
    const int left = std::clamp(x - textWidth / 2, 0, std::max(0, width() - textWidth));
    painter.drawText(QRect(left, axis.top() + 4, textWidth, axis.height() - 4),
                     Qt::AlignLeft | Qt::AlignTop, label);
  }
}

}  // namespace zantik::ui
