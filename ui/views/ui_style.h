#pragma once
// Sizes, fonts and colours shared by the window's areas.
//
// The window keeps the layout its operators know: every place is written in twips (1440 per
// inch) and becomes logical pixels at 15 twips a pixel; Qt scales those for high-DPI screens.

#include <QColor>
#include <QFont>
#include <QRect>

namespace zantik::ui {

constexpr int TwipsToPixels(int twips) { return twips / 15; }

// A control's place inside its container: left, top, width, height in twips.
constexpr QRect TwipsRect(int left, int top, int width, int height) {
  return QRect(TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width),
               TwipsToPixels(height));
}

// Liberation faces are metric-compatible with the faces the layout was drawn for, so the texts
// fit their boxes; without them the platform's default faces of the same kind stand in.
QFont WindowFont();      // sans-serif 9.75 pt bold: the window, frame titles, the mode label
QFont RowFont();         // sans-serif 8.25 pt regular: the rows of the record view
QFont SmallBoldFont();   // sans-serif 8.25 pt bold: status line and record counter
QFont SmallFont();       // sans-serif 8.25 pt regular: the screenshot button
QFont InputFont();       // fixed-width 9 pt: the beacon text
QFont NarrowBoldFont();  // condensed sans-serif 8.25 pt bold: the clear button

inline const QColor kValueBoxWhite{0xFF, 0xFF, 0xFF};
inline const QColor kValueBoxHighlight{0xFF, 0xFF, 0xC0};  // light yellow: the charted channel
inline const QColor kModeLabelBlue{0x00, 0x00, 0xC0};
inline const QColor kStatusGrey{0x80, 0x80, 0x80};
inline const QColor kInputBackground{240, 240, 240};  // the screenshot relies on this grey
// The line of the record shown, in the beacon text box.
inline const QColor kShownLineBackground{0xD8, 0xE8, 0xFF};
// A value read from field text that was not all hexadecimal digits: a likely copy error.
inline const QColor kSuspectRed{0xA0, 0x00, 0x00};

}  // namespace zantik::ui
