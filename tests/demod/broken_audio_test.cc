// Audio that breaks on the way: samples lost (a datagram, a sound card's buffer) make the
// keying's timing jump, and where they cut a mark the tone's phase steps there. Digits read
// across such a place must be doubted, never handed on as clean.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "zantik/cw/demodulator.h"

namespace zantik::cw {
namespace {

// Marks of 300 ms every 600 ms at 700 Hz for six seconds, with noise at `snr_db` (in 2500 Hz),
// as the working rate carries them; then `cut_ms` of samples left out at `cut_at` seconds, and
// `mute_s` seconds of exact silence from `mute_at` on.
struct Keying {
  const char* name;
  double snr_db;
  double cut_ms;
  double cut_at;
  double mute_s;
  double mute_at;
  double tone_hz;
  bool breaks;  // the phase step must be found, within 20 ms of the cut
};

std::vector<float> Key(const Keying& k) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> gauss(0.0, 1.0);
  const double rate = kWorkingRate;
  const double sigma = std::sqrt(0.5 * (rate / 2) / 2500 / std::pow(10, k.snr_db / 10));
  std::vector<float> samples;
  for (std::size_t i = 0; i < static_cast<std::size_t>(6 * rate); ++i) {
    const double t = static_cast<double>(i) / rate;
    if (t >= k.cut_at && t < k.cut_at + k.cut_ms / 1000) continue;
    const bool keyed = std::fmod(t, 0.6) >= 0.15 && std::fmod(t, 0.6) < 0.45;
    double x = (keyed ? std::sin(2 * std::numbers::pi * k.tone_hz * t) : 0) + sigma * gauss(rng);
    if (t >= k.mute_at && t < k.mute_at + k.mute_s) x = 0;
    samples.push_back(static_cast<float>(0.3 * x));
  }
  return samples;
}

TEST(ToneBreaks, FindsThePhaseStepOfSamplesLostInsideAMarkAndNothingElse) {
  const Keying cases[] = {
      // 107 ms at 700 Hz: the phase steps by a tenth of a turn.
      {"cut_107ms_in_a_mark", 10, 107, 2.0, 0, 0, 700, true},
      {"cut_20ms_off_tone", 10, 20, 2.05, 0, 0, 733, true},
      {"no_cut", 0, 0, 0, 0, 0, 700, false},
      {"no_cut_tone_between_bins", -3, 0, 0, 0, 0, 707.3, false},
      // Lost in key-up: nothing in the tone shows it.
      {"cut_in_key_up", 10, 107, 2.5, 0, 0, 700, false},
      // A squelch mutes for two seconds: the noise that comes back is not keying.
      {"squelch_two_seconds", 0, 0, 0, 2, 1.5, 700, false},
  };
  for (const Keying& k : cases) {
    const std::vector<float> samples = Key(k);
    ToneBreaks detector;
    std::vector<std::uint64_t> breaks;
    // In blocks of odd sizes, as a stream brings them.
    for (std::size_t i = 0; i < samples.size(); i += 1000) {
      const std::size_t n = std::min<std::size_t>(1000, samples.size() - i);
      detector.Process(std::span<const float>(samples.data() + i, n), 700, breaks);
    }
    if (!k.breaks) {
      EXPECT_TRUE(breaks.empty()) << k.name << ": " << breaks.size() << " breaks";
      continue;
    }
    ASSERT_EQ(breaks.size(), 1u) << k.name;
    EXPECT_NEAR(static_cast<double>(breaks[0]) / kWorkingRate, k.cut_at, 0.02) << k.name;
  }
}

}  // namespace
}  // namespace zantik::cw
