#include "zantik/cw/recording_waterfall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace zantik::cw {
namespace {

// Thirty seconds at 8 kHz, silent but for a steady tone at 1000 Hz from 20 s to 25 s.
std::vector<float> ToneLate() {
  std::vector<float> samples(30 * 8000, 0.0f);
  for (std::size_t i = 20 * 8000; i < 25 * 8000; ++i) {
    samples[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * i / 8000.0));
  }
  return samples;
}

// Far longer than the live waterfall's ten seconds: every row is kept, the oldest first, in
// whatever blocks the audio comes, each with the tone followed when it was made.
TEST(RecordingWaterfallTest, KeepsTheWholeRecordingInOrder) {
  const std::vector<float> samples = ToneLate();
  for (const std::size_t block : {std::size_t(683), std::size_t(30 * 8000)}) {
    RecordingWaterfall waterfall;
    for (std::size_t at = 0; at < samples.size(); at += block) {
      const std::size_t n = std::min(block, samples.size() - at);
      const double seconds = static_cast<double>(at) / 8000;
      const bool followed = seconds >= 20 && seconds < 25;
      waterfall.Process(std::span(samples).subspan(at, n), followed ? 1000 : 0);
    }
    ASSERT_EQ(waterfall.rows(), std::size_t(600)) << block;
    EXPECT_DOUBLE_EQ(waterfall.seconds(), 30);
    const auto row = [&](double seconds) {
      return static_cast<std::size_t>(seconds / RecordingWaterfall::kSecondsPerRow);
    };
    const auto tone_column = static_cast<std::size_t>(std::lround(1000 / Waterfall::kColumnHz));
    EXPECT_EQ(waterfall.Row(row(22))[tone_column], 255) << block;
    EXPECT_LT(waterfall.Row(row(22))[tone_column / 2], 64) << block;  // 500 Hz: little there
    EXPECT_EQ(waterfall.Row(row(5))[tone_column], 0) << block;
    EXPECT_EQ(waterfall.Row(row(28))[tone_column], 0) << block;
    if (block < 8000) {  // one tone for the whole block otherwise
      EXPECT_EQ(waterfall.RowTone(row(22)), 1000.0f);
      EXPECT_EQ(waterfall.RowTone(row(5)), 0.0f);
    }
  }
}

}  // namespace
}  // namespace zantik::cw
