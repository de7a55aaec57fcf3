#pragma once
// What the stages of the keying reader (keying_reader.h) share: the last soft keys with the
// running sums the header search reads, which window's soft key is read, the speed a header
// holds, where samples were lost, and the keying patterns at the timing asked for last. The
// reader owns one; its stages read it by reference.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zantik/cw/keying_levels.h"

namespace zantik::cw {

// A keying pattern relative to its first key-down: the marks, and how long it lasts.
struct Pattern {
  std::vector<std::pair<double, double>> marks;  // [from, to) in units
  double units = 0;
};

// The keying of a text at a timing: characters a letter gap apart, words a word gap apart.
Pattern PatternOf(std::string_view text, const KeyingTiming& t);

// The digits that end the header, normal mode's first.
extern const std::array<char, 2> kModeDigits;

// Every keying pattern the reader fits, at one timing.
struct KeyingPatterns {
  explicit KeyingPatterns(const KeyingTiming& t);
  const Pattern& Letter(char c) const { return letters[static_cast<std::size_t>(c) & 127]; }

  KeyingTiming timing;
  Pattern stem;  // the header up to its mode letter; the mode digit follows after a letter gap
  Pattern first_word;
  std::array<Pattern, 2> mode;
  std::array<Pattern, 16> hex;
  std::array<Pattern, 128> letters;
  std::vector<std::pair<char, const Pattern*>> characters;  // every letter keyed
  double stem_mark_units = 0;
  std::array<double, 2> mode_mark_units = {};
  double first_word_mark_units = 0;
};

class KeyingTape {
 public:
  // The last kCapacity soft keys and the running sum of (soft - 0.5) before each of them.
  // A frame's worth at the slowest speed (6 WPM: three and a half minutes).
  static constexpr std::int64_t kCapacity = 1 << 16;
  // 42 ms and longer (28 WPM and slower): the long window is shorter than a dit.
  static constexpr double kLongWindowUnit = 0.042 / ToneTracker::kSecondsPerSample;

  KeyingTape();
  // Back to no keying at all.
  void Reset();
  void Push(const SoftKey& key) {
    const auto slot = static_cast<std::size_t>(end_ & (kCapacity - 1));
    const double before = prefix_[slot];
    const double before_long = prefix_long_[slot];
    keys_[slot] = key;
    ++end_;
    prefix_[static_cast<std::size_t>(end_ & (kCapacity - 1))] = before + (key.soft - 0.5);
    prefix_long_[static_cast<std::size_t>(end_ & (kCapacity - 1))] =
        before_long + (key.soft_long - 0.5);
  }
  // Samples were lost at this envelope sample.
  void MarkBreak(double position);
  std::span<const double> breaks() const { return breaks_; }

  std::int64_t end() const { return end_; }  // keys received
  // The recording ended: what is looked for waits for no more keys.
  bool finishing() const { return finishing_; }
  void set_finishing() { finishing_ = true; }

  // The speed of the last frame header, held up to an envelope sample; 0: none held.
  double held_unit() const { return held_unit_; }
  std::int64_t held_until() const { return held_until_; }
  void Hold(double unit, std::int64_t until) {
    held_unit_ = unit;
    held_until_ = until;
  }

  const SoftKey& KeyAt(std::int64_t i) const {
    i = std::clamp<std::int64_t>(i, std::max<std::int64_t>(0, end_ - kCapacity + 1), end_ - 1);
    return keys_[static_cast<std::size_t>(i & (kCapacity - 1))];
  }
  // Envelope samples per dit: the held speed where it holds, else the speed tracker's.
  double UnitAt(std::int64_t i) const {
    if (held_unit_ > 0 && i <= held_until_) return held_unit_;
    return KeyAt(i).unit;
  }
  // Sum of (soft - 0.5) over the samples before `position`, the last one counted in part.
  double PrefixAt(double position) const {
    const double lowest = static_cast<double>(std::max<std::int64_t>(0, end_ - kCapacity + 1));
    position = std::clamp(position, lowest, static_cast<double>(end_));
    const auto whole = static_cast<std::int64_t>(position);
    const double part = position - static_cast<double>(whole);
    const std::vector<double>& prefix = long_window_ ? prefix_long_ : prefix_;
    const double p = prefix[static_cast<std::size_t>(whole & (kCapacity - 1))];
    if (part <= 0 || whole >= end_) return p;
    // The next sum differs by the sample itself.
    return p + part * (prefix[static_cast<std::size_t>((whole + 1) & (kCapacity - 1))] - p);
  }
  double Sum(double from, double to) const { return PrefixAt(to) - PrefixAt(from); }

  // Which envelope the sums read: the 64 ms window's where the shortest mark or gap is long
  // enough, else the 32 ms one's.
  // The levels that follow a fast fade take the key-down level from the marks within
  // LevelNormalizer::kLookAhead either side: where a word gap is longer than that span (slow
  // or widely spaced keying), they follow the noise in its middle up, and the steady ones serve.
  void UseWindowFor(double unit, const KeyingTiming& timing) const {
    long_window_ = unit * timing.shortest() >= kLongWindowUnit;
    steady_levels_ = unit * timing.word_gap > 1.8 * LevelNormalizer::kLookAhead;
  }
  bool long_window() const { return long_window_; }
  // The soft key a frame's digits are read on (levels that follow a fast fade), and the
  // steadier one, where a fade and a dropout must not look alike.
  float SoftAt(std::int64_t i) const {
    if (steady_levels_) return SteadySoftAt(i);
    return long_window_ ? KeyAt(i).soft_long_faded : KeyAt(i).soft_faded;
  }
  float NoiseAt(std::int64_t i) const {
    if (steady_levels_) return SteadyNoiseAt(i);
    return long_window_ ? KeyAt(i).noise_sigma_long_faded : KeyAt(i).noise_sigma_faded;
  }
  float SteadySoftAt(std::int64_t i) const {
    return long_window_ ? KeyAt(i).soft_long : KeyAt(i).soft;
  }
  float SteadyNoiseAt(std::int64_t i) const {
    return long_window_ ? KeyAt(i).noise_sigma_long : KeyAt(i).noise_sigma;
  }
  // SoftKey::weight of the window in use.
  double TrustAt(std::int64_t i) const {
    return long_window_ ? KeyAt(i).weight_long : KeyAt(i).weight;
  }
  double HiddenShare(double from, double to) const;     // of samples static erased in [from, to]
  double UntrustedUnits(double from, double to) const;  // samples' 1 - TrustAt over [from, to]
  // Mean soft key over the marks, and over the rest, of [from, to) (positions in samples).
  std::pair<double, double> Levels(double from, double to, double origin, double unit,
                                   std::span<const std::pair<double, double>> marks) const;

  const KeyingPatterns& PatternsFor(const KeyingTiming& timing) const;

  std::string Describe() const;
  std::size_t footprint_bytes() const;

 private:
  std::vector<SoftKey> keys_;
  std::vector<double> prefix_;
  std::vector<double> prefix_long_;
  mutable bool long_window_ = false;
  mutable bool steady_levels_ = false;
  std::int64_t end_ = 0;
  bool finishing_ = false;
  double held_unit_ = 0;
  std::int64_t held_until_ = -1;
  std::vector<double> breaks_;  // where samples were lost, the last kCapacity samples' worth
  mutable std::unique_ptr<KeyingPatterns> patterns_;  // at the timing asked for last
};

}  // namespace zantik::cw
