/*
 * Passes each transcript line to the optional line callback, then, if a sink is set, feeds its
 * text and a newline to the text reader. OnRecord reads line_, which is set only while that feed
 * runs. Records from frameless lines become diagnostics, and the rest get the line's start time
 * and suspect channel bits.
 */
#include "zantik/cw/recording_decoder.h"

#include <utility>

#include "zantik/channel_table.h"

namespace zantik::cw {

// Positions count only non-space characters, starting at 1. For each character with confidence
// below kLowConfidence, every carried channel whose [start, start + length) holds that position
// sets bit ch. A channel with start 3 and length 2 covers positions 3 and 4.
std::uint16_t LowConfidenceChannels(const TranscriptLine& line, FrameMode mode) {
  const FrameKind& kind = KindOf(mode);
  std::uint16_t channels = 0;
  std::size_t at = 0;  // character of the line as the decoder sees it: without spaces
  for (std::size_t i = 0; i < line.text.size() && i < line.confidence.size(); ++i) {
    if (line.text[i] == ' ') continue;
    const std::size_t position = at++ + 1;  // 1-based, as the channel table counts
    if (line.confidence[i] >= kLowConfidence) continue;
    for (int ch = 0; ch < kind.carried_channels; ++ch) {
      const ChannelSpec& channel = ChannelTable[static_cast<std::size_t>(ch)];
      const auto start = static_cast<std::size_t>(channel.start);
      if (position >= start && position < start + static_cast<std::size_t>(channel.length)) {
        channels |= static_cast<std::uint16_t>(1u << ch);
      }
    }
  }
  return channels;
}

RecordingDecoder::RecordingDecoder(double sample_rate, DecodeSink* sink, LineCallback on_line)
    : sink_(sink),
      on_line_(std::move(on_line)),
      demodulator_(sample_rate, [this](const TranscriptLine& line) { OnLine(line); }) {}

void RecordingDecoder::OnLine(const TranscriptLine& line) {
  if (on_line_) on_line_(line);
  if (sink_ == nullptr) return;
  line_ = &line;
  text_.Feed(line.text);
  text_.Feed("\n");
  line_ = nullptr;
}

void RecordingDecoder::OnRecord(const TelemetryRecord& record) {
  if (line_->no_frame) {
    Diagnostic keyed;
    keyed.line = record.line;
    keyed.kind = DiagnosticKind::kKeyedNoFrame;
    keyed.mode = record.mode;
    sink_->OnDiagnostic(keyed);
    return;
  }
  TelemetryRecord heard = record;
  heard.received = line_->start_seconds;
  heard.suspect |= LowConfidenceChannels(*line_, record.mode);
  sink_->OnRecord(heard);
}

}  // namespace zantik::cw
