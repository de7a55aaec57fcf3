#include "theme_colours.h"

#include <algorithm>
#include <cmath>

#include "ui_style.h"

namespace zantik::ui {
namespace {

double Linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double LeastContrast(const QColor& colour, const QColor& first, const QColor& second) {
  return std::min(ContrastRatio(colour, first), ContrastRatio(colour, second));
}

// A text colour for two backgrounds at once (a box and its highlighted form): `wanted` moved
// towards whichever of white and black reads better on both, just far enough.
QColor ReadableOnBoth(const QColor& wanted, const QColor& first, const QColor& second) {
  if (LeastContrast(wanted, first, second) >= kTextContrast) return wanted;
  const QColor white(Qt::white);
  const QColor black(Qt::black);
  const QColor end =
      LeastContrast(white, first, second) >= LeastContrast(black, first, second) ? white : black;
  constexpr int kSteps = 64;
  for (int step = 1; step <= kSteps; ++step) {
    const QColor tried = Mix(wanted, end, double(step) / kSteps);
    if (LeastContrast(tried, first, second) >= kTextContrast) return tried;
  }
  return end;
}

// `base` tinted towards `tint` by up to `amount`, no further than the palette's `text` still
// reads on it: a dark theme's counterpart of a light design background.
QColor Tint(const QColor& base, const QColor& tint, double amount, const QColor& text) {
  for (; amount > 0.0; amount -= 0.05) {
    const QColor tinted = Mix(base, tint, amount);
    if (ContrastRatio(text, tinted) >= kTextContrast) return tinted;
  }
  return base;
}

// Light colours for a dark theme's spectrum marks and chart series: the design's hue, kept
// clear of a dark background.
constexpr double kMarkContrast = 3.0;  // graphics, not text (WCAG 1.4.11)

}  // namespace

double RelativeLuminance(const QColor& colour) {
  const QColor rgb = colour.toRgb();
  return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) + 0.0722 * Linear(rgb.blueF());
}

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = RelativeLuminance(a);
  const double lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool IsDarkPalette(const QPalette& palette) {
  return RelativeLuminance(palette.color(QPalette::Window)) <
         RelativeLuminance(palette.color(QPalette::WindowText));
}

QColor Mix(const QColor& from, const QColor& to, double towards) {
  const QColor a = from.toRgb();
  const QColor b = to.toRgb();
  const auto channel = [towards](int x, int y) {
    return std::clamp(static_cast<int>(std::lround(x + (y - x) * towards)), 0, 255);
  };
  return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()),
                channel(a.blue(), b.blue()));
}

QColor ReadableOn(const QColor& wanted, const QColor& background, double ratio) {
  if (ContrastRatio(wanted, background) >= ratio) return wanted;
  // Away from the background: towards white on a dark one, black on a light one, whichever
  // end leaves more room.
  const QColor white(Qt::white);
  const QColor black(Qt::black);
  const QColor end =
      ContrastRatio(white, background) >= ContrastRatio(black, background) ? white : black;
  constexpr int kSteps = 64;
  for (int step = 1; step <= kSteps; ++step) {
    const QColor tried = Mix(wanted, end, double(step) / kSteps);
    if (ContrastRatio(tried, background) >= ratio) return tried;
  }
  return end;
}

ThemeColours ThemeColours::For(const QPalette& palette) {
  const QColor window = palette.color(QPalette::Window);
  const QColor windowText = palette.color(QPalette::WindowText);
  const QColor base = palette.color(QPalette::Base);
  const QColor text = palette.color(QPalette::Text);
  const QColor button = palette.color(QPalette::Button);
  const bool dark = IsDarkPalette(palette);

  ThemeColours c;
  if (dark) {
    c.valueBox = base;
    // A dim yellow: the design's light yellow carried over to a dark box.
    c.valueBoxHighlight = Tint(base, QColor(0xFF, 0xE0, 0x40), 0.25, text);
    c.inputBackground = base;
    c.shownLineBackground = Tint(base, palette.color(QPalette::Highlight), 0.35, text);
    c.chartBackground = base;
    c.chartHoverBox = Tint(base, QColor(0xFF, 0xE0, 0x40), 0.15, text);
  } else {
    c.valueBox = kValueBoxWhite;
    c.valueBoxHighlight = kValueBoxHighlight;
    c.inputBackground = kInputBackground;
    c.shownLineBackground = kShownLineBackground;
    c.chartBackground = Qt::white;  // the chart's own light look
    c.chartHoverBox = QColor(0xFF, 0xFF, 0xE8);
  }
  c.statusBackground = button;

  c.valueText = ReadableOnBoth(text, c.valueBox, c.valueBoxHighlight);
  c.suspectText = ReadableOnBoth(kSuspectRed, c.valueBox, c.valueBoxHighlight);
  c.modeLabel = ReadableOn(kModeLabelBlue, window);
  c.inputText = ReadableOnBoth(text, c.inputBackground, c.shownLineBackground);
  c.frameHeaderText =
      ReadableOnBoth(QColor(0x00, 0x70, 0x00), c.inputBackground, c.shownLineBackground);
  c.nearMissUnderline = ReadableOn(QColor(Qt::red), c.inputBackground, kMarkContrast);
  c.statusText = ReadableOn(kStatusGrey, c.statusBackground);
  c.counterText = ReadableOn(windowText, c.statusBackground);
  c.hintText = ReadableOn(kStatusGrey, window);
  c.warningText = ReadableOn(kSuspectRed, window);
  c.linkText = ReadableOn(QColor(0x00, 0x00, 0xFF), window);

  // The chart's labels: QChart's light theme writes them in a dark grey.
  c.chartText = ReadableOn(dark ? text : QColor(0x40, 0x40, 0x40), c.chartBackground);
  c.chartGrid = dark ? Mix(c.chartBackground, text, 0.2) : QColor(0xE0, 0xE0, 0xE0);
  c.chartAxisLine = dark ? Mix(c.chartBackground, text, 0.5) : QColor(0xA0, 0xA0, 0xA0);
  c.chartLine = ReadableOn(QColor(0x20, 0x6C, 0xC0), c.chartBackground, kMarkContrast);
  c.chartHover = ReadableOn(QColor(0xE0, 0x70, 0x00), c.chartBackground, kMarkContrast);
  c.chartHoverText = ReadableOn(text, c.chartHoverBox);
  c.chartMarkerBorder = dark ? c.chartBackground : QColor(Qt::white);
  c.chartSuspect = ReadableOn(kSuspectRed, c.chartBackground, kMarkContrast);

  // The waterfall's image is dark under every theme; its marks stay as they are.
  c.waterfallToneMark = QColor(255, 64, 64);
  c.waterfallTriedMark = QColor(200, 200, 200);
  c.waterfallAxisMark = ReadableOn(c.waterfallToneMark, window, kMarkContrast);
  return c;
}

}  // namespace zantik::ui
