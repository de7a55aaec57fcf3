#include "zantik/beacon_decoder.h"

#include <cstring>

#include "zantik/hex_field.h"

namespace zantik {
namespace {

// Both headers share these 13 characters; the 14th tells the kind.
constexpr std::string_view kHeaderStem = "qx0zqxzantikg";
constexpr std::size_t kHeaderLength = 14;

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

// Lower-cases ASCII letters and drops spaces. Returns false when the line holds non-ASCII bytes,
// which the caller then handles character by character.
bool NormaliseAscii(std::string_view line, std::string* out) {
  out->resize(line.size());
  char* dst = out->data();
  unsigned char high = 0;
  for (char c : line) {
    const auto u = static_cast<unsigned char>(c);
    high |= u;
    *dst = static_cast<char>(static_cast<unsigned>(u - 'A') < 26u ? u | 0x20 : u);
    dst += (c != ' ');
  }
  out->resize(static_cast<std::size_t>(dst - out->data()));
  return high < 0x80;
}

// Like NormaliseAscii, but every non-ASCII character (a valid UTF-8 sequence or a stray byte)
// becomes one placeholder, so that one byte of the result is one character of the line.
void NormaliseCharacters(std::string_view line, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < line.size();) {
    const auto u = static_cast<unsigned char>(line[i]);
    if (u < 0x80) {
      if (u != ' ')
        out->push_back(static_cast<char>(static_cast<unsigned>(u - 'A') < 26u ? u | 0x20 : u));
      ++i;
      continue;
    }
    const std::size_t n = Utf8SequenceLength(line, i);
    out->push_back(kOtherCharacter);
    i += n == 0 ? 1 : n;
  }
}

void FillRecord(std::string_view frame, const FrameKind& kind, TelemetryRecord* record) {
  record->mode = kind.mode;
  record->value.fill(0.0);
  for (int ch = 0; ch < kind.carried_channels; ++ch) {
    const ChannelSpec& spec = ChannelTable[static_cast<std::size_t>(ch)];
    const std::string_view field = frame.substr(static_cast<std::size_t>(spec.start - 1),
                                                static_cast<std::size_t>(spec.length));
    record->value[static_cast<std::size_t>(ch)] = Convert(spec.conversion, HexToLong(field));
  }
}

// Calls fn(line) for every line of text. Lines end at CR LF, LF or CR; an empty text has no line,
// a text ending in a break has an empty last line.
template <typename Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
  if (text.empty()) return;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  // The next LF and the next CR at or after the current position, found once each.
  const char* next_lf = nullptr;
  const char* next_cr = nullptr;
  auto find = [end](const char* from, char c) -> const char* {
    const void* hit = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return hit != nullptr ? static_cast<const char*>(hit) : end;
  };
  const char* pos = begin;
  for (;;) {
    if (next_lf == nullptr || next_lf < pos) next_lf = find(pos, '\n');
    if (next_cr == nullptr || next_cr < pos) next_cr = find(pos, '\r');
    const char* brk = next_lf < next_cr ? next_lf : next_cr;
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
  if (!NormaliseAscii(line, &scratch_)) NormaliseCharacters(line, &scratch_);
  const std::string_view s = scratch_;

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
    const std::size_t brk = piece.find_first_of("\r\n", pos);
    if (brk == std::string_view::npos) {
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
