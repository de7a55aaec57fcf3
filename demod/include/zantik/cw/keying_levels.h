#pragma once
// Third and fourth stages: from the tone's amplitude to a soft key (0 up, 1 down) and the
// keying speed. Both follow slow changes: QSB fades the tone over seconds, the noise floor
// moves with the pass, and the speed is whatever the beacon was set to (6-40 WPM), with any
// spacing and weighting.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "zantik/cw/tone_tracker.h"

namespace zantik::cw {

// How the keying is timed, in units of the character speed (a dit and the gap after it last two
// units): 1, 3, 1, 3 and 7 as PARIS keys it. A keyer may key its dahs 2.5 to 4 dits long,
// weight its marks (longer marks, shorter gaps), or space letters and words wider than its
// characters (Farnsworth).
struct KeyingTiming {
  float dit = 1;
  float dah = 3;
  float element_gap = 1;  // key-up within a character
  float letter_gap = 3;
  float word_gap = 7;
  // The shortest stretch of key-down or key-up within a character.
  float shortest() const { return std::min(dit, element_gap); }
  bool operator==(const KeyingTiming&) const = default;
};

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
  // How far static left the soft keys to be trusted (EnvelopeSample::weight), for the 32 ms and
  // the 64 ms window: each soft key above is drawn towards 0.5 by it. Erased where static hid
  // the tone: no word either way, and the levels went on without it.
  float weight = 1;
  float weight_long = 1;
  bool erased = false;
  float tone_hz = 0;
  float unit = 15;      // envelope samples per unit, as the speed tracker sees it now
  KeyingTiming timing;  // and the keying's timing in those units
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
    // Unless `learn`, against the levels as they stand, moving none.
    float Soft(double a, double loudest, float* noise_sigma, bool learn = true);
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

// The keying's timing from the lengths of the last marks and gaps: the unit under which the
// marks best fall into dits and dahs (of 2.5 to 4 dits), then the gaps into element, letter and
// word gaps. Timings near PARIS are taken as PARIS: the reader's patterns change only where the
// keying surely differs.
class SpeedTracker {
 public:
  static constexpr double kMinUnit = 1.2 / 40 / ToneTracker::kSecondsPerSample;  // 40 WPM
  static constexpr double kMaxUnit = 1.2 / 6 / ToneTracker::kSecondsPerSample;   // 6 WPM

  // Writes the unit and timing as now estimated into every key of the block.
  void Process(std::span<SoftKey> block);
  double unit() const { return unit_; }
  const KeyingTiming& timing() const { return timing_; }
  std::size_t footprint_bytes() const { return sizeof(*this); }

 private:
  void Estimate();
  // The gaps' lengths once the marks have given the dit and, where they are not three dits
  // long, the dahs (else 0): sets timing_ and unit_.
  void EstimateGaps(double dit, double dah);

  static constexpr int kMarks = 48;
  static constexpr int kGaps = 64;
  double marks_[kMarks] = {};
  int mark_count_ = 0;
  int mark_next_ = 0;
  double gaps_[kGaps] = {};
  int gap_count_ = 0;
  int gap_next_ = 0;
  bool in_mark_ = false;
  bool marked_ = false;  // a mark has ended: the key-up after it is a gap
  std::int64_t at_ = 0;  // keys seen
  std::int64_t last_mark_end_ = 0;
  // Key-up longer than this is between lines, not within one.
  static constexpr double kLongestGap = 40 * kMaxUnit;
  int run_ = 0;
  bool broken_ = false;  // static cut into the run under way: its length is unknown
  bool erased_ = false;
  int estimates_ = 0;
  static constexpr int kStyleEvery = 4;
  float previous_[2] = {};
  double dit_ = 1.2 / 20 / ToneTracker::kSecondsPerSample;  // samples of a dit's mark
  double unit_ = dit_;
  KeyingTiming timing_;
};

}  // namespace zantik::cw
