// One minute of the beacon at 8 kHz (0 dB, drifting) through the whole demodulator.

#include <benchmark/benchmark.h>

#include "zantik/cw/demodulator.h"
#include "zantik/cw/synthesizer.h"

namespace {

const std::vector<float>& OneMinute() {
  static const std::vector<float> samples = [] {
    zantik::cw::SynthesisOptions options;
    options.snr_db = 0;
    options.drift_hz_per_s = 20;
    options.frames = 4;
    options.custom_fraction = 0.5;
    std::vector<float> audio = zantik::cw::Synthesize(options).samples;
    audio.resize(60 * 8000, 0.0f);
    return audio;
  }();
  return samples;
}

void BM_DemodulateOneMinute(benchmark::State& state) {
  const std::vector<float>& audio = OneMinute();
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
BENCHMARK(BM_DemodulateOneMinute)->Unit(benchmark::kMillisecond);

}  // namespace
