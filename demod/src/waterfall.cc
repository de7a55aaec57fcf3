/*
 * Turns a stream of audio samples into a ring of byte rows for a waterfall display. Process keeps
 * the newest kTransform samples in a circular history, and every kHop samples Analyse windows them
 * and takes the power of each column in dB. It then follows a slowly moving noise floor and stores
 * the row scaled against that floor, together with the tone and tried frequencies given to
 * Process. Row and Slot read rows back by age, where 0 is the newest.
 */
#include "zantik/cw/waterfall.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "real_fft.h"

namespace zantik::cw {
namespace {

// The noise floor is the 30th percentile of a row: a few strong signals do not lift it.
constexpr int kFloorRank = Waterfall::kColumns * 3 / 10;
// How quickly the floor follows: about two seconds.
constexpr float kFloorFollow = 1.0f / (2 * Waterfall::kRowsPerSecond);

}  // namespace

Waterfall::Waterfall()
    : levels_(static_cast<std::size_t>(kRows) * kColumns, 0),
      tones_(kRows, 0.0f),
      tried_(static_cast<std::size_t>(kRows) * kTried, 0.0f) {
  for (int i = 0; i < kTransform; ++i) {
    // Hann window sampled at (i + 0.5), so neither end point is exactly zero.
    window_[i] =
        static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * (i + 0.5) / kTransform));
  }
  fft_ = std::make_unique<RealFft>(kTransform);
}

Waterfall::~Waterfall() = default;

void Waterfall::Process(std::span<const float> samples, double tone_hz,
                        std::span<const double> tried) {
  tone_hz_ = tone_hz;
  tried_now_.fill(0.0f);
  // Tried frequencies past kTried are dropped, and unfilled entries stay 0.
  for (std::size_t i = 0; i < std::min(tried.size(), kTried); ++i) {
    tried_now_[i] = static_cast<float>(tried[i]);
  }
  for (float x : samples) {
    // Non-finite samples are stored as silence, so they cannot spread through the FFT and the
    // floor.
    history_[history_pos_] = std::isfinite(x) ? x : 0.0f;
    history_pos_ = (history_pos_ + 1) % kTransform;
    if (++seen_ % kHop == 0) Analyse();  // the first rows see silence before the start
  }
}

void Waterfall::Analyse() {
  for (int i = 0; i < kTransform; ++i) {
    // history_pos_ is the next slot to write, which holds the oldest sample, so the window runs
    // oldest to newest.
    fft_->input()[i] = history_[(history_pos_ + i) % kTransform] * window_[i];
  }
  fft_->Execute();
  for (int k = 0; k < kColumns; ++k) power_db_[k] = 10 * std::log10(fft_->Power(k) + 1e-12f);
  sorted_ = power_db_;
  std::nth_element(sorted_.begin(), sorted_.begin() + kFloorRank, sorted_.end());
  const float floor = sorted_[kFloorRank];
  // The first row sets the floor directly instead of creeping up to it from zero.
  if (!floor_known_) {
    floor_db_ = floor;
    floor_known_ = true;
  } else {
    floor_db_ += kFloorFollow * (floor - floor_db_);
  }

  const std::size_t slot = rows_made_ % kRows;
  std::uint8_t* row = levels_.data() + slot * kColumns;
  constexpr float kScale = 255 / static_cast<float>(kRangeDb);
  for (int k = 0; k < kColumns; ++k) {
    // The floor maps to 0 and floor + kRangeDb maps to 255; anything below the floor clamps to 0.
    const float level = (power_db_[k] - floor_db_) * kScale;
    row[k] = static_cast<std::uint8_t>(std::clamp(level, 0.0f, 255.0f));
  }
  tones_[slot] = static_cast<float>(tone_hz_);
  std::copy(tried_now_.begin(), tried_now_.end(), tried_.begin() + static_cast<std::ptrdiff_t>(slot * kTried));
  ++rows_made_;
}

std::size_t Waterfall::Slot(int age) const {
  const auto newest = static_cast<std::int64_t>(rows_made_) - 1;
  const std::int64_t index = newest - std::clamp(age, 0, kRows - 1);
  // The double modulo keeps a negative index in range: with no rows made yet, newest is -1, which
  // maps to slot kRows - 1.
  return static_cast<std::size_t>(((index % kRows) + kRows) % kRows);
}

std::span<const std::uint8_t> Waterfall::Row(int age) const {
  return {levels_.data() + Slot(age) * kColumns, static_cast<std::size_t>(kColumns)};
}

}  // namespace zantik::cw
