/*
 * Turns a tone in hertz into the window's wording: rounded to whole hertz, marked when the
 * operator set it, or why it cannot be set.
 */
#include "tone_text.h"

#include <cmath>

#include "zantik/cw/pointed_tone.h"

namespace zantik::ui {

QString ToneText(double hz, bool set) {
  // std::lround rounds halves away from zero, so 711.5 Hz reads "712 Hz".
  const QString text = QStringLiteral("%1 Hz").arg(std::lround(hz));
  return set ? text + QStringLiteral(" (set)") : text;
}

QString PointingProblem(double hz) {
  if (cw::CanPointAt(hz)) return QString();
  return QStringLiteral("Nothing set at %1 Hz: the beacon's tone is between %2 and %3 Hz.")
      .arg(std::lround(hz))
      .arg(std::lround(cw::kLowestPointedToneHz))
      .arg(std::lround(cw::kHighestPointedToneHz));
}

}  // namespace zantik::ui
