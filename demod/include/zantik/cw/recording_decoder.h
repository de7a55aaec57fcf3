#pragma once
// A recording to telemetry records: the demodulator's transcript lines read by the beacon
// decoder exactly as a pasted copy would be, each frame stamped with the time of its first
// key-down, and the channels of digits the demodulator was unsure of flagged as suspect. The
// command line and the window both decode audio through here.

#include <cstddef>
#include <cstdint>
#include <span>

#include "zantik/beacon_decoder.h"
#include "zantik/cw/demodulator.h"

namespace zantik::cw {

// A digit chosen with a probability below this may be a neighbour one unit apart (5/B, 6/C):
// its channel is flagged, as an unreadable field would be.
inline constexpr float kLowConfidence = 0.6f;

// Bit c set when a digit of channel c in this frame line was read with low confidence.
std::uint16_t LowConfidenceChannels(const TranscriptLine& line, FrameMode mode);

class RecordingDecoder {
 public:
  // `sink` gets records, near misses and unreadable fields as each transcript line completes;
  // `on_line`, when given, gets every line first (for a transcript or the window's box).
  RecordingDecoder(double sample_rate, DecodeSink* sink, LineCallback on_line = {});

  void Process(std::span<const float> samples) { demodulator_.Process(samples); }
  void Finish() { demodulator_.Finish(); }

  double tone_hz() const { return demodulator_.tone_hz(); }
  double wpm() const { return demodulator_.wpm(); }
  std::size_t line_count() const { return line_number_; }

 private:
  void OnLine(const TranscriptLine& line);

  DecodeSink* sink_;
  LineCallback on_line_;
  LineDecoder line_decoder_;
  std::size_t line_number_ = 0;
  std::size_t records_ = 0;
  TelemetryRecord record_;
  Diagnostic diagnostic_;
  Demodulator demodulator_;  // last: its lines come back to the members above
};

}  // namespace zantik::cw
