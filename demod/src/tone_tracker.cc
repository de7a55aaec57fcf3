#include "zantik/cw/tone_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

#include "real_fft.h"

namespace zantik::cw {
namespace {

constexpr double kFrameSeconds = ToneTracker::kHop / 8000.0;
constexpr double kFollowBins = 8;   // +-125 Hz: how far the tone may move unseen
constexpr float kFastAlpha = 0.3f;  // power over a few looks: shorter than any mark
constexpr int kLevelEvery = 2;      // looks between two updates of the keyed contrast
constexpr float kLevelAlpha = static_cast<float>(kLevelEvery * kFrameSeconds / 1.0);
constexpr float kRiseAlpha = static_cast<float>(kLevelEvery * kFrameSeconds / 0.2);
constexpr float kForgetAlpha = static_cast<float>(kLevelEvery * kFrameSeconds / 6.0);
// Keying stands this far (log2 of power: 1 is 3 dB) above what noise shows in its own gaps.
constexpr float kHeardContrast = 0.7f;
constexpr float kClearContrast = 1.5f;
// A minute on one keying without a frame header, longer than a frame lasts at 20 WPM: try
// another.
constexpr int kHuntFrames = 250 * 60;

// log2 to a tenth: the float's own exponent and mantissa, for every bin at every look.
float FastLog2(float x) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  return static_cast<float>(bits) * (1.0f / (1 << 23)) - 127.0f;
}
constexpr double kSetFollowBins = 3;  // +-47 Hz around a tone the operator set
// The set tone moves on with Doppler through this much silence (3 s), at the rate of the last
// kDriftMarks marks of its trail (2 s), up to 150 Hz/s.
constexpr int kDriftFrames = 750;
constexpr double kMaxDrift = 150.0 / (8000.0 / ToneTracker::kTransform) * kFrameSeconds;
constexpr int kRelockFrames = 500;      // 2 s of a stronger tone elsewhere before jumping to it
constexpr int kQuickRelockFrames = 25;  // when no frame holds the tone
// A keying that began this long before the beacon's tone fell silent may be where it went: the
// silence is seen only once the tone's contrast has faded, seconds after the retuning.
constexpr std::int64_t kBeganWithinFrames = 250 * 10;
// A second keying unheard this long gives way to another that stands out.
constexpr int kCandidateUnheardFrames = 250 * 3;
constexpr std::size_t kTrailEvery = 125;  // looks between two marks of the followed tone's trail
// Six seconds of looks at both keyings going down and up together (correlated, where a keying
// of its own is not): the followed tone's shadow.
constexpr int kShadowLooks = 1500;
constexpr double kShadowCorrelation = 0.3;
constexpr std::size_t kShadows = 4;
// A keying newly taken beside the tone is read from this long before it was first heard: its
// contrast stands out only after a few marks.
constexpr std::int64_t kReplayLead = 250 * 2;
// Static: a look whose band's middle power stands this far above the band's running level,
// and not far below the strongest bin (where a strong tone's own edges spread a little over the
// band), is a burst. A burst longer than a second is the band itself rising (a squelch opening,
// a receiver's gain): the level goes with it. After digital silence the level is taken afresh.
constexpr float kBurstRise = 3;
constexpr float kBurstOfStrongest = 3e-4f;
constexpr int kLongestBurst = 250;
// A burst is told to the operator once it has lasted this many looks: a crash of static lasts
// tens, while a lossy codec's artefacts at a strong tone's edges in otherwise silent audio (an
// MP3 of a clean recording) come and go within three. They are still weighed as bursts.
constexpr int kCountedLooks = 4;
constexpr int kSettleLooks = 16;
constexpr std::size_t kBandEvery = 8;  // looks between two updates of the running level
constexpr float kBandRise = 0.15f;     // the running level, per update, between bursts
constexpr float kBandFall = 0.5f;
// A burst adding this share of the tone's key-down power to its bin halves what a sample is
// worth; twice as much and nothing of the tone can be read (erased).
constexpr float kErasedShare = 0.1f;
// The long window reaches this many looks either side of the short one.
constexpr int kLongReach =
    (ToneTracker::kLongWindow - ToneTracker::kWindow) / 2 / ToneTracker::kHop;

// The upper half of a float and back: the past spectra at half the memory.
std::uint16_t Half(float x) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  return static_cast<std::uint16_t>(bits >> 16);
}
float Whole(std::uint16_t half) {
  const std::uint32_t bits = static_cast<std::uint32_t>(half) << 16;
  float x = 0;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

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
  fast_ = power_;
  upper_ = power_;
  lower_ = power_;
  contrast_ = power_;
  heard_since_.assign(power_.size(), -1);
  recent_.assign(power_.size() * kRecent, 0.0f);
  found_.assign(kRecent, 0);
  past_.assign(
      kPastLooks * (power_.size() + static_cast<std::size_t>(long_high_bin_ - long_low_bin_ + 1)),
      0);
  burst_power_.assign(kPastLooks, 0.0f);
  fft_ = std::make_unique<RealFft>(kTransform);
  long_fft_ = std::make_unique<RealFft>(kLongTransform);
}

ToneTracker::~ToneTracker() = default;

std::size_t ToneTracker::footprint_bytes() const {
  return (window_.capacity() + history_.capacity() + power_.capacity() + smoothed_.capacity() +
          recent_.capacity() + burst_power_.capacity() + 3 * kTransform) *
             sizeof(float) +
         out_.capacity() * sizeof(EnvelopeSample) + shadows_.capacity() * sizeof(double) +
         past_.capacity() * sizeof(std::uint16_t) +
         std::accumulate(candidates_.begin(), candidates_.end(), std::size_t{0},
                         [](std::size_t sum, const Candidate& candidate) {
                           return sum + candidate.out.capacity() * sizeof(EnvelopeSample);
                         });
}

void ToneTracker::Set(double hz) {
  tone_bin_ = std::clamp(hz, kLowHz, kHighHz) / kBinHz;
  drift_ = 0;
  drift_marks_ = 0;
  set_ = true;
  locked_ = true;
  elsewhere_frames_ = 0;
}

void ToneTracker::UpdateDrift() {
  // Where the set tone was, every half second while it was heard; the slope of the last few
  // seconds, by least squares, is the Doppler rate. Silence marks nothing: the tone was only
  // carried on there.
  if (unheard_frames_ > static_cast<int>(kTrailEvery)) return;
  drift_trail_[drift_marks_ % kDriftMarks] = tone_bin_;
  if (++drift_marks_ < kDriftMarks) return;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < kDriftMarks; ++i) {
    const auto x = static_cast<double>(i);
    const double y = drift_trail_[(drift_marks_ + i) % kDriftMarks];
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const auto n = static_cast<double>(kDriftMarks);
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);  // bins a mark
  drift_ = std::clamp(slope / static_cast<double>(kTrailEvery), -kMaxDrift, kMaxDrift);
}

void ToneTracker::Search() {
  set_ = false;
  hunt_frames_ = 0;
}

std::span<const EnvelopeSample> ToneTracker::Process(std::span<const float> block) {
  out_.clear();
  for (Candidate& candidate : candidates_) {
    candidate.out.clear();
    candidate.first = emitted_;
  }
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
  const int count = high_bin_ - low_bin_ + 1;
  for (int k = 0; k < count; ++k) power_[k] = fft_->Power(low_bin_ + k);
  // A burst of static says nothing of where keying is, nor of its levels: they skip it.
  const bool burst = DetectBurst(count);
  if (frames_ == 0) {  // the levels start from this first look, not from nothing
    fast_ = power_;
    floor_power_ = Median(fast_);
  }
  if (!burst) {
    for (int k = 0; k < count; ++k) fast_[k] += kFastAlpha * (power_[k] - fast_[k]);
  }
  // The keyed contrast moves over seconds: every other look is enough.
  if (frames_ % kLevelEvery == 0 && !burst) UpdateContrast(count);
  if (frames_ % 16 == 0 && !burst) {  // what noise shows: the band's middle power and contrast
    floor_power_ += 0.25f * (Median(fast_) - floor_power_);
    noise_contrast_ = Median(contrast_);
  }
  ++frames_;
  if (confirmed_frames_ > 0) --confirmed_frames_;
  Follow(count);

  std::copy(power_.begin(), power_.end(),
            recent_.begin() + static_cast<std::ptrdiff_t>((frames_ - 1) % kRecent * power_.size()));
  // Plain text is read only where the keying stands clearly out: the tone is followed on less.
  const int here = static_cast<int>(std::lround(tone_bin_)) - low_bin_;
  found_[(frames_ - 1) % kRecent] =
      locked_ && here >= 0 && here < count && contrast_[here] > noise_contrast_ + kClearContrast;
  if (frames_ > kLookAhead) Emit(frames_ - 1 - kLookAhead);
}

// Whether this look is a burst of static, and what it added to every bin (its mean: the median
// of noise power is ln 2 of its mean).
bool ToneTracker::DetectBurst(int count) {
  // A burst lifts more than half the band above kBurstRise times its level: counting is enough
  // to tell, and the band's middle is taken only then, and every few looks to follow the level.
  const float rise = kBurstRise * band_level_;
  float strongest = 0;
  int above = 0;
  for (int k = 0; k < count; ++k) {
    strongest = std::max(strongest, power_[k]);
    above += power_[k] > rise ? 1 : 0;
  }
  bool burst = false;
  float added = 0;
  if (!(strongest > 1e-20f)) {  // digital silence
    since_silence_ = 0;
    burst_looks_ = 0;
  } else if (since_silence_ < kSettleLooks || 2 * above > count || frames_ % kBandEvery == 0) {
    // Every third bin is enough for the band's middle: neighbouring bins of the zero-padded
    // transform are alike anyway.
    band_sample_.clear();
    for (int k = 0; k < count; k += 3) band_sample_.push_back(power_[k]);
    const auto at = band_sample_.begin() + static_cast<std::ptrdiff_t>(band_sample_.size() / 2);
    std::nth_element(band_sample_.begin(), at, band_sample_.end());
    const float middle = *at;
    if (since_silence_ < kSettleLooks) {
      ++since_silence_;
      band_level_ = middle;
    } else {
      burst = middle > rise && middle > kBurstOfStrongest * strongest;
      if (burst && ++burst_looks_ > kLongestBurst) {
        burst = false;
        band_level_ = middle;
      }
      if (burst) {
        if (burst_looks_ == kCountedLooks) ++bursts_;
        added = (middle - band_level_) / std::numbers::ln2_v<float>;
      } else {
        burst_looks_ = 0;
        band_level_ += (middle < band_level_ ? kBandFall : kBandRise) * (middle - band_level_);
      }
    }
  } else {
    burst_looks_ = 0;
  }
  burst_power_[frames_ % kPastLooks] = added;
  return burst;
}

void ToneTracker::TakeOffBurst(std::int64_t look, int bin, EnvelopeSample* sample) const {
  // The long window spans the short ones of kLongReach looks either side.
  const auto oldest = static_cast<std::int64_t>(frames_) - static_cast<std::int64_t>(kPastLooks);
  float widest = 0;
  float sum = 0;
  for (std::int64_t at = look - kLongReach; at <= look + kLongReach; ++at) {
    if (at <= oldest || at >= static_cast<std::int64_t>(frames_)) continue;
    widest = std::max(widest, BurstPower(at));
    sum += BurstPower(at);
  }
  if (!(widest > 0)) return;
  const float down =
      std::max(std::exp2(upper_[static_cast<std::size_t>(bin)]) - floor_power_, 1e-30f);
  // White noise in a window twice as long: twice the power in a bin, against four times the
  // tone's.
  const float mean = sum / (2 * kLongReach + 1);
  sample->weight = 1 / (1 + BurstPower(look) / (kErasedShare * down));
  sample->weight_long = 1 / (1 + mean / (2 * kErasedShare * down));
  // Where the burst hides the tone, the long window, reaching further, hides it too.
  if (widest > 2 * kErasedShare * down) {
    sample->weight_long = std::min(sample->weight_long, 0.49f);
  }
  const float power = sample->amplitude * sample->amplitude;
  const float long_power = 4 * sample->amplitude_long * sample->amplitude_long;
  sample->amplitude = std::sqrt(std::max(0.0f, power - BurstPower(look)));
  sample->amplitude_long = 0.5f * std::sqrt(std::max(0.0f, long_power - 2 * mean));
}

void ToneTracker::UpdateContrast(int count) {
  const float floor_level = FastLog2(floor_power_ + 1e-30f);
  for (int k = 0; k < count; ++k) {
    // Over the band's floor: noise alone then sits in a narrow range, its dips no deeper than
    // the floor, so its contrast is small and steady.
    const float level = FastLog2(fast_[k] + floor_power_ + 1e-30f);
    float& up = upper_[k];
    float& low = lower_[k];
    if (frames_ == 0) up = low = level;
    if (level > 0.5f * (up + low)) {
      up += (level > up ? kRiseAlpha : kLevelAlpha) * (level - up);
    } else {
      low += kLevelAlpha * (level - low);
    }
    up -= kForgetAlpha * (up - low);  // a tone that stopped keying fades from the picture
    // No level lies below the floor: after silence the noise comes back as noise, not keying.
    low = std::max(low, floor_level);
    up = std::max(up, low);
  }
  for (int k = 0; k < count; ++k) {
    const int l = std::max(0, k - 1);
    const int r = std::min(count - 1, k + 1);
    contrast_[k] = 0.25f * (upper_[l] - lower_[l]) + 0.5f * (upper_[k] - lower_[k]) +
                   0.25f * (upper_[r] - lower_[r]);
  }
  for (int k = 0; k < count; ++k) {
    std::int64_t& since = heard_since_[static_cast<std::size_t>(k)];
    if (!HeardAt(k)) {
      since = -1;
    } else if (since < 0) {
      since = static_cast<std::int64_t>(frames_);
    }
  }
}

void ToneTracker::Follow(int count) {
  const int best_anywhere = BestKeyed(1, count - 2);
  if (!locked_) {
    if (frames_ > 60 && best_anywhere >= 0) {  // a quarter second of waterfall first
      locked_ = true;
      // Straight onto the loudest bin of that keying: the first marks are read from there.
      int peak = best_anywhere;
      for (int k = std::max(1, best_anywhere - 2); k <= std::min(count - 2, best_anywhere + 2);
           ++k) {
        if (upper_[k] > upper_[peak]) peak = k;
      }
      tone_bin_ = peak + low_bin_;
    }
  } else {
    // Follow the keying near where it was; Doppler cannot move it far between two looks. Where
    // nothing keys, the tone stays put: the noise after a pass moves it nowhere.
    // A tone the operator set is followed in a narrow window wherever Doppler is taking it: the
    // window moves on at the rate the tone moved lately, through the gaps of the keying and up
    // to a few seconds of silence, and widens by what that rate may have changed meanwhile.
    int reach = static_cast<int>(kFollowBins);
    if (set_) {
      if (frames_ % kTrailEvery == 0) UpdateDrift();
      if (unheard_frames_ < kDriftFrames) tone_bin_ += drift_;
      tone_bin_ = std::clamp(tone_bin_, double(low_bin_ + 1), double(high_bin_ - 1));
      reach = static_cast<int>(
          kSetFollowBins + std::ceil(std::abs(drift_) * (double(kTrailEvery) +
                                                         std::min(unheard_frames_, kDriftFrames))));
    }
    const int centre = static_cast<int>(std::lround(tone_bin_)) - low_bin_;
    const int from = std::max(1, centre - reach);
    const int to = std::min(count - 2, centre + reach);
    int best = BestKeyed(from, to);
    if (best >= 0 && set_) {
      // The keyed contrast takes a second to build where a fast sweep has just brought the
      // tone; a mark shows where it is now: the bin standing highest over its own key-up level.
      int mark = -1;
      float excess = 0;
      for (int k = from; k <= to; ++k) {
        const float over = FastLog2(fast_[k] + floor_power_ + 1e-30f) - lower_[k];
        if (over > excess) {
          excess = over;
          mark = k;
        }
      }
      if (mark >= 0 && excess > contrast_[best]) best = mark;
    }
    if (best >= 0) {
      // The key-down level's peak between bins, from the parabola through three of them.
      const double a = upper_[best - 1];
      const double b = upper_[best];
      const double c = upper_[best + 1];
      const double denominator = a - 2 * b + c;
      const double offset =
          denominator < 0 ? std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5) : 0;
      tone_bin_ += 0.2 * (best + offset + low_bin_ - tone_bin_);
      unheard_frames_ = 0;
    } else {
      ++unheard_frames_;
    }
    const bool far = best_anywhere >= 0 && std::abs(best_anywhere - centre) > kFollowBins;
    if (set_ || !far) {
      elsewhere_frames_ = 0;
    } else if (confirmed_frames_ > 0) {
      // The beacon was read here: only its silence lets another keying take over, and only one
      // that began as it fell silent (the operator retuned). A station keying all along is
      // not where the beacon went: the beacon only paused between frames.
      const bool began_then = heard_since_[best_anywhere] >= 0 &&
                              heard_since_[best_anywhere] + kBeganWithinFrames >=
                                  static_cast<std::int64_t>(frames_) - unheard_frames_;
      elsewhere_frames_ = began_then ? unheard_frames_ : 0;
    } else if (best < 0 || contrast_[best_anywhere] > contrast_[best] + 1) {
      // Keying elsewhere stands 3 dB clearer, or none here at all: nothing was read here, so
      // a tenth of a second will do, before the first marks over there are read at this tone.
      elsewhere_frames_ += kRelockFrames / kQuickRelockFrames;
    } else {
      elsewhere_frames_ = 0;
    }
    // Nothing read here for a while and another keying in the band: the beacon may be that
    // one. Tones already tried wait their turn.
    hunt_frames_ = confirmed_frames_ > 0 || set_ || reading_ ? 0 : hunt_frames_ + 1;
    int hop = -1;
    if (elsewhere_frames_ > kRelockFrames) {
      hop = best_anywhere;
    } else if (hunt_frames_ > kHuntFrames && !HasCandidates()) {
      // (While other keyings are followed beside this one, that is the hunt.)
      hop = BestUntried(count, centre);
      if (hop < 0) hunt_frames_ = 0;
    }
    if (hop >= 0) {
      confirmed_frames_ = 0;  // whatever holds the tone now, it is not the frames read before
      left_bins_.push_back(tone_bin_);
      if (left_bins_.size() > 3) left_bins_.erase(left_bins_.begin());
      tone_bin_ = hop + low_bin_;
      elsewhere_frames_ = 0;
      hunt_frames_ = 0;
      unheard_frames_ = 0;
    }
    FollowCandidates(count);
  }
}

// While no frame holds the tone, the clearest keyings elsewhere are followed as well, each in a
// slot of its own: a reader of its own looks for the beacon's frames there, and the tone moves to
// it once one is read. A keying is kept through pauses (the beacon's between frames); only when
// every slot is taken does one that has been silent give way to another keying that stands out.
void ToneTracker::FollowCandidates(int count) {
  const int centre = static_cast<int>(std::lround(tone_bin_)) - low_bin_;
  if (set_ || confirmed_frames_ > 0) {
    for (Candidate& candidate : candidates_) {
      if (candidate.bin >= 0) DropCandidate(candidate);
    }
    return;
  }
  for (std::size_t i = 0; i < kCandidates; ++i) {
    Candidate& candidate = candidates_[i];
    if (candidate.bin < 0) continue;
    // The followed tone, or another slot, came to this keying: one reader is enough.
    bool taken = std::abs(candidate.bin - low_bin_ - centre) <= kFollowBins;
    for (std::size_t j = 0; j < i; ++j) {
      taken |=
          candidates_[j].bin >= 0 && std::abs(candidates_[j].bin - candidate.bin) <= kFollowBins;
    }
    if (taken) {
      DropCandidate(candidate);
    } else {
      FollowCandidate(candidate, count, centre);
    }
  }
  // Where the followed tone has been lately: its keying fades there only over seconds.
  if (frames_ % kTrailEvery == 0) {
    trail_[trail_next_] = tone_bin_;
    trail_next_ = (trail_next_ + 1) % trail_.size();
  }
  // An empty slot first; else the one silent longest, if it has been silent long enough.
  Candidate* free = nullptr;
  for (Candidate& candidate : candidates_) {
    if (candidate.bin < 0) {
      free = &candidate;
      break;
    }
    if (candidate.unheard > kCandidateUnheardFrames &&
        (free == nullptr || candidate.unheard > free->unheard)) {
      free = &candidate;
    }
  }
  if (free == nullptr) return;
  const int pick = BestCandidate(count, centre);
  if (pick < 0) return;
  // The same keying taken again keeps its reader; another is read from where it began.
  const bool again = std::abs(pick + low_bin_ - free->last_bin) <= kFollowBins;
  free->bin = pick + low_bin_;
  if (!again) {
    free->serial = ++serials_;
    Replay(*free, pick);
  }
  free->last_bin = free->bin;
  free->unheard = 0;
  free->shadow_looks = free->shadow_followed = free->shadow_candidate = free->shadow_both = 0;
}

void ToneTracker::FollowCandidate(Candidate& candidate, int count, int centre) {
  const int here = static_cast<int>(std::lround(candidate.bin)) - low_bin_;
  const int best = BestKeyed(std::max(1, here - static_cast<int>(kFollowBins)),
                             std::min(count - 2, here + static_cast<int>(kFollowBins)));
  if (best >= 0 && std::abs(best - centre) > kFollowBins) {
    candidate.bin += 0.2 * (best + low_bin_ - candidate.bin);
    candidate.last_bin = candidate.bin;
    candidate.unheard = 0;
  } else {
    ++candidate.unheard;
  }
  // A keying that goes down and up with the followed tone's, look for look, is that tone again
  // (a harmonic, an image, intermodulation), not another station: it is set aside.
  const int c = static_cast<int>(std::lround(candidate.bin)) - low_bin_;
  if (c < 0 || c >= count || centre < 0 || centre >= count) return;
  const bool followed_down =
      FastLog2(fast_[centre] + floor_power_ + 1e-30f) > 0.5f * (upper_[centre] + lower_[centre]);
  const bool candidate_down =
      FastLog2(fast_[c] + floor_power_ + 1e-30f) > 0.5f * (upper_[c] + lower_[c]);
  if (HeardAt(centre) && HeardAt(c)) {
    ++candidate.shadow_looks;
    candidate.shadow_followed += followed_down ? 1 : 0;
    candidate.shadow_candidate += candidate_down ? 1 : 0;
    candidate.shadow_both += followed_down && candidate_down ? 1 : 0;
  }
  if (candidate.shadow_looks < kShadowLooks) return;
  // The correlation of the two keyings (phi), whatever share of the time each is down.
  const double n = candidate.shadow_looks;
  const double a = candidate.shadow_followed;
  const double b = candidate.shadow_candidate;
  const double spread = std::sqrt(a * (n - a) * b * (n - b));
  const double phi = spread > 0 ? (n * candidate.shadow_both - a * b) / spread : 0;
  candidate.shadow_looks = candidate.shadow_followed = candidate.shadow_candidate =
      candidate.shadow_both = 0;
  if (phi > kShadowCorrelation) {
    shadows_.push_back(candidate.bin);
    if (shadows_.size() > kShadows) shadows_.erase(shadows_.begin());
    DropCandidate(candidate);
  }
}

// The keying at `pick` from a little before it was first heard, as far back as the past spectra
// go: the slot's envelope starts there, whatever it held before.
void ToneTracker::Replay(Candidate& candidate, int pick) {
  const int count = high_bin_ - low_bin_ + 1;
  std::int64_t since = static_cast<std::int64_t>(frames_);
  for (int k = std::max(0, pick - 2); k <= std::min(count - 1, pick + 2); ++k) {
    const std::int64_t heard = heard_since_[static_cast<std::size_t>(k)];
    if (heard >= 0) since = std::min(since, heard);
  }
  const auto emitted = static_cast<std::int64_t>(emitted_);
  const std::int64_t from = std::max(
      {since - kReplayLead, emitted - static_cast<std::int64_t>(kPastLooks), std::int64_t{0}});
  candidate.out.clear();
  candidate.first = static_cast<std::uint64_t>(std::min(from, emitted));
  const std::size_t bins = power_.size();
  const std::size_t look_size = bins + static_cast<std::size_t>(long_high_bin_ - long_low_bin_ + 1);
  const auto c = static_cast<std::size_t>(ShortBinOf(candidate.bin));
  const std::size_t long_c = LongBinOf(candidate.bin * kBinHz);
  for (std::int64_t look = from; look < emitted; ++look) {
    const std::uint16_t* past =
        past_.data() + static_cast<std::size_t>(look) % kPastLooks * look_size;
    candidate.out.push_back(
        CandidateSample(look, candidate.bin, Whole(past[c]), Whole(past[bins + long_c])));
  }
}

EnvelopeSample ToneTracker::CandidateSample(std::int64_t look, double bin, float power,
                                            float long_power) const {
  EnvelopeSample sample{std::sqrt(power), std::sqrt(long_power) * 0.5f,
                        static_cast<float>(bin * kBinHz), true};
  TakeOffBurst(look, ShortBinOf(bin), &sample);
  return sample;
}

int ToneTracker::ShortBinOf(double bin) const {
  return std::clamp(static_cast<int>(std::lround(bin)) - low_bin_, 1, high_bin_ - low_bin_ - 1);
}

std::size_t ToneTracker::LongBinOf(double hz) const {
  return static_cast<std::size_t>(
      std::clamp(static_cast<int>(std::lround(hz / kLongBinHz)) - long_low_bin_, 0,
                 long_high_bin_ - long_low_bin_));
}

void ToneTracker::DropCandidate(Candidate& candidate) {
  candidate.bin = -1;
  candidate.last_bin = -1000;
  candidate.serial = ++serials_;
}

bool ToneTracker::HasCandidates() const {
  return std::any_of(candidates_.begin(), candidates_.end(),
                     [](const Candidate& candidate) { return candidate.bin >= 0; });
}

void ToneTracker::TakeCandidate(std::size_t i) {
  if (candidates_[i].bin < 0) return;
  tone_bin_ = candidates_[i].bin;
  for (Candidate& candidate : candidates_) {
    if (candidate.bin >= 0) DropCandidate(candidate);
  }
  elsewhere_frames_ = 0;
  hunt_frames_ = 0;
  unheard_frames_ = 0;
  Confirm();
}

float ToneTracker::Median(const std::vector<float>& values) {
  smoothed_.assign(values.begin(), values.end());
  const auto middle = smoothed_.begin() + static_cast<std::ptrdiff_t>(smoothed_.size() / 2);
  std::nth_element(smoothed_.begin(), middle, smoothed_.end());
  return *middle;
}

bool ToneTracker::HeardAt(int k) const {
  const int count = high_bin_ - low_bin_ + 1;
  if (k < 0 || k >= count || !(floor_power_ > 1e-20f)) return false;  // digital silence
  return contrast_[k] > noise_contrast_ + kHeardContrast;
}

// The bin in [from, to] whose keying stands out most, or -1 when none is heard. Of bins that
// key alike the loudest wins, so the tone's own bin is chosen over its neighbours.
int ToneTracker::BestKeyed(int from, int to) const {
  int best = -1;
  for (int k = from; k <= to; ++k) {
    if (!HeardAt(k)) continue;
    if (best < 0 || contrast_[k] + 0.5f * (upper_[k] - upper_[best]) > contrast_[best]) best = k;
  }
  return best;
}

// The clearest keying away from the followed tone, from where it has been lately and from the
// keyings already followed beside it, or -1:
// only keying that stands clearly out of the noise, as a reader of its own costs as much as the
// followed tone's.
int ToneTracker::BestCandidate(int count, int centre) const {
  int best = -1;
  for (int k = 1; k <= count - 2; ++k) {
    if (!HeardAt(k) || contrast_[k] <= noise_contrast_ + kClearContrast) continue;
    if (std::abs(k - centre) <= kFollowBins) continue;
    bool trail = false;
    for (const double was : trail_) trail |= std::abs(was - low_bin_ - k) <= kFollowBins;
    for (const double shadow : shadows_) trail |= std::abs(shadow - low_bin_ - k) <= 2;
    for (const Candidate& candidate : candidates_) {
      trail |= candidate.bin >= 0 && std::abs(candidate.bin - low_bin_ - k) <= kFollowBins;
    }
    if (trail) continue;
    if (best < 0 || contrast_[k] > contrast_[best]) best = k;
  }
  return best;
}

// The strongest keying away from the followed tone that was not left lately, else any.
int ToneTracker::BestUntried(int count, int centre) const {
  int best = -1;
  int fallback = -1;
  for (int k = 1; k <= count - 2; ++k) {
    if (!HeardAt(k) || std::abs(k - centre) <= kFollowBins) continue;
    bool tried = false;
    for (double left : left_bins_) tried |= std::abs(left - low_bin_ - k) <= kFollowBins;
    int& into = tried ? fallback : best;
    if (into < 0 || contrast_[k] > contrast_[into]) into = k;
  }
  return best >= 0 ? best : fallback;
}

std::span<const EnvelopeSample> ToneTracker::Finish() {
  out_.clear();
  for (Candidate& candidate : candidates_) {
    candidate.out.clear();
    candidate.first = emitted_;
  }
  while (emitted_ < frames_) Emit(emitted_);
  return out_;
}

void ToneTracker::Emit(std::size_t frame) {
  // The tone's amplitude then: the bin nearest the followed frequency. Bins are 15.6 Hz apart
  // and the window's main lobe is far wider, so a tone between bins loses little; taking the
  // strongest of several bins would raise the noise floor more than that.
  const float* power = recent_.data() + frame % kRecent * power_.size();
  const auto long_count = static_cast<std::size_t>(long_high_bin_ - long_low_bin_ + 1);
  const float* long_power = recent_long_.data() + frame % kRecent * long_count;
  const std::size_t long_k = LongBinOf(tone_hz());
  const float peak = power[ShortBinOf(tone_bin_)];
  // Whether the tone is there is taken from a little later than the sample: the waterfall needs
  // that long to see a tone come up, but not so late that noise before it is taken for marks.
  const std::size_t seen = std::min(frame + kPresenceDelay, frames_ - 1);
  // Both windows carry the same tone power over time: scaled alike for the levels that follow.
  EnvelopeSample sample{std::sqrt(peak), std::sqrt(long_power[long_k]) * 0.5f,
                        static_cast<float>(tone_hz()), found_[seen % kRecent] != 0};
  TakeOffBurst(static_cast<std::int64_t>(frame), ShortBinOf(tone_bin_), &sample);
  out_.push_back(sample);
  for (Candidate& candidate : candidates_) {
    if (candidate.bin < 0) {
      candidate.out.push_back({});
      continue;
    }
    candidate.out.push_back(CandidateSample(static_cast<std::int64_t>(frame), candidate.bin,
                                            power[ShortBinOf(candidate.bin)],
                                            long_power[LongBinOf(candidate.bin * kBinHz)]));
  }
  std::uint16_t* past = past_.data() + frame % kPastLooks * (power_.size() + long_count);
  for (std::size_t k = 0; k < power_.size(); ++k) past[k] = Half(power[k]);
  for (std::size_t k = 0; k < long_count; ++k) past[power_.size() + k] = Half(long_power[k]);
  emitted_ = frame + 1;
}

}  // namespace zantik::cw
