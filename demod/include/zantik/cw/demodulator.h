#pragma once
// The beacon from audio: samples in, transcript lines out, in the same words a CW decoder
// would write them, so that zantik::DecodeBeaconText reads them as it reads any copy.
//
//   audio -> Decimator -> ImpulseBlanker -> ToneTracker -> LevelNormalizer -> SpeedTracker
//         -> KeyingReader -> LineAssembler -> your callback
//
// Feed blocks of any size; memory stays the same however long the recording is.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zantik/cw/decimator.h"
#include "zantik/cw/impulse_blanker.h"
#include "zantik/cw/keying_levels.h"
#include "zantik/cw/keying_reader.h"
#include "zantik/cw/tone_tracker.h"

namespace zantik::cw {

struct TranscriptLine {
  double start_seconds = 0;       // first key-down of the line, from the first sample
  std::string text;               // upper-case, words separated by one space
  std::vector<float> confidence;  // one per character of text (spaces too), 0..1
  double tone_hz = 0;             // where the tone was at the line's start
  double wpm = 0;                 // speed the line was read at
  // It holds a frame header, but what was keyed after it is no frame (a field missing, a digit
  // too many, other groups or words): a reading of its letters that looks like a frame is none.
  bool no_frame = false;
};

using LineCallback = std::function<void(const TranscriptLine&)>;
// The audio at the working rate (kWorkingRate), as the stages after the decimator see it.
using WorkingRateTap = std::function<void(std::span<const float>)>;

// A live stream that brings nothing for this long has stopped (the SDR program was stopped):
// the line under way is ended with kQuietSilenceSeconds of silence rather than held until the
// stream comes back. The silence covers what the header search looks ahead at the slowest
// speed (a header's length at 10 WPM): a custom-mode frame, short and followed by nothing,
// is only read once that much has come after its header.
inline constexpr double kQuietAfterSeconds = 1.5;
inline constexpr double kQuietSilenceSeconds = 30;

// Last stage: characters and breaks into lines, with times in seconds. A reader that started
// `origin` envelope samples into the stream counts its positions from there.
class LineAssembler {
 public:
  explicit LineAssembler(LineCallback on_line, double origin = 0)
      : on_line_(std::move(on_line)), origin_(origin) {}
  void Process(const ReadSymbol& symbol);
  std::size_t footprint_bytes() const;

 private:
  LineCallback on_line_;
  double origin_;
  TranscriptLine line_;
  double first_position_ = 0;  // of the line's first character
  // A line starting before this holds a header whose keying was no frame.
  double no_frame_before_ = -1;
};

class Demodulator {
 public:
  Demodulator(double sample_rate, LineCallback on_line);

  void Process(std::span<const float> samples);
  // Silence at the input rate: what a stream that stopped would have brought. The line under
  // way ends; the tone and speed are kept for when the stream comes back.
  void ProcessSilence(double seconds);
  // The recording ended: lines still open are delivered.
  void Finish();
  // Samples were lost just before the next ones (the source knows: datagrams dropped, a sound
  // card's overrun): the keying's timing jumps there, and the digits read across it are doubted.
  void SamplesLost();

  // Also hands the working-rate audio to `tap` (a waterfall, a level meter) before reading it.
  void set_working_rate_tap(WorkingRateTap tap) { tap_ = std::move(tap); }

  // The operator points at the beacon's tone (a click on the waterfall, --tone): it is followed
  // from there within a narrow window; SearchTone() goes back to finding it anywhere.
  void SetTone(double hz) { tone_.Set(hz); }
  void SearchTone() { tone_.Search(); }
  bool tone_set() const { return tone_.set(); }

  double tone_hz() const { return tone_.tone_hz(); }
  // Other keyings followed beside the tone, where readers of their own look for frames.
  std::vector<double> candidates_hz() const;
  bool tone_locked() const { return tone_.locked(); }
  // A tone stood out of the noise within the last two seconds: tone_hz() is a signal's, not
  // where the tracker drifted to in the noise after the pass.
  bool tone_heard() const { return tone_.locked() && since_tone_ < kToneHeardSamples; }
  double wpm() const;
  // Impulsive noise (clicks, static crashes) came often within the last several seconds and is
  // being blanked: the operator should know why digits are doubted.
  bool impulsive_noise() const { return impulse_score_ >= kImpulsiveScore; }
  // Clicks cut from the samples and bursts of static taken out of the waterfall, so far.
  std::uint64_t impulses() const { return blanker_.impulses() + tone_.bursts(); }
  // Bytes the stages hold; the same after a minute as after an hour.
  std::size_t footprint_bytes() const;

 private:
  void Run(std::span<const float> working_rate_samples);
  void Hear(std::span<const float> samples);
  void Break(std::uint64_t at);
  void Read(std::span<const EnvelopeSample> envelope, bool finish = false);

  // The stages after the tone tracker, for one tone: the followed one, or a candidate.
  struct Chain {
    Chain(std::uint64_t id, double origin, LineCallback on_line);
    void Read(std::span<const EnvelopeSample> envelope, bool finish);
    std::size_t footprint_bytes() const;
    std::uint64_t id;
    double origin;  // the envelope sample its reader's first key stands for
    LevelNormalizer levels;
    SpeedTracker speed;
    LineAssembler lines;
    KeyingReader reader;
    std::vector<SoftKey> keys;
  };
  std::uint64_t working_samples_ = 0;  // at the working rate, so far
  void OnLine(std::uint64_t from, const TranscriptLine& line);
  std::unique_ptr<Chain> MakeChain(double origin);

  double sample_rate_;
  Decimator decimator_;
  ImpulseBlanker blanker_;
  ToneTracker tone_;
  LineCallback on_line_;
  std::uint64_t chains_made_ = 0;     // before chain_: it names the chains
  std::unique_ptr<Chain> chain_;  // the followed tone's
  // Other keyings', one for each slot of the tracker's that follows one, and the slot's serial
  // when the chain was made.
  std::array<std::unique_ptr<Chain>, ToneTracker::kCandidates> candidates_;
  std::array<std::uint64_t, ToneTracker::kCandidates> serials_{};
  std::optional<std::uint64_t> take_;  // the chain whose reader read a frame
  std::uint64_t envelope_samples_ = 0;
  WorkingRateTap tap_;
  static constexpr std::size_t kToneHeardSamples =
      static_cast<std::size_t>(2 / ToneTracker::kSecondsPerSample);
  std::size_t since_tone_ = kToneHeardSamples;  // envelope samples since a tone stood out
  // Impulses, each counted once and forgotten over kImpulseSeconds: a stray click or two is
  // not impulsive noise.
  static constexpr double kImpulseSeconds = 10;
  static constexpr double kImpulsiveScore = 3;
  double impulse_score_ = 0;
  std::uint64_t impulses_seen_ = 0;
  void CountImpulses(std::size_t working_rate_samples);
};

}  // namespace zantik::cw
