#pragma once
// Second stage: the operator's waterfall. A short-time spectrum every 4 ms (FFTW) finds the
// beacon's tone anywhere in 200-2500 Hz, follows it as Doppler pulls it (tens of Hz a second)
// and reads the tone's amplitude: the keying envelope the later stages read.
//
// FFTW rather than liquid-dsp: the only transform needed is a real FFT of one fixed size, FFTW
// is the reference for that and is in every distribution; the filters here are the FFT's own
// bins, so liquid's filter designs would go unused.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zantik::cw {

class RealFft;

struct EnvelopeSample {
  float amplitude = 0;       // of the tone, over the 32 ms window centred on the sample's time
  float amplitude_long = 0;  // the same over 64 ms: less noise, for dits of 40 ms and longer
  float tone_hz = 0;         // where the tone is followed now
  bool present = false;      // a tone stands clearly out of the noise
  // How far the amplitudes can be trusted: 1 on a clean band; less where static (a lightning
  // crash) covered the whole band, by how much the static adds to the tone's bin against the
  // tone's key-down power; about 0 where it stood far above it and says nothing of the keying.
  float weight = 1;
  float weight_long = 1;
  bool erased() const { return weight < 0.5f; }
};

class ToneTracker {
 public:
  static constexpr int kWindow = 256;          // 32 ms at 8 kHz: shorter than a dit at 40 WPM
  static constexpr int kHop = 32;              // 4 ms between envelope samples
  static constexpr int kTransform = 512;       // zero-padded: 15.6 Hz bins, little scalloping
  static constexpr int kLongWindow = 512;      // 64 ms, for the slower speeds
  static constexpr int kLongTransform = 1024;  // 7.8 Hz bins
  // The beacon is tuned somewhere in 200-2500 Hz; Doppler may pull it a little past either end.
  static constexpr double kLowHz = 150;
  static constexpr double kHighHz = 2900;

  ToneTracker();
  ~ToneTracker();
  ToneTracker(const ToneTracker&) = delete;
  ToneTracker& operator=(const ToneTracker&) = delete;

  // One envelope sample per 4 ms of 8 kHz audio, a quarter second behind; valid until the
  // next call.
  std::span<const EnvelopeSample> Process(std::span<const float> block);
  // The envelope samples still held back, at the end of the recording.
  std::span<const EnvelopeSample> Finish();

  // The operator points at the beacon: the tone is followed from `hz` within a narrow window
  // (Doppler still moves it) and never taken elsewhere, until Search().
  void Set(double hz);
  void Search();
  bool set() const { return set_; }
  // A beacon frame was read at the followed tone: stay on it while it is heard, whatever else
  // keys in the passband.
  // A frame header was found and its digits are being read: no hunting elsewhere meanwhile.
  void Reading(bool reading) { reading_ = reading; }
  void Confirm() {
    confirmed_frames_ = kConfirmedFrames;
    left_bins_.clear();
  }

  // Other keyings followed beside the tone while no frame holds it, each in a slot of its own:
  // its envelope, one sample for each of the last Process() or Finish() (zero while the slot is
  // empty), where it is, and a serial that changes whenever the slot takes another keying.
  // TakeCandidate(i) moves the tone to slot i's keying (its reader read a frame) and lets the
  // others go.
  static constexpr std::size_t kCandidates = 3;
  std::span<const EnvelopeSample> candidate_envelope(std::size_t i) const {
    return candidates_[i].out;
  }
  bool has_candidate(std::size_t i) const { return candidates_[i].bin >= 0; }
  double candidate_hz(std::size_t i) const { return candidates_[i].bin * kBinHz; }
  std::uint64_t candidate_serial(std::size_t i) const { return candidates_[i].serial; }
  // The envelope sample candidate_envelope(i) starts with, counted as the tone's are: a keying
  // newly taken is read from a little before it was first heard, up to kPastSeconds back, so
  // that the frame header it may be keying is read whole.
  std::uint64_t candidate_first_sample(std::size_t i) const { return candidates_[i].first; }
  static constexpr double kPastSeconds = 10;
  void TakeCandidate(std::size_t i);

  double tone_hz() const { return tone_bin_ * kBinHz; }
  // Bursts of static seen so far: looks whose whole band rose far above its running level at
  // once (a lightning crash), counted once a burst. The tone's levels, its contrast and the
  // search skip them; where a burst stands near the tone's key-down level the envelope is
  // weighed down (erased where it hides the tone), and the burst's share is taken off the
  // tone's power.
  std::uint64_t bursts() const { return bursts_; }
  // A tone has stood out of the noise and is being followed; tone_hz() is a guess before.
  bool locked() const { return locked_; }
  // Seconds from the first sample to the time envelope sample 0 stands for (a window's middle).
  static constexpr double kFirstSampleSeconds = kLongWindow / 2 / 8000.0;
  static constexpr double kSecondsPerSample = kHop / 8000.0;
  std::size_t footprint_bytes() const;

 private:
  static constexpr double kBinHz = 8000.0 / kTransform;
  static constexpr double kLongBinHz = 8000.0 / kLongTransform;
  void Analyse();
  void Emit(std::size_t frame);

  // The tone is read from each spectrum only this many spectra later, once the tracker has seen
  // where the tone went: the first marks after a silence and a tone on the move lose nothing.
  static constexpr std::size_t kLookAhead = 64;
  static constexpr std::size_t kRecent = kLookAhead + 1;
  static constexpr std::size_t kPresenceDelay = 16;

  std::vector<float> window_;       // Hann
  std::vector<float> long_window_;  // Hann
  std::vector<float> history_;      // the last kLongWindow samples, circular
  std::size_t history_pos_ = 0;
  std::uint64_t seen_ = 0;  // samples so far
  std::unique_ptr<RealFft> fft_;
  std::unique_ptr<RealFft> long_fft_;
  std::vector<float> recent_long_;  // the long spectra of the last kRecent looks, circular
  int low_bin_;
  int high_bin_;
  int long_low_bin_;
  int long_high_bin_;
  std::vector<float> power_;     // this frame's spectrum, low_bin_..high_bin_
  std::vector<float> smoothed_;  // the waterfall averaged over a few tenths of a second
  std::vector<float> recent_;    // the last kRecent spectra, circular
  std::size_t emitted_ = 0;      // spectra read out so far
  double tone_bin_ = 700 / kBinHz;
  bool locked_ = false;
  bool set_ = false;
  bool reading_ = false;
  // Keyed contrast of every bin: the key-down and key-up levels of its power (log2, two means
  // with forgetting). A keyed tone stands far above its own gaps; a carrier, hum or noise does
  // not, however strong, so only keying is ever followed.
  std::vector<float> fast_;                // power over ~15 ms
  std::vector<float> upper_;               // key-down level, log2
  std::vector<float> lower_;               // key-up level, log2
  std::vector<float> contrast_;            // upper_ - lower_, smoothed across neighbouring bins
  std::vector<std::int64_t> heard_since_;  // the look each bin's keying was first heard, or -1
  // Static: the band's middle power at each look against its running level (what the band
  // shows between bursts), and what a burst added to every bin, for the last kPastLooks looks.
  float band_level_ = 0;
  int burst_looks_ = 0;    // looks the burst under way has lasted
  int since_silence_ = 0;  // looks since the band last held digital silence
  std::uint64_t bursts_ = 0;
  std::vector<float> burst_power_;  // circular, kPastLooks
  std::vector<float> band_sample_;  // scratch: the bins the band's middle is taken from
  bool DetectBurst(int count);
  float BurstPower(std::int64_t look) const {
    return look < 0 ? 0.0f : burst_power_[static_cast<std::size_t>(look) % kPastLooks];
  }
  // The tone's power at `bin` at a look less a burst's share there, and how far it can be
  // trusted against the bin's key-down level (EnvelopeSample::weight).
  void TakeOffBurst(std::int64_t look, int bin, EnvelopeSample* sample) const;
  float noise_contrast_ = 1;
  float floor_power_ = 0;  // the band's median power: the noise floor     // what noise alone
                           // shows: the band's median contrast
  void UpdateContrast(int count);
  void Follow(int count);
  bool HeardAt(int k) const;
  float Median(const std::vector<float>& values);  // uses smoothed_ as scratch
  int BestKeyed(int from, int to) const;
  int BestUntried(int count, int centre) const;
  // One keying followed beside the tone.
  struct Candidate {
    double bin = -1;  // below 0: none
    double last_bin = -1000;
    int unheard = 0;
    std::uint64_t serial = 0;
    int shadow_looks = 0;      // looks at this keying and the followed tone's both keying
    int shadow_followed = 0;   // ... of them the followed tone down
    int shadow_candidate = 0;  // ... this keying down
    int shadow_both = 0;       // ... both down
    std::vector<EnvelopeSample> out;
    std::uint64_t first = 0;  // the envelope sample out[0] stands for
  };
  void FollowCandidates(int count);
  void FollowCandidate(Candidate& candidate, int count, int centre);
  void DropCandidate(Candidate& candidate);
  void Replay(Candidate& candidate, int pick);
  EnvelopeSample CandidateSample(std::int64_t look, double bin, float power,
                                 float long_power) const;
  int ShortBinOf(double bin) const;  // index into power_, clear of its ends
  std::size_t LongBinOf(double hz) const;
  bool HasCandidates() const;
  int BestCandidate(int count, int centre) const;
  std::array<double, 16> trail_{};  // where the followed tone was, every half second
  std::size_t trail_next_ = 0;
  // A set tone's own trail, every half second while heard, and the Doppler rate read from it:
  // how far it moves a look (bins).
  static constexpr std::size_t kDriftMarks = 5;
  std::array<double, kDriftMarks> drift_trail_{};
  std::size_t drift_marks_ = 0;
  double drift_ = 0;
  void UpdateDrift();
  std::vector<double> shadows_;  // keyings found to be the followed tone's shadow
  std::array<Candidate, kCandidates> candidates_;
  std::uint64_t serials_ = 0;  // the last serial a slot was given
  // The spectra of the looks read out, short and long, for the last kPastSeconds, circular; as
  // the upper half of each float (three significant digits: far finer than the noise).
  static constexpr std::size_t kPastLooks = static_cast<std::size_t>(kPastSeconds * 250);
  std::vector<std::uint16_t> past_;
  static constexpr int kConfirmedFrames = 250 * 120;  // a frame holds the tone two minutes
  int confirmed_frames_ = 0;
  int unheard_frames_ = 0;         // since the followed tone last showed keying
  int hunt_frames_ = 0;            // since the last frame or the last move, while nothing confirms
  std::vector<double> left_bins_;  // tones left while hunting, tried again last
  std::vector<std::uint8_t> found_;  // whether a tone stood out, for the last kRecent spectra
  std::size_t frames_ = 0;
  int elsewhere_frames_ = 0;  // how long a stronger tone has stood away from the followed one
  std::vector<EnvelopeSample> out_;
};

}  // namespace zantik::cw
