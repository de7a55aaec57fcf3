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
#include "zantik/cw/recording_decoder.h"
#include "zantik/cw/synthesizer.h"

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

class CollectingSink : public DecodeSink {
 public:
  void OnRecord(const TelemetryRecord& record) override { records.push_back(record); }
  void OnDiagnostic(const Diagnostic&) override {}
  std::vector<TelemetryRecord> records;
};

// The source knows of the loss (datagrams the system dropped): samples cut out of a frame's
// last fields, wherever they fall, leave the last field doubted, however the keying read.
TEST(BrokenAudio, SamplesTheSourceLostLeaveTheFieldsAfterThemDoubted) {
  for (const double share : {0.6, 0.75, 0.9}) {
    SynthesisOptions options;
    options.snr_db = 10;
    options.frame_texts = {
        "QX0Z QXZANTIK G3 7EB 905 586 1E0 A 8 B31 E86 CDCF75B7 A4A DC7C 518C 6732 18E6 3A45"};
    const Synthesis pass = Synthesize(options);
    const auto cut = static_cast<std::size_t>(
        (pass.frames[0].start_seconds +
         share * (static_cast<double>(pass.samples.size()) / options.sample_rate -
                  pass.frames[0].start_seconds)) *
        options.sample_rate);
    const auto lost = static_cast<std::size_t>(0.107 * options.sample_rate);
    CollectingSink sink;
    RecordingDecoder decoder(options.sample_rate, &sink);
    decoder.Process(std::span<const float>(pass.samples).first(cut));
    decoder.demodulator().SamplesLost();
    decoder.Process(std::span<const float>(pass.samples).subspan(cut + lost));
    decoder.Finish();
    ASSERT_EQ(sink.records.size(), 1u) << share;
    const TelemetryRecord& heard = sink.records[0];
    EXPECT_TRUE(heard.Suspect(kChannelCount - 1)) << share;
  }
}

}  // namespace
}  // namespace zantik::cw
