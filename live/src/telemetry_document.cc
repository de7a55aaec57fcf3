/*
 * Keeps the decoded form of a telemetry text (records, diagnostics, unreadable fields and counts)
 * and carries reception facts the text cannot hold: received times and low-confidence channel bits
 * per line. SetText decodes the whole text anew, then ApplyHeard matches each remembered heard
 * line against the new text by its exact wording and copies its time and unsure bits onto the
 * records there. Append adds lines as they arrive and remembers the dated ones, and NoteEdit
 * shifts or widens those memories after an edit so the next SetText can find them again.
 * ExpectHeard queues heard lines for the next SetText only. The lookups by line rely on records_,
 * diagnostics_ and heard_ staying in line order.
 */
#include "zantik/live/telemetry_document.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace zantik::live {
namespace {

// Kinds of diagnostic counted in counts_.run_on, both by SetText and by Append.
bool RunsOn(const Diagnostic& d) {
  return d.kind == DiagnosticKind::kTwoFrames || d.kind == DiagnosticKind::kHeaderNotAtStart;
}

// The lines of a text as the decoder ends them: CR LF, a lone LF or a lone CR.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The loop runs once more after a trailing break, so "a\n" gives "a" and "", and empty text
  // gives one empty line.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    if (end == text.size()) break;
    // CR LF is stepped over as one ending, so "a\r\nb" gives "a" and "b" with no empty line
    // between.
    start = end + (text.substr(end).starts_with("\r\n") ? 2 : 1);
  }
  return lines;
}

// The channels of record `index` whose fields are not all hexadecimal digits.
std::uint16_t UnreadableChannels(std::span<const UnreadableField> fields, std::size_t index) {
  std::uint16_t channels = 0;
  for (const UnreadableField& field : fields) {
    // One bit per channel in a 16-bit mask; a channel named by several fields sets its bit once.
    if (field.record == index) channels |= static_cast<std::uint16_t>(1u << field.channel);
  }
  return channels;
}

}  // namespace

// Builds the memory of one received line: its text, its records renumbered to `line`, and for each
// record the suspect bits not caused by unreadable fields, that is, the channels heard with low
// confidence. Example: suspect 0b0110 with channel 1 unreadable (0b0010) leaves unsure 0b0100.
TelemetryDocument::HeardLine TelemetryDocument::Keep(std::size_t line,
                                                     const ReceivedLine& received) {
  HeardLine kept;
  kept.line = line;
  kept.text = received.text;
  kept.records = received.records;
  for (std::size_t i = 0; i < kept.records.size(); ++i) {
    kept.records[i].line = line;
    const std::uint16_t unreadable = UnreadableChannels(received.unreadable_fields, i);
    kept.unsure.push_back(static_cast<std::uint16_t>(kept.records[i].suspect & ~unreadable));
  }
  return kept;
}

void TelemetryDocument::SetText(std::string_view text) {
  DecodeResult decoded = DecodeBeaconText(text);
  records_ = std::move(decoded.records);
  diagnostics_ = std::move(decoded.diagnostics);
  unreadable_ = std::move(decoded.unreadable_fields);
  counts_ = {};
  counts_.suspect = static_cast<std::size_t>(std::count_if(
      records_.begin(), records_.end(), [](const TelemetryRecord& r) { return r.suspect != 0; }));
  counts_.run_on = static_cast<std::size_t>(
      std::count_if(diagnostics_.begin(), diagnostics_.end(), RunsOn));
  counts_.empty = text.empty();
  // Heard lines queued by ExpectHeard replace the remembered ones for this text; without a
  // preceding ExpectHeard the current memory is matched again.
  if (expecting_) {
    heard_ = std::move(expected_);
    expected_.clear();
    expecting_ = false;
  }
  ApplyHeard(text);
}

// Matches each remembered line against the text, drops those that no longer match, then marks the
// matching records. Span 0 pins an entry to one line; span n > 0 means it may be anywhere in line
// .. line + n - 1, as NoteEdit left it.
void TelemetryDocument::ApplyHeard(std::string_view text) {
  if (heard_.empty()) return;
  const std::vector<std::string_view> lines = Lines(text);
  std::vector<HeardLine> kept;
  kept.reserve(heard_.size());
  std::size_t last = 0;  // lines are taken in order, each once
  for (HeardLine& heard : heard_) {
    const std::size_t from = std::max(heard.line, last + 1);
    const std::size_t to = std::min(heard.line + std::max<std::size_t>(heard.span, 1),
                                    lines.size() + 1);
    bool found = false;
    for (std::size_t line = from; line < to && !found; ++line) {
      // Line numbers start at 1, the vector at 0.
      if (lines[line - 1] != heard.text) continue;
      heard.line = line;
      heard.span = 0;
      for (TelemetryRecord& record : heard.records) record.line = line;
      last = line;
      found = true;
    }
    if (found) {
      heard.waits = false;
    } else if (heard.waits && heard.home <= lines.size()) {
      // A line the operator changed waits where it stood: an undo may bring it back.
      heard.line = heard.home;
      heard.span = 1;
    } else {
      // Neither found nor waiting: the entry is dropped.
      continue;
    }
    kept.push_back(std::move(heard));
  }
  // A waiting entry goes back to its home, which may lie before later matches, so the order is
  // restored; stable keeps entries on one line in their previous order.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const HeardLine& a, const HeardLine& b) { return a.line < b.line; });
  heard_ = std::move(kept);

  // Only pinned entries mark records; a waiting one (span 1) stays in memory without touching the
  // text until its line matches again.
  for (const HeardLine& heard : heard_) {
    if (heard.span != 0) continue;
    std::size_t index = RecordAtLine(heard.line);
    // Heard records and the records decoded at that line are paired in order, and the walk stops
    // at whichever runs out first.
    for (std::size_t k = 0; k < heard.records.size() && index < records_.size() &&
                            records_[index].line == heard.line;
         ++k, ++index) {
      TelemetryRecord& record = records_[index];
      const TelemetryRecord& came = heard.records[k];
      // A time line above the frame (the operator's, or the followed log's) stays.
      if (!record.received) {
        record.received = came.received;
        record.received_clock = came.received_clock;
      }
      // Unsure bits are ORed into suspect, and each record with any adds one to counts_.unsure.
      record.suspect |= heard.unsure[k];
      if (heard.unsure[k] != 0) ++counts_.unsure;
    }
  }
}

// Keeps heard_ in step with an edit that replaced `removed` lines from line `first` on with
// `added` lines. Entries below the edit move by added - removed; entries the edit touched become a
// search range over the lines that now stand there, for the next ApplyHeard to resolve.
void TelemetryDocument::NoteEdit(std::size_t first, std::size_t removed, std::size_t added) {
  const std::size_t edit_end = first + removed;  // first line after the lines replaced
  // An entry covers line .. line + span - 1, and at least its own line when pinned.
  const auto end_of = [](const HeardLine& h) { return h.line + std::max<std::size_t>(h.span, 1); };
  // Lines wholly above the edit stay as they are: only those from the edit on are looked at (for
  // a line appended, none).
  auto from = std::partition_point(heard_.begin(), heard_.end(),
                                   [first](const HeardLine& h) { return h.line < first; });
  while (from != heard_.begin() && end_of(*std::prev(from)) > first) --from;
  if (from == heard_.end()) return;
  std::vector<HeardLine> kept;
  for (auto it = from; it != heard_.end(); ++it) {
    HeardLine& heard = *it;
    const std::size_t end = end_of(heard);
    if (end <= first) {
      kept.push_back(std::move(heard));
    } else if (heard.line >= edit_end) {
      heard.line = heard.line - removed + added;
      if (heard.waits) heard.home = heard.home - removed + added;
      kept.push_back(std::move(heard));
    } else {
      // Touched by the edit: somewhere among the lines that now stand where it and the edit
      // were, if it still stands as it came.
      const std::size_t start = std::min(heard.line, first);
      const std::size_t old_end = std::max(end, edit_end);
      const std::size_t new_end = old_end - removed + added;
      if (new_end <= start) continue;
      // Only an edit that keeps the line count lets a pinned entry remember its line as home and
      // wait there, so text changed in place and then undone finds its time again; any other edit
      // ends the waiting.
      const bool in_place = removed == added;
      if (in_place && !heard.waits && heard.span == 0) heard.home = heard.line;
      heard.waits = in_place && (heard.waits || heard.span == 0);
      heard.line = start;
      heard.span = new_end - start;
      kept.push_back(std::move(heard));
    }
  }
  // Moved entries stay in line order: an edit keeps the order of what it does not touch.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const HeardLine& a, const HeardLine& b) { return a.line < b.line; });
  // The tail from `from` on is replaced by the re-sorted entries.
  heard_.erase(from, heard_.end());
  heard_.insert(heard_.end(), std::make_move_iterator(kept.begin()),
                std::make_move_iterator(kept.end()));
}

// Adds lines received live, numbered from `first`; `above` is the text line just before them, read
// as a time line if it is one. records_, diagnostics_ and unreadable_ stay in line order only when
// `first` lies past the lines already held.
void TelemetryDocument::Append(std::size_t first, std::span<const ReceivedLine> lines,
                               std::string_view above) {
  const std::optional<double> above_time =
      above.empty() ? std::nullopt : ReadTimeLine(above);
  if (!above.empty()) counts_.empty = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ReceivedLine& came = lines[i];
    const std::size_t line = first + i;
    if (!came.text.empty()) counts_.empty = false;
    for (Diagnostic diagnostic : came.diagnostics) {
      diagnostic.line = line;
      if (RunsOn(diagnostic)) ++counts_.run_on;
      diagnostics_.push_back(diagnostic);
    }
    if (came.records.empty()) continue;
    // A line's unreadable fields index its own records from 0; base turns them into indices in
    // records_.
    const std::size_t base = records_.size();
    // Only lines that bring their own reception time (a heard time, or a received time on the UTC
    // clock) are remembered in heard_; the others give ApplyHeard nothing to restore.
    const bool dated_here = came.heard.has_value() ||
                            (came.received && came.clock == ReceivedClock::kUtc);
    HeardLine kept = Keep(line, came);
    for (std::size_t k = 0; k < came.records.size(); ++k) {
      TelemetryRecord& record = kept.records[k];
      // The frame right under a time line takes its time, as in any text.
      if (i == 0 && k == 0 && above_time) {
        record.received = *above_time;
        record.received_clock = ReceivedClock::kUtc;
      }
      const std::uint16_t unreadable = UnreadableChannels(came.unreadable_fields, k);
      // Each record with an unreadable channel adds one to counts_.suspect, and each with unsure
      // bits one to counts_.unsure.
      if (unreadable != 0) ++counts_.suspect;
      if (kept.unsure[k] != 0) ++counts_.unsure;
      records_.push_back(record);
    }
    for (UnreadableField field : came.unreadable_fields) {
      field.line = line;
      field.record += base;
      unreadable_.push_back(field);
    }
    if (dated_here) heard_.push_back(std::move(kept));
  }
}

// Queues heard lines for the next SetText to use instead of the current memory, skipping entries
// without records. It must come before the SetText it is meant for, which consumes and clears the
// queue.
void TelemetryDocument::ExpectHeard(std::vector<HeardAt> lines) {
  expected_.clear();
  for (const HeardAt& at : lines) {
    if (at.heard.records.empty()) continue;
    expected_.push_back(Keep(at.line, at.heard));
  }
  std::stable_sort(expected_.begin(), expected_.end(),
                   [](const HeardLine& a, const HeardLine& b) { return a.line < b.line; });
  expecting_ = true;
}

// Binary search for the first record on `line`, which needs records_ sorted by line; a line with
// several records yields the lowest index, a line with none kNone.
std::size_t TelemetryDocument::RecordAtLine(std::size_t line) const {
  const auto found = std::lower_bound(
      records_.begin(), records_.end(), line,
      [](const TelemetryRecord& r, std::size_t wanted) { return r.line < wanted; });
  if (found == records_.end() || found->line != line) return kNone;
  return static_cast<std::size_t>(found - records_.begin());
}

// The same search over diagnostics_; the pointer is valid only until diagnostics_ next grows.
const Diagnostic* TelemetryDocument::DiagnosticAtLine(std::size_t line) const {
  const auto found = std::lower_bound(
      diagnostics_.begin(), diagnostics_.end(), line,
      [](const Diagnostic& d, std::size_t wanted) { return d.line < wanted; });
  if (found == diagnostics_.end() || found->line != line) return nullptr;
  return &*found;
}

// The unreadable fields of record `index` as one contiguous run, which needs unreadable_ ordered
// by record index; an index with none yields an empty span.
std::span<const UnreadableField> TelemetryDocument::UnreadableFieldsOf(std::size_t index) const {
  const auto first =
      std::partition_point(unreadable_.begin(), unreadable_.end(),
                           [index](const UnreadableField& f) { return f.record < index; });
  const auto last = std::partition_point(
      first, unreadable_.end(), [index](const UnreadableField& f) { return f.record == index; });
  return {first, last};
}

// True only for a line a heard entry is pinned to; a line inside a search range or a waiting
// entry's home does not count.
bool TelemetryDocument::IsHeard(std::size_t line) const {
  const auto found = std::lower_bound(
      heard_.begin(), heard_.end(), line,
      [](const HeardLine& h, std::size_t wanted) { return h.line < wanted; });
  return found != heard_.end() && found->line == line && found->span == 0;
}

}  // namespace zantik::live
