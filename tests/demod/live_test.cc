// What listening live adds to the demodulator: the clock that dates a live stream's samples,
// and the waterfall the operator watches.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "zantik/cw/demodulator.h"
#include "zantik/cw/sample_clock.h"
#include "zantik/cw/synthesizer.h"
#include "zantik/cw/waterfall.h"

namespace zantik::cw {
namespace {

constexpr double kRate = 48000;
constexpr double kStart = 1.8e9;  // some UTC time

// `seconds` of audio delivered in blocks, `pause` after the audio before, taking `pace` seconds
// of the computer's clock for each second of audio; every other block is `jitter` late.
struct Delivery {
  double seconds;
  double pause = 0;
  double jitter = 0;
  double pace = 1;
};

struct ClockCase {
  const char* name;
  std::vector<Delivery> deliveries;
  double asked;     // seconds into the stream
  double expected;  // seconds after kStart it was heard
};

TEST(SampleClock, DatesSamplesByWhenTheyCame) {
  const ClockCase cases[] = {
      {"steady stream", {{60}}, 30, 30},
      {"jittery delivery", {{60, 0, 0.08}}, 30, 30},
      // The SDR program was stopped ten minutes: what came after is that much later.
      {"before a pause", {{60}, {60, 600}}, 59, 59},
      {"after a pause", {{60}, {60, 600}}, 61, 661},
      // Sound cards whose clocks are 0.1% out: an hour on, the times still agree.
      {"slow sound card", {{3600, 0, 0, 1.001}}, 3599, 3599 * 1.001},
      {"fast sound card", {{3600, 0, 0, 0.999}}, 3599, 3599 * 0.999},
      // A recording sent ten times faster than real time keeps its frames as far apart as they
      // were keyed.
      {"replayed recording", {{600, 0, 0, 0.1}}, 599, 599},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.name);
    SampleClock clock(kRate);
    constexpr std::uint64_t kBlock = 1024;
    double audio_end = kStart;  // when the audio so far ended, on the computer's clock
    int block_number = 0;
    for (const Delivery& d : c.deliveries) {
      audio_end += d.pause;
      const auto blocks = static_cast<std::uint64_t>(d.seconds * kRate / kBlock);
      for (std::uint64_t b = 0; b < blocks; ++b) {
        audio_end += kBlock / kRate * d.pace;
        const double late = (block_number++ % 2 == 0) ? d.jitter : 0;
        clock.Arrived(kBlock, audio_end + late);
      }
    }
    EXPECT_NEAR(clock.ToUtc(c.asked) - kStart, c.expected, 0.3);
  }
}

TEST(SampleClock, KnowsNothingBeforeTheFirstBlock) {
  SampleClock clock(kRate);
  EXPECT_EQ(clock.ToUtc(1), 0);
  clock.Arrived(0, kStart);
  EXPECT_EQ(clock.ToUtc(1), 0);
}

int BrightestColumn(std::span<const std::uint8_t> row) {
  return static_cast<int>(std::max_element(row.begin(), row.end()) - row.begin());
}

TEST(Waterfall, ShowsTheToneWhereItIsAndMarksTheFollowedOne) {
  Waterfall waterfall;
  std::vector<float> second(8000);
  for (std::size_t i = 0; i < second.size(); ++i) {
    second[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * i / 8000.0));
  }
  waterfall.Process(second, 995);
  EXPECT_EQ(waterfall.rows_made(), std::uint64_t(Waterfall::kRowsPerSecond));
  const int column = BrightestColumn(waterfall.Row(0));
  EXPECT_NEAR(column * Waterfall::kColumnHz, 1000, Waterfall::kColumnHz);
  EXPECT_GT(waterfall.Row(0)[column], 200);
  EXPECT_FLOAT_EQ(waterfall.RowTone(0), 995);
  // Rows older than the audio so far are empty, not garbage.
  const auto oldest = waterfall.Row(Waterfall::kRows - 1);
  EXPECT_TRUE(std::all_of(oldest.begin(), oldest.end(), [](std::uint8_t v) { return v == 0; }));
}

TEST(Waterfall, KeepsTenSecondsAndSurvivesDamagedSamples) {
  Waterfall waterfall;
  std::vector<float> block(800, std::numeric_limits<float>::quiet_NaN());
  for (int i = 0; i < 200; ++i) waterfall.Process(block, 0);  // 20 s
  EXPECT_EQ(waterfall.rows_made(), 400u);
  const auto row = waterfall.Row(0);
  EXPECT_TRUE(std::all_of(row.begin(), row.end(), [](std::uint8_t v) { return v == 0; }));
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
  EXPECT_NEAR(double(tapped), pass.samples.size() / 6.0, 100);
  EXPECT_TRUE(demodulator.tone_locked());
  EXPECT_NEAR(demodulator.tone_hz(), options.tone_hz, 20);
}

}  // namespace
}  // namespace zantik::cw
