#pragma once

#include <cstdint>
#include <string_view>

namespace zantik {

// Reads one hexadecimal field of a beacon frame ("0a2", "0x1f", "&h1f") into a signed integer.
// Never fails: unreadable text gives the value of its leading digits, or 0. Blanks, tabs and line
// feeds between the digits are skipped. A value up to FFFF is read as 16-bit two's complement
// ("8000" is -32768), a larger one up to FFFFFFFF as 32-bit; anything larger gives 0.
std::int32_t HexToLong(std::string_view text);

}  // namespace zantik
