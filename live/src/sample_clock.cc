#include "zantik/live/sample_clock.h"

#include <algorithm>
#include <cmath>

namespace zantik::live {

void SampleClock::Arrived(std::uint64_t count, double utc) {
  if (count == 0) return;
  const std::uint64_t first = total_;
  total_ += count;
  const double offset = utc - static_cast<double>(total_) / rate_;
  if (stretches_.empty()) began_ = offset + static_cast<double>(first) / rate_;
  // Later than the stretch says: a pause, or a sound card slower than the computer's clock.
  // Earlier: a faster card, or audio sent faster than real time; dated by its stretch it would
  // lie in the future, so it is dated by when it came.
  if (!stretches_.empty() && stretches_.back().end == first &&
      std::abs(offset - stretches_.back().offset) < kJumpSeconds) {
    stretches_.back().end = total_;
    stretches_.back().arrived = utc;
  } else {
    stretches_.push_back({first, total_, offset, utc});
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
  return std::clamp(seconds + it->offset, began_, std::max(began_, it->arrived));
}

}  // namespace zantik::live
