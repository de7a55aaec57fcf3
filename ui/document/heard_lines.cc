/*
 * Holds heard transcript lines, a clock for each at the same index, and an index from line text to
 * where that text was heard; Reset and Add keep the three in step. Stamp clears the per-text count
 * of copies already used, then StampLines walks the box text line by line. Each record's line is
 * matched to the next unused heard copy of the same text, and that copy's start time, clock and
 * low-confidence channels go onto the record. StampMore leaves the count alone, so copies in
 * appended text go on from earlier stamps.
 */
#include "heard_lines.h"

#include <utility>

#include "zantik/cw/recording_decoder.h"

namespace zantik::ui {

void HeardLines::Reset(std::vector<cw::TranscriptLine> lines, ReceivedClock clock) {
  std::vector<ReceivedClock> clocks(lines.size(), clock);
  Reset(std::move(lines), std::move(clocks));
}

void HeardLines::Reset(std::vector<cw::TranscriptLine> lines, std::vector<ReceivedClock> clocks) {
  lines_ = std::move(lines);
  clocks_ = std::move(clocks);
  // Fewer clocks than lines are padded with kRecording and extra ones dropped, so clocks_[i]
  // always belongs to lines_[i].
  clocks_.resize(lines_.size(), ReceivedClock::kRecording);
  by_text_.clear();
  // A text heard more than once collects its indices in the order heard: the n-th element is the
  // n-th copy.
  for (std::size_t i = 0; i < lines_.size(); ++i) by_text_[lines_[i].text].push_back(i);
}

void HeardLines::Add(cw::TranscriptLine line, ReceivedClock clock) {
  // The index is taken before the push, so lines_.size() here is the new line's index.
  by_text_[line.text].push_back(lines_.size());
  lines_.push_back(std::move(line));
  clocks_.push_back(clock);
}

void HeardLines::Clear() {
  lines_.clear();
  clocks_.clear();
  by_text_.clear();
}

std::size_t HeardLines::Stamp(std::string_view text, std::vector<TelemetryRecord>* records) const {
  taken_.clear();
  return StampLines(text, records);
}

std::size_t HeardLines::StampMore(std::string_view text,
                                  std::vector<TelemetryRecord>* records) const {
  return StampLines(text, records);
}

std::size_t HeardLines::StampLines(std::string_view text,
                                   std::vector<TelemetryRecord>* records) const {
  // With nothing heard or no records it returns 0 and leaves both records and taken_ as they were.
  if (lines_.empty() || records->empty()) return 0;
  std::size_t unsure = 0;
  // Walk the lines as the decoder does (CR LF, LF or a lone CR ends one), meeting each record's
  // line on the way.
  std::size_t lineNumber = 1;
  std::size_t start = 0;
  auto record = records->begin();
  // Allowing start == size visits the empty line after a trailing break; the step past it then
  // ends the loop.
  while (record != records->end() && start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // Records come in text order, so one iterator moves forward with the lines, and several
    // records on one line all match that line's text.
    for (; record != records->end() && record->line == lineNumber; ++record) {
      const auto heard = by_text_.find(std::string(line));
      if (heard == by_text_.end()) continue;
      // If a text was heard at indices [3, 7], its first box copy takes 3, the second 7, and a
      // third finds n == 2 and is skipped.
      const std::size_t n = taken_[heard->first]++;
      if (n >= heard->second.size()) continue;  // more copies in the box than were heard
      const std::size_t index = heard->second[n];
      const cw::TranscriptLine& original = lines_[index];
      // A time line above the frame (the operator's, or the followed log's) stays.
      if (!record->received) {
        record->received = original.start_seconds;
        record->received_clock = clocks_[index];
      }
      const std::uint16_t channels = cw::LowConfidenceChannels(original, record->mode);
      record->suspect |= channels;
      if (channels != 0) ++unsure;
    }
    // CR LF takes two bytes as one break; at the end of the text substr(end) is empty, so start
    // becomes size + 1.
    start = end + (text.substr(end).starts_with("\r\n") ? 2 : 1);
    ++lineNumber;
  }
  return unsure;
}

}  // namespace zantik::ui
