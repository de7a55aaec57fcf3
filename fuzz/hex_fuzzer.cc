// Checks HexToLong and HexToLong32 against a plain model of their rules, written from the rules
// rather than from the code: put "&H" in front unless the text has a prefix already, then read the
// digits.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zantik/hex_field.h"

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Reads a text that starts with "&H" (either case): blanks, tabs and line feeds between the
// digits are skipped, the first other non-digit ends the number. Up to FFFF it is a 16-bit two's
// complement number when folded, up to FFFFFFFF a 32-bit one; more than eight significant digits
// give 0.
std::int32_t ReadAmpersandH(std::string_view text, bool fold) {
  std::string digits;
  for (char c : text.substr(2)) {
    if (c == ' ' || c == '\t' || c == '\n') continue;
    if (!IsHexDigit(c)) break;
    if (digits.empty() && c == '0') continue;  // leading zeros are not significant
    digits += c;
  }
  if (digits.size() > 8) return 0;
  const auto n = static_cast<std::uint32_t>(digits.empty() ? 0 : std::stoul(digits, nullptr, 16));
  if (fold && n <= 0xFFFF) return static_cast<std::int16_t>(n);
  return static_cast<std::int32_t>(n);
}

std::int32_t Model(std::string_view text, bool fold) {
  std::string first_two;
  for (char c : text.substr(0, 2)) first_two += Upper(c);
  if (first_two == "0X") return ReadAmpersandH("&H" + std::string(text.substr(2)), fold);
  if (first_two == "&H") return ReadAmpersandH(text, fold);
  return ReadAmpersandH("&H" + std::string(text), fold);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const bool fold : {true, false}) {
    const std::int32_t got = fold ? zantik::HexToLong(text) : zantik::HexToLong32(text);
    const std::int32_t want = Model(text, fold);
    if (got != want) {
      std::fprintf(stderr, "hex_fuzzer: %s gives %d, the rules say %d\n",
                   fold ? "HexToLong" : "HexToLong32", got, want);
      std::abort();
    }
  }
  return 0;
}
