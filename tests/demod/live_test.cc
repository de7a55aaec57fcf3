// What listening live adds to the demodulator: the waterfall the operator watches, and the
// tap that feeds it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "zantik/cw/demodulator.h"
#include "zantik/cw/synthesizer.h"
#include "zantik/cw/waterfall.h"

namespace zantik::cw {
namespace {

// The demodulator test below expects its tap to get one sample in six of this rate, so the working
// rate it taps is 8000 Hz.
constexpr double kRate = 48000;

// max_element returns the first of equal maxima, so ties go to the lowest frequency column.
int BrightestColumn(std::span<const std::uint8_t> row) {
  return static_cast<int>(std::max_element(row.begin(), row.end()) - row.begin());
}

TEST(Waterfall, ShowsTheToneWhereItIsAndMarksTheFollowedOne) {
  Waterfall waterfall;
  // One second at 8000 Hz of a 1000 Hz sine; the followed tone of 995 Hz is given apart from the
  // audio, so the row's tone and the brightest column are checked separately.
  std::vector<float> second(8000);
  for (std::size_t i = 0; i < second.size(); ++i) {
    second[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * i / 8000.0));
  }
  const std::vector<double> tried = {400, 1500, 2200, 2600};  // one more than a row keeps
  waterfall.Process(second, 995, tried);
  // One second of audio makes exactly kRowsPerSecond rows.
  EXPECT_EQ(waterfall.rows_made(), std::uint64_t(Waterfall::kRowsPerSecond));
  const int column = BrightestColumn(waterfall.Row(0));
  // Within one column: 1000 Hz may fall on either side of a column edge.
  EXPECT_NEAR(column * Waterfall::kColumnHz, 1000, Waterfall::kColumnHz);
  EXPECT_GT(waterfall.Row(0)[column], 200);
  EXPECT_FLOAT_EQ(waterfall.RowTone(0), 995);
  EXPECT_EQ(std::vector<float>(waterfall.RowTried(0).begin(), waterfall.RowTried(0).end()),
            (std::vector<float>{400, 1500, 2200}));
  // The next block tries nothing: its rows say so.
  waterfall.Process(std::span<const float>(second).first(800), 995);
  EXPECT_EQ(waterfall.RowTried(0)[0], 0.0f);
  EXPECT_EQ(waterfall.RowTried(2)[1], 1500.0f);
  // Rows older than the audio so far are empty, not garbage.
  const auto oldest = waterfall.Row(Waterfall::kRows - 1);
  EXPECT_TRUE(std::all_of(oldest.begin(), oldest.end(), [](std::uint8_t v) { return v == 0; }));
}

TEST(Waterfall, KeepsTenSecondsAndSurvivesDamagedSamples) {
  Waterfall waterfall;
  std::vector<float> block(800, std::numeric_limits<float>::quiet_NaN());
  // 200 blocks of 800 samples at 8000 Hz make 160000 samples, hence 400 rows at 20 rows a second.
  for (int i = 0; i < 200; ++i) waterfall.Process(block, 0);  // 20 s
  EXPECT_EQ(waterfall.rows_made(), 400u);
  const auto row = waterfall.Row(0);
  // NaN samples must come out as dark pixels, not as a bright or undefined byte.
  EXPECT_TRUE(std::all_of(row.begin(), row.end(), [](std::uint8_t v) { return v == 0; }));
  // A row index past the kept rows gives the same tone as the oldest kept row.
  EXPECT_EQ(waterfall.RowTone(Waterfall::kRows + 50), waterfall.RowTone(Waterfall::kRows - 1));
}

TEST(Demodulator, HandsTheWorkingRateAudioToItsTap) {
  SynthesisOptions options;
  options.frames = 1;
  options.sample_rate = kRate;
  const Synthesis pass = Synthesize(options);
  std::size_t tapped = 0;
  Demodulator demodulator(kRate, [](const TranscriptLine&) {});
  demodulator.set_working_rate_tap([&](std::span<const float> s) { tapped += s.size(); });
  EXPECT_FALSE(demodulator.tone_locked());
  demodulator.Process(pass.samples);
  demodulator.Finish();
  // 48000 / 6 = 8000; the 100-sample margin covers what the resampler holds back or pads at the
  // ends.
  EXPECT_NEAR(double(tapped), pass.samples.size() / 6.0, 100);
  EXPECT_TRUE(demodulator.tone_locked());
  EXPECT_NEAR(demodulator.tone_hz(), options.tone_hz, 20);
}

}  // namespace
}  // namespace zantik::cw
