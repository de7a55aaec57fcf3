#pragma once
// Where the operator may point at the beacon's tone (a click on a waterfall, zantik-decode
// --tone): the band the tone is searched in, Doppler included. The window and the command line
// both ask here, so that they refuse the same tones.

#include <optional>
#include <string_view>

#include "zantik/cw/tone_tracker.h"

namespace zantik::cw {

inline constexpr double kLowestPointedToneHz = ToneTracker::kLowHz;
inline constexpr double kHighestPointedToneHz = ToneTracker::kHighHz;

// False for anything outside the band, NaN included: a tone there could never be followed.
constexpr bool CanPointAt(double hz) {
  return hz >= kLowestPointedToneHz && hz <= kHighestPointedToneHz;
}

// "712" or "712.5" (Hz) as the operator typed it; nothing for text that is not a plain number
// or for a tone outside the band.
std::optional<double> ParsePointedTone(std::string_view text);

}  // namespace zantik::cw
