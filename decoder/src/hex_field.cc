#include "zantik/hex_field.h"

#include <cstdint>

namespace zantik {
namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Reads the digits after an "&H" prefix, folding values up to FFFF at 16 bits or not.
std::int32_t ReadDigits(std::string_view digits, bool fold_at_16_bits) {
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c == ' ' || c == '\t' || c == '\n') continue;
    const int d = DigitValue(c);
    if (d < 0) break;
    n = (n << 4) | static_cast<std::uint64_t>(d);
    if (n > 0xFFFFFFFFu) return 0;  // more than eight significant digits cannot be read
  }
  if (fold_at_16_bits && n <= 0xFFFFu)
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(n));
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
}

// The digits of a field: after a "0x" or "&h" prefix (either case), else the whole text.
std::string_view WithoutPrefix(std::string_view text) {
  if (text.size() >= 2) {
    const char first = Upper(text[0]);
    const char second = Upper(text[1]);
    if ((first == '0' && second == 'X') || (first == '&' && second == 'H')) return text.substr(2);
  }
  return text;
}

}  // namespace

std::int32_t HexToLong(std::string_view text) { return ReadDigits(WithoutPrefix(text), true); }

std::int32_t HexToLong32(std::string_view text) { return ReadDigits(WithoutPrefix(text), false); }

}  // namespace zantik
