#include "zantik/beacon_decoder.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "fast_paths.h"
#include "utf8.h"
#include "zantik/hex_field.h"

namespace zantik {
namespace {

using internal::ByteClasses;
using internal::Lower;

// Stands for one non-ASCII character after normalisation: not a digit, not a header letter.
constexpr char kOtherCharacter = '\x80';

const FrameKind* KindByHeaderDigit(char digit) {
  for (const FrameKind& kind : kFrameKinds) {
    if (kind.header.back() == digit) return &kind;
  }
  return nullptr;
}

// ---- Rewriting a line for the frame tests ----

// Room for a rewritten line in *scratch. The buffer only grows, so that it is not cleared again
// for every line.
char* Room(std::string* scratch, std::size_t bytes) {
  if (scratch->size() < bytes) scratch->resize(bytes);
  return scratch->data();
}

// Writes a line of ASCII without spaces to out, lower-cased; returns its length.
std::size_t LowerAscii(std::string_view line, char* out) {
  for (char c : line) *out++ = Lower(static_cast<unsigned char>(c));
  return line.size();
}

// Like LowerWithoutSpaces, but every non-ASCII character (a valid UTF-8 sequence or a stray
// byte) becomes one placeholder, so that one byte of the result is one character of the line.
// Writes at most line.size() bytes.
std::size_t NormaliseCharacters(std::string_view line, char* out) {
  char* dst = out;
  for (std::size_t i = 0; i < line.size();) {
    const auto u = static_cast<unsigned char>(line[i]);
    if (u < 0x80) {
      if (u != ' ') *dst++ = Lower(u);
      ++i;
      continue;
    }
    const std::size_t n = internal::Utf8SequenceLength(line, i);
    *dst++ = kOtherCharacter;
    i += n == 0 ? 1 : n;
  }
  return static_cast<std::size_t>(dst - out);
}

static_assert(std::ranges::all_of(kFrameKinds,
                                  [](const FrameKind& kind) { return kind.length >= 16; }),
              "a frame is long enough for the header test's load");

bool IsHexDigit(char c) {
  const auto u = static_cast<unsigned char>(c);
  return static_cast<unsigned char>(u - '0') < 10 ||
         static_cast<unsigned char>((u | 0x20) - 'a') < 6;
}

// The characters of the line that make up characters [from, from + count) of its normalised
// form, as the operator wrote them (spaces left out).
std::string WrittenText(std::string_view line, std::size_t from, std::size_t count) {
  std::string text;
  std::size_t index = 0;  // of the character at line[i] in the normalised line
  for (std::size_t i = 0; i < line.size() && index < from + count;) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t n = 1;
    if (static_cast<unsigned char>(line[i]) >= 0x80) {
      n = std::max<std::size_t>(internal::Utf8SequenceLength(line, i), 1);
    }
    if (index >= from) text.append(line.substr(i, n));
    ++index;
    i += n;
  }
  return text;
}

// Reads the fields of a frame into *record: `frame` is the normalised line (one byte per
// character, without spaces), `line` the line as written. Fields that are not all hexadecimal
// digits are flagged in the record and, when `unreadable` is given, added there.
void FillRecord(std::string_view line, std::string_view frame, const FrameKind& kind,
                std::size_t line_number, std::size_t record_index, TelemetryRecord* record,
                std::vector<UnreadableField>* unreadable) {
  record->mode = kind.mode;
  record->line = line_number;
  record->suspect = 0;
  record->received.reset();
  record->received_clock = ReceivedClock::kRecording;
  // Only the custom-mode frame leaves channels out; they read 0.
  std::fill(record->value.begin() + kind.carried_channels, record->value.end(), 0.0);

  // Nearly every frame holds nothing but hexadecimal digits after its header, and its fields
  // are read from those at once. Any other frame is read field by field with HexToLong, which
  // knows all the rules for prefixes, blanks and stray letters. Both read capitals as the
  // small letters they stand for.
  if (internal::FrameValues(frame, kind.mode, record->value.data())) return;
  for (int ch = 0; ch < kind.carried_channels; ++ch) {
    const ChannelSpec& channel = ChannelTable[static_cast<std::size_t>(ch)];
    const auto start = static_cast<std::size_t>(channel.start - 1);
    const auto length = static_cast<std::size_t>(channel.length);
    const std::string_view field = frame.substr(start, length);
    const std::int32_t reading = ReadHexField(field, channel.length);
    record->value[static_cast<std::size_t>(ch)] = Convert(channel.conversion, reading);
    if (std::ranges::all_of(field, IsHexDigit)) continue;
    record->suspect |= static_cast<std::uint16_t>(1u << ch);
    if (unreadable != nullptr) {
      unreadable->push_back(
          {line_number, record_index, ch, WrittenText(line, start, length), reading});
    }
  }
}

// ---- Lines ----

// The first CR or LF at or after `from`, or `end`.
const char* FindLineBreak(const char* from, const char* end) {
  ByteClasses unused;
  return internal::ScanLine(from, end, &unused);
}

// Calls fn(line, classes) for every line of text. Lines end at CR LF, LF or CR; an empty text has
// no line, a text ending in a break has an empty last line.
template <typename Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
  if (text.empty()) return;
  const char* pos = text.data();
  const char* const end = pos + text.size();
  for (;;) {
    ByteClasses classes;
    const char* const brk = internal::ScanLine(pos, end, &classes);
    fn(std::string_view(pos, static_cast<std::size_t>(brk - pos)), classes);
    if (brk == end) return;
    pos = brk + 1;
    // CR LF is one break. Worked out without a jump: logs mix both breaks at random.
    if (pos != end) pos += (*brk == '\r') & (*pos == '\n');
  }
}

// Whether a line that is no frame may be a time line: a test cheap enough for every such line.
bool MayBeTimeLine(std::string_view line) { return !line.empty() && line.front() == '#'; }

// The value of text[at, at + count) when it is all decimal digits, else -1.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const auto d = static_cast<unsigned char>(text[i] - '0');
    if (d > 9) return -1;
    value = value * 10 + d;
  }
  return value;
}

}  // namespace

std::optional<double> ReadTimeLine(std::string_view line) {
  if (!MayBeTimeLine(line)) return std::nullopt;
  const std::size_t from = line.find_first_not_of(' ', 1);
  if (from == std::string_view::npos) return std::nullopt;
  const std::size_t to = line.find_last_not_of(' ') + 1;
  const std::string_view t = line.substr(from, to - from);
  // 2026-12-13T10:20:31Z or 2026-12-13T10:20:31.4Z
  constexpr std::size_t kWhole = 20;
  constexpr std::size_t kWithTenths = 22;
  if (t.size() != kWhole && t.size() != kWithTenths) return std::nullopt;
  if (t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
      t.back() != 'Z') {
    return std::nullopt;
  }
  int tenths = 0;
  if (t.size() == kWithTenths) {
    if (t[19] != '.') return std::nullopt;
    tenths = Digits(t, 20, 1);
  }
  const int year = Digits(t, 0, 4);
  const int month = Digits(t, 5, 2);
  const int day = Digits(t, 8, 2);
  const int hour = Digits(t, 11, 2);
  const int minute = Digits(t, 14, 2);
  const int second = Digits(t, 17, 2);
  if (year < 0 || month < 0 || day < 0 || tenths < 0 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;
  const auto days = static_cast<double>(std::chrono::sys_days(date).time_since_epoch().count());
  return days * 86400.0 + hour * 3600 + minute * 60 + second + tenths / 10.0;
}

std::string Diagnostic::Message() const {
  const FrameKind& kind = KindOf(mode);
  switch (this->kind) {
    case DiagnosticKind::kWrongLength:
      return std::string(kind.name) + " frame with " + std::to_string(length) +
             " characters; this kind has " + std::to_string(kind.length);
    case DiagnosticKind::kTwoFrames:
      return "two frames on one line";
    case DiagnosticKind::kHeaderNotAtStart:
      return std::string(kind.name) + " frame header not at the start of the line (" +
             std::to_string(offset) + (offset == 1 ? " character" : " characters") + " before it)";
    case DiagnosticKind::kLineTooLong:
      return "line longer than any frame (more than " + std::to_string(length) +
             " characters); skipped";
    case DiagnosticKind::kKeyedNoFrame:
      return std::string(kind.name) +
             " frame header, but the keying after it does not have a frame's layout";
  }
  return {};
}

namespace {

// What LineDecoder::Decode does, for a line whose bytes were classified already.
LineDecoder::Outcome DecodeClassifiedLine(std::string_view line, const ByteClasses& classes,
                                          std::size_t line_number, std::size_t record_index,
                                          std::string* scratch, TelemetryRecord* record,
                                          Diagnostic* diagnostic,
                                          std::vector<UnreadableField>* unreadable) {
  using Outcome = LineDecoder::Outcome;
  // A header needs kHeaderLength characters, and every character is at least one byte.
  if (line.size() < kHeaderLength) return Outcome::kText;

  // The frame tests see the line lower-cased, without spaces, one byte per character. Spaces
  // and non-ASCII characters move the characters after them, so such lines are rewritten that
  // way first. Capitals stay where they stand: the header test and the field reader fold them,
  // so that most frames, shouted or not, are read from the text itself.
  std::string_view s = line;
  bool lower_case = !classes.capitals;
  if (classes.high) {
    char* const out = Room(scratch, line.size());
    s = {out, NormaliseCharacters(line, out)};
    lower_case = true;
  } else if (classes.spaces) {
    char* const out = Room(scratch, line.size() + internal::kCompactSlack);
    s = {out, internal::LowerWithoutSpaces(line, out)};
    lower_case = true;
  }

  for (std::size_t k = 0; k < kFrameKinds.size(); ++k) {
    const FrameKind& kind = kFrameKinds[k];
    if (s.size() == kind.length && internal::StartsWithHeader(s, k)) {
      FillRecord(line, s, kind, line_number, record_index, record, unreadable);
      return Outcome::kRecord;
    }
  }

  // No frame. The search for headers elsewhere in the line wants it in lower case.
  if (!lower_case) {
    char* const out = Room(scratch, line.size());
    s = {out, LowerAscii(line, out)};
  }

  const FrameKind* first = nullptr;
  std::size_t first_offset = 0;
  int headers = 0;
  for (std::size_t at = s.find(kNormalisedHeaderStem); at != std::string_view::npos;
       at = s.find(kNormalisedHeaderStem, at + 1)) {
    if (at + kHeaderLength > s.size()) break;
    const FrameKind* kind = KindByHeaderDigit(s[at + kHeaderLength - 1]);
    if (kind == nullptr) continue;
    if (first == nullptr) {
      first = kind;
      first_offset = at;
    }
    ++headers;
  }
  if (first == nullptr) return Outcome::kText;

  diagnostic->line = line_number;
  diagnostic->mode = first->mode;
  diagnostic->length = s.size();
  diagnostic->offset = first_offset;
  if (headers > 1) {
    diagnostic->kind = DiagnosticKind::kTwoFrames;
  } else if (first_offset == 0) {
    diagnostic->kind = DiagnosticKind::kWrongLength;
  } else {
    diagnostic->kind = DiagnosticKind::kHeaderNotAtStart;
  }
  return Outcome::kDiagnostic;
}

// Byte offsets in `text` where a frame header starts, from its `first` character on (spaces do
// not count): what HeaderBreaks gives for a whole line, and, from 0, where a header ends a stretch
// of text the stream decoder skips. The text is looked at as the frame tests see it (lower case,
// no spaces, one byte per character) through a window of a header's length, so that a long
// stretch costs no memory.
std::vector<std::size_t> HeaderStarts(std::string_view text, std::size_t first) {
  std::vector<std::size_t> starts;
  std::array<char, kHeaderLength> last{};          // the last characters, round robin
  std::array<std::size_t, kHeaderLength> where{};  // and the byte each starts at
  std::size_t count = 0;                           // characters so far
  for (std::size_t i = 0; i < text.size();) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u == ' ') {
      ++i;
      continue;
    }
    std::size_t n = 1;
    if (u >= 0x80) n = std::max<std::size_t>(internal::Utf8SequenceLength(text, i), 1);
    const char c = u < 0x80 ? Lower(u) : kOtherCharacter;
    last[count % kHeaderLength] = c;
    where[count % kHeaderLength] = i;
    ++count;
    i += n;
    // A header ends in its kind's digit; only then is the stem before it worth a look.
    if (count < kHeaderLength || KindByHeaderDigit(c) == nullptr) continue;
    const std::size_t start = count - kHeaderLength;
    if (start < first) continue;
    bool stem = true;
    for (std::size_t k = 0; stem && k + 1 < kHeaderLength; ++k) {
      stem = last[(start + k) % kHeaderLength] == kNormalisedHeaderStem[k];
    }
    if (stem) starts.push_back(where[start % kHeaderLength]);
  }
  return starts;
}

// Characters in `text`: its bytes but those that continue a UTF-8 sequence. A count that adds up
// over pieces of a text, however they cut its sequences.
std::size_t Characters(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Calls fn(piece, classes) for the line, or, when the options split lines at frame headers, for
// each piece of it that a header starts (and the text before the first).
template <typename Fn>
void ForEachPiece(std::string_view line, const ByteClasses& classes, const DecodeOptions& options,
                  Fn&& fn) {
  // A header after other text needs at least one character before its own.
  if (!options.split_headers || line.size() <= kHeaderLength) {
    fn(line, classes);
    return;
  }
  const std::vector<std::size_t> breaks = HeaderBreaks(line);
  if (breaks.empty()) {
    fn(line, classes);
    return;
  }
  std::size_t from = 0;
  for (const std::size_t at : breaks) {
    const std::string_view piece = line.substr(from, at - from);
    fn(piece, internal::Classify(piece));
    from = at;
  }
  const std::string_view last = line.substr(from);
  fn(last, internal::Classify(last));
}

// Out of line, so that the loop over lines stays as small as it was without time lines.
[[gnu::noinline, gnu::cold]] void NoteTimeLine(std::string_view piece, std::size_t piece_number,
                                               internal::TimeLineRule* times) {
  if (const std::optional<double> time = ReadTimeLine(piece)) times->NoteTime(piece_number, *time);
}

}  // namespace

std::string UnreadableField::Message() const {
  std::string message(ChannelTable[static_cast<std::size_t>(channel)].caption);
  message += " field \"";
  // The text came off the air: control characters are shown, not sent to the terminal.
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      message += "\\x";
      message += kHex[u >> 4];
      message += kHex[u & 0xF];
    } else {
      message += c;
    }
  }
  message += "\" is not hexadecimal; read as ";
  message += std::to_string(reading);
  return message;
}

std::vector<std::size_t> HeaderBreaks(std::string_view line) {
  // A header at the very start needs no break.
  return HeaderStarts(line, 1);
}

LineDecoder::Outcome LineDecoder::Decode(std::string_view line, std::size_t line_number,
                                         TelemetryRecord* record, Diagnostic* diagnostic) {
  unreadable_.clear();
  return DecodeClassifiedLine(line, internal::Classify(line), line_number, 0, &scratch_, record,
                              diagnostic, &unreadable_);
}

constexpr TelemetryRecord kBlankRecord{};

DecodeResult DecodeBeaconText(std::string_view text, const DecodeOptions& options) {
  DecodeResult result;
  // Room for a text of nothing but normal-mode frames and their line breaks, the usual beacon
  // log, so that the records of a long log are not copied again and again as they grow.
  const std::size_t normal_line_bytes = KindOf(FrameMode::kNormal).length + 1;
  result.records.reserve(text.size() / normal_line_bytes + 1);
  std::string scratch;
  Diagnostic diagnostic;
  std::size_t line_number = 0;
  std::size_t piece_number = 0;
  internal::TimeLineRule times;
  // Kept inline in the loops below: left to itself, the compiler calls it out of line once it
  // also looks for time lines, and the whole decode is a tenth slower.
  const auto decode = [&](std::string_view line, const ByteClasses& classes)
      __attribute__((always_inline)) {
    // The record is built where it stays, not copied there; a line that is no frame gives the
    // place back. Starting from a blank record copied in costs a few stores, where constructing
    // one costs a string instruction that is slow to start.
    ++piece_number;
    const std::size_t index = result.records.size();
    TelemetryRecord& record = result.records.emplace_back(kBlankRecord);
    switch (DecodeClassifiedLine(line, classes, line_number, index, &scratch, &record, &diagnostic,
                                 &result.unreadable_fields)) {
      case LineDecoder::Outcome::kRecord:
        times.Stamp(piece_number, &record);
        break;
      case LineDecoder::Outcome::kDiagnostic:
        result.records.pop_back();
        result.diagnostics.push_back(diagnostic);
        break;
      case LineDecoder::Outcome::kText:
        result.records.pop_back();
        if (MayBeTimeLine(line)) [[unlikely]] {
          NoteTimeLine(line, piece_number, &times);
        }
        break;
    }
  };
  // The usual road asks nothing more of a line than to decode it.
  if (options.split_headers) {
    ForEachLine(text, [&](std::string_view line, const ByteClasses& classes) {
      ++line_number;
      ForEachPiece(line, classes, options, decode);
    });
  } else {
    ForEachLine(text, [&](std::string_view line, const ByteClasses& classes) {
      ++line_number;
      decode(line, classes);
    });
  }
  result.line_count = line_number;
  return result;
}

void StreamDecoder::DecodeLine(std::string_view line) {
  ++line_number_;
  DecodePieces(line);
}

void StreamDecoder::DecodePieces(std::string_view line) {
  if (options_.split_headers) {
    ForEachPiece(line, ByteClasses{}, options_,
                 [this](std::string_view piece, const ByteClasses&) { DecodePiece(piece); });
  } else {
    DecodePiece(line);
  }
}

void StreamDecoder::DecodePiece(std::string_view piece) {
  ++pieces_;
  // The byte count first: it is the character count's upper bound, and costs nothing.
  if (piece.size() > kLongestLine && Characters(piece) > kLongestLine) {
    NoteLongLine();
    return;
  }
  switch (line_decoder_.Decode(piece, line_number_, &record_, &diagnostic_)) {
    case LineDecoder::Outcome::kRecord:
      times_.Stamp(pieces_, &record_);
      sink_->OnFrameLine(piece);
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
      if (MayBeTimeLine(piece)) NoteTimeLine(piece, pieces_, &times_);
      break;
  }
}

void StreamDecoder::OpenLine() {
  if (line_open_) return;
  line_open_ = true;
  ++line_number_;
}

void StreamDecoder::NoteLongLine() {
  Diagnostic note;
  note.line = line_number_;
  note.kind = DiagnosticKind::kLineTooLong;
  note.length = kLongestLine;
  sink_->OnDiagnostic(note);
}

// The text is taken a stretch of kLongestLine bytes at a time, so that even one huge piece
// never sits whole in pending_.
void StreamDecoder::Hold(std::string_view text) {
  while (!text.empty()) {
    // Without split_headers the rest of a line found too long is of no further interest.
    if (skipping_ && !options_.split_headers) return;
    const std::string_view stretch = text.substr(0, kLongestLine);
    text.remove_prefix(stretch.size());
    pending_.append(stretch);
    if (skipping_) {
      LookForHeader();
      continue;
    }
    pending_length_ += Characters(stretch);
    if (pending_length_ > kLongestLine) DecodeHeldPieces();
  }
}

// The line under way has grown past any frame. Split at headers, the pieces a later header
// already closes are decoded now; the piece still open, or the whole line, is too long.
void StreamDecoder::DecodeHeldPieces() {
  if (options_.split_headers) {
    const std::vector<std::size_t> breaks = HeaderBreaks(pending_);
    if (!breaks.empty()) {
      OpenLine();
      std::size_t from = 0;
      for (const std::size_t at : breaks) {
        DecodePiece(std::string_view(pending_).substr(from, at - from));
        from = at;
      }
      pending_.erase(0, from);
      pending_length_ = Characters(pending_);
      if (pending_length_ <= kLongestLine) return;
    }
  }
  SkipHeldPiece();
}

void StreamDecoder::SkipHeldPiece() {
  OpenLine();
  ++pieces_;
  NoteLongLine();
  skipping_ = true;
  pending_length_ = 0;
  if (options_.split_headers) {
    KeepHeaderStart();
  } else {
    pending_.clear();
  }
}

// While a piece is skipped, only the end of it is kept: a header's stem, with any spaces among
// its characters, may stand there. (Any whole header in it was a break already.)
void StreamDecoder::KeepHeaderStart() {
  std::size_t from = pending_.size();
  for (std::size_t characters = 0; from > 0 && characters < kHeaderStemLength;) {
    --from;
    if (pending_[from] != ' ') ++characters;
  }
  pending_.erase(0, from);
}

// Split at headers, the next header ends the piece being skipped.
void StreamDecoder::LookForHeader() {
  const std::vector<std::size_t> starts = HeaderStarts(pending_, 0);
  if (starts.empty()) {
    KeepHeaderStart();
    return;
  }
  pending_.erase(0, starts.front());
  skipping_ = false;
  pending_length_ = Characters(pending_);
  if (pending_length_ > kLongestLine) DecodeHeldPieces();
}

void StreamDecoder::EndHeldLine() {
  if (!skipping_) {
    if (!line_open_) ++line_number_;
    DecodePieces(pending_);
  }
  pending_.clear();
  pending_length_ = 0;
  line_open_ = false;
  skipping_ = false;
}

void StreamDecoder::Feed(std::string_view piece) {
  if (piece.empty()) return;
  any_text_ = true;
  std::size_t pos = 0;
  if (after_cr_) {
    after_cr_ = false;
    if (piece[0] == '\n') pos = 1;
  }
  while (pos < piece.size()) {
    const char* const end = piece.data() + piece.size();
    const auto brk =
        static_cast<std::size_t>(FindLineBreak(piece.data() + pos, end) - piece.data());
    if (brk == piece.size()) {
      Hold(piece.substr(pos));
      return;
    }
    const std::string_view tail = piece.substr(pos, brk - pos);
    if (pending_.empty() && !line_open_ && !skipping_) {
      DecodeLine(tail);
    } else {
      Hold(tail);
      EndHeldLine();
    }
    pos = brk + 1;
    if (piece[brk] == '\r') {
      if (pos == piece.size()) {
        after_cr_ = true;
      } else if (piece[pos] == '\n') {
        ++pos;
      }
    }
  }
}

void StreamDecoder::Finish() {
  if (!any_text_) return;
  EndHeldLine();
  pending_.shrink_to_fit();
  any_text_ = false;
  after_cr_ = false;
}

}  // namespace zantik
