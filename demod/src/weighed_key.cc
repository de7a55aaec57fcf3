#include "zantik/cw/weighed_key.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace zantik::cw {

WeighedKey::WeighedKey(const KeyingTape& tape) : WeighedKey(tape, Params{}) {}

WeighedKey::WeighedKey(const KeyingTape& tape, Params params) : tape_(tape), params_(params) {
  weighed_.reserve(KeyingTape::kCapacity + 1);
  credit_.reserve(KeyingTape::kCapacity + 1);
  for (std::vector<float>* block : {&block_mid_, &block_contrast_, &block_sigma_}) {
    block->reserve(KeyingTape::kCapacity / kLevelBlock + 1);
  }
  block_gone_.reserve(KeyingTape::kCapacity / kLevelBlock + 1);
}

void WeighedKey::Start(std::int64_t origin, double contrast, double noise, double unit,
                       const KeyingTiming& timing) {
  contrast_ = contrast;
  noise_ = noise;
  unit_ = unit;
  timing_ = timing;
  origin_ = origin;
  weighed_.assign(1, 0.0);
  ++generation_;
  credit_.assign(1, 0.0);
  block_mid_.clear();
  block_contrast_.clear();
  block_sigma_.clear();
  block_gone_.clear();
}

void WeighedKey::Reset() {
  contrast_ = 1;
  noise_ = 0.1;
  unit_ = 0;
  timing_ = {};
  origin_ = 0;
  weighed_.clear();
  credit_.clear();
  block_mid_.clear();
  block_contrast_.clear();
  block_sigma_.clear();
  block_gone_.clear();
}

std::string WeighedKey::Describe() const {
  std::ostringstream s;
  s << "weighed key: noise contrast " << params_.noise_contrast << ", a mark within "
    << params_.mark_within_units << " units, tone gone below " << params_.tone_gone << " for "
    << params_.gone_units << " units\n  from sample " << origin_ << ", "
    << (weighed_.empty() ? 0 : weighed_.size() - 1) << " samples weighed, " << block_mid_.size()
    << " blocks of levels, header contrast " << contrast_ << " over noise " << noise_ << "\n";
  return s.str();
}

std::size_t WeighedKey::footprint_bytes() const {
  return (weighed_.capacity() + credit_.capacity()) * sizeof(double) +
         (block_mid_.capacity() + block_contrast_.capacity() + block_sigma_.capacity()) *
             sizeof(float) +
         block_gone_.capacity() / 8;
}

// Wider spacing (Farnsworth) leaves key-up as long as its word gaps: the marks either side of
// the middle of one must be well within reach.
double WeighedKey::MarkWithinUnits(const KeyingTiming& t) const {
  return std::max(params_.mark_within_units, t.word_gap - 2.0);
}

std::int64_t WeighedKey::LevelReach(double unit, const KeyingTiming& timing) {
  return std::max<std::int64_t>(
      100, static_cast<std::int64_t>(std::max(8.0, timing.word_gap + 1.0) * unit));
}

// The soft key weighed as evidence for key-down, a sample at a time up to `to`: centred on the
// middle of the levels around it and scaled by their contrast against the noise (the
// log-likelihood of key-down over key-up), in units of the header's, so that where a fade
// leaves the keying barely above the noise its samples count for little instead of passing
// for key-up. The credit is what a perfect fit of each sample would add.
void WeighedKey::Extend(std::int64_t to) {
  to = std::min(to, tape_.end());
  ++generation_;  // what was kept of the weighing may change
  const double reference = contrast_ * contrast_ / (noise_ * noise_);
  while (origin_ + static_cast<std::int64_t>(weighed_.size()) <= to) {
    const std::int64_t i = origin_ + static_cast<std::int64_t>(weighed_.size()) - 1;
    const auto b = static_cast<std::size_t>((i - origin_) / kLevelBlock);
    while (block_mid_.size() <= b) EstimateBlock(block_mid_.size());
    const double contrast = block_contrast_[b];
    const double sigma = block_sigma_[b];
    const double weight =
        std::min(3.0, contrast / (sigma * sigma) / reference * contrast_) / contrast_;
    // Where static covered the tone the soft key was drawn towards 0.5 by what it is worth:
    // it is drawn so from the levels' middle here, so that an erased stretch weighs nothing.
    const double trust = tape_.TrustAt(i);
    weighed_.push_back(weighed_.back() +
                       (tape_.SoftAt(i) - 0.5 + (0.5 - block_mid_[b]) * trust) * weight);
    credit_.push_back(credit_.back() + 0.5 * contrast * weight * trust);
  }
}

// The key-up and key-down levels around a block of samples: two means over the soft key within
// LevelReach either side; their contrast less what noise alone would show as one.
void WeighedKey::EstimateBlock(std::size_t block) {
  const std::int64_t centre =
      origin_ + static_cast<std::int64_t>(block) * kLevelBlock + kLevelBlock / 2;
  const std::int64_t oldest = std::max<std::int64_t>(0, tape_.end() - KeyingTape::kCapacity + 1);
  const auto two_means = [&](std::int64_t reach, double* mid, double* sigma, double* raw,
                             bool steady = false) {
    const auto soft_at = [&](std::int64_t i) {
      return steady ? tape_.SteadySoftAt(i) : tape_.SoftAt(i);
    };
    const std::int64_t from = std::max(centre - reach, oldest);
    const std::int64_t to = std::min(centre + reach, tape_.end() - 1);
    double sum = 0;
    double noise = 0;
    std::int64_t heard = 0;  // samples static left readable
    for (std::int64_t i = from; i <= to; ++i) {
      if (tape_.KeyAt(i).erased) continue;
      sum += soft_at(i);
      noise += steady ? tape_.SteadyNoiseAt(i) : tape_.NoiseAt(i);
      ++heard;
    }
    const auto count = static_cast<double>(std::max<std::int64_t>(1, heard));
    double threshold = sum / count;
    double high = threshold;
    double low = threshold;
    for (int round = 0; round < 4; ++round) {
      double up = 0, down = 0;
      int ups = 0, downs = 0;
      for (std::int64_t i = from; i <= to; ++i) {
        if (tape_.KeyAt(i).erased) continue;
        const double y = soft_at(i);
        if (y > threshold) {
          up += y;
          ++ups;
        } else {
          down += y;
          ++downs;
        }
      }
      if (ups == 0 || downs == 0) break;
      high = up / ups;
      low = down / downs;
      threshold = (high + low) / 2;
    }
    *mid = (high + low) / 2;
    *sigma = std::max(0.01, noise / count);
    *raw = high - low;
    return std::sqrt(std::max(
        0.0, *raw * *raw - params_.noise_contrast * params_.noise_contrast * *sigma * *sigma));
  };
  double mid = 0;
  double sigma = 0.1;
  double raw = 0;
  const double contrast = two_means(LevelReach(unit_, timing_), &mid, &sigma, &raw);
  // Keying has a mark within a few units of any moment of a frame: where the nearest few
  // units hold nothing two means would not find in noise alone, the tone is gone. On the
  // steadier levels: those that follow a fade would follow a dropout down into its noise.
  double near_mid = 0;
  double near_sigma = 0.1;
  double near_raw = 0;
  two_means(static_cast<std::int64_t>(MarkWithinUnits(timing_) * unit_), &near_mid, &near_sigma,
            &near_raw,
            /*steady=*/true);
  block_gone_.push_back(near_raw < params_.tone_gone * params_.noise_contrast * near_sigma);
  block_mid_.push_back(static_cast<float>(mid));
  block_contrast_.push_back(static_cast<float>(contrast));
  block_sigma_.push_back(static_cast<float>(sigma));
}

double WeighedKey::ToneGoneFrom(double from, double to, double u) const {
  const auto run_needed = static_cast<std::size_t>(std::ceil(params_.gone_units * u / kLevelBlock));
  const auto block_of = [&](double at) {
    return static_cast<std::size_t>(
        std::max(0.0, (at - static_cast<double>(origin_)) / kLevelBlock));
  };
  std::size_t run = 0;
  for (std::size_t b = block_of(from); b < std::min(block_gone_.size(), block_of(to)); ++b) {
    run = block_gone_[b] ? run + 1 : 0;
    if (run >= run_needed) {
      return static_cast<double>(origin_) + static_cast<double>((b + 1 - run) * kLevelBlock);
    }
  }
  return to;
}

double WeighedKey::WeighedAt(double position) const { return Interpolated(weighed_, position); }

double WeighedKey::CreditAt(double position) const { return Interpolated(credit_, position); }

double WeighedKey::Interpolated(const std::vector<double>& sums, double position) const {
  const auto last = static_cast<double>(origin_) + static_cast<double>(sums.size() - 1);
  position = std::clamp(position, static_cast<double>(origin_), last);
  const auto whole = static_cast<std::size_t>(position - static_cast<double>(origin_));
  const double part = position - static_cast<double>(origin_) - static_cast<double>(whole);
  if (whole + 1 >= sums.size()) return sums.back();
  return sums[whole] + part * (sums[whole + 1] - sums[whole]);
}

}  // namespace zantik::cw
