/*
 * Decodes a text file, handed over in chunks, into UTF-8. The first bytes are held in start_ until
 * they show a UTF-16 byte-order mark (little- or big-endian) or rule one out; without one the
 * bytes pass through unchanged, minus a leading UTF-8 mark. For UTF-16, odd_byte_ carries half a
 * code unit and high_unit_ carries a high surrogate across chunks, and unpaired surrogates become
 * U+FFFD. Each returned view is valid until the next call. Finish() flushes what is left and
 * resets the state for the next file.
 */
#include "zantik/text_encoding.h"

namespace zantik {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";
constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string_view TextFileDecoder::Feed(std::string_view bytes) {
  if (encoding_ == Encoding::kUnknown) {
    // The marks are two or three bytes long: wait for three unless they already tell.
    start_.append(bytes);
    const std::string_view start = start_;
    const auto may_become = [start](std::string_view mark) {
      return start.size() < mark.size() && mark.starts_with(start);
    };
    if (start.starts_with(kUtf16LeMark)) {
      encoding_ = Encoding::kUtf16Le;
    } else if (start.starts_with(kUtf16BeMark)) {
      encoding_ = Encoding::kUtf16Be;
    } else if (may_become(kUtf8Mark) || may_become(kUtf16LeMark) || may_become(kUtf16BeMark)) {
      return {};
    } else {
      encoding_ = Encoding::kBytes;
      if (start.starts_with(kUtf8Mark)) start_.erase(0, kUtf8Mark.size());
      out_ = std::move(start_);
      start_.clear();
      return out_;
    }
    // Skips the two mark bytes. An odd-length rest leaves its last byte in odd_byte_.
    std::string rest = start_.substr(2);
    start_.clear();
    return Utf16(rest);
  }
  if (encoding_ == Encoding::kBytes) return bytes;
  return Utf16(bytes);
}

std::string_view TextFileDecoder::Finish() {
  out_.clear();
  if (encoding_ == Encoding::kUnknown) {
    // A file of fewer than three bytes: a lone UTF-8 mark is no text at all.
    if (start_ != kUtf8Mark) out_ = std::move(start_);
  } else if (encoding_ == Encoding::kUtf16Le || encoding_ == Encoding::kUtf16Be) {
    // A trailing high surrogate or half a code unit yields one replacement character, not one for
    // each.
    if (high_unit_ != 0 || odd_byte_ >= 0) AppendUtf8(kReplacement, &out_);
  }
  encoding_ = Encoding::kUnknown;
  start_.clear();
  odd_byte_ = -1;
  high_unit_ = 0;
  return out_;
}

std::string_view TextFileDecoder::Utf16(std::string_view bytes) {
  out_.clear();
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (odd_byte_ < 0) {
      odd_byte_ = b;
      continue;
    }
    const auto first = static_cast<unsigned>(odd_byte_);
    odd_byte_ = -1;
    // In little-endian the first byte is the low one: 0x41 0x00 gives 0x0041.
    AppendUnit(static_cast<char16_t>(encoding_ == Encoding::kUtf16Le ? first | (b << 8)
                                                                     : (first << 8) | b));
  }
  return out_;
}

void TextFileDecoder::AppendUnit(char16_t unit) {
  if (high_unit_ != 0) {
    const char16_t high = high_unit_;
    high_unit_ = 0;
    if (IsLow(unit)) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      AppendUtf8(0x10000 + ((char32_t{high} - 0xD800) << 10) + (unit - 0xDC00), &out_);
      return;
    }
    // The high surrogate had no low partner. The current unit is then handled on its own and may
    // start a pair itself.
    AppendUtf8(kReplacement, &out_);
  }
  if (IsHigh(unit)) {
    high_unit_ = unit;
  } else {
    AppendUtf8(IsLow(unit) ? kReplacement : unit, &out_);
  }
}

}  // namespace zantik
