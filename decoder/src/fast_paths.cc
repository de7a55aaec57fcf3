#include "fast_paths.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "zantik/channel_table.h"
#include "zantik/hex_field.h"

#if defined(__x86_64__) && defined(__SSE2__) && defined(__GNUC__)
#include <tmmintrin.h>
#define ZANTIK_BYTE_SHUFFLE 1  // SSSE3 may be there: asked at run time
#endif

namespace zantik::internal {
namespace {

static_assert(std::ranges::all_of(ChannelTable,
                                  [](const ChannelSpec& channel) { return channel.length <= 8; }),
              "a field of eight digits at most fits in 32 bits");

// The reading of channel Ch's digits, as ReadHexField gives it: a field of up to four digits as
// 16-bit two's complement, a longer one at 32 bits.
template <std::size_t Ch>
std::int32_t ChannelReading(std::uint32_t n) {
  if constexpr (ChannelTable[Ch].length <= kMaxFoldedDigits) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(n));
  } else {
    return static_cast<std::int32_t>(n);
  }
}

// The digits of channel Ch from the digit values of a frame. The field's place and length are
// constants here, so the compiler lays the reading out without a loop.
template <std::size_t Ch>
std::uint32_t ChannelDigits(const std::uint8_t* digit_values) {
  constexpr ChannelSpec channel = ChannelTable[Ch];
  std::uint32_t n = 0;
  for (int i = channel.start - 1; i < channel.start - 1 + channel.length; ++i)
    n = (n << 4) | digit_values[i];
  return n;
}

// Converts channels 0 .. carried-1 from the digit values: one expression per channel.
template <std::size_t... Ch>
void ConvertChannels(const std::uint8_t* digit_values, int carried, double* values,
                     std::index_sequence<Ch...>) {
  ((static_cast<int>(Ch) < carried
        ? void(values[Ch] = Convert(ChannelTable[Ch].conversion,
                                    ChannelReading<Ch>(ChannelDigits<Ch>(digit_values))))
        : void()),
   ...);
}

#if defined(ZANTIK_BYTE_SHUFFLE)

// Whether this processor has the byte shuffle the quick roads need; asked once.
bool CanShuffleBytes() {
  static const bool can_shuffle = [] {
    // Without this, a decoder used from a static constructor could be answered before the
    // runtime has looked at the processor.
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
  }();
  return can_shuffle;
}

// For every pattern of kept bytes among 8 (bit i set: byte i stays), the byte shuffle that
// gathers the kept ones at the front; the rest of the 8 is cleared (index with the top bit set).
constexpr auto kGatherTable = [] {
  std::array<std::array<std::uint8_t, 8>, 256> table{};
  for (unsigned keep = 0; keep < 256; ++keep) {
    unsigned to = 0;
    for (unsigned from = 0; from < 8; ++from) {
      if ((keep >> from) & 1u) table[keep][to++] = static_cast<std::uint8_t>(from);
    }
    for (; to < 8; ++to) table[keep][to] = 0x80;
  }
  return table;
}();

// Bit i set when byte i of the chunk is not a space.
inline unsigned KeptBytes(__m128i bytes) {
  const auto spaces =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))));
  return ~spaces & 0xFFFFu;
}

// Writes the kept bytes of the chunk, lower-cased, at dst: each half of 8 is gathered by its
// shuffle and stored whole, the second half over the unused end of the first. Writes up to 8
// bytes past the returned end.
[[gnu::target("popcnt,ssse3")]] inline char* StoreKept(__m128i bytes, unsigned keep, char* dst) {
  const unsigned low = keep & 0xFFu;
  const unsigned high = keep >> 8;
  const __m128i low_gather = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kGatherTable[low]));
  const __m128i high_gather = _mm_add_epi8(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kGatherTable[high])), _mm_set1_epi8(8));
  const __m128i gathered =
      _mm_shuffle_epi8(LowerChunk(bytes), _mm_unpacklo_epi64(low_gather, high_gather));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), gathered);
  dst += std::popcount(low);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_unpackhi_epi64(gathered, gathered));
  return dst + std::popcount(high);
}

[[gnu::target("popcnt,ssse3")]] std::size_t LowerWithoutSpacesSsse3(std::string_view line,
                                                                    char* out) {
  const char* const src = line.data();
  const std::size_t n = line.size();
  if (n < 16) {
    // Too short for one load: go through a chunk of our own, and keep only the line's bytes.
    char chunk[16] = {};
    if (n != 0) std::memcpy(chunk, src, n);
    const __m128i bytes = Load16(chunk);
    return static_cast<std::size_t>(StoreKept(bytes, KeptBytes(bytes) & ((1u << n) - 1), out) -
                                    out);
  }
  char* dst = out;
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = Load16(src + i);
    dst = StoreKept(bytes, KeptBytes(bytes), dst);
  }
  if (i < n) {
    // The last 16 bytes of the line, of which the first were written already.
    const __m128i bytes = Load16(src + n - 16);
    const unsigned written = static_cast<unsigned>(16 - (n - i));
    dst = StoreKept(bytes, KeptBytes(bytes) & (0xFFFFu << written), dst);
  }
  return static_cast<std::size_t>(dst - out);
}

// How the quick road reads the fields of one kind of frame. Each field's digits go to a lane of
// four, right-aligned behind leading zeros (a field of more than four digits takes two lanes);
// four lanes come from one load of 16 bytes of the frame, gathered by one byte shuffle. The plan
// is worked out from the channel table when the program is built.
struct FieldPlan {
  static constexpr int kMaxWindows = 4;
  struct Window {
    std::size_t at = 0;                     // where in the frame the 16 bytes start
    std::uint32_t field_bytes = 0;          // bit i: byte i belongs to a field, so must be a digit
    std::array<std::uint8_t, 16> gather{};  // for each lane byte, its byte of the 16; 0x80: zero
  };
  std::array<Window, kMaxWindows> windows{};
  int window_count = 0;
  // Per channel: the lane of its last four digits, and of the digits before those (or -1).
  std::array<int, kChannelCount> low_lane{};
  std::array<int, kChannelCount> high_lane{};
  // Per channel: converted together with the next one, from two neighbouring lanes.
  std::array<bool, kChannelCount> paired{};
  bool fits = true;  // every field found a lane and lies inside its window
};

constexpr FieldPlan PlanFields(const FrameKind& kind) {
  struct Piece {
    std::size_t start;  // 0-based, in the frame
    std::size_t length;
  };
  std::array<Piece, 4 * FieldPlan::kMaxWindows> pieces{};
  int lanes = 0;
  FieldPlan plan;
  for (int ch = 0; ch < kind.carried_channels; ++ch) {
    const ChannelSpec& channel = ChannelTable[static_cast<std::size_t>(ch)];
    const auto start = static_cast<std::size_t>(channel.start - 1);
    const auto length = static_cast<std::size_t>(channel.length);
    if (lanes + (length > 4 ? 2 : 1) > 4 * FieldPlan::kMaxWindows) {
      plan.fits = false;
      return plan;
    }
    // The last four digits (all of them, when fewer) take one lane, any before them another.
    const std::size_t low_length = std::min<std::size_t>(length, 4);
    plan.high_lane[static_cast<std::size_t>(ch)] = -1;
    if (length > low_length) {
      plan.high_lane[static_cast<std::size_t>(ch)] = lanes;
      pieces[static_cast<std::size_t>(lanes++)] = {start, length - low_length};
    }
    plan.low_lane[static_cast<std::size_t>(ch)] = lanes;
    pieces[static_cast<std::size_t>(lanes++)] = {start + length - low_length, low_length};
  }
  plan.window_count = (lanes + 3) / 4;
  for (int w = 0; w < plan.window_count; ++w) {
    FieldPlan::Window& window = plan.windows[static_cast<std::size_t>(w)];
    window.gather.fill(0x80);
    // Start at the window's first field, unless that would read past the end of the frame.
    window.at = std::min(pieces[static_cast<std::size_t>(4 * w)].start, kind.length - 16);
    for (int lane = 4 * w; lane < std::min(lanes, 4 * w + 4); ++lane) {
      const Piece piece = pieces[static_cast<std::size_t>(lane)];
      if (piece.start < window.at || piece.start + piece.length > window.at + 16) {
        plan.fits = false;
        return plan;
      }
      for (std::size_t k = 0; k < piece.length; ++k) {
        const std::size_t from = piece.start - window.at + k;
        window.gather[static_cast<std::size_t>(4 * (lane - 4 * w)) + 4 - piece.length + k] =
            static_cast<std::uint8_t>(from);
        window.field_bytes |= 1u << from;
      }
    }
  }
  // Two channels of one lane each, in lanes 2i and 2i + 1 (one half of a window), that convert
  // the same way are converted side by side.
  for (std::size_t ch = 0; ch + 1 < static_cast<std::size_t>(kind.carried_channels); ++ch) {
    if (plan.high_lane[ch] < 0 && plan.high_lane[ch + 1] < 0 && plan.low_lane[ch] % 2 == 0 &&
        plan.low_lane[ch + 1] == plan.low_lane[ch] + 1 &&
        ChannelTable[ch].conversion.kind == ChannelTable[ch + 1].conversion.kind) {
      plan.paired[ch] = true;
      ++ch;
    }
  }
  return plan;
}

template <std::size_t Kind>
inline constexpr FieldPlan kFieldPlan = PlanFields(kFrameKinds[Kind]);
static_assert(kFieldPlan<0>.fits && kFieldPlan<1>.fits,
              "every frame kind's fields fit the quick road's lanes");

// 16 bytes of a frame turned into four lanes of field digits; *bad gets the field bytes that are
// no hexadecimal digit.
[[gnu::target("popcnt,ssse3")]] inline __m128i FieldLanes(const char* frame,
                                                          const FieldPlan::Window& window,
                                                          unsigned* bad) {
  const __m128i bytes = Load16(frame + window.at);
  const __m128i digit = InRange(bytes, '0', 10);
  const __m128i letter = InRange(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), 'a', 6);
  *bad |=
      ~static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, letter))) & window.field_bytes;
  // The low four bits, plus 9 for a letter: the same values as the byte loop.
  const __m128i values = _mm_add_epi8(_mm_and_si128(bytes, _mm_set1_epi8(0x0F)),
                                      _mm_and_si128(letter, _mm_set1_epi8(9)));
  const __m128i lanes = _mm_shuffle_epi8(
      values, _mm_loadu_si128(reinterpret_cast<const __m128i*>(window.gather.data())));
  // Two digits to a byte's worth (16 * d0 + d1), then two of those to four digits.
  const __m128i pairs = _mm_maddubs_epi16(lanes, _mm_set1_epi16(0x0110));
  return _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010100));
}

// Channels Ch and Ch + 1 from their readings side by side: the very operations of Convert, in
// its order, on two lanes, so that each value is the same to the bit.
template <std::size_t Ch>
__m128d ConvertTwo(__m128d r) {
  constexpr Conversion a = ChannelTable[Ch].conversion;
  constexpr Conversion b = ChannelTable[Ch + 1].conversion;
  static_assert(a.kind == b.kind);
  if constexpr (a.kind == ConversionKind::kLinear) {
    return _mm_div_pd(_mm_mul_pd(r, _mm_set_pd(b.k1, a.k1)), _mm_set_pd(b.k2, a.k2));
  } else if constexpr (a.kind == ConversionKind::kTemperature) {
    const __m128d v = _mm_div_pd(_mm_mul_pd(r, _mm_set1_pd(5.0)), _mm_set1_pd(4096.0));
    return _mm_add_pd(_mm_sub_pd(_mm_mul_pd(_mm_mul_pd(v, v), _mm_set_pd(b.k1, a.k1)),
                                 _mm_mul_pd(v, _mm_set_pd(b.k2, a.k2))),
                      _mm_set_pd(b.k3, a.k3));
  } else {
    return r;
  }
}

// The digits in lane `Lane` of the windows.
template <int Lane>
std::uint32_t LaneDigits(const __m128i* windows) {
  return static_cast<std::uint32_t>(
      _mm_cvtsi128_si32(_mm_shuffle_epi32(windows[Lane / 4], Lane % 4)));
}

// Converts channel Ch and the ones after it from the lanes, as the plan pairs them.
template <std::size_t Kind, std::size_t Ch>
void ConvertLanes(const __m128i* windows, double* values) {
  constexpr const FieldPlan& plan = kFieldPlan<Kind>;
  if constexpr (static_cast<int>(Ch) < kFrameKinds[Kind].carried_channels) {
    constexpr int low = plan.low_lane[Ch];
    if constexpr (plan.paired[Ch]) {
      __m128i two = windows[low / 4];
      if constexpr (low % 4 != 0) two = _mm_unpackhi_epi64(two, two);
      // Fields of four digits or fewer read as 16-bit two's complement.
      two = _mm_srai_epi32(_mm_slli_epi32(two, 16), 16);
      _mm_storeu_pd(values + Ch, ConvertTwo<Ch>(_mm_cvtepi32_pd(two)));
      ConvertLanes<Kind, Ch + 2>(windows, values);
    } else {
      std::uint32_t digits = LaneDigits<low>(windows);
      if constexpr (plan.high_lane[Ch] >= 0) {
        digits |= LaneDigits<plan.high_lane[Ch]>(windows) << 16;
      }
      values[Ch] = Convert(ChannelTable[Ch].conversion, ChannelReading<Ch>(digits));
      ConvertLanes<Kind, Ch + 1>(windows, values);
    }
  }
}

template <std::size_t Kind>
[[gnu::target("popcnt,ssse3")]] bool FrameValuesSsse3(const char* frame, double* values) {
  constexpr const FieldPlan& plan = kFieldPlan<Kind>;
  __m128i windows[FieldPlan::kMaxWindows] = {};
  unsigned bad = 0;
  for (int w = 0; w < plan.window_count; ++w)
    windows[w] = FieldLanes(frame, plan.windows[static_cast<std::size_t>(w)], &bad);
  if (bad != 0) return false;
  ConvertLanes<Kind, 0>(windows, values);
  return true;
}

#endif  // ZANTIK_BYTE_SHUFFLE

}  // namespace

std::size_t LowerWithoutSpaces(std::string_view line, char* out) {
#if defined(ZANTIK_BYTE_SHUFFLE)
  if (CanShuffleBytes()) return LowerWithoutSpacesSsse3(line, out);
#endif
  return LowerWithoutSpacesPortable(line, out);
}

std::size_t LowerWithoutSpacesPortable(std::string_view line, char* out) {
  char* dst = out;
  for (char c : line) {
    *dst = Lower(static_cast<unsigned char>(c));
    dst += (c != ' ');
  }
  return static_cast<std::size_t>(dst - out);
}

bool FrameValues(std::string_view frame, FrameMode mode, double* values) {
#if defined(ZANTIK_BYTE_SHUFFLE)
  if (CanShuffleBytes()) {
    return mode == FrameMode::kCustom ? FrameValuesSsse3<1>(frame.data(), values)
                                      : FrameValuesSsse3<0>(frame.data(), values);
  }
#endif
  return FrameValuesPortable(frame, mode, values);
}

bool FrameValuesPortable(std::string_view frame, FrameMode mode, double* values) {
  // The digit values in one pass over the line, byte-wide arithmetic only, so that the compiler
  // may take several bytes at a time; then the fields are put together from those.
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
  if (others != 0) return false;
  ConvertChannels(digit_values.data(), KindOf(mode).carried_channels, values,
                  std::make_index_sequence<kChannelCount>());
  return true;
}

}  // namespace zantik::internal
