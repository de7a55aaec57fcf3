// What a real band does to the beacon, on short synthesized passes: interference the tracker
// must never follow, CW traffic and noise that must never give a frame, and dropouts whose
// digits must be flagged rather than silently wrong.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "demod_test_util.h"
#include "zantik/cw/recording_decoder.h"
#include "zantik/cw/synthesizer.h"

namespace zantik::cw {
namespace {

using testing::CollectingSink;

std::vector<TelemetryRecord> RecordsOf(const SynthesisOptions& options) {
  const Synthesis pass = Synthesize(options);
  CollectingSink sink;
  RecordingDecoder decoder(options.sample_rate, &sink);
  decoder.Process(pass.samples);
  decoder.Finish();
  return sink.records;
}

using testing::RecordAt;

SynthesisOptions Pass(std::uint64_t seed) {
  SynthesisOptions options;
  options.frames = 3;
  options.custom_fraction = 0.3;
  options.jitter_units = 0.05;
  options.snr_db = -3;
  options.seed = seed;
  return options;
}

struct Condition {
  const char* name;
  void (*apply)(SynthesisOptions&);
  std::size_t exact_at_least;  // of the three frames
};

// Each interferer is at least as strong as the beacon, which is at -3 dB; the path's own
// troubles (an uneven hand, spin fading) at the levels they name.
const Condition kConditions[] = {
    {"carrier_300Hz_away", [](SynthesisOptions& o) { o.carrier_db = 0; }, 3},
    {"carrier_10dB_stronger",
     [](SynthesisOptions& o) {
       o.carrier_db = 10;
       o.carrier_offset_hz = -450;
     },
     3},
    {"mains_hum", [](SynthesisOptions& o) { o.hum_db = 0; }, 3},
    {"carrier_and_hum",
     [](SynthesisOptions& o) {
       o.carrier_db = 6;
       o.carrier_offset_hz = 900;
       o.hum_hz = 60;
       o.hum_db = 0;
     },
     3},
    // Another station, louder than the beacon, keys all along: the tracker follows it first, and
    // the beacon's frames come from the reader that follows the other keying beside it.
    {"louder_station_400Hz_away",
     [](SynthesisOptions& o) {
       o.other_db = 6;
       o.other_offset_hz = 400;
     },
     3},
    {"much_louder_station_300Hz_below",
     [](SynthesisOptions& o) {
       o.other_db = 10;
       o.other_offset_hz = -300;
     },
     3},
    // Two stations louder than the beacon key all along, one on each side of it: each keying is
    // read beside the tone until the beacon's frames show which one is the beacon.
    {"two_louder_stations",
     [](SynthesisOptions& o) {
       o.other_db = 6;
       o.other_offset_hz = 400;
       o.more_stations = {{-350, 6, 18}};
     },
     3},
    // The stations key for seconds before the beacon's first frame: its keying is taken beside
    // the tone only once it stands out, a few marks into the header, and read from its start.
    {"beacon_begins_among_louder_stations",
     [](SynthesisOptions& o) {
       o.other_db = 6;
       o.other_offset_hz = 400;
       o.more_stations = {{-350, 6, 18}};
       o.lead_seconds = 3;
       o.sample_rate = 48000;  // as an SDR streams it
       o.seed = 5;
     },
     3},
    // A hand or keyer whose every mark and gap wanders by up to 15%.
    {"uneven_hand_18wpm",
     [](SynthesisOptions& o) {
       o.snr_db = 0;
       o.wpm = 18;
       o.jitter_units = 0;
       o.jitter_fraction = 0.15;
     },
     3},
    // A tumbling satellite: the tone fades 20 dB every 7 s or every 3 s from peaks at +10 dB,
    // 10 dB every 5 s from +6 dB; the bottom of the fade is still where a steady tone is copied.
    {"spin_fade_20dB_every_7s",
     [](SynthesisOptions& o) {
       o.snr_db = 10;
       o.fade_db = 20;
       o.fade_period_s = 7;
     },
     3},
    {"spin_fade_20dB_every_3s",
     [](SynthesisOptions& o) {
       o.snr_db = 10;
       o.fade_db = 20;
       o.fade_period_s = 3;
     },
     3},
    {"spin_fade_10dB_every_5s",
     [](SynthesisOptions& o) {
       o.snr_db = 6;
       o.fade_db = 10;
       o.fade_period_s = 5;
     },
     3},
    // The operator retunes in the middle frame: back on the beacon by the next header.
    {"tone_jumps_up_500Hz",
     [](SynthesisOptions& o) {
       o.jump_hz = 500;
       o.jump_at = 0.5;
     },
     2},
    {"tone_jumps_down_500Hz",
     [](SynthesisOptions& o) {
       o.jump_hz = -500;
       o.jump_at = 0.5;
     },
     2},
};

class Interference : public ::testing::TestWithParam<Condition> {};

TEST_P(Interference, TheBeaconIsCopiedAndNothingElse) {
  SynthesisOptions options = Pass(21);
  GetParam().apply(options);
  const Synthesis pass = Synthesize(options);
  const std::vector<TelemetryRecord> records = RecordsOf(options);
  std::size_t exact = 0;
  for (const KeyedFrame& frame : pass.frames) {
    const TelemetryRecord* heard = RecordAt(records, frame.start_seconds);
    const TelemetryRecord truth = DecodeBeaconText(frame.text).records.at(0);
    if (heard != nullptr && heard->value == truth.value && heard->mode == truth.mode) ++exact;
  }
  EXPECT_GE(exact, GetParam().exact_at_least);
  for (const TelemetryRecord& r : records) {
    ASSERT_TRUE(r.received.has_value());
    bool keyed = false;
    for (const KeyedFrame& frame : pass.frames) {
      keyed |= std::abs(*r.received - frame.start_seconds) < 1.0;
    }
    EXPECT_TRUE(keyed) << "a frame at " << *r.received << " s that was never keyed";
  }
  if (GetParam().exact_at_least == 3) {
    EXPECT_EQ(records.size(), 3u);
  }
}

INSTANTIATE_TEST_SUITE_P(Band, Interference, ::testing::ValuesIn(kConditions),
                         [](const auto& info) { return std::string(info.param.name); });

// The beacon pauses between frames while another station keeps keying: the frame after the
// pause is read as the one before it was, the station is not taken for where the beacon went.
TEST(Pauses, TheBeaconIsWaitedForWhileAnotherStationKeys) {
  SynthesisOptions beacon = Pass(51);
  beacon.frames = 1;
  beacon.custom_fraction = 0;
  beacon.snr_db = 0;
  beacon.other_db = 0;
  SynthesisOptions station;  // the other station alone, as loud, 400 Hz above
  station.traffic_seconds = 30;
  station.tone_hz = beacon.tone_hz + beacon.other_offset_hz;
  station.wpm = beacon.other_wpm;
  station.snr_db = 0;
  station.seed = 52;
  const Synthesis first = Synthesize(beacon);
  beacon.seed = 53;
  const Synthesis second = Synthesize(beacon);
  std::vector<float> samples = first.samples;
  const std::vector<float> pause = Synthesize(station).samples;
  samples.insert(samples.end(), pause.begin(), pause.end());
  const double second_start = static_cast<double>(samples.size()) / beacon.sample_rate;
  samples.insert(samples.end(), second.samples.begin(), second.samples.end());

  CollectingSink sink;
  RecordingDecoder decoder(beacon.sample_rate, &sink);
  decoder.Process(samples);
  decoder.Finish();
  const TelemetryRecord* after =
      RecordAt(sink.records, second_start + second.frames[0].start_seconds);
  ASSERT_NE(after, nullptr) << sink.records.size() << " records";
  EXPECT_EQ(after->value, DecodeBeaconText(second.frames[0].text).records.at(0).value);
}

// Ordinary CW traffic and noise hold no beacon: not one frame may come out of them, whatever
// the speed and the level.
TEST(NoBeacon, TrafficAndNoiseGiveNoFrame) {
  const struct {
    const char* name;
    double wpm;
    double snr_db;
    double drift;
    double hum_db;
  } cases[] = {
      {"slow_weak_contact", 12, -6, 0, -200}, {"contact", 20, 10, 0, -200},
      {"fast_loud_contact", 32, 20, 0, -200}, {"drifting_contact", 25, 3, 15, -200},
      {"noise_and_hum", 20, -100, 0, 0},      {"noise_alone", 20, -100, 0, -200},
  };
  for (const auto& c : cases) {
    SynthesisOptions options;
    options.traffic_seconds = 150;
    options.wpm = c.wpm;
    options.snr_db = c.snr_db;
    options.drift_hz_per_s = c.drift;
    options.hum_db = c.hum_db;
    options.jitter_units = 0.08;
    options.seed = 40;
    EXPECT_TRUE(RecordsOf(options).empty()) << c.name;
  }
}

// A dropout inside a frame (a fade to nothing, the receiver muting): whatever is read of the
// frame, it never looks clean when a channel is wrong, and most wrong channels are flagged
// themselves as heard with low confidence.
TEST(Dropouts, AFrameWithWrongChannelsIsNeverClean) {
  std::size_t wrong = 0;
  std::size_t flagged = 0;
  for (const auto kind : {SynthesisOptions::Dropout::kSilence, SynthesisOptions::Dropout::kNoise,
                          SynthesisOptions::Dropout::kInvalid}) {
    SynthesisOptions options = Pass(33);
    options.snr_db = 3;
    options.custom_fraction = 0;
    options.dropout_seconds = 1;
    options.dropout = kind;
    const Synthesis pass = Synthesize(options);
    const std::vector<TelemetryRecord> records = RecordsOf(options);
    for (const KeyedFrame& frame : pass.frames) {
      const TelemetryRecord* heard = RecordAt(records, frame.start_seconds);
      if (heard == nullptr) continue;  // lost, not invented
      const TelemetryRecord truth = DecodeBeaconText(frame.text).records.at(0);
      bool any_wrong = false;
      for (int c = 0; c < kChannelCount; ++c) {
        if (heard->Value(c) != truth.Value(c)) {
          any_wrong = true;
          ++wrong;
          flagged += heard->Suspect(c) ? 1 : 0;
        }
      }
      if (any_wrong) {
        EXPECT_NE(heard->suspect, 0) << "a wrong frame that looks clean, dropout kind "
                                     << static_cast<int>(kind) << ": " << frame.text;
      }
    }
  }
  EXPECT_GE(flagged * 10, wrong * 9) << flagged << " of " << wrong << " wrong channels flagged";
}

}  // namespace
}  // namespace zantik::cw
