#include "zantik/beacon_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zantik/hex_field.h"

namespace zantik {
namespace {

// Both headers share these 13 characters; the 14th tells the kind.
constexpr std::string_view kHeaderStem = "qx0zqxzantikg";
constexpr std::size_t kHeaderLength = 14;

// The longest frame line, in characters of the normalised line.
constexpr std::size_t kLongestFrame = std::ranges::max(kFrameKinds, {}, &FrameKind::length).length;

// Stands for one non-ASCII character after normalisation: not a digit, not a header letter.
constexpr char kOtherCharacter = '\x80';

const FrameKind* KindByHeaderDigit(char digit) {
  for (const FrameKind& kind : kFrameKinds) {
    if (kind.header[kHeaderLength - 1] == digit) return &kind;
  }
  return nullptr;
}

// Length of the UTF-8 sequence starting at s[i], or 0 when the byte does not start a valid one.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

char Lower(unsigned char u) {
  return static_cast<char>(static_cast<unsigned char>(u - 'A') < 26 ? u | 0x20 : u);
}

// Lower-cases the ASCII letters of a line without spaces or non-ASCII bytes.
void LowerAscii(std::string_view line, std::string* out) {
  out->resize(line.size());
  char* dst = out->data();
  for (char c : line) *dst++ = Lower(static_cast<unsigned char>(c));
}

// Lower-cases the ASCII letters of a line without non-ASCII bytes, and drops its spaces.
void LowerAsciiWithoutSpaces(std::string_view line, std::string* out) {
  out->resize(line.size());
  char* dst = out->data();
  for (char c : line) {
    *dst = Lower(static_cast<unsigned char>(c));
    dst += (c != ' ');
  }
  out->resize(static_cast<std::size_t>(dst - out->data()));
}

// Like LowerAsciiWithoutSpaces, but every non-ASCII character (a valid UTF-8 sequence or a stray
// byte) becomes one placeholder, so that one byte of the result is one character of the line.
void NormaliseCharacters(std::string_view line, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < line.size();) {
    const auto u = static_cast<unsigned char>(line[i]);
    if (u < 0x80) {
      if (u != ' ') out->push_back(Lower(u));
      ++i;
      continue;
    }
    const std::size_t n = Utf8SequenceLength(line, i);
    out->push_back(kOtherCharacter);
    i += n == 0 ? 1 : n;
  }
}

// The line as the frame tests see it: lower case, without spaces, one byte per character. Most
// frames arrive like that already and are read where they stand; the others are copied to
// *scratch, by the cheapest route their bytes allow.
std::string_view Normalise(std::string_view line, std::string* scratch) {
  // One pass over the bytes, byte-wide arithmetic only, so that the compiler looks at 16 at a time.
  unsigned char capitals = 0;
  unsigned char spaces = 0;
  unsigned char high = 0;
  for (char c : line) {
    const auto u = static_cast<unsigned char>(c);
    capitals |= static_cast<unsigned char>(static_cast<unsigned char>(u - 'A') < 26);
    spaces |= static_cast<unsigned char>(u == ' ');
    high |= u;
  }
  if (high >= 0x80) {
    NormaliseCharacters(line, scratch);
  } else if (spaces != 0) {
    LowerAsciiWithoutSpaces(line, scratch);
  } else if (capitals != 0) {
    LowerAscii(line, scratch);
  } else {
    return line;
  }
  return *scratch;
}

static_assert(std::ranges::all_of(ChannelTable,
                                  [](const ChannelSpec& channel) { return channel.length <= 8; }),
              "a field of eight digits at most fits in 32 bits");

// The reading of a field's digits, as HexToLong gives it: 16-bit two's complement up to FFFF,
// 32-bit above.
std::int32_t Reading(std::uint32_t n) {
  if (n <= 0xFFFFu) return static_cast<std::int16_t>(static_cast<std::uint16_t>(n));
  return static_cast<std::int32_t>(n);
}

// Reads channel Ch from the digit values of a frame. The field's place and length are
// constants here, so the compiler lays the reading out without a loop.
template <std::size_t Ch>
std::int32_t ReadChannel(const std::uint8_t* digit_values) {
  constexpr ChannelSpec channel = ChannelTable[Ch];
  std::uint32_t n = 0;
  for (int i = channel.start - 1; i < channel.start - 1 + channel.length; ++i)
    n = (n << 4) | digit_values[i];
  return Reading(n);
}

// Converts channels 0 .. carried-1 into *record: one expression per channel of the table.
template <std::size_t... Ch>
void ConvertChannels(const std::uint8_t* digit_values, int carried, TelemetryRecord* record,
                     std::index_sequence<Ch...>) {
  ((static_cast<int>(Ch) < carried
        ? void(record->value[Ch] =
                   Convert(ChannelTable[Ch].conversion, ReadChannel<Ch>(digit_values)))
        : void()),
   ...);
}

// Reads the fields of a normalised frame line into *record.
void FillRecord(std::string_view frame, const FrameKind& kind, TelemetryRecord* record) {
  record->mode = kind.mode;
  record->value.fill(0.0);

  // Nearly every frame holds nothing but hexadecimal digits after its header. Their values are
  // found in one pass over the line (byte-wide arithmetic, 16 bytes at a time) and the fields
  // are read from those. Any other frame is read field by field with HexToLong, which knows all
  // the rules for prefixes, blanks and stray letters.
  std::array<std::uint8_t, kLongestFrame> digit_values{};
  unsigned char others = 0;
  for (std::size_t i = kHeaderLength; i < frame.size(); ++i) {
    const auto u = static_cast<unsigned char>(frame[i]);
    const auto lower = static_cast<unsigned char>(u | 0x20);
    others |= static_cast<unsigned char>(static_cast<unsigned char>(u - '0') >= 10) &
              static_cast<unsigned char>(static_cast<unsigned char>(lower - 'a') >= 6);
    // '0'-'9' are 30-39 hex, 'a'-'f' 61-66: the low four bits, plus 9 for a letter.
    digit_values[i] = static_cast<std::uint8_t>((u & 0xF) + 9 * (u >> 6));
  }
  if (others == 0) {
    ConvertChannels(digit_values.data(), kind.carried_channels, record,
                    std::make_index_sequence<kChannelCount>());
    return;
  }
  for (int ch = 0; ch < kind.carried_channels; ++ch) {
    const ChannelSpec& channel = ChannelTable[static_cast<std::size_t>(ch)];
    const std::string_view field = frame.substr(static_cast<std::size_t>(channel.start - 1),
                                                static_cast<std::size_t>(channel.length));
    record->value[static_cast<std::size_t>(ch)] = Convert(channel.conversion, HexToLong(field));
  }
}

// The first CR or LF at or after `from`, or `end`. Both breaks are looked for in the same walk
// over the text, 16 bytes at a time where the processor allows.
const char* FindLineBreak(const char* from, const char* end) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  for (; end - from >= 16; from += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const int breaks =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, lf), _mm_cmpeq_epi8(chunk, cr)));
    if (breaks != 0) return from + std::countr_zero(static_cast<unsigned>(breaks));
  }
#endif
  for (; from != end; ++from) {
    if (*from == '\n' || *from == '\r') return from;
  }
  return end;
}

// Calls fn(line) for every line of text. Lines end at CR LF, LF or CR; an empty text has no line,
// a text ending in a break has an empty last line.
template <typename Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
  if (text.empty()) return;
  const char* pos = text.data();
  const char* const end = pos + text.size();
  for (;;) {
    const char* const brk = FindLineBreak(pos, end);
    fn(std::string_view(pos, static_cast<std::size_t>(brk - pos)));
    if (brk == end) return;
    pos = brk + 1;
    if (*brk == '\r' && pos != end && *pos == '\n') ++pos;
  }
}

}  // namespace

const FrameKind& KindOf(FrameMode mode) {
  return mode == FrameMode::kCustom ? kFrameKinds[1] : kFrameKinds[0];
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
  }
  return {};
}

LineDecoder::Outcome LineDecoder::Decode(std::string_view line, std::size_t line_number,
                                         TelemetryRecord* record, Diagnostic* diagnostic) {
  // A header needs 14 characters, and every character is at least one byte.
  if (line.size() < kHeaderLength) return Outcome::kText;
  const std::string_view s = Normalise(line, &scratch_);

  for (const FrameKind& kind : kFrameKinds) {
    if (s.size() == kind.length && s.substr(0, kHeaderLength) == kind.header) {
      record->line = line_number;
      FillRecord(s, kind, record);
      return Outcome::kRecord;
    }
  }

  const FrameKind* first = nullptr;
  std::size_t first_offset = 0;
  int headers = 0;
  for (std::size_t at = s.find(kHeaderStem); at != std::string_view::npos;
       at = s.find(kHeaderStem, at + 1)) {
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

DecodeResult DecodeBeaconText(std::string_view text) {
  DecodeResult result;
  // Room for a text of nothing but normal-mode frames and their line breaks, the usual beacon
  // log, so that the records of a long log are not copied again and again as they grow.
  const std::size_t normal_line_bytes = KindOf(FrameMode::kNormal).length + 1;
  result.records.reserve(text.size() / normal_line_bytes + 1);
  LineDecoder decoder;
  TelemetryRecord record;
  Diagnostic diagnostic;
  std::size_t line_number = 0;
  ForEachLine(text, [&](std::string_view line) {
    ++line_number;
    switch (decoder.Decode(line, line_number, &record, &diagnostic)) {
      case LineDecoder::Outcome::kRecord:
        result.records.push_back(record);
        break;
      case LineDecoder::Outcome::kDiagnostic:
        result.diagnostics.push_back(diagnostic);
        break;
      case LineDecoder::Outcome::kText:
        break;
    }
  });
  result.line_count = line_number;
  return result;
}

void StreamDecoder::DecodeLine(std::string_view line) {
  ++line_number_;
  switch (line_decoder_.Decode(line, line_number_, &record_, &diagnostic_)) {
    case LineDecoder::Outcome::kRecord:
      sink_->OnRecord(record_);
      break;
    case LineDecoder::Outcome::kDiagnostic:
      sink_->OnDiagnostic(diagnostic_);
      break;
    case LineDecoder::Outcome::kText:
      break;
  }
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
      pending_.append(piece.substr(pos));
      return;
    }
    const std::string_view tail = piece.substr(pos, brk - pos);
    if (pending_.empty()) {
      DecodeLine(tail);
    } else {
      pending_.append(tail);
      DecodeLine(pending_);
      pending_.clear();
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
  DecodeLine(pending_);
  pending_.clear();
  pending_.shrink_to_fit();
  any_text_ = false;
  after_cr_ = false;
}

}  // namespace zantik
