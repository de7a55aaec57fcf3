/*
 * Turns audio into transcript lines. Each block is cut into chunks, resampled to the working rate
 * and passed through the blanker. The tone tracker's envelope then feeds a Chain (levels, speed,
 * reader, LineAssembler) for the followed tone, plus one Chain per candidate keying the tracker
 * follows beside it. A candidate line that starts with kHeaderStem is passed on and marks that
 * chain to become the followed one at the end of the next Read. Finish flushes each stage in
 * order, once, at the end.
 */
#include "zantik/cw/demodulator.h"

#include <algorithm>
#include <cmath>

#include "zantik/frame_layout.h"

namespace zantik::cw {
namespace {

constexpr std::size_t kChunk = 4096;  // big caller blocks are cut, so buffers stay this size

double SecondsOf(double envelope_sample) {
  return ToneTracker::kFirstSampleSeconds + envelope_sample * ToneTracker::kSecondsPerSample;
}

// Words per minute by the PARIS relation: a unit lasting 0.06 s gives 1.2 / 0.06 = 20 wpm.
double WpmOf(double unit) { return 1.2 / (unit * ToneTracker::kSecondsPerSample); }

}  // namespace

// Confidence is kept one entry per text character, so every append or trim touches both.
void LineAssembler::Process(const ReadSymbol& symbol) {
  switch (symbol.kind) {
    case ReadSymbol::Kind::kCharacter:
      if (line_.text.empty()) {
        first_position_ = symbol.position;
        // Positions count from the chain's own envelope start; adding origin_ puts a candidate's
        // line on the followed tone's clock.
        line_.start_seconds = SecondsOf(origin_ + symbol.position);
        line_.tone_hz = symbol.tone_hz;
        line_.wpm = WpmOf(symbol.unit);
      }
      line_.text += symbol.letter;
      line_.confidence.push_back(symbol.confidence);
      break;
    case ReadSymbol::Kind::kWordBreak:
      // One space per word break, never at a line's start and never two in a row; a space's
      // confidence is 1.
      if (!line_.text.empty() && line_.text.back() != ' ') {
        line_.text += ' ';
        line_.confidence.push_back(1.0f);
      }
      break;
    case ReadSymbol::Kind::kLineBreak:
      while (!line_.text.empty() && line_.text.back() == ' ') {
        line_.text.pop_back();
        line_.confidence.pop_back();
      }
      if (!line_.text.empty()) {
        // A line is flagged when its first character came before the furthest kNoFrame position
        // seen.
        line_.no_frame = first_position_ < no_frame_before_;
        on_line_(line_);
      }
      line_.text.clear();
      line_.confidence.clear();
      break;
    case ReadSymbol::Kind::kNoFrame:
      no_frame_before_ = std::max(no_frame_before_, symbol.position);
      break;
  }
}

std::size_t LineAssembler::footprint_bytes() const {
  // Capacities, not sizes, since the buffers keep their memory after clear.
  return line_.text.capacity() + line_.confidence.capacity() * sizeof(float);
}

// The reader's callback holds this chain's address, so chains live behind unique_ptr and only the
// pointers are swapped.
Demodulator::Chain::Chain(std::uint64_t id, double origin, LineCallback on_line)
    : id(id),
      origin(origin),
      lines(std::move(on_line), origin),
      reader([this](const ReadSymbol& symbol) { lines.Process(symbol); }) {}

void Demodulator::Chain::Read(std::span<const EnvelopeSample> envelope, bool finish) {
  // On finish the levels stage gives what it still holds instead of reading new envelope.
  const std::span<const SoftKey> soft = finish ? levels.Finish() : levels.Process(envelope);
  keys.assign(soft.begin(), soft.end());
  speed.Process(keys);
  reader.Process(keys);
}

std::size_t Demodulator::Chain::footprint_bytes() const {
  return levels.footprint_bytes() + speed.footprint_bytes() + reader.footprint_bytes() +
         lines.footprint_bytes() + keys.capacity() * sizeof(SoftKey);
}

Demodulator::Demodulator(double sample_rate, LineCallback on_line)
    : sample_rate_(sample_rate),
      decimator_(sample_rate),
      on_line_(std::move(on_line)),
      chain_(MakeChain(0)) {}

std::unique_ptr<Demodulator::Chain> Demodulator::MakeChain(double origin) {
  // Ids start at 0 and never repeat, so OnLine and take_ can tell chains apart after a swap.
  const std::uint64_t id = chains_made_++;
  return std::make_unique<Chain>(id, origin,
                                 [this, id](const TranscriptLine& line) { OnLine(id, line); });
}

// The followed tone's lines go out as they are; of another keying's, only frames: it is not the
// beacon's, unless its keying makes frames.
void Demodulator::OnLine(std::uint64_t from, const TranscriptLine& line) {
  if (chain_ && from == chain_->id) {
    on_line_(line);
  } else if (line.text.starts_with(kHeaderStem)) {
    on_line_(line);
    // Only the first candidate to show a frame is remembered until Read acts on it.
    if (!take_) take_ = from;
  }
}

void Demodulator::Process(std::span<const float> samples) {
  while (!samples.empty()) {
    const std::size_t n = std::min(samples.size(), kChunk);
    Run(decimator_.Process(samples.first(n)));
    samples = samples.subspan(n);
  }
}

void Demodulator::ProcessSilence(double seconds) {
  const std::vector<float> zeros(kChunk, 0.0f);
  // Negative durations count as none. For 0.5 s at 48000 Hz, 24000 zeros go in as five passes of
  // 4096 and one of 3520.
  auto left = static_cast<std::size_t>(std::max(0.0, seconds) * sample_rate_);
  while (left > 0) {
    const std::size_t n = std::min(left, zeros.size());
    Process(std::span<const float>(zeros.data(), n));
    left -= n;
  }
}

void Demodulator::Finish() {
  // The decimator's tail goes through the blanker first, then the blanker's held samples, then the
  // tracker's last envelope, then each chain's levels stage, and last the readers.
  Run(decimator_.Finish());
  const std::span<const float> held = blanker_.Finish();
  Hear(held);
  CountImpulses(held.size());
  Read(tone_.Finish());
  Read({}, true);
  chain_->reader.Finish();
  for (const auto& candidate : candidates_) {
    if (candidate) candidate->reader.Finish();
  }
}

// The loss is placed after every working-rate sample heard so far.
void Demodulator::SamplesLost() { Break(working_samples_); }

// The envelope sample whose window is centred on working-rate sample `at`, for the followed
// tone's reader.
void Demodulator::Break(std::uint64_t at) {
  // Removes the first window's offset in working-rate samples, divides by the hop, then subtracts
  // the chain's origin for the reader's own coordinates.
  const double envelope =
      (static_cast<double>(at) - ToneTracker::kFirstSampleSeconds * kWorkingRate) /
      ToneTracker::kHop;
  chain_->reader.MarkBreak(envelope - chain_->origin);
}

void Demodulator::Run(std::span<const float> working_rate_samples) {
  // The tap sees the resampled samples before blanking.
  if (tap_ && !working_rate_samples.empty()) tap_(working_rate_samples);
  Hear(blanker_.Process(working_rate_samples));
  CountImpulses(working_rate_samples.size());
}

// The samples as the blanker leaves them, to the tone tracker, counted so that a loss the source
// reports is placed among them.
void Demodulator::Hear(std::span<const float> samples) {
  working_samples_ += samples.size();
  Read(tone_.Process(samples));
}

void Demodulator::CountImpulses(std::size_t working_rate_samples) {
  const std::uint64_t now = impulses();
  // Decays with time constant kImpulseSeconds, so after that much audio the old score is
  // multiplied by about 0.37. The impulses counted since the last call are then added.
  impulse_score_ *=
      std::exp(-static_cast<double>(working_rate_samples) / (kImpulseSeconds * kWorkingRate));
  impulse_score_ += static_cast<double>(now - impulses_seen_);
  impulses_seen_ = now;
}

void Demodulator::Read(std::span<const EnvelopeSample> envelope, bool finish) {
  // since_tone_ counts envelope samples since the last one with a tone present.
  for (const EnvelopeSample& e : envelope) since_tone_ = e.present ? 0 : since_tone_ + 1;
  const std::uint64_t headers = chain_->reader.headers();
  chain_->Read(envelope, finish);
  // A new header from the followed reader confirms the tone to the tracker.
  if (chain_->reader.headers() != headers) tone_.Confirm();
  // Each keying the tracker follows beside the tone has a reader of its own from where its
  // envelope starts; when the tracker lets it go, so does its reader.
  for (std::size_t i = 0; i < candidates_.size(); ++i) {
    // A changed serial means the tracker put another keying in this slot, so the old reader goes
    // even if the slot is filled again.
    if (tone_.candidate_serial(i) != serials_[i]) {
      serials_[i] = tone_.candidate_serial(i);
      candidates_[i].reset();
    }
    if (!candidates_[i] && tone_.has_candidate(i)) {
      candidates_[i] = MakeChain(static_cast<double>(tone_.candidate_first_sample(i)));
    }
    if (candidates_[i]) candidates_[i]->Read(tone_.candidate_envelope(i), finish);
  }
  envelope_samples_ += envelope.size();
  if (take_) {
    // The marked candidate becomes the followed tone, and the old followed chain lands in its
    // slot. take_ is cleared even when that candidate is gone.
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
      if (candidates_[i] && candidates_[i]->id == *take_ && tone_.has_candidate(i)) {
        tone_.TakeCandidate(i);
        std::swap(chain_, candidates_[i]);
        break;
      }
    }
    take_.reset();
    // After a takeover the slots may have changed, so serials are resynced and chains of empty
    // slots dropped.
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
      serials_[i] = tone_.candidate_serial(i);
      if (!tone_.has_candidate(i)) candidates_[i].reset();
    }
  }
  // Each Read ends by telling the tracker the followed reader's reading_frame.
  tone_.Reading(chain_->reader.reading_frame());
}

std::vector<double> Demodulator::candidates_hz() const {
  std::vector<double> hz;
  for (std::size_t i = 0; i < ToneTracker::kCandidates; ++i) {
    if (tone_.has_candidate(i)) hz.push_back(tone_.candidate_hz(i));
  }
  return hz;
}

double Demodulator::wpm() const { return WpmOf(chain_->reader.unit()); }

std::size_t Demodulator::footprint_bytes() const {
  std::size_t bytes = decimator_.footprint_bytes() + blanker_.footprint_bytes() +
                      tone_.footprint_bytes() + chain_->footprint_bytes();
  for (const auto& candidate : candidates_) {
    if (candidate) bytes += candidate->footprint_bytes();
  }
  return bytes;
}

}  // namespace zantik::cw
