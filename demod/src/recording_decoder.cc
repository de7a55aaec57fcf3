#include "zantik/cw/recording_decoder.h"

#include <utility>

#include "zantik/channel_table.h"

namespace zantik::cw {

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
  ++line_number_;
  if (on_line_) on_line_(line);
  if (sink_ == nullptr) return;
  switch (line_decoder_.Decode(line.text, line_number_, &record_, &diagnostic_)) {
    case LineDecoder::Outcome::kRecord:
      record_.received = line.start_seconds;
      record_.suspect |= LowConfidenceChannels(line, record_.mode);
      sink_->OnRecord(record_);
      for (UnreadableField field : line_decoder_.unreadable_fields()) {
        field.record = records_;
        sink_->OnUnreadableField(field);
      }
      ++records_;
      break;
    case LineDecoder::Outcome::kDiagnostic:
      sink_->OnDiagnostic(diagnostic_);
      break;
    case LineDecoder::Outcome::kText:
      break;
  }
}

}  // namespace zantik::cw
