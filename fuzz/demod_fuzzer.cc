// Feeds any samples to the demodulator: noise, clipping, silence, a tone that jumps about. It
// must neither crash nor hang, and what it hands out must hold together: one confidence per
// character, a start within the audio, the same lines however the samples are cut into blocks.
//
// The first byte picks the sample rate; the rest are signed 16-bit little-endian samples.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zantik/cw/demodulator.h"

namespace {

void Expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "demod_fuzzer: %s\n", what);
  std::abort();
}

struct Heard {
  std::vector<std::string> texts;
  std::vector<double> starts;
};

Heard Demodulate(double rate, const std::vector<float>& samples, std::size_t block) {
  Heard heard;
  const double seconds = static_cast<double>(samples.size()) / rate;
  zantik::cw::Demodulator demodulator(rate, [&](const zantik::cw::TranscriptLine& line) {
    Expect(line.confidence.size() == line.text.size(), "a confidence for every character");
    Expect(line.start_seconds >= 0 && line.start_seconds <= seconds + 1,
           "a line starts within the audio");
    for (const float c : line.confidence) Expect(c >= 0 && c <= 1, "confidence within 0..1");
    heard.texts.push_back(line.text);
    heard.starts.push_back(line.start_seconds);
  });
  for (std::size_t at = 0; at < samples.size(); at += block) {
    const std::size_t n = std::min(block, samples.size() - at);
    demodulator.Process(std::span<const float>(samples.data() + at, n));
  }
  demodulator.Finish();
  return heard;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  constexpr std::array<double, 4> kRates = {8000, 11025, 22050, 48000};
  const double rate = kRates[data[0] % kRates.size()];
  std::vector<float> samples((size - 1) / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto value =
        static_cast<std::int16_t>(data[1 + 2 * i] | (static_cast<unsigned>(data[2 + 2 * i]) << 8));
    samples[i] = static_cast<float>(value) / 32768.0f;
  }
  const Heard whole = Demodulate(rate, samples, samples.size());
  const Heard pieces = Demodulate(rate, samples, 1 + data[0] % 97);
  Expect(whole.texts == pieces.texts, "the lines depend on the blocks the samples came in");
  return 0;
}
