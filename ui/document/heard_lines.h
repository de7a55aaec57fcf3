#pragma once
// What a recording knew about the lines it was heard as: when each began and which of its digits
// were unsure. The box holds only text, so this stays beside it, keyed by each line's text: a
// frame line of the box that is still word for word what was heard gets its time and its unsure
// channels back at every decoding, however the rest of the text is edited.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zantik/beacon_decoder.h"
#include "zantik/cw/demodulator.h"

namespace zantik::ui {

class HeardLines {
 public:
  // The lines of the transcript just put into the box, in the order heard; their start_seconds
  // are on `clock` (UTC for a recording whose start is known).
  void Reset(std::vector<cw::TranscriptLine> lines,
             ReceivedClock clock = ReceivedClock::kRecording);
  // Lines of several recordings, each line's start_seconds on its own clock.
  void Reset(std::vector<cw::TranscriptLine> lines, std::vector<ReceivedClock> clocks);
  // One more line, heard or read live: its start_seconds is on `clock` (UTC for live lines).
  void Add(cw::TranscriptLine line, ReceivedClock clock);
  void Clear();
  bool empty() const { return lines_.empty(); }
  // The line (its text) was heard or read live: its frame went to the archive as it came.
  bool Holds(const std::string& line) const { return by_text_.contains(line); }

  // For each record of `text` (records in text order, as DecodeBeaconText gives them) whose line
  // was heard: `received` is set on the line's clock (unless a time line above it gave a UTC time)
  // and the channels of unsure digits are added to `suspect`. The n-th frame line with a given text
  // takes the n-th time that text was heard, so the same custom-mode frame heard twice keeps both
  // times. Returns the records so stamped that gained suspect channels.
  std::size_t Stamp(std::string_view text, std::vector<TelemetryRecord>* records) const;
  // The same for lines appended to the text last stamped: `text` is only what was appended,
  // the records' lines count from its first line, and the n-th copy of a line counts on from
  // the copies before it.
  std::size_t StampMore(std::string_view text, std::vector<TelemetryRecord>* records) const;

 private:
  std::vector<cw::TranscriptLine> lines_;
  std::vector<ReceivedClock> clocks_;  // what each line's start_seconds counts
  std::size_t StampLines(std::string_view text, std::vector<TelemetryRecord>* records) const;

  // Frame lines of the text stamped so far, by text: how many took a time.
  mutable std::unordered_map<std::string, std::size_t> taken_;
  // Line text -> indices into lines_, in the order heard.
  std::unordered_map<std::string, std::vector<std::size_t>> by_text_;
};

}  // namespace zantik::ui
