#pragma once
// Turns what a decoder finds into frames for the archive: each record with the line it was read
// from, why its channels are in doubt (fields that are not hexadecimal, digits heard with low
// confidence), its source and the station that heard it. A receiver's archive sink, or any
// decoder's sink, for the command line and the window alike.
//
// A record's unreadable fields come after it, so a frame is complete only when the next line's
// record comes, or at Flush(): whoever drives the decoder flushes after each line it hands on
// (live) or at the end of the input.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zantik/archive/archive_writer.h"
#include "zantik/archive/frame.h"
#include "zantik/beacon_decoder.h"

namespace zantik::archive {

class ArchiveSink final : public DecodeSink {
 public:
  using Take = std::function<void(Frame frame)>;

  // Frames go to the writer, which stores them in batches.
  ArchiveSink(ArchiveWriter* writer, Source source, std::string station);
  // Frames go to `take` (to be stored elsewhere, on another thread).
  ArchiveSink(Take take, Source source, std::string station);
  ~ArchiveSink() override;  // hands on the frame under way
  ArchiveSink(const ArchiveSink&) = delete;
  ArchiveSink& operator=(const ArchiveSink&) = delete;

  void OnFrameLine(std::string_view line) override;
  void OnRecord(const TelemetryRecord& record) override;
  void OnDiagnostic(const Diagnostic& diagnostic) override;
  void OnUnreadableField(const UnreadableField& field) override;

  // Hands on the frame under way: its line is complete.
  void Flush();

  const Source& source() const { return source_; }
  // Frames handed on so far.
  std::size_t frames() const { return frames_; }

 private:
  Take take_;
  Source source_;
  std::string station_;
  std::string line_;  // the text of the record to come
  std::optional<Frame> pending_;
  std::vector<UnreadableField> unreadable_;  // the pending frame's
  std::size_t frames_ = 0;
};

}  // namespace zantik::archive
