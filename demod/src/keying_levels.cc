#include "zantik/cw/keying_levels.h"

#include <algorithm>
#include <cmath>

namespace zantik::cw {
namespace {

constexpr double kLevelSeconds = 0.5;
constexpr double kHighDecaySeconds = 4;  // a key-down level not seen again slowly fades
constexpr double kClearMarks = 4;        // key-up spreads above the key-up level: surely marks
constexpr std::int64_t kFitEvery = 4;    // samples
// The steepest fade the key-down level follows: 40 dB a second, in log amplitude per sample.
constexpr double kSteepest = 40 / 20.0 * 2.302585 * ToneTracker::kSecondsPerSample;

}  // namespace

constexpr std::int64_t kSpan = 2 * LevelNormalizer::kLookAhead + 1;

float LevelNormalizer::Levels::Soft(double a, double loudest, float* noise_sigma) {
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
  const std::int64_t to = std::min(index + kLookAhead, seen_ - 1);
  const auto soft = [&](Levels& levels, float amplitude, float* noise_sigma) {
    return levels.Soft(amplitude, levels.MarkLevel(from, to, index), noise_sigma);
  };
  key.soft = soft(short_, e.amplitude, &key.noise_sigma);
  key.soft_long = soft(long_, e.amplitude_long, &key.noise_sigma_long);
  key.soft_faded = soft(short_faded_, e.amplitude, &key.noise_sigma_faded);
  key.soft_long_faded = soft(long_faded_, e.amplitude_long, &key.noise_sigma_long_faded);
  out_.push_back(key);
  emitted_ = index + 1;
}

std::span<const SoftKey> LevelNormalizer::Process(std::span<const EnvelopeSample> block) {
  out_.clear();
  for (const EnvelopeSample& e : block) {
    held_[static_cast<std::size_t>(seen_ % kSpan)] = e;
    short_.Push(seen_, e.amplitude);
    long_.Push(seen_, e.amplitude_long);
    short_faded_.Push(seen_, e.amplitude);
    long_faded_.Push(seen_, e.amplitude_long);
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
    if (down == in_mark_) {
      ++run_;
    } else {
      if (in_mark_ && run_ >= 0.5 * kMinUnit && run_ <= 4 * kMaxUnit) {
        marks_[mark_next_] = run_;
        mark_next_ = (mark_next_ + 1) % kMarks;
        mark_count_ = std::min(mark_count_ + 1, kMarks);
        if (mark_count_ >= 8) Estimate();
      }
      in_mark_ = down;
      run_ = 1;
    }
    k.unit = static_cast<float>(unit_);
  }
}

void SpeedTracker::Estimate() {
  // Every mark is a dit or a dah of the unit tried; the unit whose dits and dahs the marks fit
  // best (in log terms, with far misfits capped so a noise burst weighs little) is the speed.
  double best_cost = 1e30;
  double logs[kMarks];
  for (int i = 0; i < mark_count_; ++i) logs[i] = std::log(marks_[i]);
  const double log3 = std::log(3.0);
  for (double u = kMinUnit * 0.9; u <= kMaxUnit * 1.1; u *= 1.01) {
    double cost = 0;
    const double log_u = std::log(u);
    for (int i = 0; i < mark_count_; ++i) {
      const double dit = std::abs(logs[i] - log_u);
      const double dah = std::abs(logs[i] - log_u - log3);
      const double miss = std::min({dit, dah, 0.4});
      cost += miss * miss;
    }
    if (cost < best_cost) {
      best_cost = cost;
      unit_ = u;
    }
  }
}

}  // namespace zantik::cw
