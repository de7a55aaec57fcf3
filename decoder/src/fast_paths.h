#pragma once
// The decoder's quick roads through a line, each beside the plain byte loop it must agree with.
// The quick ones take 16 bytes at a time where the processor can shuffle bytes (SSSE3, asked at
// run time, so the program still runs on any x86-64); elsewhere the plain ones run. Not part of
// the decoder's interface: the tests reach them here to hold the two roads to the same results.
// Defined in beacon_decoder.cc.

#include <cstddef>
#include <string_view>

#include "zantik/beacon_decoder.h"

namespace zantik::internal {

// Bytes the quick road may write past the end of what it returns: `out` needs room for
// line.size() + kCompactSlack bytes.
inline constexpr std::size_t kCompactSlack = 16;

// Writes `line` to `out` with its ASCII capitals lower-cased and its spaces dropped; every other
// byte is copied as it is. Returns how many bytes make up the result.
std::size_t LowerWithoutSpaces(std::string_view line, char* out);
std::size_t LowerWithoutSpacesPortable(std::string_view line, char* out);

// Works out the value of every channel a frame of this mode carries (frame.size() is the kind's
// length) into values[channel]. Returns false, leaving the values untouched, when a character
// after the header is not a hexadecimal digit ('0'-'9', 'a'-'f', 'A'-'F'): such a frame is read
// field by field by HexToLong's rules instead.
bool FrameValues(std::string_view frame, FrameMode mode, double* values);
bool FrameValuesPortable(std::string_view frame, FrameMode mode, double* values);

}  // namespace zantik::internal
