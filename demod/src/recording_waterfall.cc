#include "zantik/cw/recording_waterfall.h"

#include <algorithm>

namespace zantik::cw {

void RecordingWaterfall::Process(std::span<const float> samples, double tone_hz) {
  // The Waterfall holds the last kRows rows only: they are copied out before it wraps.
  constexpr std::size_t kChunk = static_cast<std::size_t>(Waterfall::kHop) * (Waterfall::kRows / 2);
  while (!samples.empty()) {
    const std::size_t n = std::min(kChunk, samples.size());
    waterfall_.Process(samples.first(n), tone_hz);
    samples = samples.subspan(n);
    const auto fresh = static_cast<int>(waterfall_.rows_made() - tones_.size());
    for (int age = fresh - 1; age >= 0; --age) {
      const std::span<const std::uint8_t> row = waterfall_.Row(age);
      levels_.insert(levels_.end(), row.begin(), row.end());
      tones_.push_back(waterfall_.RowTone(age));
    }
  }
}

}  // namespace zantik::cw
