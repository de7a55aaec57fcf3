// The demodulator's cost: a recording (one minute at 8 kHz, 0 dB, drifting) through it whole,
// and live audio (48 kHz) through it and the operator's waterfall.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <span>
#include <vector>

#include "zantik/cw/demodulator.h"
#include "zantik/cw/synthesizer.h"
#include "zantik/cw/waterfall.h"

namespace {

// Frames drifting 20 Hz/s at `snr_db`, keyed at `sample_rate`.
std::vector<float> DriftingPass(double sample_rate, int frames, double snr_db) {
  zantik::cw::SynthesisOptions options;
  options.sample_rate = sample_rate;
  options.snr_db = snr_db;
  options.drift_hz_per_s = 20;
  options.frames = frames;
  options.custom_fraction = 0.5;
  return zantik::cw::Synthesize(options).samples;
}

const std::vector<float>& OneMinute() {
  static const std::vector<float> samples = [] {
    std::vector<float> audio = DriftingPass(8000, 4, 0);
    audio.resize(60 * 8000, 0.0f);
    return audio;
  }();
  return samples;
}

// A minute of 8 kHz audio through the demodulator, whole, as a recording is read.
void DemodulateMinute(benchmark::State& state, const std::vector<float>& audio) {
  std::size_t lines = 0;
  for (auto _ : state) {
    zantik::cw::Demodulator demodulator(8000, [&](const zantik::cw::TranscriptLine&) { ++lines; });
    demodulator.Process(audio);
    demodulator.Finish();
  }
  benchmark::DoNotOptimize(lines);
  // Items are seconds of audio: items_per_second reads as times real time.
  state.SetItemsProcessed(state.iterations() * 60);
}

void BM_DemodulateOneMinute(benchmark::State& state) { DemodulateMinute(state, OneMinute()); }
BENCHMARK(BM_DemodulateOneMinute)->Unit(benchmark::kMillisecond);

// A minute of the beacon at 0 dB among other signals, as `band` sets them.
std::vector<float> MinuteAmong(void (*band)(zantik::cw::SynthesisOptions&)) {
  zantik::cw::SynthesisOptions options;
  options.sample_rate = 8000;
  options.snr_db = 0;
  options.drift_hz_per_s = 20;
  options.frames = 4;
  options.custom_fraction = 0.5;
  band(options);
  std::vector<float> samples = zantik::cw::Synthesize(options).samples;
  samples.resize(60 * 8000, 0.0f);
  return samples;
}

// The same minute with another station keying a contact 400 Hz away and a carrier 900 Hz
// away, both as strong as the beacon: every keying in the band is weighed and tried in turn.
void BM_DemodulateOneMinuteAmongOtherSignals(benchmark::State& state) {
  static const std::vector<float> audio = MinuteAmong([](zantik::cw::SynthesisOptions& o) {
    o.other_db = 0;
    o.carrier_db = 0;
    o.carrier_offset_hz = -900;
  });
  DemodulateMinute(state, audio);
}
BENCHMARK(BM_DemodulateOneMinuteAmongOtherSignals)->Unit(benchmark::kMillisecond);

// The cost of following two tones: a station 6 dB louder than the beacon keys all minute, the
// tracker follows it and a second reader follows the beacon beside it until its frames take
// the tone over.
void BM_DemodulateOneMinuteBesideALouderStation(benchmark::State& state) {
  static const std::vector<float> audio =
      MinuteAmong([](zantik::cw::SynthesisOptions& o) { o.other_db = 6; });
  DemodulateMinute(state, audio);
}
BENCHMARK(BM_DemodulateOneMinuteBesideALouderStation)->Unit(benchmark::kMillisecond);

// The cost of following four tones: three stations, each 6 dB louder than the beacon, key all
// minute; the tracker follows one and three readers the others beside it until the beacon's
// frames take the tone over.
void BM_DemodulateOneMinuteAmongThreeLouderStations(benchmark::State& state) {
  static const std::vector<float> audio = MinuteAmong([](zantik::cw::SynthesisOptions& o) {
    o.other_db = 6;
    o.more_stations = {{-350, 6, 18}, {900, 6, 28}};
  });
  DemodulateMinute(state, audio);
}
BENCHMARK(BM_DemodulateOneMinuteAmongThreeLouderStations)->Unit(benchmark::kMillisecond);

// Listening live: each second of 48 kHz audio (as gqrx sends it) through the demodulator and the
// operator's waterfall, on a stream that goes on. Real time needs one second per second; the
// window's share of a core is this time over a second.
void BM_ListenOneSecondAt48k(benchmark::State& state) {
  static const std::vector<float> audio = [] {
    std::vector<float> samples = DriftingPass(48000, 2, 3);
    samples.resize(samples.size() / 48000 * 48000);  // whole seconds
    return samples;
  }();
  zantik::cw::Waterfall waterfall;
  std::size_t lines = 0;
  zantik::cw::Demodulator demodulator(48000, [&](const zantik::cw::TranscriptLine&) { ++lines; });
  demodulator.set_working_rate_tap([&](std::span<const float> samples) {
    waterfall.Process(samples, demodulator.tone_locked() ? demodulator.tone_hz() : 0);
  });
  std::size_t at = 0;
  constexpr std::size_t kDatagram = 1024;  // samples, as gqrx sends them
  for (auto _ : state) {
    for (std::size_t n = 0; n < 48000; n += kDatagram) {
      const std::size_t count = std::min(kDatagram, 48000 - n);
      demodulator.Process(std::span<const float>(audio).subspan(at + n, count));
    }
    at = (at + 48000) % audio.size();
  }
  benchmark::DoNotOptimize(lines);
  benchmark::DoNotOptimize(waterfall.rows_made());
  state.SetItemsProcessed(state.iterations());  // seconds of audio
}
BENCHMARK(BM_ListenOneSecondAt48k)->Unit(benchmark::kMillisecond);

}  // namespace
