#pragma once
// Soft keys made directly from text, for the tests of the keying reader's stages: each sample
// is key-down or key-up as a clean keyer would send the text, optionally with noise on top.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "zantik/cw/keying_levels.h"
#include "zantik/cw/keying_reader.h"
#include "zantik/cw/keying_tape.h"
#include "zantik/cw/morse.h"
#include "zantik/satellite.h"

namespace zantik::cw::testing {

struct KeyedText {
  std::vector<SoftKey> keys;
  std::vector<std::int64_t> starts;  // first key-down of every character keyed
  std::vector<std::int64_t> ends;    // and the end of its last mark
};

// One sample of the soft key: `soft` on every window and level, as sure as `present` says.
inline SoftKey KeyOf(float soft, bool present, double unit, const KeyingTiming& timing,
                     float sigma = 0.05f) {
  SoftKey k;
  k.soft = k.soft_long = k.soft_faded = k.soft_long_faded = soft;
  k.noise_sigma = k.noise_sigma_long = k.noise_sigma_faded = k.noise_sigma_long_faded = sigma;
  k.present = present;
  k.unit = static_cast<float>(unit);
  k.timing = timing;
  k.tone_hz = 800;
  return k;
}

// `text` keyed at `unit` samples per dit after `lead` units of key-up, then `tail` units of it.
// A '\n' in the text is `line_units` of key-up.
inline KeyedText KeyText(std::string_view text, double unit, const KeyingTiming& t = {},
                         double lead = 10, double tail = 30, double line_units = 40) {
  KeyedText out;
  double at = 0;  // in units
  std::vector<std::pair<double, double>> marks;
  at = lead;
  bool first = true;
  double pending_gap = 0;
  for (const char c : text) {
    if (c == ' ') {
      pending_gap = std::max<double>(pending_gap, t.word_gap);
      continue;
    }
    if (c == '\n') {
      pending_gap = line_units;
      continue;
    }
    const std::string_view code = MorseOf(c);
    if (code.empty()) continue;
    if (!first) at += std::max<double>(pending_gap, t.letter_gap);
    first = false;
    pending_gap = 0;
    out.starts.push_back(static_cast<std::int64_t>(std::ceil(at * unit)));
    for (std::size_t i = 0; i < code.size(); ++i) {
      if (i > 0) at += t.element_gap;
      const double length = code[i] == '-' ? t.dah : t.dit;
      marks.emplace_back(at, at + length);
      at += length;
    }
    out.ends.push_back(static_cast<std::int64_t>(std::ceil(at * unit)));
  }
  const auto samples = static_cast<std::size_t>(std::ceil((at + tail) * unit));
  out.keys.assign(samples, KeyOf(0, false, unit, t));
  for (const auto& [from, to] : marks) {
    for (auto i = static_cast<std::size_t>(std::ceil(from * unit));
         i < static_cast<std::size_t>(std::ceil(to * unit)) && i < samples; ++i) {
      out.keys[i] = KeyOf(1, true, unit, t);
    }
  }
  return out;
}

// Gaussian noise of this spread on every soft key (clamped to what a soft key can be).
inline void AddNoise(std::vector<SoftKey>& keys, double sigma, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0, static_cast<float>(sigma));
  for (SoftKey& k : keys) {
    const float soft = std::clamp(k.soft + noise(rng), -0.5f, 1.5f);
    k.soft = k.soft_long = k.soft_faded = k.soft_long_faded = soft;
    k.noise_sigma = k.noise_sigma_long = k.noise_sigma_faded = k.noise_sigma_long_faded =
        static_cast<float>(sigma);
  }
}

// A frame keyed as the beacon does: its header, then fields of hexadecimal digits.
struct KeyedFrame {
  KeyedText keyed;
  std::string digits;          // every digit, in order
  std::size_t header_letters;  // characters of the header, before the first digit
  FrameMode mode = FrameMode::kNormal;
};

// `after` is keyed after the last field.
inline KeyedFrame KeyFrame(FrameMode mode, double unit, unsigned seed,
                           const std::string& after = "") {
  KeyedFrame f;
  f.mode = mode;
  std::string text = KeyedHeader(mode);
  std::uint32_t state = seed;
  for (const int length : FieldLengths(mode)) {
    text += ' ';
    for (int i = 0; i < length; ++i) {
      state = state * 1664525u + 1013904223u;
      const char digit = kHexDigits[(state >> 24) & 15];
      text += digit;
      f.digits += digit;
    }
  }
  f.header_letters = kHeaderLength;
  f.keyed = KeyText(text + after, unit, {}, 10, 40);
  return f;
}

// What a stage hands on, as text: letters, ' ' for a word break, '\n' for a line break.
inline std::string Transcript(const std::vector<ReadSymbol>& symbols) {
  std::string text;
  for (const ReadSymbol& s : symbols) {
    switch (s.kind) {
      case ReadSymbol::Kind::kCharacter:
        text += s.letter;
        break;
      case ReadSymbol::Kind::kWordBreak:
        text += ' ';
        break;
      case ReadSymbol::Kind::kLineBreak:
        text += '\n';
        break;
      case ReadSymbol::Kind::kNoFrame:
        break;
    }
  }
  return text;
}

}  // namespace zantik::cw::testing
