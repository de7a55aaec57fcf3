#pragma once
// Running the demodulator over synthesized audio, for the tests.

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "zantik/cw/demodulator.h"
#include "zantik/cw/recording_decoder.h"
#include "zantik/cw/synthesizer.h"

namespace zantik::cw::testing {

// The record of the frame keyed at `start`, if one was read there.
inline const TelemetryRecord* RecordAt(const std::vector<TelemetryRecord>& records, double start) {
  for (const TelemetryRecord& r : records) {
    if (r.received && std::abs(*r.received - start) < 1.0) return &r;
  }
  return nullptr;
}

// The records a recording decoder hands on.
class CollectingSink : public DecodeSink {
 public:
  void OnRecord(const TelemetryRecord& record) override { records.push_back(record); }
  void OnDiagnostic(const Diagnostic&) override {}
  std::vector<TelemetryRecord> records;
};

inline std::vector<TranscriptLine> Demodulate(std::span<const float> samples, double rate,
                                              std::size_t block = 4096) {
  std::vector<TranscriptLine> lines;
  Demodulator demodulator(rate, [&](const TranscriptLine& line) { lines.push_back(line); });
  for (std::size_t at = 0; at < samples.size(); at += block) {
    demodulator.Process(samples.subspan(at, std::min(block, samples.size() - at)));
  }
  demodulator.Finish();
  return lines;
}

inline std::string Joined(const std::vector<TranscriptLine>& lines) {
  std::string text;
  for (const TranscriptLine& line : lines) text += line.text + "\n";
  return text;
}

// A short recording: one normal-mode and one custom-mode frame.
inline SynthesisOptions TwoFrames() {
  SynthesisOptions options;
  options.frames = 2;
  options.custom_fraction = 0.5;
  options.jitter_units = 0.05;
  options.seed = 7;
  return options;
}

}  // namespace zantik::cw::testing
