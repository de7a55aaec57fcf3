#pragma once
// How the window speaks of the beacon's tone, alike in the Listen window, the status line and
// the recording's waterfall.

#include <QString>

namespace zantik::ui {

// "712 Hz", or "712 Hz (set)" when the operator pointed at the tone.
QString ToneText(double hz, bool set);

// Why the operator cannot point at `hz`, or empty when they can (see cw::CanPointAt).
QString PointingProblem(double hz);

}  // namespace zantik::ui
