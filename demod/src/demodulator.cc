#include "zantik/cw/demodulator.h"

#include <algorithm>

namespace zantik::cw {
namespace {

constexpr std::size_t kChunk = 4096;  // big caller blocks are cut, so buffers stay this size

double SecondsOf(double envelope_sample) {
  return ToneTracker::kFirstSampleSeconds + envelope_sample * ToneTracker::kSecondsPerSample;
}

double WpmOf(double unit) { return 1.2 / (unit * ToneTracker::kSecondsPerSample); }

}  // namespace

void LineAssembler::Process(const ReadSymbol& symbol) {
  switch (symbol.kind) {
    case ReadSymbol::Kind::kCharacter:
      if (line_.text.empty()) {
        line_.start_seconds = SecondsOf(symbol.position);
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

Demodulator::Demodulator(double sample_rate, LineCallback on_line)
    : sample_rate_(sample_rate),
      decimator_(sample_rate),
      lines_(std::move(on_line)),
      reader_([this](const ReadSymbol& symbol) { lines_.Process(symbol); }) {}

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
  Read(tone_.Finish());
  Read({}, true);
  reader_.Finish();
}

void Demodulator::Run(std::span<const float> working_rate_samples) {
  if (tap_ && !working_rate_samples.empty()) tap_(working_rate_samples);
  Read(tone_.Process(working_rate_samples));
}

void Demodulator::Read(std::span<const EnvelopeSample> envelope, bool finish) {
  for (const EnvelopeSample& e : envelope) since_tone_ = e.present ? 0 : since_tone_ + 1;
  const std::span<const SoftKey> soft = finish ? levels_.Finish() : levels_.Process(envelope);
  keys_.assign(soft.begin(), soft.end());
  speed_.Process(keys_);
  const std::uint64_t headers = reader_.headers();
  reader_.Process(keys_);
  if (reader_.headers() != headers) tone_.Confirm();
  tone_.Reading(reader_.reading_frame());
}

double Demodulator::wpm() const { return WpmOf(reader_.unit()); }

std::size_t Demodulator::footprint_bytes() const {
  return decimator_.footprint_bytes() + tone_.footprint_bytes() + levels_.footprint_bytes() +
         speed_.footprint_bytes() + reader_.footprint_bytes() + lines_.footprint_bytes() +
         keys_.capacity() * sizeof(SoftKey);
}

}  // namespace zantik::cw
