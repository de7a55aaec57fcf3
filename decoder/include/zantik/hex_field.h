#pragma once

#include <cstdint>
#include <string_view>

namespace zantik {

// Reads one hexadecimal field of a beacon frame ("0a2", "0x1f", "&h1f") into a signed integer.
// Never fails: unreadable text gives the value of its leading digits, or 0. Blanks, tabs and line
// feeds between the digits are skipped. A value up to FFFF is read as 16-bit two's complement
// ("8000" is -32768), a larger one up to FFFFFFFF as 32-bit; anything larger gives 0.
std::int32_t HexToLong(std::string_view text);

// The same reading, but never folded at 16 bits: a value up to FFFFFFFF is 32-bit two's
// complement, so "00008000" is 32768 and "ffffffff" is -1. For fields of more than four digits,
// whose value means nothing folded at 16 bits.
std::int32_t HexToLong32(std::string_view text);

// How a field of `digits` digits is read: up to four digits with HexToLong (a panel current of
// ffff is -1), a longer one with HexToLong32 (the satellite time 0000ffff is 65535).
inline constexpr int kMaxFoldedDigits = 4;
inline std::int32_t ReadHexField(std::string_view text, int digits) {
  return digits > kMaxFoldedDigits ? HexToLong32(text) : HexToLong(text);
}

}  // namespace zantik
