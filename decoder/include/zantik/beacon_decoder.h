#pragma once
// Turns the text of a CW decoder (what the operator pasted or logged) into telemetry records.
//
// A line is a frame when, lower-cased (ASCII letters) and with every space removed, it starts
// with one of the two frame headers and has that kind's exact length in characters. Lines end at
// CR LF, a lone LF or a lone CR. Lines that hold a header but are not a frame get a diagnostic.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zantik/channel_table.h"
#include "zantik/satellite.h"

namespace zantik {

enum class ReceivedClock : std::uint8_t {
  kRecording,  // seconds into a recording
  kUtc,        // seconds since the Unix epoch, UTC
};

struct TelemetryRecord {
  FrameMode mode = FrameMode::kNormal;
  // Bit c: channel c's field text was not all hexadecimal digits (a CW copy error such as
  // "t0d"), so its value is only what HexToLong made of the leading digits.
  std::uint16_t suspect = 0;
  // The clock of `received`; here among the small fields, where it costs the record no room.
  ReceivedClock received_clock = ReceivedClock::kRecording;
  std::size_t line = 0;  // 1-based line of the text the frame came from
  // When the frame was heard, on the clock `received_clock` names: for a frame read from audio,
  // seconds from the start of the recording to its first key-down; for a frame under a time
  // line ("# 2026-12-13T10:20:31.4Z"), or one heard live, UTC seconds since 1970-01-01.
  std::optional<double> received;
  // Channels the frame does not carry hold 0.0; ask Carries() before showing one.
  std::array<double, kChannelCount> value{};

  bool Carries(int channel) const {
    return channel >= 0 && channel < KindOf(mode).carried_channels;
  }
  std::optional<double> Value(int channel) const {
    if (!Carries(channel)) return std::nullopt;
    return value[static_cast<std::size_t>(channel)];
  }
  bool Suspect(int channel) const { return Carries(channel) && ((suspect >> channel) & 1u) != 0; }
};

// A field of a frame whose text is not all hexadecimal digits: the value was read anyway, by
// HexToLong's rules, and the operator should be told.
struct UnreadableField {
  std::size_t line = 0;    // 1-based line of the frame
  std::size_t record = 0;  // 0-based index of the frame among the records of the text
  int channel = 0;
  std::string text;  // the field as written, spaces left out
  std::int32_t reading = 0;

  // 'Bus Current field "t0d" is not hexadecimal; read as 0'.
  std::string Message() const;
};

enum class DiagnosticKind : std::uint8_t {
  kWrongLength,       // header at the start, but the line is too short or too long
  kTwoFrames,         // more than one header on the line
  kHeaderNotAtStart,  // something stands before the header
  // Only from a StreamDecoder: a line longer than any frame, skipped (length: kLongestLine).
  kLineTooLong,
  // Only from audio: the line reads as a frame, but the keying after its header had another
  // layout (a field missing, a digit too many, other groups or words).
  kKeyedNoFrame,
};

// Why a line that holds a frame header was not read as a frame.
struct Diagnostic {
  std::size_t line = 0;  // 1-based
  DiagnosticKind kind = DiagnosticKind::kWrongLength;
  FrameMode mode = FrameMode::kNormal;  // kind of the (first) header found
  std::size_t length = 0;               // normalised length of the line, in characters
  std::size_t offset = 0;               // characters before the first header

  // In an operator's words: "normal-mode frame with 64 characters; this kind has 65".
  std::string Message() const;
};

// A line of more characters than this holds no frame, however a CW decoder spaced it (the
// longest frame, kLongestFrame, is far shorter without its spaces). A StreamDecoder skips such a
// line, with a note, as soon as it is known to be one, so that a text without line breaks cannot
// fill the memory.
inline constexpr std::size_t kLongestLine = 4096;

struct DecodeResult {
  std::vector<TelemetryRecord> records;
  std::vector<Diagnostic> diagnostics;
  // The suspect fields of the records, in record and channel order.
  std::vector<UnreadableField> unreadable_fields;
  std::size_t line_count = 0;
};

struct DecodeOptions {
  // Every frame header starts a new line, as if a line break stood before it: for CW decoders
  // that write the frames of a pass one after another on one line. Records and diagnostics
  // keep the number of the line the text stands on.
  bool split_headers = false;
};

// A line of its own "# 2026-12-13T10:20:31.4Z" (UTC, tenths optional, spaces allowed after the
// '#' and at the end) stamps the frame on the very next line with that time of reception. With
// split_headers the line is cut at every header first, and the time stamps the piece right after
// it when that is a frame: the frame it runs on into on its own line, or, when the time ends its
// line, the first piece of the next line; just as if the line had been broken before the header.
// Gives the time as UTC seconds since 1970-01-01, or nothing when the line is not such a time.
std::optional<double> ReadTimeLine(std::string_view line);

// Decodes the whole text afresh: records are the frames of this text, in order.
DecodeResult DecodeBeaconText(std::string_view text, const DecodeOptions& options = {});

// Byte offsets in `line` (one line, without its break) where a frame header starts that does
// not start the line: where a line break would have to stand for every header to start its
// own line. Spaces before a header do not count as text before it; case does not matter.
std::vector<std::size_t> HeaderBreaks(std::string_view line);

// Looks at one line (without its line break). Keeps a scratch buffer between calls, so reuse one
// instance for many lines.
class LineDecoder {
 public:
  enum class Outcome : std::uint8_t { kText, kRecord, kDiagnostic };

  // Fills *record or *diagnostic according to the outcome; the other is left alone. A record's
  // suspect fields are in unreadable_fields() until the next call (their record index is 0).
  Outcome Decode(std::string_view line, std::size_t line_number, TelemetryRecord* record,
                 Diagnostic* diagnostic);

  const std::vector<UnreadableField>& unreadable_fields() const { return unreadable_; }

 private:
  std::string scratch_;
  std::vector<UnreadableField> unreadable_;
};

// Receives what a streaming decode finds, as soon as each line is complete.
class DecodeSink {
 public:
  virtual ~DecodeSink() = default;
  // Just before OnRecord: the text the record is read from, as written (the line, or with
  // split_headers the part of it from its header on), without its line break.
  virtual void OnFrameLine(std::string_view /*line*/) {}
  virtual void OnRecord(const TelemetryRecord& record) = 0;
  virtual void OnDiagnostic(const Diagnostic& diagnostic) = 0;
  // After OnRecord, for each of that record's suspect fields (record: its index in the stream).
  virtual void OnUnreadableField(const UnreadableField& /*field*/) {}
};

namespace internal {

// Which frame a time line stamps, one rule for both decoders: the frame read from the piece of
// text right after the time. Pieces are numbered from 1 in the order they are decoded: lines, or
// with split_headers the parts of lines that headers start.
class TimeLineRule {
 public:
  void NoteTime(std::size_t piece, double utc_seconds) {
    piece_ = piece;
    time_ = utc_seconds;
  }
  // Gives a frame read from `piece` its time, when the time line stands right before it.
  void Stamp(std::size_t piece, TelemetryRecord* record) const {
    if (piece == piece_ + 1) [[unlikely]] {
      record->received = time_;
      record->received_clock = ReceivedClock::kUtc;
    }
  }

 private:
  std::size_t piece_ = static_cast<std::size_t>(-1);  // none yet: no piece 0 follows it
  double time_ = 0;
};

}  // namespace internal

// Decodes text handed over in pieces of any size (a file read in blocks); lines and CR LF pairs
// may straddle pieces. Finds what DecodeBeaconText finds, but for lines longer than kLongestLine
// characters (with split_headers: the text from one header to the next), which it skips with a
// kLineTooLong diagnostic; so it holds at most a few times kLongestLine bytes of a line, whatever
// the text.
class StreamDecoder {
 public:
  explicit StreamDecoder(DecodeSink* sink, const DecodeOptions& options = {})
      : sink_(sink), options_(options) {}

  void Feed(std::string_view piece);
  // Ends the text: the unfinished last line, if any, is decoded.
  void Finish();

  std::size_t line_count() const { return line_number_; }

 private:
  void DecodeLine(std::string_view line);
  void DecodePieces(std::string_view line);
  void DecodePiece(std::string_view piece);
  // Keeps text of the line under way, deciding as it grows whether the line is too long.
  void Hold(std::string_view text);
  void DecodeHeldPieces();
  void SkipHeldPiece();
  void KeepHeaderStart();
  void LookForHeader();
  void EndHeldLine();
  void OpenLine();
  void NoteLongLine();

  DecodeSink* sink_;
  DecodeOptions options_;
  std::size_t records_ = 0;
  LineDecoder line_decoder_;
  std::string pending_;             // start of a line whose end has not arrived yet
  std::size_t pending_length_ = 0;  // its characters
  bool line_open_ = false;          // line_number_ counts the line under way already
  bool skipping_ = false;           // the line (or piece) under way is longer than any frame
  internal::TimeLineRule times_;
  std::size_t pieces_ = 0;  // decoded or skipped so far: lines, or with split_headers pieces
  bool after_cr_ = false;   // the last piece ended with CR: a leading LF belongs to it
  bool any_text_ = false;   // an empty text has no line at all
  std::size_t line_number_ = 0;
  TelemetryRecord record_;
  Diagnostic diagnostic_;
};

}  // namespace zantik
