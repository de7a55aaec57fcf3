#pragma once
// The window's colours for the palette in use. Under a light palette the areas keep the look their
// operators know (white value boxes, the grey text box, dark red for doubtful values...); under a
// dark one (a dark desktop theme) the same roles take dark counterparts drawn from the palette.
// Either way every text colour keeps a contrast of at least kTextContrast with its background:
// a wanted colour that falls short is lightened or darkened just enough.

#include <QColor>
#include <QPalette>

namespace zantik::ui {

// Contrast ratio that text needs on its background (WCAG 2 level AA for normal text).
inline constexpr double kTextContrast = 4.5;

// WCAG 2 relative luminance of an sRGB colour: 0 for black, 1 for white.
double RelativeLuminance(const QColor& colour);
// (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for black on white.
double ContrastRatio(const QColor& a, const QColor& b);

// The palette's window is darker than its window text: a dark theme.
bool IsDarkPalette(const QPalette& palette);

// `wanted` when it reads on `background` with at least `ratio`; otherwise `wanted` mixed with
// white (on a dark background) or black (on a light one) just far enough that it does.
QColor ReadableOn(const QColor& wanted, const QColor& background, double ratio = kTextContrast);

// `from` moved the fraction `towards` of the way to `to`, channel by channel.
QColor Mix(const QColor& from, const QColor& to, double towards);

// Every colour the window's areas use, worked out for one palette.
struct ThemeColours {
  // The record view: value boxes, the charted channel's box, their text.
  QColor valueBox;
  QColor valueBoxHighlight;
  QColor valueText;    // readable on both value box backgrounds
  QColor suspectText;  // a doubtful value, also on both
  QColor modeLabel;    // on the window
  // The beacon text box (Text8 and the large text view) and its marks.
  QColor inputBackground;
  QColor inputText;
  QColor shownLineBackground;  // the line of the record shown
  QColor frameHeaderText;      // a line read as a frame: readable on both text box backgrounds
  QColor nearMissUnderline;    // the wavy line under a line that nearly made a frame
  // The status line and the record counter.
  QColor statusBackground;
  QColor statusText;
  QColor counterText;
  // Grey hints and notes on the window (the chart's hint, the station dialog, About).
  QColor hintText;
  QColor warningText;  // dark red on the window
  QColor linkText;
  // Charts.
  QColor chartBackground;
  QColor chartText;  // axis labels and titles
  QColor chartGrid;
  QColor chartAxisLine;
  QColor chartLine;
  QColor chartHover;
  QColor chartHoverBox;
  QColor chartHoverText;
  QColor chartMarkerBorder;
  QColor chartSuspect;
  // Waterfalls: marks drawn over the spectrum image (dark whatever the theme).
  QColor waterfallToneMark;
  QColor waterfallTriedMark;
  QColor waterfallAxisMark;  // the followed tone's mark on the frequency scale, on the window

  static ThemeColours For(const QPalette& palette);
};

}  // namespace zantik::ui
