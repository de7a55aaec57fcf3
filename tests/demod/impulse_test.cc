// Impulsive noise: ignition clicks cut from the samples, lightning crashes taken out of the
// waterfall, the keying left as it was, and digits static hid flagged rather than silently
// wrong.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "demod_test_util.h"
#include "zantik/beacon_decoder.h"
#include "zantik/cw/impulse_blanker.h"
#include "zantik/cw/recording_decoder.h"
#include "zantik/cw/synthesizer.h"

namespace zantik::cw {
namespace {

constexpr double kRate = 8000;

// Everything the blanker hands on, fed in blocks of `block` samples, and the blanker after.
std::vector<float> Blanked(std::span<const float> samples, ImpulseBlanker& blanker,
                           std::size_t block = 333) {
  std::vector<float> out;
  for (std::size_t at = 0; at < samples.size(); at += block) {
    const auto part = blanker.Process(samples.subspan(at, std::min(block, samples.size() - at)));
    out.insert(out.end(), part.begin(), part.end());
  }
  const auto rest = blanker.Finish();
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// A tone keyed on and off with hard edges (no shaping at all), over noise `noise` (rms) or
// digital silence, key-down from the first sample for `on` seconds, then `off` seconds up.
std::vector<float> HardKeying(double seconds, double on, double off, double noise,
                              std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> gauss;
  std::vector<float> x(static_cast<std::size_t>(seconds * kRate));
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const bool down = std::fmod(t, on + off) < on;
    x[i] = static_cast<float>((down ? 0.5 * std::sin(2 * std::numbers::pi * 700 * t) : 0) +
                              (noise > 0 ? noise * gauss(rng) : 0));
  }
  return x;
}

TEST(ImpulseBlanker, CutsClicksAndLeavesTheRestAsItWas) {
  std::vector<float> x = HardKeying(2, 0.18, 0.06, 0.05, 1);
  const std::vector<float> clean = x;
  // Ignition clicks, 30 times the tone, ringing for a millisecond: a dozen, some in marks, some
  // in gaps.
  std::vector<std::size_t> clicks;
  for (std::size_t at = 700; at + 40 < x.size(); at += 1311) clicks.push_back(at);
  for (const std::size_t at : clicks) {
    for (std::size_t k = 0; k < 12; ++k) {
      x[at + k] +=
          static_cast<float>(15 * std::exp(-static_cast<double>(k) / 3) * (k % 2 == 0 ? 1 : -1));
    }
  }
  ImpulseBlanker blanker;
  const std::vector<float> out = Blanked(x, blanker);
  ASSERT_EQ(out.size(), x.size());
  EXPECT_EQ(blanker.impulses(), clicks.size());
  // What stands above four times the tone's amplitude is cut; the last of a click's ringing may be
  // left where it is no louder than keying.
  for (const std::size_t at : clicks) {
    for (std::size_t k = 0; k < 12; ++k) {
      if (std::abs(x[at + k] - clean[at + k]) > 2.0f) {
        EXPECT_EQ(out[at + k], 0.0f) << "click at " << at << ", sample " << k;
      }
    }
  }
  // Away from the clicks (their blocks and a block either side) every sample is as it came.
  std::size_t changed = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    bool near = false;
    for (const std::size_t at : clicks) near |= i + 16 >= at && i < at + 12 + 16;
    if (!near && out[i] != clean[i]) ++changed;
  }
  EXPECT_EQ(changed, 0u);
  EXPECT_LE(blanker.blanked_samples(), clicks.size() * 4 * ImpulseBlanker::kBlock);
}

struct CleanCase {
  const char* name;
  double on;
  double off;
  double noise;  // rms; 0: digital silence between marks
};

// Strong keying with hard edges, at any speed, starting out of digital silence or out of the
// noise, is never taken for an impulse.
class CleanKeying : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanKeying, IsNeverBlanked) {
  const CleanCase& c = GetParam();
  const std::vector<float> x = HardKeying(3, c.on, c.off, c.noise, 2);
  ImpulseBlanker blanker;
  const std::vector<float> out = Blanked(x, blanker, 4096);
  EXPECT_EQ(out, x);
  EXPECT_EQ(blanker.impulses(), 0u);
}

const CleanCase kClean[] = {
    {"dits_at_40_wpm_out_of_silence", 0.03, 0.03, 0},
    {"dahs_out_of_silence", 0.18, 0.06, 0},
    {"dits_at_40_wpm_40_dB_over_the_noise", 0.03, 0.03, 0.0035},
    {"a_long_tone_starting_abruptly", 2.5, 0.5, 0.001},
};

INSTANTIATE_TEST_SUITE_P(Keying, CleanKeying, ::testing::ValuesIn(kClean),
                         [](const auto& info) { return std::string(info.param.name); });

using testing::CollectingSink;

struct Heard {
  std::vector<TelemetryRecord> records;
  bool impulsive = false;
  std::uint64_t impulses = 0;
};

Heard Hear(const Synthesis& pass, double rate) {
  Heard heard;
  CollectingSink sink;
  RecordingDecoder decoder(rate, &sink);
  decoder.Process(pass.samples);
  heard.impulsive = decoder.demodulator().impulsive_noise();
  decoder.Finish();
  heard.impulses = decoder.demodulator().impulses();
  heard.records = sink.records;
  return heard;
}

using testing::RecordAt;

SynthesisOptions Pass(std::uint64_t seed) {
  SynthesisOptions options;
  options.frames = 3;
  options.custom_fraction = 0;
  options.jitter_units = 0.05;
  options.snr_db = 3;
  options.seed = seed;
  return options;
}

// Lightning 1.5 crashes a second, 10-40 times the tone: the frames are read, every channel read
// wrong is flagged, and the operator is told.
TEST(Static, FramesAreReadAndWhatStaticHidIsFlagged) {
  std::size_t found = 0;
  std::size_t frames = 0;
  for (const std::uint64_t seed : {61, 62}) {
    SynthesisOptions options = Pass(seed);
    options.crash_rate = 1.5;
    options.crash_peak_low = 10;
    options.crash_peak_high = 40;
    const Synthesis pass = Synthesize(options);
    const Heard heard = Hear(pass, options.sample_rate);
    EXPECT_TRUE(heard.impulsive);
    EXPECT_GT(heard.impulses, 0u);
    for (const KeyedFrame& frame : pass.frames) {
      ++frames;
      const TelemetryRecord* record = RecordAt(heard.records, frame.start_seconds);
      if (record == nullptr) continue;  // lost, not invented
      ++found;
      const TelemetryRecord truth = DecodeBeaconText(frame.text).records.at(0);
      for (int c = 0; c < kChannelCount; ++c) {
        if (record->Value(c) != truth.Value(c)) {
          EXPECT_TRUE(record->Suspect(c))
              << "channel " << c << " wrong and unflagged: " << frame.text;
        }
      }
    }
    for (const TelemetryRecord& r : heard.records) {
      bool keyed = false;
      for (const KeyedFrame& frame : pass.frames) {
        keyed |= std::abs(*r.received - frame.start_seconds) < 1.0;
      }
      EXPECT_TRUE(keyed) << "a frame at " << *r.received << " s that was never keyed";
    }
  }
  EXPECT_GE(found * 3, frames * 2) << found << " of " << frames << " frames read";
}

// Ignition clicks are cut from the samples: the frames come through exactly.
TEST(Static, IgnitionClicksLeaveTheFramesExact) {
  SynthesisOptions options = Pass(63);
  options.snr_db = 6;
  options.click_rate = 20;
  options.click_peak = 30;
  const Synthesis pass = Synthesize(options);
  const Heard heard = Hear(pass, options.sample_rate);
  EXPECT_TRUE(heard.impulsive);
  for (const KeyedFrame& frame : pass.frames) {
    const TelemetryRecord* record = RecordAt(heard.records, frame.start_seconds);
    ASSERT_NE(record, nullptr) << frame.text;
    EXPECT_EQ(record->value, DecodeBeaconText(frame.text).records.at(0).value) << frame.text;
  }
}

// A clean band, however strong the beacon or a carrier beside it, holds no impulse: nothing is
// blanked and the operator is told nothing.
struct QuietCase {
  const char* name;
  void (*apply)(SynthesisOptions&);
  bool read = true;  // the frame comes through exactly (a dropout may lose it)
};

class QuietBand : public ::testing::TestWithParam<QuietCase> {};

TEST_P(QuietBand, HasNoImpulses) {
  SynthesisOptions options = Pass(64);
  options.frames = 1;
  GetParam().apply(options);
  const Synthesis pass = Synthesize(options);
  const Heard heard = Hear(pass, options.sample_rate);
  EXPECT_EQ(heard.impulses, 0u);
  EXPECT_FALSE(heard.impulsive);
  if (!GetParam().read) return;
  ASSERT_EQ(heard.records.size(), 1u);
  EXPECT_EQ(heard.records[0].value, DecodeBeaconText(pass.frames[0].text).records.at(0).value);
}

const QuietCase kQuiet[] = {
    {"strong_beacon_no_noise", [](SynthesisOptions& o) { o.snr_db = 100; }},
    {"beacon_30_dB_over_the_noise", [](SynthesisOptions& o) { o.snr_db = 30; }},
    {"carrier_10_dB_over_the_beacon",
     [](SynthesisOptions& o) {
       o.carrier_db = 10;
       o.snr_db = 10;
     }},
    {"spin_fading",
     [](SynthesisOptions& o) {
       o.snr_db = 10;
       o.fade_db = 20;
       o.fade_period_s = 3;
     }},
    {"dropout_to_silence",
     [](SynthesisOptions& o) {
       o.dropout_seconds = 1;
       o.dropout = SynthesisOptions::Dropout::kSilence;
       o.snr_db = 10;
     },
     false},
};

INSTANTIATE_TEST_SUITE_P(Band, QuietBand, ::testing::ValuesIn(kQuiet),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zantik::cw
