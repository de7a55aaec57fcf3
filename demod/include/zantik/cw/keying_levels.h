#pragma once
// Third and fourth stages: from the tone's amplitude to a soft key (0 up, 1 down) and the
// keying speed. Both follow slow changes: QSB fades the tone over seconds, the noise floor
// moves with the pass, and the speed is whatever the beacon was set to (10-40 WPM).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "zantik/cw/tone_tracker.h"

namespace zantik::cw {

struct SoftKey {
  float soft = 0;         // about 0 key up, 1 key down
  float noise_sigma = 1;  // spread of `soft` while the key is up
  float soft_long = 0;    // the same from the 64 ms window
  float noise_sigma_long = 1;
  // Both again on levels that follow a fast fade through the marks either side (a spin fade of
  // a few seconds), for reading a frame's digits: plain text keeps the steadier levels, which
  // do not take a pause's noise for marks.
  float soft_faded = 0;
  float noise_sigma_faded = 1;
  float soft_long_faded = 0;
  float noise_sigma_long_faded = 1;
  bool present = false;  // a tone stands out of the noise
  float tone_hz = 0;
  float unit = 15;  // envelope samples per dit, as the speed tracker sees it now
};

// Two levels, key-down and key-up, each the average of the samples nearer to it (two-means
// clustering with forgetting), so the threshold rides on fades instead of a fixed level. A
// tumbling satellite fades 10-20 dB in a few seconds, faster than marks alone can pull the
// key-down level down: the loudest of the keying within half a second either side caps it, so
// it is read half a second late. A fade of a few seconds moves 10 dB within that second: the
// faded soft keys take the key-down level from a line in dB through those marks instead.
class LevelNormalizer {
 public:
  static constexpr int kLookAhead = 125;  // envelope samples: 0.5 s

  LevelNormalizer();
  std::span<const SoftKey> Process(std::span<const EnvelopeSample> block);
  // The recording ended: the samples still held back.
  std::span<const SoftKey> Finish();
  std::size_t footprint_bytes() const {
    return out_.capacity() * sizeof(SoftKey) + held_.capacity() * sizeof(EnvelopeSample) +
           (LevelsBytes(short_) + LevelsBytes(long_) + LevelsBytes(short_faded_) +
            LevelsBytes(long_faded_));
  }

 private:
  struct Levels {
    bool started = false;
    double high = 0;
    double low = 0;
    double noise_var = 0.04;
    // The loudest keying near the sample: a sliding maximum of the lightly smoothed amplitude.
    std::vector<float> window;        // the smoothed amplitude of the last 2 * kLookAhead + 1
    std::vector<float> log_window;    // and its natural logarithm, where fades are followed
    std::vector<std::int64_t> peaks;  // indices whose amplitude may still be the maximum
    std::size_t peak_front = 0;
    float previous[2] = {};
    // The marks' level fitted last where fades are followed: a line in dB through them.
    struct Fit {
      bool ok = false;
      std::int64_t at = 0;
      double level = 0;  // at `at`
      double slope = 0;  // log amplitude per sample
      double lowest = 0;  // never beyond what the marks themselves show
      double highest = 0;
      float At(std::int64_t when) const {
        const double value = level * std::exp(slope * static_cast<double>(when - at));
        return static_cast<float>(std::clamp(value, lowest, highest));
      }
    } fit;
    void Push(std::int64_t index, float amplitude);
    float Loudest(std::int64_t from);
    float MarkLevel(std::int64_t from, std::int64_t to, std::int64_t at);
    float MeanMarkLevel(std::int64_t from, std::int64_t to, float loudest) const;
    float FadingMarkLevel(std::int64_t from, std::int64_t to, std::int64_t at, float loudest);
    bool follows_fades = false;
    // The soft key for amplitude a; updates the levels and the key-up spread.
    float Soft(double a, double loudest, float* noise_sigma);
  };
  void Emit(std::int64_t index);
  static std::size_t LevelsBytes(const Levels& levels) {
    return (levels.window.capacity() + levels.log_window.capacity()) * sizeof(float) +
           levels.peaks.capacity() * sizeof(std::int64_t);
  }

  Levels short_;
  Levels long_;
  Levels short_faded_;
  Levels long_faded_;
  std::vector<EnvelopeSample> held_;  // the last 2 * kLookAhead + 1 samples, circular
  std::int64_t seen_ = 0;
  std::int64_t emitted_ = 0;
  std::vector<SoftKey> out_;
};

// The length of a dit in envelope samples, from the lengths of the last marks: the one unit
// under which the marks best fall into dits (1 unit) and dahs (3 units).
class SpeedTracker {
 public:
  static constexpr double kMinUnit = 1.2 / 40 / ToneTracker::kSecondsPerSample;  // 40 WPM
  static constexpr double kMaxUnit = 1.2 / 10 / ToneTracker::kSecondsPerSample;  // 10 WPM

  // Writes the unit as now estimated into every key of the block.
  void Process(std::span<SoftKey> block);
  double unit() const { return unit_; }
  std::size_t footprint_bytes() const { return sizeof(*this); }

 private:
  void Estimate();

  static constexpr int kMarks = 48;
  double marks_[kMarks] = {};
  int mark_count_ = 0;
  int mark_next_ = 0;
  bool in_mark_ = false;
  int run_ = 0;
  float previous_[2] = {};
  double unit_ = 1.2 / 20 / ToneTracker::kSecondsPerSample;
};

}  // namespace zantik::cw
