#include "zantik/cw/keying_levels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace zantik::cw {
namespace {

constexpr double kLevelSeconds = 0.5;
constexpr double kHighDecaySeconds = 4;  // a key-down level not seen again slowly fades
constexpr double kClearMarks = 4;        // key-up spreads above the key-up level: surely marks
constexpr std::int64_t kFitEvery = 4;    // samples
// The steepest fade the key-down level follows: 40 dB a second, in log amplitude per sample.
constexpr double kSteepest = 40 / 20.0 * 2.302585 * ToneTracker::kSecondsPerSample;
// A sample static left less sure than this does not move the levels.
constexpr float kLearnWeight = 0.9f;

}  // namespace

constexpr std::int64_t kSpan = 2 * LevelNormalizer::kLookAhead + 1;

float LevelNormalizer::Levels::Soft(double a, double loudest, float* noise_sigma, bool learn) {
  if (!learn && started) {
    // Against the levels as they stand, which this sample does not move.
    const double top = loudest > 0 ? loudest : high;
    *noise_sigma = static_cast<float>(std::sqrt(std::max(noise_var, 1e-4)));
    if (!(top - low > 1e-9 * std::max(1e-30, top)) || top <= 1e-12) return 0;
    return static_cast<float>(std::clamp((a - low) / (top - low), -0.5, 1.5));
  }
  const double alpha = ToneTracker::kSecondsPerSample / kLevelSeconds;
  const double decay = ToneTracker::kSecondsPerSample / kHighDecaySeconds;
  if (!started) {
    started = true;
    high = low = a;
  }
  // Nearer the low level than a third of the way up counts as key-up: a mark in a deep fade
  // must still pull the high level down to it.
  if (a > low + 0.35 * (high - low)) {
    // Rises are taken quicker than falls: the first marks after silence must count at once.
    high += (a > high ? 4 * alpha : alpha) * (a - high);
  } else {
    low += alpha * (a - low);
  }
  high += decay * (low - high) * 0.25;
  // A fade moves the keying faster than marks alone could pull the level along: where the
  // marks within half a second either side stand clearly out of the noise, their level is the
  // key-down level (in a pause there are none, and the level is held).
  if (loudest > 0) high = loudest;
  const double span = high - low;
  float soft = 0;
  if (span > 1e-9 * std::max(1e-30, high) && high > 1e-12) {
    soft = static_cast<float>(std::clamp((a - low) / span, -0.5, 1.5));
    if (soft < 0.5f) noise_var += alpha * (soft * soft - noise_var);
  }
  *noise_sigma = static_cast<float>(std::sqrt(std::max(noise_var, 1e-4)));
  return soft;
}

void LevelNormalizer::Levels::Push(std::int64_t index, float amplitude) {
  // Three looks averaged: a lone noise spike does not set the level.
  const float smoothed = (previous[0] + previous[1] + amplitude) / 3;
  previous[0] = previous[1];
  previous[1] = amplitude;
  window[static_cast<std::size_t>(index % kSpan)] = smoothed;
  if (follows_fades) {
    log_window[static_cast<std::size_t>(index % kSpan)] = std::log(std::max(smoothed, 1e-30f));
  }
  while (peaks.size() > peak_front &&
         window[static_cast<std::size_t>(peaks.back() % kSpan)] <= smoothed) {
    peaks.pop_back();
  }
  peaks.push_back(index);
}

float LevelNormalizer::Levels::Loudest(std::int64_t from) {
  while (peak_front < peaks.size() && peaks[peak_front] < from) ++peak_front;
  if (peak_front > kSpan) {  // the indices left behind are dropped now and then
    peaks.erase(peaks.begin(), peaks.begin() + static_cast<std::ptrdiff_t>(peak_front));
    peak_front = 0;
  }
  return peak_front < peaks.size() ? window[static_cast<std::size_t>(peaks[peak_front] % kSpan)]
                                   : 0.0f;
}

// The key-down level at `at` of the marks in [from, to], when the loudest of them stands
// clearly out of the noise; else 0.
float LevelNormalizer::Levels::MarkLevel(std::int64_t from, std::int64_t to, std::int64_t at) {
  if (!started) return 0;
  const float loudest = Loudest(from);
  const double spread = std::sqrt(std::max(noise_var, 1e-4)) * std::max(high - low, 1e-12);
  if (loudest < low + kClearMarks * spread) return 0;
  return follows_fades ? FadingMarkLevel(from, to, at, loudest)
                       : MeanMarkLevel(from, to, loudest);
}

// The mean of the samples above half way from the key-up level to the loudest.
float LevelNormalizer::Levels::MeanMarkLevel(std::int64_t from, std::int64_t to,
                                             float loudest) const {
  const auto half = static_cast<float>(low + 0.5 * (loudest - low));
  double sum = 0;
  int count = 0;
  for (std::int64_t i = from; i <= to; ++i) {
    const float a = window[static_cast<std::size_t>(i % kSpan)];
    if (a > half) {
      sum += a;
      ++count;
    }
  }
  return count >= 4 ? static_cast<float>(sum / count) : 0.0f;
}

// A fade moves the level within the span: the marks' level is fitted as a straight line in dB
// through them and taken at `at`. The marks are those above half way from the key-up level to
// the loudest, then to the line itself; the level never goes beyond what they show.
float LevelNormalizer::Levels::FadingMarkLevel(std::int64_t from, std::int64_t to,
                                               std::int64_t at, float loudest) {
  // The line moves little from one sample to the next: it is fitted every few samples and
  // followed along in between.
  if (fit.ok && at > fit.at && at - fit.at < kFitEvery) return fit.At(at);
  fit.ok = false;
  double level = loudest;  // the line's value at `at`
  double slope = 0;        // its slope, in log amplitude per sample
  for (int pass = 0; pass < 2; ++pass) {
    double n = 0;
    double st = 0;
    double stt = 0;
    double sy = 0;
    double sty = 0;
    float lowest = loudest;
    float highest = 0;
    // Half way from the key-up level to the line, sample by sample.
    const double step = std::exp(slope);
    double line = level * std::exp(slope * static_cast<double>(from - at));
    for (std::int64_t i = from; i <= to; ++i, line *= step) {
      const auto slot = static_cast<std::size_t>(i % kSpan);
      const float a = window[slot];
      if (a <= low + 0.5 * (line - low)) continue;
      const double t = static_cast<double>(i - at);
      n += 1;
      st += t;
      stt += t * t;
      sy += log_window[slot];
      sty += t * log_window[slot];
      lowest = std::min(lowest, a);
      highest = std::max(highest, a);
    }
    if (n < 4) return fit.ok ? fit.At(at) : 0.0f;
    const double det = n * stt - st * st;
    slope = det > 1e-9 ? (n * sty - st * sy) / det : 0;
    slope = std::clamp(slope, -kSteepest, kSteepest);
    level = std::exp((sy - slope * st) / n);
    fit = {true, at, level, slope, lowest, highest};
  }
  return fit.At(at);
}

LevelNormalizer::LevelNormalizer() : held_(kSpan) {
  short_faded_.follows_fades = true;
  long_faded_.follows_fades = true;
  for (Levels* levels : {&short_, &long_, &short_faded_, &long_faded_}) {
    if (levels->follows_fades) levels->log_window.assign(kSpan, 0.0f);
    levels->window.assign(kSpan, 0.0f);
    levels->peaks.reserve(3 * kSpan);
  }
}

void LevelNormalizer::Emit(std::int64_t index) {
  const EnvelopeSample& e = held_[static_cast<std::size_t>(index % kSpan)];
  const std::int64_t from = std::max<std::int64_t>(0, index - kLookAhead);
  SoftKey key;
  key.present = e.present;
  key.tone_hz = e.tone_hz;
  key.erased = e.erased();
  key.weight = e.weight;
  key.weight_long = e.weight_long;
  const std::int64_t to = std::min(index + kLookAhead, seen_ - 1);
  // Where static covered the tone, the sample neither moves the levels nor counts for more
  // than it is worth: its soft key is drawn towards 0.5 (no word either way) by its weight.
  const auto soft = [&](Levels& levels, float amplitude, float weight, float* noise_sigma) {
    const float y = levels.Soft(amplitude, levels.MarkLevel(from, to, index), noise_sigma,
                                weight >= kLearnWeight);
    return weight >= 1 ? y : 0.5f + (y - 0.5f) * weight;
  };
  key.soft = soft(short_, e.amplitude, e.weight, &key.noise_sigma);
  key.soft_long = soft(long_, e.amplitude_long, e.weight_long, &key.noise_sigma_long);
  key.soft_faded = soft(short_faded_, e.amplitude, e.weight, &key.noise_sigma_faded);
  key.soft_long_faded =
      soft(long_faded_, e.amplitude_long, e.weight_long, &key.noise_sigma_long_faded);
  out_.push_back(key);
  emitted_ = index + 1;
}

std::span<const SoftKey> LevelNormalizer::Process(std::span<const EnvelopeSample> block) {
  out_.clear();
  for (const EnvelopeSample& e : block) {
    held_[static_cast<std::size_t>(seen_ % kSpan)] = e;
    // Static's amplitude is not the keying's: the marks' levels are taken without it.
    const float amplitude = e.weight >= kLearnWeight ? e.amplitude : 0.0f;
    const float amplitude_long = e.weight_long >= kLearnWeight ? e.amplitude_long : 0.0f;
    short_.Push(seen_, amplitude);
    long_.Push(seen_, amplitude_long);
    short_faded_.Push(seen_, amplitude);
    long_faded_.Push(seen_, amplitude_long);
    ++seen_;
    if (seen_ > kLookAhead) Emit(seen_ - 1 - kLookAhead);
  }
  return out_;
}

std::span<const SoftKey> LevelNormalizer::Finish() {
  out_.clear();
  while (emitted_ < seen_) Emit(emitted_);
  return out_;
}

void SpeedTracker::Process(std::span<SoftKey> block) {
  for (SoftKey& k : block) {
    // A little smoothing and some hysteresis, so that noise does not split a dah in two.
    const float y = (previous_[0] + previous_[1] + k.soft) / 3;
    previous_[0] = previous_[1];
    previous_[1] = k.soft;
    const bool down = k.present && (in_mark_ ? y > 0.4f : y > 0.6f);
    ++at_;
    if (k.erased || erased_) {
      // Static cut the keying: a mark it touched has no length to learn from, nor the gaps
      // either side of it.
      broken_ = k.erased || down;
      erased_ = k.erased;
      in_mark_ = down && !k.erased;
      marked_ = false;
      run_ = 1;
    } else if (down == in_mark_) {
      ++run_;
    } else {
      if (in_mark_ && !broken_ && run_ >= 0.5 * kMinUnit && run_ <= 5 * kMaxUnit) {
        // The key-up since the last mark is a gap; a blip of noise in it does not split it.
        const double gap = static_cast<double>(at_ - run_ - last_mark_end_);
        if (marked_ && gap <= kLongestGap) {
          gaps_[gap_next_] = gap;
          gap_next_ = (gap_next_ + 1) % kGaps;
          gap_count_ = std::min(gap_count_ + 1, kGaps);
        }
        marked_ = true;
        last_mark_end_ = at_;
        marks_[mark_next_] = run_;
        mark_next_ = (mark_next_ + 1) % kMarks;
        mark_count_ = std::min(mark_count_ + 1, kMarks);
        if (mark_count_ >= 8) Estimate();
      } else if (in_mark_ && run_ > 5 * kMaxUnit) {
        marked_ = false;  // a carrier, not keying
      }
      in_mark_ = down;
      broken_ = false;
      run_ = 1;
    }
    k.unit = static_cast<float>(unit_);
    k.timing = timing_;
  }
}

namespace {

// Lengths (as logs) fall on one of a few nominal lengths: the sum of their squared log misses,
// each capped so that noise weighs little; and how many fall within `near` of one.
struct Fit {
  double cost = 0;
  int near = 0;
  std::array<int, 3> near_each = {};  // of the first three nominal lengths
};
template <std::size_t N>
Fit FitLengths(std::span<const double> logs, const std::array<double, N>& nominal, double cap,
               double near) {
  Fit fit;
  for (const double l : logs) {
    double miss = cap;
    std::size_t nearest = 0;
    for (std::size_t i = 0; i < N; ++i) {
      if (std::abs(l - nominal[i]) < miss) {
        miss = std::abs(l - nominal[i]);
        nearest = i;
      }
    }
    fit.cost += miss * miss;
    if (miss < near) {
      ++fit.near;
      if (nearest < fit.near_each.size()) ++fit.near_each[nearest];
    }
  }
  return fit;
}

constexpr double kCap = 0.4;
constexpr double kNear = 0.2;  // within 20% of a nominal length: fits
// A timing is taken as learned only where most lengths fit it: in deep noise the gaps are
// whatever noise makes of them, and PARIS stays.
constexpr double kFitShare = 0.6;
constexpr double kDahTolerance = 0.13;  // dahs within 13% of three dits are PARIS dahs

}  // namespace

void SpeedTracker::Estimate() {
  // Every mark is a dit or a dah of the unit tried; the unit whose dits and dahs the marks fit
  // best (in log terms, with far misfits capped so a noise burst weighs little) is the speed.
  std::array<double, kMarks> logs{};
  for (int i = 0; i < mark_count_; ++i) logs[i] = std::log(marks_[i]);
  const std::span<const double> marks(logs.data(), static_cast<std::size_t>(mark_count_));
  const double log3 = std::log(3.0);
  double best_cost = 1e30;
  double dit = dit_;
  for (double u = kMinUnit * 0.9; u <= kMaxUnit * 1.1; u *= 1.01) {
    const double log_u = std::log(u);
    const double cost = FitLengths(marks, std::array{log_u, log_u + log3}, kCap, kNear).cost;
    if (cost < best_cost) {
      best_cost = cost;
      dit = u;
    }
  }
  // The style changes far slower than the speed is followed: it is looked at every few marks.
  if (++estimates_ % kStyleEvery != 0) {
    if (timing_ == KeyingTiming{}) unit_ = dit;
    dit_ = dit;
    return;
  }
  // Then the dahs' length, with the dit near the one found: a keyer's dahs may be 2.5 to 4 dits.
  double dah = 3 * dit;
  double best_dah_cost = 1e30;
  double best_dah_dit = dit;
  Fit best_dah_fit;
  for (double u = dit * 0.88; u <= dit * 1.12; u *= 1.01) {
    const double log_u = std::log(u);
    for (double ratio = 2.3; ratio <= 4.4; ratio += 0.1) {
      const Fit fit = FitLengths(marks, std::array{log_u, log_u + std::log(ratio)}, kCap, kNear);
      if (fit.cost < best_dah_cost) {
        best_dah_cost = fit.cost;
        best_dah_dit = u;
        dah = ratio * u;
        best_dah_fit = fit;
      }
    }
  }
  // Learned from a few marks only, the dahs' length would be whatever the first letters made it.
  const bool other_dahs = std::abs(std::log(dah / best_dah_dit / 3)) > kDahTolerance &&
                          mark_count_ >= kMarks / 2 && best_dah_fit.near >= kFitShare * mark_count_;
  dit_ = dit;
  if (other_dahs) {
    EstimateGaps(best_dah_dit, dah);
  } else {
    EstimateGaps(dit, 0);
  }
}

void SpeedTracker::EstimateGaps(double dit, double dah) {
  KeyingTiming timing;
  unit_ = dit_;
  if (gap_count_ < kGaps / 2) {
    timing_ = timing;
    return;
  }
  std::array<double, kGaps> logs{};
  for (int i = 0; i < gap_count_; ++i) logs[i] = std::log(gaps_[i]);
  const std::span<const double> gaps(logs.data(), static_cast<std::size_t>(gap_count_));
  // The element gaps are the most common: the length most gaps fall near.
  double element = dit;
  double best = 1e30;
  for (double e = 0.4 * dit; e <= 1.8 * dit; e *= 1.02) {
    const double cost = FitLengths(gaps, std::array{std::log(e)}, 0.35, kNear).cost;
    if (cost < best) {
      best = cost;
      element = e;
    }
  }
  // The envelope lengthens or shortens every mark a little, fast ones most, and takes as much
  // from the gaps: the dahs' length over a dit is told by a dah less a dit over a dit and its gap
  // together, which that leaves alone.
  const double ratio = dah > 0 ? 1 + (dah - dit) / ((dit + element) / 2) : 3;
  const bool other_dahs = std::abs(std::log(ratio / 3)) > kDahTolerance;
  if (other_dahs) {
    unit_ = dit;
    timing.dah = static_cast<float>(ratio);
  }
  // Weighted keying: marks longer than the gaps within a character by a share of a dit. The
  // unit is then half of a dit and its gap together. (Fast dits come out of the envelope a
  // little shorter than their gaps: that is not weighting.)
  const bool weighted = std::abs(std::log(element / dit)) > 0.4;
  const double unit = weighted ? (dit + element) / 2 : dit;
  const double log_element = std::log(weighted ? element : unit);
  // Letter gaps, and word gaps about 7/3 of them; then the word gaps on their own.
  double letter = 3 * unit;
  best = 1e30;
  for (double l = 2.4 * unit; l <= 24 * unit; l *= 1.02) {
    const double log_l = std::log(l);
    const Fit f =
        FitLengths(gaps, std::array{log_element, log_l, log_l + std::log(7.0 / 3)}, kCap, kNear);
    // Text holds more letter gaps than word gaps: letter gaps taken for word gaps of a shorter
    // spacing leave too few near the letter gaps that spacing would have.
    if (f.near_each[1] < f.near_each[2]) continue;
    if (f.cost < best) {
      best = f.cost;
      letter = l;
    }
  }
  double word = 7.0 / 3 * letter;
  best = 1e30;
  Fit fit;
  for (double w = 1.9 * letter; w <= 2.8 * letter; w *= 1.02) {
    const Fit f =
        FitLengths(gaps, std::array{log_element, std::log(letter), std::log(w)}, kCap, kNear);
    if (f.cost < best) {
      best = f.cost;
      word = w;
      fit = f;
    }
  }
  const bool learned = fit.near >= kFitShare * gap_count_;
  if (learned && weighted) {
    timing.dit = static_cast<float>(dit / unit);
    // A dah is two units longer than a dit, weighted alike.
    timing.dah = static_cast<float>(other_dahs ? dah / unit : timing.dit + 2);
    timing.element_gap = static_cast<float>(element / unit);
    unit_ = unit;
  }
  // Letter gaps up to a little over three units are PARIS spacing (noise splits and joins
  // gaps, and its few word gaps say less than the letter gaps do): only spacing surely wider
  // than the characters' is learned.
  // A fade that swallows marks leaves gaps of every length too: spacing is taken as wider only
  // where far more gaps stand near its letter gap than near PARIS's.
  const Fit paris_fit = FitLengths(
      gaps, std::array{log_element, std::log(3 * unit), std::log(7 * unit)}, kCap, kNear);
  const bool paris = letter < 3.6 * unit || fit.near_each[1] < 2 * paris_fit.near_each[1];
  if (learned && !paris) {
    timing.letter_gap = static_cast<float>(letter / unit);
    timing.word_gap = static_cast<float>(word / unit);
  }
  timing_ = timing;
}

}  // namespace zantik::cw
