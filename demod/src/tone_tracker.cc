#include "zantik/cw/tone_tracker.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "real_fft.h"

namespace zantik::cw {
namespace {

constexpr double kSmoothingSeconds = 0.3;  // Doppler moves the tone < 20 Hz in that time
constexpr double kFollowBins = 8;          // +-125 Hz: how far the tone may move unseen
constexpr float kPresentProminence = 2.5f;
constexpr double kSetFollowBins = 3;  // +-47 Hz around a tone the operator set
constexpr int kRelockFrames = 500;  // 2 s of a stronger tone elsewhere before jumping to it

}  // namespace

ToneTracker::ToneTracker()
    : window_(kWindow),
      long_window_(kLongWindow),
      history_(kLongWindow, 0.0f),
      low_bin_(static_cast<int>(kLowHz / kBinHz)),
      high_bin_(static_cast<int>(kHighHz / kBinHz) + 1),
      long_low_bin_(static_cast<int>(kLowHz / kLongBinHz)),
      long_high_bin_(static_cast<int>(kHighHz / kLongBinHz) + 1) {
  for (int i = 0; i < kLongWindow; ++i) {
    long_window_[i] =
        static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * (i + 0.5) / kLongWindow));
  }
  recent_long_.assign(static_cast<std::size_t>(long_high_bin_ - long_low_bin_ + 1) * kRecent, 0.0f);
  for (int i = 0; i < kWindow; ++i) {
    window_[i] =
        static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * (i + 0.5) / kWindow));
  }
  power_.assign(static_cast<std::size_t>(high_bin_ - low_bin_ + 1), 0.0f);
  smoothed_ = power_;
  recent_.assign(power_.size() * kRecent, 0.0f);
  found_.assign(kRecent, 0);
  fft_ = std::make_unique<RealFft>(kTransform);
  long_fft_ = std::make_unique<RealFft>(kLongTransform);
}

ToneTracker::~ToneTracker() = default;

std::size_t ToneTracker::footprint_bytes() const {
  return (window_.capacity() + history_.capacity() + power_.capacity() + smoothed_.capacity() +
          recent_.capacity() + 3 * kTransform) *
             sizeof(float) +
         out_.capacity() * sizeof(EnvelopeSample);
}

void ToneTracker::Set(double hz) {
  tone_bin_ = std::clamp(hz, kLowHz, kHighHz) / kBinHz;
  set_ = true;
  locked_ = true;
  elsewhere_frames_ = 0;
}

void ToneTracker::Search() { set_ = false; }

std::span<const EnvelopeSample> ToneTracker::Process(std::span<const float> block) {
  out_.clear();
  for (float x : block) {
    history_[history_pos_] = std::isfinite(x) ? x : 0.0f;  // a damaged float file stays audio
    history_pos_ = (history_pos_ + 1) % kLongWindow;
    // Envelope sample j looks at samples j*kHop .. j*kHop+kLongWindow-1, the short window at the
    // middle of them: both stand for the same moment.
    if (++seen_ >= kLongWindow && (seen_ - kLongWindow) % kHop == 0) Analyse();
  }
  return out_;
}

void ToneTracker::Analyse() {
  constexpr int kShortStart = (kLongWindow - kWindow) / 2;
  for (int i = 0; i < kWindow; ++i) {
    fft_->input()[i] = history_[(history_pos_ + kShortStart + i) % kLongWindow] * window_[i];
  }
  fft_->Execute();
  for (int i = 0; i < kLongWindow; ++i) {
    long_fft_->input()[i] = history_[(history_pos_ + i) % kLongWindow] * long_window_[i];
  }
  long_fft_->Execute();
  {
    const auto long_count = static_cast<std::size_t>(long_high_bin_ - long_low_bin_ + 1);
    float* keep = recent_long_.data() + frames_ % kRecent * long_count;
    for (std::size_t k = 0; k < long_count; ++k) {
      keep[k] = long_fft_->Power(long_low_bin_ + static_cast<int>(k));
    }
  }
  const float alpha = static_cast<float>(kHop / 8000.0 / kSmoothingSeconds);
  const int count = high_bin_ - low_bin_ + 1;
  for (int k = 0; k < count; ++k) {
    power_[k] = fft_->Power(low_bin_ + k);
    smoothed_[k] += alpha * (power_[k] - smoothed_[k]);
  }
  ++frames_;

  // The strongest bin of the whole band, and how far it stands out of the average.
  const auto strongest = std::max_element(smoothed_.begin(), smoothed_.end());
  const int global = static_cast<int>(strongest - smoothed_.begin());
  const float mean = std::accumulate(smoothed_.begin(), smoothed_.end(), 0.0f) / count;
  const bool tone_found = mean > 1e-20f && *strongest > kPresentProminence * mean;

  if (!locked_) {
    if (frames_ > 60 && tone_found) {  // a quarter second of waterfall first
      locked_ = true;
      tone_bin_ = global + low_bin_;
    }
  } else {
    // Follow the tone near where it was; Doppler cannot move it far between two looks.
    const int centre = static_cast<int>(std::lround(tone_bin_)) - low_bin_;
    const int reach = static_cast<int>(set_ ? kSetFollowBins : kFollowBins);
    const int from = std::max(1, centre - reach);
    const int to = std::min(count - 2, centre + reach);
    int best = std::clamp(centre, 1, count - 2);
    for (int k = from; k <= to; ++k) {
      if (smoothed_[k] > smoothed_[best]) best = k;
    }
    // The peak between bins, from the parabola through three of them.
    const double a = smoothed_[best - 1];
    const double b = smoothed_[best];
    const double c = smoothed_[best + 1];
    const double denominator = a - 2 * b + c;
    const double offset = denominator < 0 ? std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5) : 0;
    tone_bin_ += 0.2 * (best + offset + low_bin_ - tone_bin_);
    if (!set_ && std::abs(global - best) > kFollowBins && *strongest > 2 * smoothed_[best]) {
      if (++elsewhere_frames_ > kRelockFrames) {
        tone_bin_ = global + low_bin_;
        elsewhere_frames_ = 0;
      }
    } else {
      elsewhere_frames_ = 0;
    }
  }

  std::copy(power_.begin(), power_.end(),
            recent_.begin() + static_cast<std::ptrdiff_t>((frames_ - 1) % kRecent * power_.size()));
  found_[(frames_ - 1) % kRecent] = locked_ && tone_found;
  if (frames_ > kLookAhead) Emit(frames_ - 1 - kLookAhead);
}

std::span<const EnvelopeSample> ToneTracker::Finish() {
  out_.clear();
  while (emitted_ < frames_) Emit(emitted_);
  return out_;
}

void ToneTracker::Emit(std::size_t frame) {
  // The tone's amplitude then: the bin nearest the followed frequency. Bins are 15.6 Hz apart
  // and the window's main lobe is far wider, so a tone between bins loses little; taking the
  // strongest of several bins would raise the noise floor more than that.
  const float* power = recent_.data() + frame % kRecent * power_.size();
  const int count = high_bin_ - low_bin_ + 1;
  const int k = std::clamp(static_cast<int>(std::lround(tone_bin_)) - low_bin_, 1, count - 2);
  const float peak = power[k];
  const auto long_count = static_cast<std::size_t>(long_high_bin_ - long_low_bin_ + 1);
  const float* long_power = recent_long_.data() + frame % kRecent * long_count;
  const auto long_k = static_cast<std::size_t>(
      std::clamp(static_cast<int>(std::lround(tone_hz() / kLongBinHz)) - long_low_bin_, 0,
                 static_cast<int>(long_count) - 1));
  // Whether the tone is there is taken from a little later than the sample: the waterfall needs
  // that long to see a tone come up, but not so late that noise before it is taken for marks.
  const std::size_t seen = std::min(frame + kPresenceDelay, frames_ - 1);
  // Both windows carry the same tone power over time: scaled alike for the levels that follow.
  out_.push_back({std::sqrt(peak), std::sqrt(long_power[long_k]) * 0.5f,
                  static_cast<float>(tone_hz()), found_[seen % kRecent] != 0});
  emitted_ = frame + 1;
}

}  // namespace zantik::cw
