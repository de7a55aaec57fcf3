#pragma once
// The telemetry of the window's text, without widgets: every frame with when it was received, how
// sure its digits are and the line it stands on; the lines that hold a frame header but are no
// frame; the counts the status line gives. It is fed with the lines the receiver already read
// (heard, followed, a recording opened), which are not read again, and with the text whenever the
// operator edits it. The text box, its marks, the record view, the chart and the status line only
// show it.
//
// What came heard stays with its line, not with its text: a line keeps the time it was received
// and its unsure digits while it stands as it came, wherever edits above it move it, and two
// lines of the same text keep their own times.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zantik/beacon_decoder.h"
#include "zantik/live/receiver.h"

namespace zantik::live {

class TelemetryDocument {
 public:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  struct Counts {
    std::size_t suspect = 0;  // frames with unreadable fields
    std::size_t unsure = 0;   // frames with digits heard with low confidence
    std::size_t run_on = 0;   // lines a break before each header would make readable
    bool empty = true;        // the text is empty
  };

  // The whole text as it stands now (UTF-8, lines as the decoder ends them), read afresh: an
  // edit, a paste, a file opened. Lines still as they came keep what was heard of them.
  void SetText(std::string_view text);
  // Lines [first, first + removed) (1-based) were replaced by `added` lines; SetText follows with
  // the text after the edit. What came heard moves with its line.
  void NoteEdit(std::size_t first, std::size_t removed, std::size_t added);
  // The next text is another text: nothing heard of the old one carries over.
  void ForgetHeard() {
    heard_.clear();
    expected_.clear();
    expecting_ = false;
  }
  // Lines that came heard or read, with what the receiver read in them, now lines `first`,
  // `first` + 1, ... of the text (1-based; the text is that long already). `above` is the line
  // before `first`: a time line there dates the first frame, as in any text.
  void Append(std::size_t first, std::span<const ReceivedLine> lines, std::string_view above);
  // The lines of the next text (SetText) that are lines heard, at the line numbers given: a
  // recording's transcript opened, alone or among other files. Edits noted before that text
  // comes are the edit that brings it: they do not move these.
  struct HeardAt {
    std::size_t line = 0;  // 1-based
    ReceivedLine heard;
  };
  void ExpectHeard(std::vector<HeardAt> lines);

  const std::vector<TelemetryRecord>& records() const { return records_; }
  // Why each line that holds a frame header is no frame, in line order.
  const std::vector<Diagnostic>& diagnostics() const { return diagnostics_; }
  // The fields of the records that are not all hexadecimal digits, in record order.
  const std::vector<UnreadableField>& unreadable_fields() const { return unreadable_; }
  const Counts& counts() const { return counts_; }

  // The index of the first record read in `line`, or kNone.
  std::size_t RecordAtLine(std::size_t line) const;
  // Why `line` is no frame although it holds a header, or null.
  const Diagnostic* DiagnosticAtLine(std::size_t line) const;
  // The unreadable fields of record `index`.
  std::span<const UnreadableField> UnreadableFieldsOf(std::size_t index) const;
  // `line` came heard or read live here, and still stands as it came: its frames went to the
  // archive as they came.
  bool IsHeard(std::size_t line) const;

 private:
  // A line that came heard, with the frames the receiver read in it.
  struct HeardLine {
    std::size_t line = 0;
    std::string text;
    std::vector<TelemetryRecord> records;  // dated, with the channels of unsure digits suspect
    std::vector<std::uint16_t> unsure;     // per record: the channels of unsure digits
    // Moved by an edit that touched it: it is looked for among lines [line, line + span).
    std::size_t span = 0;
    // Changed where it stood (the edit kept the number of lines): if it is not found, it waits
    // at line `home` for an undo to bring it back. A line the edit took away is forgotten.
    bool waits = false;
    std::size_t home = 0;
  };
  static HeardLine Keep(std::size_t line, const ReceivedLine& received);
  void ApplyHeard(std::string_view text);

  std::vector<TelemetryRecord> records_;
  std::vector<Diagnostic> diagnostics_;
  std::vector<UnreadableField> unreadable_;
  Counts counts_;
  std::vector<HeardLine> heard_;     // in line order
  std::vector<HeardLine> expected_;  // for the next text, in line order
  bool expecting_ = false;           // the next text is the one expected_ stands in
};

}  // namespace zantik::live
