#pragma once
// Keys beacon frames the way the satellite does and adds what the path does to them (noise,
// Doppler, fading, a hand that is not quite even), with the truth beside the audio, so that the
// demodulator can be measured against known answers.

#include <cstdint>
#include <string>
#include <vector>

namespace zantik::cw {

struct SynthesisOptions {
  double sample_rate = 8000;
  double wpm = 20;  // PARIS timing: one unit lasts 1.2 / wpm seconds
  double tone_hz = 700;
  // Key-down tone power over the noise power in a 2500 Hz bandwidth; +inf for no noise.
  double snr_db = 100;
  // Doppler: the tone swings +-300 Hz around tone_hz along a tanh curve, steepest at the middle
  // of the recording with this slope (Hz/s); 0 keeps the tone still.
  double drift_hz_per_s = 0;
  double fade_depth = 0;     // QSB: 0 none, 1 fades down to nothing
  double fade_period_s = 8;  // one fade cycle
  double jitter_units = 0;   // standard deviation of every element and gap, in units
  int frames = 3;
  double custom_fraction = 0.2;  // share of custom-mode (G7) frames
  std::string interlude;         // keyed before every frame, e.g. "DE QZ0ZZ"; empty for none
  double lead_seconds = 1;       // silence (noise) before the first and after the last key-down
  std::uint64_t seed = 1;
};

struct KeyedFrame {
  std::string text;      // as a CW decoder should write it: "QX0Z QXZANTIK G7 A01"
  double start_seconds;  // first key-down of the frame
};

struct Synthesis {
  std::vector<float> samples;  // mono, within [-1, 1]
  std::vector<KeyedFrame> frames;
};

// A random frame of the given kind (digits from rng_state, which it advances).
std::string RandomFrameText(bool custom_mode, std::uint64_t& rng_state);

// Deterministic for a seed.
Synthesis Synthesize(const SynthesisOptions& options);

}  // namespace zantik::cw
