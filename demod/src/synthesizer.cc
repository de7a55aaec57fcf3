#include "zantik/cw/synthesizer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "zantik/cw/morse.h"

namespace zantik::cw {
namespace {

constexpr double kEdgeSeconds = 0.005;  // raised-cosine key edges: no key clicks
constexpr double kSwingHz = 300;        // Doppler swing either side of the centre
constexpr double kFrameGapUnits = 21;   // three word gaps between frames
constexpr std::array<int, 15> kNormalFieldDigits = {3, 3, 3, 3, 1, 1, 3, 3, 8, 3, 4, 4, 4, 4, 4};

std::uint64_t NextRandom(std::uint64_t& state) {  // splitmix64: same digits on every platform
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

struct KeyInterval {
  double on_s;
  double off_s;
};

}  // namespace

std::string RandomFrameText(bool custom_mode, std::uint64_t& rng_state) {
  std::string text = custom_mode ? "QX0Z QXZANTIK G7" : "QX0Z QXZANTIK G3";
  const auto add_field = [&](int digits) {
    text += ' ';
    for (int i = 0; i < digits; ++i) text += kHexDigits[NextRandom(rng_state) % 16];
  };
  if (custom_mode) {
    add_field(3);
  } else {
    for (int digits : kNormalFieldDigits) add_field(digits);
  }
  return text;
}

Synthesis Synthesize(const SynthesisOptions& options) {
  Synthesis out;
  std::uint64_t digit_state = options.seed;
  std::mt19937_64 rng(options.seed ^ 0x5A4E54494Bull);
  std::normal_distribution<double> gauss(0.0, 1.0);
  const double unit_s = 1.2 / options.wpm;

  // The key's timeline: frames (and the interlude before each), with the hand's jitter.
  std::vector<KeyInterval> intervals;
  double t = options.lead_seconds;
  const auto key = [&](const std::vector<KeySegment>& segments) {
    for (const KeySegment& s : segments) {
      const double units =
          std::max(0.3, s.units + options.jitter_units * gauss(rng));  // a hand never stops
      if (s.on) intervals.push_back({t, t + units * unit_s});
      t += units * unit_s;
    }
  };
  for (int f = 0; f < options.frames; ++f) {
    if (!options.interlude.empty()) {
      key(KeyText(options.interlude));
      t += kFrameGapUnits * unit_s;
    }
    const bool custom =
        static_cast<double>(NextRandom(digit_state) % 1000) < options.custom_fraction * 1000;
    KeyedFrame frame{RandomFrameText(custom, digit_state), t};
    key(KeyText(frame.text));
    out.frames.push_back(std::move(frame));
    t += kFrameGapUnits * unit_s;
  }
  const double duration = t - kFrameGapUnits * unit_s + options.lead_seconds;

  const double fs = options.sample_rate;
  const auto n = static_cast<std::size_t>(duration * fs);
  out.samples.assign(n, 0.0f);
  const double amplitude = 1.0;
  const double tone_power = amplitude * amplitude / 2;
  const double noise_sigma =
      options.snr_db >= 99
          ? 0.0
          : std::sqrt(tone_power * (fs / 2) / 2500 / std::pow(10, options.snr_db / 10));
  const double mid = duration / 2;
  const double steepness = options.drift_hz_per_s / kSwingHz;
  const double fade_phase =
      2 * std::numbers::pi * static_cast<double>(NextRandom(digit_state) % 1000) / 1000;

  double phase = 0;
  std::size_t next = 0;  // first interval that may still cover the sample
  std::vector<double> mixed(n);
  double peak = 1e-9;
  for (std::size_t i = 0; i < n; ++i) {
    const double ts = static_cast<double>(i) / fs;
    const double f = options.tone_hz + kSwingHz * std::tanh(steepness * (ts - mid));
    phase += 2 * std::numbers::pi * f / fs;
    if (phase > 2 * std::numbers::pi) phase -= 2 * std::numbers::pi;
    while (next < intervals.size() && intervals[next].off_s + kEdgeSeconds < ts) ++next;
    double keyed = 0;
    if (next < intervals.size()) {
      const KeyInterval& k = intervals[next];
      if (ts >= k.on_s && ts < k.off_s + kEdgeSeconds) {
        const double rise = std::min(1.0, (ts - k.on_s) / kEdgeSeconds);
        const double fall = std::clamp((k.off_s + kEdgeSeconds - ts) / kEdgeSeconds, 0.0, 1.0);
        const double edge = std::min(rise, fall);
        keyed = 0.5 - 0.5 * std::cos(std::numbers::pi * edge);
      }
    }
    const double fade =
        1 -
        options.fade_depth *
            (0.5 - 0.5 * std::cos(2 * std::numbers::pi * ts / options.fade_period_s + fade_phase));
    double x = amplitude * keyed * fade * std::sin(phase);
    if (noise_sigma > 0) x += noise_sigma * gauss(rng);
    mixed[i] = x;
    peak = std::max(peak, std::abs(x));
  }
  const double scale = 0.9 / peak;  // loud but never clipped; scaling leaves the SNR alone
  for (std::size_t i = 0; i < n; ++i) out.samples[i] = static_cast<float>(mixed[i] * scale);
  return out;
}

}  // namespace zantik::cw
