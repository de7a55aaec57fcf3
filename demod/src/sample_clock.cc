#include "zantik/cw/sample_clock.h"

#include <algorithm>
#include <cmath>

namespace zantik::cw {

void SampleClock::Arrived(std::uint64_t count, double utc) {
  if (count == 0) return;
  const std::uint64_t first = total_;
  total_ += count;
  const double offset = utc - static_cast<double>(total_) / rate_;
  bool same_stretch = !stretches_.empty() && stretches_.back().end == first;
  if (same_stretch) {
    const Stretch& last = stretches_.back();
    const double moved = offset - last.offset;
    // Later than the stretch says: a pause, or a sound card slower than the computer's clock.
    // Earlier: a faster card (slowly) or a recording replayed faster than real time, whose
    // frames stand apart as they were keyed.
    const double audio_seconds = static_cast<double>(total_ - last.first) / rate_;
    same_stretch =
        moved < kJumpSeconds && !(moved < -kJumpSeconds && -moved < kMaxDrift * audio_seconds);
  }
  if (same_stretch) {
    stretches_.back().end = total_;
  } else {
    stretches_.push_back({first, total_, offset});
  }
  const auto keep = static_cast<std::uint64_t>(kKeepSeconds * rate_);
  while (stretches_.size() > 1 && stretches_.front().end + keep < total_) stretches_.pop_front();
}

double SampleClock::ToUtc(double seconds) const {
  if (stretches_.empty()) return 0;
  const double sample = std::max(0.0, seconds * rate_);
  // The stretch holding the sample, or the nearest one.
  auto it =
      std::upper_bound(stretches_.begin(), stretches_.end(), sample,
                       [](double s, const Stretch& stretch) { return s < double(stretch.end); });
  if (it == stretches_.end()) --it;
  return seconds + it->offset;
}

}  // namespace zantik::cw
