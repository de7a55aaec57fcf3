/*
 * Tests the streaming Demodulator against synthesized CW passes: samples go through Process in
 * blocks, then Finish, and each TranscriptLine reaches a callback. The known-answer cases compare
 * each line's text, start time, confidence count and speed with what the synthesizer keyed, then
 * decode both texts through DecodeBeaconText and compare the records. Further tests cover tone and
 * speed tracking, a set tone under steep Doppler, call-sign and plain-text line breaks,
 * independence from block size, confidence against SNR, noise rising mid-pass, NaN and infinity
 * input, and a footprint that stays flat.
 */
#include "zantik/cw/demodulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "demod_test_util.h"
#include "zantik/beacon_decoder.h"
#include "zantik/cw/morse.h"
#include "zantik/cw/synthesizer.h"

namespace zantik::cw {
namespace {

using testing::Demodulate;
using testing::Joined;
using testing::TwoFrames;

// One channel condition per row; drift is in Hz per second, and the seed picks the synthesizer's
// noise and keying so that each row is reproducible.
struct Path {
  const char* name;
  double snr_db;
  double wpm;
  double tone_hz;
  double drift_hz_per_s;
  double fade_depth;
  std::uint64_t seed;
};

// What the beacon meets on its way down, each at a margin where every frame must be exact.
const Path kPaths[] = {
    {"clean", 100, 20, 700, 0, 0, 7},
    {"noisy_0dB", 0, 20, 700, 0, 0, 8},
    {"drifting_20HzPerS", 3, 20, 700, 20, 0, 9},
    {"slow_15wpm_low_tone", 3, 15, 450, 0, 0, 10},
    {"fast_30wpm_high_tone", 3, 30, 1800, 0, 0, 11},
    {"fading", 3, 20, 900, 0, 0.5, 12},
    {"doppler_50HzPerS", 6, 20, 1200, 50, 0, 13},
    {"slowest_10wpm", 3, 10, 300, 0, 0, 14},
    {"fastest_40wpm", 3, 40, 2400, 0, 0, 15},
};

class KnownAnswer : public ::testing::TestWithParam<Path> {};

// Every line must match its frame one for one, so a dropped, split or invented line fails the size
// check before any text is compared.
TEST_P(KnownAnswer, EveryFrameIsCopiedExactlyWhereItWasKeyed) {
  const Path& path = GetParam();
  SynthesisOptions options = TwoFrames();
  options.snr_db = path.snr_db;
  options.wpm = path.wpm;
  options.tone_hz = path.tone_hz;
  options.drift_hz_per_s = path.drift_hz_per_s;
  options.fade_depth = path.fade_depth;
  options.seed = path.seed;
  const Synthesis synthesis = Synthesize(options);
  const std::vector<TranscriptLine> lines = Demodulate(synthesis.samples, options.sample_rate);

  ASSERT_EQ(lines.size(), synthesis.frames.size()) << Joined(lines);
  // Standard PARIS timing: at 20 wpm a unit is 1.2 / 20 = 0.06 s, so the start tolerance of 0.3
  // units is 18 ms and the speed tolerance of 5% is 1 wpm.
  const double unit_s = 1.2 / path.wpm;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].text, synthesis.frames[i].text);
    EXPECT_NEAR(lines[i].start_seconds, synthesis.frames[i].start_seconds, 0.3 * unit_s);
    // One confidence value per character of the copied text.
    EXPECT_EQ(lines[i].confidence.size(), lines[i].text.size());
    EXPECT_NEAR(lines[i].wpm, path.wpm, 0.05 * path.wpm);
  }
  // The frames decode to the same records as the keyed text.
  std::string keyed;
  // The keyed frames are joined with newlines as Joined does, so both texts reach the beacon
  // decoder in the same layout.
  for (const KeyedFrame& frame : synthesis.frames) keyed += frame.text + "\n";
  const DecodeResult expected = DecodeBeaconText(keyed);
  const DecodeResult copied = DecodeBeaconText(Joined(lines));
  ASSERT_EQ(copied.records.size(), synthesis.frames.size());
  for (std::size_t i = 0; i < copied.records.size(); ++i) {
    EXPECT_EQ(copied.records[i].mode, expected.records[i].mode);
    EXPECT_EQ(copied.records[i].value, expected.records[i].value);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, KnownAnswer, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Demodulator, FollowsTheToneAndTheSpeed) {
  SynthesisOptions options = TwoFrames();
  options.tone_hz = 1500;
  options.wpm = 25;
  options.snr_db = 10;
  const Synthesis synthesis = Synthesize(options);
  Demodulator demodulator(options.sample_rate, [](const TranscriptLine&) {});
  demodulator.Process(synthesis.samples);
  demodulator.Finish();
  EXPECT_NEAR(demodulator.tone_hz(), 1500, 20);
  EXPECT_NEAR(demodulator.wpm(), 25, 1);
}

// The operator set the tone where the beacon was at the start of a pass whose Doppler sweeps it
// at up to 80 Hz/s: the set tone follows it through the steep part, and no frame is lost there.
TEST(Demodulator, SetToneFollowsAFastDopplerSweep) {
  // Ten frames per seed; the copied texts must equal the keyed list exactly, so one lost or extra
  // frame anywhere in the sweep fails.
  for (const std::uint64_t seed : {3, 11}) {
    SynthesisOptions options;
    options.frames = 10;
    options.snr_db = 3;
    options.drift_hz_per_s = 80;
    options.seed = seed;
    const Synthesis synthesis = Synthesize(options);
    std::vector<TranscriptLine> lines;
    Demodulator demodulator(options.sample_rate,
                            [&](const TranscriptLine& line) { lines.push_back(line); });
    // The tone is set 300 Hz below the synthesizer's nominal tone before any sample is processed.
    demodulator.SetTone(options.tone_hz - 300);  // the swing's start
    demodulator.Process(synthesis.samples);
    demodulator.Finish();
    std::vector<std::string> copied;
    for (const TranscriptLine& line : lines) copied.push_back(line.text);
    std::vector<std::string> keyed;
    for (const KeyedFrame& frame : synthesis.frames) keyed.push_back(frame.text);
    EXPECT_EQ(copied, keyed) << "seed " << seed;
  }
}

TEST(Demodulator, CallSignBetweenFramesIsItsOwnLine) {
  SynthesisOptions options = TwoFrames();
  options.interlude = "DE QZ0ZZ";
  options.snr_db = 10;
  const Synthesis synthesis = Synthesize(options);
  const std::vector<TranscriptLine> lines = Demodulate(synthesis.samples, options.sample_rate);
  // The interlude is keyed before each frame, so four lines are expected in the order call, frame,
  // call, frame.
  ASSERT_EQ(lines.size(), 4u) << Joined(lines);
  EXPECT_EQ(lines[0].text, "DE QZ0ZZ");
  EXPECT_EQ(lines[1].text, synthesis.frames[0].text);
  EXPECT_EQ(lines[2].text, "DE QZ0ZZ");
  EXPECT_EQ(lines[3].text, synthesis.frames[1].text);
}

TEST(Demodulator, PlainTextBreaksAtLongPausesOnly) {
  // Words 7 units apart stay on one line; a pause of 21 units starts a new one.
  SynthesisOptions options;
  options.frames = 0;
  const double unit_s = 1.2 / options.wpm;
  const std::vector<KeySegment> first = KeyText("CQ DE QZ0ZZ");
  const std::vector<KeySegment> second = KeyText("K");
  // Leading silence of options.sample_rate samples; the final check expects the first line to
  // start 1.0 s in when read at 8000 Hz.
  std::vector<float> samples(static_cast<std::size_t>(options.sample_rate), 0.0f);
  const auto key = [&](const std::vector<KeySegment>& segments) {
    for (const KeySegment& s : segments) {
      // Each segment's length is truncated to whole samples; the sine's phase comes from the
      // running sample count, so the tone stays continuous across segments.
      const auto n = static_cast<std::size_t>(s.units * unit_s * options.sample_rate);
      for (std::size_t i = 0; i < n; ++i) {
        samples.push_back(s.on ? 0.5f * static_cast<float>(std::sin(2 * 3.14159265 * 700 *
                                                                    samples.size() / 8000.0))
                               : 0.0f);
      }
    }
  };
  key(first);
  // The long pause is sized at 8000 samples per second, the rate the recording is demodulated at.
  samples.resize(samples.size() + static_cast<std::size_t>(21 * unit_s * 8000), 0.0f);
  key(second);
  // A trailing second of silence after the final K, so its end is marked by key-up and not only by
  // the end of the recording.
  samples.resize(samples.size() + 8000, 0.0f);
  const std::vector<TranscriptLine> lines = Demodulate(samples, 8000);
  ASSERT_EQ(lines.size(), 2u) << Joined(lines);
  EXPECT_EQ(lines[0].text, "CQ DE QZ0ZZ");
  EXPECT_EQ(lines[1].text, "K");
  EXPECT_NEAR(lines[0].start_seconds, 1.0, 0.02);
}

// The reference is read in 4096-sample blocks; 44100 Hz input also goes through the resampler.
TEST(Demodulator, BlockSizeDoesNotChangeTheCopy) {
  // At the working rate, and through the resampler.
  for (double rate : {8000.0, 44100.0}) {
    SynthesisOptions options = TwoFrames();
    options.snr_db = -3;
    options.interlude = "DE QZ0ZZ";
    options.sample_rate = rate;
    const Synthesis synthesis = Synthesize(options);
    const std::vector<TranscriptLine> reference = Demodulate(synthesis.samples, rate, 4096);
    ASSERT_FALSE(reference.empty());
    // Blocks of 1 and 7 samples split every mark across calls; 100000 takes far more per call than
    // the reference does.
    for (std::size_t block : {1u, 7u, 100000u}) {
      SCOPED_TRACE(::testing::Message() << rate << " Hz, block " << block);
      const std::vector<TranscriptLine> lines = Demodulate(synthesis.samples, rate, block);
      ASSERT_EQ(lines.size(), reference.size());
      for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, reference[i].text);
        // Exact equality on doubles: the start times must be bit for bit the same, so no
        // arithmetic may depend on where a block ends.
        EXPECT_EQ(lines[i].start_seconds, reference[i].start_seconds);
        EXPECT_EQ(lines[i].confidence, reference[i].confidence);
      }
    }
  }
}

TEST(Demodulator, ConfidenceIsLowerWhereTheCopyIsHarder) {
  // Every confidence must lie within [0, 1]; the mean is 0 when nothing was copied, which makes
  // the comparison below fail if the 10 dB pass yields no lines.
  const auto mean_confidence = [](double snr_db) {
    SynthesisOptions options = TwoFrames();
    options.snr_db = snr_db;
    const Synthesis synthesis = Synthesize(options);
    double sum = 0;
    std::size_t n = 0;
    for (const TranscriptLine& line : Demodulate(synthesis.samples, options.sample_rate)) {
      for (float c : line.confidence) {
        EXPECT_GE(c, 0.0f);
        EXPECT_LE(c, 1.0f);
        sum += c;
        ++n;
      }
    }
    return n == 0 ? 0.0 : sum / static_cast<double>(n);
  };
  EXPECT_GT(mean_confidence(10), mean_confidence(-9));
}

// The two passes are joined end to end, so the noise level changes at the point where the first
// recording ends.
TEST(Demodulator, NoiseRisingMidPassKeepsTheThresholdsRight) {
  // Quiet first, then the noise comes up 10 dB (the satellite sets, a neighbour switches on).
  SynthesisOptions quiet = TwoFrames();
  quiet.snr_db = 10;
  SynthesisOptions noisy = TwoFrames();
  noisy.snr_db = 0;
  noisy.seed = 21;
  const Synthesis first = Synthesize(quiet);
  const Synthesis second = Synthesize(noisy);
  std::vector<float> samples = first.samples;
  samples.insert(samples.end(), second.samples.begin(), second.samples.end());
  const std::vector<TranscriptLine> lines = Demodulate(samples, 8000);
  std::vector<std::string> keyed;
  for (const Synthesis* s : {&first, &second}) {
    for (const KeyedFrame& frame : s->frames) keyed.push_back(frame.text);
  }
  // Only the texts are compared, in keyed order: the quiet frames first, then the noisy ones.
  ASSERT_EQ(lines.size(), keyed.size()) << Joined(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].text, keyed[i]);
}

TEST(Demodulator, KeepsCopyingAfterDamagedSamples) {
  SynthesisOptions options = TwoFrames();
  options.snr_db = 6;
  Synthesis synthesis = Synthesize(options);
  // A burst of NaN and infinity between the frames, as a damaged float recording has.
  const auto gap = static_cast<std::size_t>((synthesis.frames[1].start_seconds - 0.5) * 8000);
  for (std::size_t i = 0; i < 400; ++i) {
    synthesis.samples[gap + i] = i % 2 ? std::nanf("") : std::numeric_limits<float>::infinity();
  }
  const std::vector<TranscriptLine> lines = Demodulate(synthesis.samples, options.sample_rate);
  // Both frames are still expected as the only two lines, so the burst must neither add a line nor
  // cost the second frame.
  ASSERT_EQ(lines.size(), 2u) << Joined(lines);
  EXPECT_EQ(lines[1].text, synthesis.frames[1].text);
}

TEST(Demodulator, MemoryDoesNotGrowWithTheRecording) {
  SynthesisOptions options;
  options.frames = 1;
  options.custom_fraction = 1;
  options.snr_db = 0;
  const std::vector<float> minute = [&] {
    std::vector<float> samples = Synthesize(options).samples;
    // The one-frame pass is padded to 60 s (480000 samples at 8000 Hz) with a small constant level
    // rather than zeros.
    samples.resize(60 * 8000, 0.001f);
    return samples;
  }();
  Demodulator demodulator(8000, [](const TranscriptLine&) {});
  demodulator.Process(minute);
  const std::size_t after_one = demodulator.footprint_bytes();
  for (int i = 0; i < 9; ++i) demodulator.Process(minute);
  // The footprint after ten minutes must equal the footprint after one, so no buffer may grow with
  // the length of the recording.
  EXPECT_EQ(demodulator.footprint_bytes(), after_one);
}

}  // namespace
}  // namespace zantik::cw
