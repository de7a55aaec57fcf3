#include "zantik/beacon_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__SSE2__) && defined(__GNUC__)
#include <tmmintrin.h>
#define ZANTIK_BYTE_SHUFFLE 1  // SSSE3 may be there: asked at run time
#endif

#include "fast_paths.h"
#include "utf8.h"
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

char Lower(unsigned char u) {
  return static_cast<char>(static_cast<unsigned char>(u - 'A') < 26 ? u | 0x20 : u);
}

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

#endif  // __SSE2__

// ---- Rewriting a line for the frame tests ----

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
};

#if defined(__SSE2__)

// The same look at 16 bytes at once: bit i of each mask stands for byte i.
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

ByteClasses Classify(std::string_view line) {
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
  ByteClasses classes;
  for (char c : line) classes.Add(static_cast<unsigned char>(c));
  return classes;
}

// Room for a rewritten line in *scratch. The buffer only grows, so that it is not cleared again
// for every line.
char* Room(std::string* scratch, std::size_t bytes) {
  if (scratch->size() < bytes) scratch->resize(bytes);
  return scratch->data();
}

// Writes a line of ASCII without spaces to out, lower-cased; returns its length.
std::size_t LowerAscii(std::string_view line, char* out) {
  for (char c : line) *out++ = Lower(static_cast<unsigned char>(c));
  return line.size();
}

// Like LowerWithoutSpaces, but every non-ASCII character (a valid UTF-8 sequence or a stray
// byte) becomes one placeholder, so that one byte of the result is one character of the line.
// Writes at most line.size() bytes.
std::size_t NormaliseCharacters(std::string_view line, char* out) {
  char* dst = out;
  for (std::size_t i = 0; i < line.size();) {
    const auto u = static_cast<unsigned char>(line[i]);
    if (u < 0x80) {
      if (u != ' ') *dst++ = Lower(u);
      ++i;
      continue;
    }
    const std::size_t n = internal::Utf8SequenceLength(line, i);
    *dst++ = kOtherCharacter;
    i += n == 0 ? 1 : n;
  }
  return static_cast<std::size_t>(dst - out);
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

#endif  // ZANTIK_BYTE_SHUFFLE

// ---- The frame header ----

// Each kind's header in 16 bytes, to be compared with one load; the last two are not compared.
constexpr auto kHeaderChunks = [] {
  std::array<std::array<char, 16>, kFrameKinds.size()> chunks{};
  for (std::size_t k = 0; k < kFrameKinds.size(); ++k) {
    for (std::size_t i = 0; i < kHeaderLength; ++i) chunks[k][i] = kFrameKinds[k].header[i];
  }
  return chunks;
}();

// Whether the line, one byte per character and without spaces, starts with the header of
// kFrameKinds[k], capitals folded. The line is at least 16 bytes long.
bool StartsWithHeader(std::string_view s, std::size_t k) {
#if defined(__SSE2__)
  const __m128i lowered = LowerChunk(Load16(s.data()));
  const __m128i header = Load16(kHeaderChunks[k].data());
  constexpr unsigned kHeaderBytes = (1u << kHeaderLength) - 1;
  return (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(lowered, header))) &
          kHeaderBytes) == kHeaderBytes;
#else
  for (std::size_t i = 0; i < kHeaderLength; ++i) {
    if (Lower(static_cast<unsigned char>(s[i])) != kHeaderChunks[k][i]) return false;
  }
  return true;
#endif
}

static_assert(std::ranges::all_of(kFrameKinds,
                                  [](const FrameKind& kind) { return kind.length >= 16; }),
              "a frame is long enough for the header test's load");

// ---- Reading the fields ----

static_assert(std::ranges::all_of(ChannelTable,
                                  [](const ChannelSpec& channel) { return channel.length <= 8; }),
              "a field of eight digits at most fits in 32 bits");

// The reading of a field's digits, as HexToLong gives it: 16-bit two's complement up to FFFF,
// 32-bit above.
std::int32_t Reading(std::uint32_t n) {
  if (n <= 0xFFFFu) return static_cast<std::int16_t>(static_cast<std::uint16_t>(n));
  return static_cast<std::int32_t>(n);
}

// The reading of channel Ch's digits. A field of four digits or fewer never goes above FFFF, so
// its reading needs no test.
template <std::size_t Ch>
std::int32_t ChannelReading(std::uint32_t n) {
  if constexpr (ChannelTable[Ch].length <= 4) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(n));
  } else {
    return Reading(n);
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

// Reads the fields of a frame line (one byte per character, without spaces) into *record.
void FillRecord(std::string_view frame, const FrameKind& kind, TelemetryRecord* record) {
  record->mode = kind.mode;
  // Only the custom-mode frame leaves channels out; they read 0.
  std::fill(record->value.begin() + kind.carried_channels, record->value.end(), 0.0);

  // Nearly every frame holds nothing but hexadecimal digits after its header, and its fields
  // are read from those at once. Any other frame is read field by field with HexToLong, which
  // knows all the rules for prefixes, blanks and stray letters. Both read capitals as the
  // small letters they stand for.
  if (internal::FrameValues(frame, kind.mode, record->value.data())) return;
  for (int ch = 0; ch < kind.carried_channels; ++ch) {
    const ChannelSpec& channel = ChannelTable[static_cast<std::size_t>(ch)];
    const std::string_view field = frame.substr(static_cast<std::size_t>(channel.start - 1),
                                                static_cast<std::size_t>(channel.length));
    record->value[static_cast<std::size_t>(ch)] = Convert(channel.conversion, HexToLong(field));
  }
}

// ---- Lines ----

// The end of the line that starts at `from`: its first CR or LF, or `end`. The same walk over
// the bytes, 16 at a time where the processor allows, tells *classes what the line holds, so
// that the decoder need not walk the line again to learn it.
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
  *classes = chunks.Classes();
#else
  *classes = {};
#endif
  for (; from != end && *from != '\n' && *from != '\r'; ++from) {
    classes->Add(static_cast<unsigned char>(*from));
  }
  return from;
}

// The first CR or LF at or after `from`, or `end`.
const char* FindLineBreak(const char* from, const char* end) {
  ByteClasses unused;
  return ScanLine(from, end, &unused);
}

// Calls fn(line, classes) for every line of text. Lines end at CR LF, LF or CR; an empty text has
// no line, a text ending in a break has an empty last line.
template <typename Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
  if (text.empty()) return;
  const char* pos = text.data();
  const char* const end = pos + text.size();
  for (;;) {
    ByteClasses classes;
    const char* const brk = ScanLine(pos, end, &classes);
    fn(std::string_view(pos, static_cast<std::size_t>(brk - pos)), classes);
    if (brk == end) return;
    pos = brk + 1;
    // CR LF is one break. Worked out without a jump: logs mix both breaks at random.
    if (pos != end) pos += (*brk == '\r') & (*pos == '\n');
  }
}

}  // namespace

namespace internal {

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

}  // namespace internal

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

namespace {

// What LineDecoder::Decode does, for a line whose bytes were classified already.
LineDecoder::Outcome DecodeClassifiedLine(std::string_view line, const ByteClasses& classes,
                                          std::size_t line_number, std::string* scratch,
                                          TelemetryRecord* record, Diagnostic* diagnostic) {
  using Outcome = LineDecoder::Outcome;
  // A header needs 14 characters, and every character is at least one byte.
  if (line.size() < kHeaderLength) return Outcome::kText;

  // The frame tests see the line lower-cased, without spaces, one byte per character. Spaces
  // and non-ASCII characters move the characters after them, so such lines are rewritten that
  // way first. Capitals stay where they stand: the header test and the field reader fold them,
  // so that most frames, shouted or not, are read from the text itself.
  std::string_view s = line;
  bool lower_case = !classes.capitals;
  if (classes.high) {
    char* const out = Room(scratch, line.size());
    s = {out, NormaliseCharacters(line, out)};
    lower_case = true;
  } else if (classes.spaces) {
    char* const out = Room(scratch, line.size() + internal::kCompactSlack);
    s = {out, internal::LowerWithoutSpaces(line, out)};
    lower_case = true;
  }

  for (std::size_t k = 0; k < kFrameKinds.size(); ++k) {
    const FrameKind& kind = kFrameKinds[k];
    if (s.size() == kind.length && StartsWithHeader(s, k)) {
      record->line = line_number;
      FillRecord(s, kind, record);
      return Outcome::kRecord;
    }
  }

  // No frame. The search for headers elsewhere in the line wants it in lower case.
  if (!lower_case) {
    char* const out = Room(scratch, line.size());
    s = {out, LowerAscii(line, out)};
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

}  // namespace

LineDecoder::Outcome LineDecoder::Decode(std::string_view line, std::size_t line_number,
                                         TelemetryRecord* record, Diagnostic* diagnostic) {
  return DecodeClassifiedLine(line, Classify(line), line_number, &scratch_, record, diagnostic);
}

constexpr TelemetryRecord kBlankRecord{};

DecodeResult DecodeBeaconText(std::string_view text) {
  DecodeResult result;
  // Room for a text of nothing but normal-mode frames and their line breaks, the usual beacon
  // log, so that the records of a long log are not copied again and again as they grow.
  const std::size_t normal_line_bytes = KindOf(FrameMode::kNormal).length + 1;
  result.records.reserve(text.size() / normal_line_bytes + 1);
  std::string scratch;
  Diagnostic diagnostic;
  std::size_t line_number = 0;
  ForEachLine(text, [&](std::string_view line, const ByteClasses& classes) {
    ++line_number;
    // The record is built where it stays, not copied there; a line that is no frame gives the
    // place back. Starting from a blank record copied in costs a few stores, where constructing
    // one costs a string instruction that is slow to start.
    TelemetryRecord& record = result.records.emplace_back(kBlankRecord);
    switch (DecodeClassifiedLine(line, classes, line_number, &scratch, &record, &diagnostic)) {
      case LineDecoder::Outcome::kRecord:
        break;
      case LineDecoder::Outcome::kDiagnostic:
        result.records.pop_back();
        result.diagnostics.push_back(diagnostic);
        break;
      case LineDecoder::Outcome::kText:
        result.records.pop_back();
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
