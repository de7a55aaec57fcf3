#include "zantik/cw/demodulator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "zantik/frame_layout.h"

namespace zantik::cw {
namespace {

constexpr std::size_t kChunk = 4096;  // big caller blocks are cut, so buffers stay this size

double SecondsOf(double envelope_sample) {
  return ToneTracker::kFirstSampleSeconds + envelope_sample * ToneTracker::kSecondsPerSample;
}

double WpmOf(double unit) { return 1.2 / (unit * ToneTracker::kSecondsPerSample); }

// A block this far above the noise is keyed, this far surely so; the noise is known once this
// many blocks (half a second) have shown it.
constexpr double kKeyedPower = 6;
constexpr double kSurelyKeyed = 20;
constexpr int kNoiseBlocks = 125;
// Each side of a step holds this many blocks at least (12 ms); a mark is looked at in pieces of
// at most kLongestRun blocks (0.5 s), so that a slow drift of the phase stays a straight line.
constexpr std::size_t kSideBlocks = 3;
constexpr std::size_t kLongestRun = 128;
// A step this many deviations of its own noise, and this large, is no noise (nor a fade, which
// moves the level and not the phase).
constexpr double kStepDeviations = 7;
constexpr double kLeastStep = 0.5;  // radians

}  // namespace

void ToneBreaks::Process(std::span<const float> samples, double tone_hz,
                         std::vector<std::uint64_t>& breaks) {
  for (const float x : samples) {
    // The oscillator moves to the tone only between marks: within one, its phase must turn
    // evenly.
    // A phasor turned a step each sample (no sine per sample), its length held to one.
    if (in_block_ == 0) {
      if (run_.empty()) step_ = std::polar(1.0, -2 * std::numbers::pi * tone_hz / kWorkingRate);
      oscillator_ /= std::abs(oscillator_);
    }
    sum_ += static_cast<double>(x) * oscillator_;
    oscillator_ *= step_;
    ++seen_;
    if (++in_block_ == kBlock) EndBlock(breaks);
  }
}

void ToneBreaks::EndBlock(std::vector<std::uint64_t>& breaks) {
  const std::complex<double> z = sum_;
  sum_ = 0;
  in_block_ = 0;
  const double power = std::norm(z);
  // Exact silence (a squelch, a stream that stopped) says nothing of the noise: the level
  // stays where the noise put it, and the mark under way ends.
  const bool silent = power <= 1e-20 || (noise_ > 0 && power < 1e-4 * noise_);
  const bool keyed = !silent && noises_ >= kNoiseBlocks && power > kKeyedPower * noise_;
  if (!silent && (noise_ < 0 || power < kSurelyKeyed * noise_)) {
    // The noise level: a mean with forgetting of the logarithm of the blocks' power (noise
    // power in a block spreads exponentially: its mean lies Euler's constant above that), each
    // held to what noise may show, so that neither the keying's edges nor a run of loud noise
    // throw it.
    const double level = noise_ < 0 ? power : std::min(power, kKeyedPower * noise_);
    log_noise_ = noise_ < 0 ? std::log(level) : log_noise_ + 0.02 * (std::log(level) - log_noise_);
    noise_ = std::exp(log_noise_ + std::numbers::egamma);
    noises_ = std::min(noises_ + 1, kNoiseBlocks);
  }
  if (keyed) {
    if (run_.empty()) run_start_ = seen_ - kBlock;
    run_.push_back(std::complex<float>(z));
    if (run_.size() < kLongestRun) return;
  }
  Analyse(breaks);
  run_.clear();
}

// The run of keyed blocks: its phase turns evenly (the tone's offset from the oscillator)
// except where samples were lost. For every place a step may stand (the block it
// falls in left out), the phase is fitted by weighted least squares with and without a step
// there, each block weighed by how far it stands out of the noise; a step is one that the fit's
// own uncertainty cannot explain.
void ToneBreaks::Analyse(std::vector<std::uint64_t>& breaks) {
  const std::size_t n = run_.size();
  if (n < 2 * kSideBlocks + 1 || noise_ <= 0) return;
  // The phase, unwrapped from block to block, and its weight (the inverse of its variance).
  std::vector<double>& phase = phases_;
  std::vector<double>& weight = weights_;
  phase.assign(n, 0.0);
  weight.assign(n, 0.0);
  phase[0] = std::arg(run_[0]);
  for (std::size_t b = 0; b < n; ++b) {
    if (b > 0) {
      phase[b] = phase[b - 1] + std::arg(std::complex<double>(run_[b]) *
                                         std::conj(std::complex<double>(run_[b - 1])));
    }
    weight[b] = 2 * std::norm(run_[b]) / noise_;
  }
  double best = 0;
  std::size_t best_at = 0;
  for (std::size_t s = kSideBlocks; s + kSideBlocks < n; ++s) {
    // Normal equations for phase = c0 + c1 t + jump [after s], t centred on s.
    std::array<std::array<double, 4>, 3> m{};
    for (std::size_t b = 0; b < n; ++b) {
      if (b == s) continue;
      const double t = (static_cast<double>(b) - static_cast<double>(s)) / 16;
      const std::array<double, 3> x = {1, t, b > s ? 1.0 : 0.0};
      for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) m[i][j] += weight[b] * x[i] * x[j];
        m[i][3] += weight[b] * x[i] * phase[b];
      }
    }
    // The jump and its variance: the last unknown of the system, and the last diagonal
    // element of the inverse (one over the pivot left after eliminating the others).
    bool singular = false;
    for (std::size_t k = 0; k < 3 && !singular; ++k) {
      if (std::abs(m[k][k]) < 1e-12) {
        singular = true;
        break;
      }
      for (std::size_t i = k + 1; i < 3; ++i) {
        const double factor = m[i][k] / m[k][k];
        for (std::size_t j = k; j < 4; ++j) m[i][j] -= factor * m[k][j];
      }
    }
    if (singular) continue;
    const double jump = std::remainder(m[2][3] / m[2][2], 2 * std::numbers::pi);
    const double sigma = std::sqrt(1 / m[2][2]);
    const double score = std::abs(jump) >= kLeastStep ? std::abs(jump) / sigma : 0;
    if (score > best) {
      best = score;
      best_at = s;
    }
  }
  if (best >= kStepDeviations) {
    breaks.push_back(run_start_ + best_at * kBlock + kBlock / 2);
  }
}

void LineAssembler::Process(const ReadSymbol& symbol) {
  switch (symbol.kind) {
    case ReadSymbol::Kind::kCharacter:
      if (line_.text.empty()) {
        line_.start_seconds = SecondsOf(origin_ + symbol.position);
        line_.tone_hz = symbol.tone_hz;
        line_.wpm = WpmOf(symbol.unit);
      }
      line_.text += symbol.letter;
      line_.confidence.push_back(symbol.confidence);
      break;
    case ReadSymbol::Kind::kWordBreak:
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
      if (!line_.text.empty()) on_line_(line_);
      line_.text.clear();
      line_.confidence.clear();
      break;
  }
}

std::size_t LineAssembler::footprint_bytes() const {
  return line_.text.capacity() + line_.confidence.capacity() * sizeof(float);
}

Demodulator::Chain::Chain(std::uint64_t id, double origin, LineCallback on_line)
    : id(id),
      origin(origin),
      lines(std::move(on_line), origin),
      reader([this](const ReadSymbol& symbol) { lines.Process(symbol); }) {}

void Demodulator::Chain::Read(std::span<const EnvelopeSample> envelope, bool finish) {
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
  auto left = static_cast<std::size_t>(std::max(0.0, seconds) * sample_rate_);
  while (left > 0) {
    const std::size_t n = std::min(left, zeros.size());
    Process(std::span<const float>(zeros.data(), n));
    left -= n;
  }
}

void Demodulator::Finish() {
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

void Demodulator::SamplesLost() { Break(working_samples_); }

// The envelope sample whose window is centred on working-rate sample `at`, for the followed
// tone's reader.
void Demodulator::Break(std::uint64_t at) {
  const double envelope =
      (static_cast<double>(at) - ToneTracker::kFirstSampleSeconds * kWorkingRate) /
      ToneTracker::kHop;
  chain_->reader.MarkBreak(envelope - chain_->origin);
}

void Demodulator::Run(std::span<const float> working_rate_samples) {
  if (tap_ && !working_rate_samples.empty()) tap_(working_rate_samples);
  Hear(blanker_.Process(working_rate_samples));
  CountImpulses(working_rate_samples.size());
}

// The samples as the blanker leaves them, to the tone tracker; where samples were lost inside a
// mark of the followed tone, its reader doubts the digits from there on.
void Demodulator::Hear(std::span<const float> samples) {
  break_samples_.clear();
  breaks_.Process(samples, tone_.tone_hz(), break_samples_);
  for (const std::uint64_t at : break_samples_) Break(at);
  working_samples_ += samples.size();
  Read(tone_.Process(samples));
}

void Demodulator::CountImpulses(std::size_t working_rate_samples) {
  const std::uint64_t now = impulses();
  impulse_score_ *=
      std::exp(-static_cast<double>(working_rate_samples) / (kImpulseSeconds * kWorkingRate));
  impulse_score_ += static_cast<double>(now - impulses_seen_);
  impulses_seen_ = now;
}

void Demodulator::Read(std::span<const EnvelopeSample> envelope, bool finish) {
  for (const EnvelopeSample& e : envelope) since_tone_ = e.present ? 0 : since_tone_ + 1;
  const std::uint64_t headers = chain_->reader.headers();
  chain_->Read(envelope, finish);
  if (chain_->reader.headers() != headers) tone_.Confirm();
  // Each keying the tracker follows beside the tone has a reader of its own from where its
  // envelope starts; when the tracker lets it go, so does its reader.
  for (std::size_t i = 0; i < candidates_.size(); ++i) {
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
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
      if (candidates_[i] && candidates_[i]->id == *take_ && tone_.has_candidate(i)) {
        tone_.TakeCandidate(i);
        std::swap(chain_, candidates_[i]);
        break;
      }
    }
    take_.reset();
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
      serials_[i] = tone_.candidate_serial(i);
      if (!tone_.has_candidate(i)) candidates_[i].reset();
    }
  }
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
                      breaks_.footprint_bytes() +
                      tone_.footprint_bytes() + chain_->footprint_bytes();
  for (const auto& candidate : candidates_) {
    if (candidate) bytes += candidate->footprint_bytes();
  }
  return bytes;
}

}  // namespace zantik::cw
