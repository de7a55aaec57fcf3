#pragma once
// The decoder's quick roads through a line, each beside the plain byte loop it must agree with.
// The rules live in beacon_decoder.cc and call these; the tests and the fuzzer hold every quick
// road to its plain one.
//
// Walking a line and testing its header take 16 bytes at a time with SSE2, which every x86-64
// has, and are inline here: they run for every line of a log. Dropping spaces and reading the
// fields shuffle bytes (SSSE3), which the processor is asked for at run time, so the program
// still runs on any x86-64; elsewhere the plain loops run.

#include <array>
#include <bit>
#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zantik/beacon_decoder.h"

namespace zantik::internal {

// A header is tested with one load of 16 bytes.
static_assert(kHeaderLength <= 16, "a header fits one load");

// Bytes the quick road may write past the end of what it returns: `out` needs room for
// line.size() + kCompactSlack bytes.
inline constexpr std::size_t kCompactSlack = 16;

inline char Lower(unsigned char u) {
  return static_cast<char>(static_cast<unsigned char>(u - 'A') < 26 ? u | 0x20 : u);
}

// What a look at a line's bytes found.
struct ByteClasses {
  bool high = false;  // a byte of a non-ASCII character
  bool spaces = false;
  bool capitals = false;  // 'A'-'Z'

  void Add(unsigned char u) {
    high |= u >= 0x80;
    spaces |= u == ' ';
    capitals |= static_cast<unsigned char>(u - 'A') < 26;
  }
  bool operator==(const ByteClasses&) const = default;
};

// ---- Plain roads: the reference for the quick ones ----

// The end of the line that starts at `from`: its first CR or LF, or `end`; *classes tells what
// the line holds.
inline const char* ScanLinePortable(const char* from, const char* end, ByteClasses* classes) {
  *classes = {};
  for (; from != end && *from != '\n' && *from != '\r'; ++from) {
    classes->Add(static_cast<unsigned char>(*from));
  }
  return from;
}

inline ByteClasses ClassifyPortable(std::string_view line) {
  ByteClasses classes;
  for (char c : line) classes.Add(static_cast<unsigned char>(c));
  return classes;
}

// Whether `s` (at least 16 bytes, one byte per character) starts with `header`, capitals folded.
inline bool StartsWithHeaderPortable(std::string_view s, std::string_view header) {
  for (std::size_t i = 0; i < kHeaderLength; ++i) {
    if (Lower(static_cast<unsigned char>(s[i])) != header[i]) return false;
  }
  return true;
}

// Writes `line` to `out` with its ASCII capitals lower-cased and its spaces dropped; every other
// byte is copied as it is. Returns how many bytes make up the result.
std::size_t LowerWithoutSpacesPortable(std::string_view line, char* out);

// Works out the value of every channel a frame of this mode carries (frame.size() is the kind's
// length) into values[channel]. Returns false, leaving the values untouched, when a character
// after the header is not a hexadecimal digit ('0'-'9', 'a'-'f', 'A'-'F'): such a frame is read
// field by field instead.
bool FrameValuesPortable(std::string_view frame, FrameMode mode, double* values);

// ---- Quick roads ----

std::size_t LowerWithoutSpaces(std::string_view line, char* out);
bool FrameValues(std::string_view frame, FrameMode mode, double* values);

#if defined(__SSE2__)

inline __m128i Load16(const char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Bytes from lo to lo + count - 1, as a mask: an unsigned range test done as a signed compare,
// after shifting lo to -128.
inline __m128i InRange(__m128i bytes, char lo, int count) {
  return _mm_cmplt_epi8(_mm_sub_epi8(bytes, _mm_set1_epi8(static_cast<char>(lo + 128))),
                        _mm_set1_epi8(static_cast<char>(-128 + count)));
}

// The 16 bytes with 'A'-'Z' made 'a'-'z'.
inline __m128i LowerChunk(__m128i bytes) {
  return _mm_or_si128(bytes, _mm_and_si128(InRange(bytes, 'A', 26), _mm_set1_epi8(0x20)));
}

// ByteClasses of 16 bytes at once: bit i of each mask stands for byte i.
struct ChunkClasses {
  unsigned high = 0;
  unsigned spaces = 0;
  unsigned capitals = 0;

  // Takes in the bytes of the chunk that `keep` has a bit for.
  void Add(__m128i bytes, unsigned keep = 0xFFFFu) {
    high |= static_cast<unsigned>(_mm_movemask_epi8(bytes)) & keep;
    spaces |=
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')))) & keep;
    capitals |= static_cast<unsigned>(_mm_movemask_epi8(InRange(bytes, 'A', 26))) & keep;
  }
  ByteClasses Classes() const { return {high != 0, spaces != 0, capitals != 0}; }
};

#endif  // __SSE2__

// ScanLinePortable, 16 bytes at a time where the processor allows.
inline const char* ScanLine(const char* from, const char* end, ByteClasses* classes) {
#if defined(__SSE2__)
  ChunkClasses chunks;
  for (; end - from >= 16; from += 16) {
    const __m128i bytes = Load16(from);
    const auto breaks = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')))));
    if (breaks != 0) {
      // Of this chunk, only the bytes before the break belong to the line.
      const int length = std::countr_zero(breaks);
      chunks.Add(bytes, (1u << length) - 1);
      *classes = chunks.Classes();
      return from + length;
    }
    chunks.Add(bytes);
  }
  // The last few bytes one at a time, on top of what the chunks found.
  *classes = chunks.Classes();
  for (; from != end && *from != '\n' && *from != '\r'; ++from) {
    classes->Add(static_cast<unsigned char>(*from));
  }
  return from;
#else
  return ScanLinePortable(from, end, classes);
#endif
}

// ClassifyPortable, 16 bytes at a time where the processor allows.
inline ByteClasses Classify(std::string_view line) {
#if defined(__SSE2__)
  if (line.size() >= 16) {
    ChunkClasses chunks;
    const char* const end = line.data() + line.size();
    for (const char* at = line.data(); end - at >= 16; at += 16) chunks.Add(Load16(at));
    // The last 16 bytes of the line may go over some again, which changes nothing.
    chunks.Add(Load16(end - 16));
    return chunks.Classes();
  }
#endif
  return ClassifyPortable(line);
}

// Each kind's header in 16 bytes, to be compared with one load; the bytes after it are not.
inline constexpr auto kHeaderChunks = [] {
  std::array<std::array<char, 16>, kFrameKinds.size()> chunks{};
  for (std::size_t k = 0; k < kFrameKinds.size(); ++k) {
    for (std::size_t i = 0; i < kHeaderLength; ++i) chunks[k][i] = kFrameKinds[k].header[i];
  }
  return chunks;
}();

// Whether `s` (at least 16 bytes, one byte per character) starts with the header of
// kFrameKinds[k], capitals folded.
inline bool StartsWithHeader(std::string_view s, std::size_t k) {
#if defined(__SSE2__)
  const __m128i lowered = LowerChunk(Load16(s.data()));
  const __m128i header = Load16(kHeaderChunks[k].data());
  constexpr unsigned kHeaderBytes = (1u << kHeaderLength) - 1;
  return (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(lowered, header))) &
          kHeaderBytes) == kHeaderBytes;
#else
  return StartsWithHeaderPortable(s, kFrameKinds[k].header);
#endif
}

}  // namespace zantik::internal
