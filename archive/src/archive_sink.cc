/*
 * Turns decoder events into archive frames. A frame line is held until its record arrives, the
 * record opens a pending frame, and unreadable fields reported while that frame is pending are
 * gathered for it. The next line, record or diagnostic, or the sink's destruction, flushes the
 * pending frame: it gets its suspect reasons and goes to the take callback.
 */
#include "zantik/archive/archive_sink.h"

#include <utility>

namespace zantik::archive {

ArchiveSink::ArchiveSink(ArchiveWriter* writer, Source source, std::string station)
    : ArchiveSink([writer](Frame frame) { writer->Add(std::move(frame)); }, std::move(source),
                  std::move(station)) {}

ArchiveSink::ArchiveSink(Take take, Source source, std::string station)
    : take_(std::move(take)), source_(std::move(source)), station_(std::move(station)) {}

ArchiveSink::~ArchiveSink() { Flush(); }

void ArchiveSink::OnFrameLine(std::string_view line) {
  // Flushing first makes sure this line is attached only to the record that follows it.
  Flush();
  line_.assign(line.data(), line.size());
}

void ArchiveSink::OnRecord(const TelemetryRecord& record) {
  Flush();
  Frame& frame = pending_.emplace();
  frame.text = std::move(line_);
  // A moved-from string is valid but unspecified, so it is cleared to give a record with no
  // preceding line empty text.
  line_.clear();
  frame.record = record;
  frame.source = source_;
  frame.station = station_;
}

void ArchiveSink::OnDiagnostic(const Diagnostic& /*diagnostic*/) { Flush(); }

void ArchiveSink::OnUnreadableField(const UnreadableField& field) {
  // Fields reported when no frame is pending are dropped.
  if (pending_) unreadable_.push_back(field);
}

void ArchiveSink::Flush() {
  if (!pending_) return;
  Frame frame = std::move(*pending_);
  pending_.reset();
  // The suspect channels that no unreadable field explains were heard with low confidence.
  std::uint16_t unreadable_channels = 0;
  for (const UnreadableField& field : unreadable_) {
    unreadable_channels |= static_cast<std::uint16_t>(1u << field.channel);
  }
  // Example: suspect 0b0110 with one unreadable field on channel 1 gives unreadable_channels
  // 0b0010 and low_confidence 0b0100, so only channel 2 is called low confidence.
  const auto low_confidence =
      static_cast<std::uint16_t>(frame.record.suspect & ~unreadable_channels);
  frame.suspect_reasons = SuspectReasons(unreadable_, low_confidence, frame.record.mode);
  unreadable_.clear();
  ++frames_;
  take_(std::move(frame));
}

}  // namespace zantik::archive
