// Keying of any speed and style: the timing is learned from the keying itself (the character
// speed, the dahs' length, weighting, the letter and word gaps apart), and frames keyed that
// way are read exact and unflagged.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "zantik/beacon_decoder.h"
#include "zantik/cw/keying_levels.h"
#include "zantik/cw/morse.h"
#include "zantik/cw/recording_decoder.h"
#include "zantik/cw/synthesizer.h"

namespace zantik::cw {
namespace {

struct Style {
  const char* name;
  double wpm;
  double farnsworth_wpm;  // 0: letters and words spaced as the characters are
  double dah_units;
  double weight_units;
};

const Style kStyles[] = {
    {"paris_20wpm", 20, 0, 3, 0},
    {"slowest_6wpm", 6, 0, 3, 0},
    {"slow_9wpm", 9, 0, 3, 0},
    {"fastest_40wpm", 40, 0, 3, 0},
    {"farnsworth_25_over_12", 25, 12, 3, 0},
    {"short_dahs_2_5", 20, 0, 2.5, 0},
    {"long_dahs_4", 20, 0, 4, 0},
    {"weighted_0_3", 20, 0, 3, 0.3},
};

// The soft key of a clean keying of `text` in that style, as the level stage hands it on.
std::vector<SoftKey> CleanKeying(const Style& style, const std::string& text) {
  const double dit = 1.2 / style.wpm / ToneTracker::kSecondsPerSample;  // samples
  double gap_unit = dit;
  if (style.farnsworth_wpm > 0) {
    const double c = style.wpm;
    const double s = style.farnsworth_wpm;
    gap_unit = (60 * c - 37.2 * s) / (s * c) / 19 / ToneTracker::kSecondsPerSample;
  }
  std::vector<SoftKey> keys(100);  // key-up before
  const auto key = [&](bool down, double samples) {
    const auto n = static_cast<std::size_t>(std::lround(samples));
    SoftKey k;
    k.present = true;
    k.soft = down ? 1.0f : 0.0f;
    keys.insert(keys.end(), n, k);
  };
  for (const KeySegment& s : KeyText(text)) {
    if (s.on) {
      key(true, (s.units > kDitUnits ? style.dah_units : 1) * dit + style.weight_units * dit);
    } else {
      const double spaced = s.units > kElementGapUnits ? s.units * gap_unit : s.units * dit;
      key(false, spaced - style.weight_units * dit);
    }
  }
  key(false, 100);
  for (SoftKey& k : keys) k.present = true;
  return keys;
}

class LearnedTiming : public ::testing::TestWithParam<Style> {};

TEST_P(LearnedTiming, TheTrackerLearnsSpeedDahsAndGaps) {
  const Style& style = GetParam();
  std::vector<SoftKey> keys =
      CleanKeying(style,
                  "QX0Z QXZANTIK G3 5A1 0C7 F3E 9B2 4 6 D0D 12F 8E4C0A73 2B9 71C0 "
                  "A5D3 0F6E 9C21 4B8D");
  SpeedTracker tracker;
  tracker.Process(keys);
  const KeyingTiming& t = tracker.timing();
  // In samples: the character speed's dit and dah, and the gaps as keyed.
  const double dit = 1.2 / style.wpm / ToneTracker::kSecondsPerSample;
  const double unit = tracker.unit();
  EXPECT_NEAR(t.dit * unit, dit * (1 + style.weight_units), 0.08 * dit);
  EXPECT_NEAR(t.dah * unit, dit * (style.dah_units + style.weight_units), 0.25 * dit);
  EXPECT_NEAR(t.element_gap * unit, dit * (1 - style.weight_units), 0.15 * dit);
  double letter = 3 * dit;
  double word = 7 * dit;
  if (style.farnsworth_wpm > 0) {
    const double c = style.wpm;
    const double s = style.farnsworth_wpm;
    const double gap_unit = (60 * c - 37.2 * s) / (s * c) / 19 / ToneTracker::kSecondsPerSample;
    letter = 3 * gap_unit;
    word = 7 * gap_unit;
  }
  // Weighting takes a little from every gap; near PARIS the gaps are taken as PARIS.
  EXPECT_NEAR(t.letter_gap * unit, letter, 0.08 * letter + 0.35 * dit);
  EXPECT_NEAR(t.word_gap * unit, word, 0.1 * word + 0.35 * dit);
  // Every key handed on carries what was learned by then.
  EXPECT_EQ(keys.back().timing, t);
}

INSTANTIATE_TEST_SUITE_P(Styles, LearnedTiming, ::testing::ValuesIn(kStyles),
                         [](const auto& info) { return std::string(info.param.name); });

// Noise makes marks and gaps of every length: no timing other than PARIS is learned from it,
// so that the header search never looks for a keying that is not there.
TEST(LearnedTiming, NoiseTeachesNoStyle) {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.5f);
  std::vector<SoftKey> keys(25000);
  for (SoftKey& k : keys) {
    k.present = true;
    k.soft = noise(rng);
  }
  SpeedTracker tracker;
  tracker.Process(keys);
  EXPECT_EQ(tracker.timing().letter_gap, KeyingTiming{}.letter_gap);
  EXPECT_EQ(tracker.timing().word_gap, KeyingTiming{}.word_gap);
  EXPECT_EQ(tracker.timing().element_gap, KeyingTiming{}.element_gap);
}

class CollectingSink : public DecodeSink {
 public:
  void OnRecord(const TelemetryRecord& record) override { records.push_back(record); }
  void OnDiagnostic(const Diagnostic&) override {}
  std::vector<TelemetryRecord> records;
};

class KeyingStyles : public ::testing::TestWithParam<Style> {};

// At a good SNR every frame of every style is read exact, and none is flagged: a slow but
// clean frame is as sure as a fast one.
TEST_P(KeyingStyles, FramesAreReadExactAndUnflagged) {
  const Style& style = GetParam();
  SynthesisOptions options;
  options.frames = 2;
  options.custom_fraction = 0;
  options.snr_db = 6;
  options.jitter_units = 0.03;
  options.seed = 33;
  options.wpm = style.wpm;
  options.farnsworth_wpm = style.farnsworth_wpm;
  options.dah_units = style.dah_units;
  options.weight_units = style.weight_units;
  const Synthesis pass = Synthesize(options);
  CollectingSink sink;
  RecordingDecoder decoder(options.sample_rate, &sink);
  decoder.Process(pass.samples);
  decoder.Finish();
  ASSERT_EQ(sink.records.size(), pass.frames.size());
  for (std::size_t i = 0; i < pass.frames.size(); ++i) {
    const TelemetryRecord truth = DecodeBeaconText(pass.frames[i].text).records.at(0);
    const TelemetryRecord& heard = sink.records[i];
    ASSERT_TRUE(heard.received.has_value());
    EXPECT_NEAR(*heard.received, pass.frames[i].start_seconds, 1.0);
    EXPECT_EQ(heard.value, truth.value) << pass.frames[i].text;
    EXPECT_EQ(heard.suspect, 0) << pass.frames[i].text;
  }
}

INSTANTIATE_TEST_SUITE_P(Styles, KeyingStyles, ::testing::ValuesIn(kStyles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zantik::cw
