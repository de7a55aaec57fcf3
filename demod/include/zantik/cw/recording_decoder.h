#pragma once
// A recording to telemetry records: the demodulator's transcript lines read by the beacon
// decoder exactly as a pasted copy would be, each frame stamped with the time of its first
// key-down, and the channels of digits the demodulator was unsure of flagged as suspect. The
// command line and the window both decode audio through here.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "zantik/beacon_decoder.h"
#include "zantik/cw/demodulator.h"

namespace zantik::cw {

// A digit more likely wrong than one time in twenty (another digit, or nothing heard there at
// all) flags its channel, as an unreadable field would be.
inline constexpr float kLowConfidence = 0.95f;

// Bit c set when a digit of channel c in this frame line was read with low confidence.
std::uint16_t LowConfidenceChannels(const TranscriptLine& line, FrameMode mode);

class RecordingDecoder : private DecodeSink {
 public:
  // `sink` gets records, near misses and unreadable fields as each transcript line completes;
  // `on_line`, when given, gets every line first (for a transcript or the window's box).
  RecordingDecoder(double sample_rate, DecodeSink* sink, LineCallback on_line = {});

  void Process(std::span<const float> samples) { demodulator_.Process(samples); }
  void ProcessSilence(double seconds) { demodulator_.ProcessSilence(seconds); }
  void Finish() { demodulator_.Finish(); }

  // The operator pointed at the beacon (--tone): its tone is followed from `hz` as Doppler
  // moves it, and a stronger signal elsewhere is never taken for it.
  void SetTone(double hz) { demodulator_.SetTone(hz); }

  double tone_hz() const { return demodulator_.tone_hz(); }
  double wpm() const { return demodulator_.wpm(); }
  // For whoever watches or steers it (a waterfall, the operator pointing at the tone).
  Demodulator& demodulator() { return demodulator_; }
  const Demodulator& demodulator() const { return demodulator_; }

 private:
  void OnLine(const TranscriptLine& line);
  // What the text decoder finds in the line, passed on with what the audio adds.
  // A line whose keying was no frame gives none, however its letters read: the reason instead.
  void OnFrameLine(std::string_view line) override {
    if (!line_->no_frame) sink_->OnFrameLine(line);
  }
  void OnRecord(const TelemetryRecord& record) override;
  void OnDiagnostic(const Diagnostic& diagnostic) override { sink_->OnDiagnostic(diagnostic); }
  void OnUnreadableField(const UnreadableField& field) override {
    if (!line_->no_frame) sink_->OnUnreadableField(field);
  }

  DecodeSink* sink_;
  LineCallback on_line_;
  // The transcript is read as any CW decoder's text is, line by line.
  StreamDecoder text_{this};
  const TranscriptLine* line_ = nullptr;  // the line being read
  Demodulator demodulator_;               // last: its lines come back to the members above
};

}  // namespace zantik::cw
