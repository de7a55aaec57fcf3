#pragma once
// The beacon frame's layout in one place, for everything that reads, keys or makes frames: the
// text decoder, the demodulator's frame reader, the synthesizer and the benchmarks. The headers
// and the frame lengths are the frame kinds' (beacon_decoder.h), the fields the channel
// table's; this header only says how they lie one after another:
//
//   QX0Z QXZANTIK G3  A01 0CD 800 800 2 6 800 800 0001A2B3 064 00C8 FFFF 0000 0001 1000
//   header words,     then one word per field, each channel's digits in the channel table's order
//   the mode digit

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "zantik/beacon_decoder.h"
#include "zantik/channel_table.h"

namespace zantik {

// The header's words before the mode digit, as keyed and as a CW decoder writes them.
inline constexpr std::string_view kHeaderStem = "QX0Z QXZANTIK G";

constexpr const FrameKind& FrameKindOf(FrameMode mode) {
  return kFrameKinds[mode == FrameMode::kCustom ? 1 : 0];
}

// The digit that ends the header and names the kind: '3' normal, '7' custom.
constexpr char ModeDigit(FrameMode mode) { return FrameKindOf(mode).header.back(); }

// "QX0Z QXZANTIK G3"
inline std::string KeyedHeader(FrameMode mode) {
  return std::string(kHeaderStem) + ModeDigit(mode);
}

namespace layout_detail {
inline constexpr std::array<int, kChannelCount> kFieldLengths = [] {
  std::array<int, kChannelCount> lengths{};
  for (std::size_t c = 0; c < kChannelCount; ++c) lengths[c] = ChannelTable[c].length;
  return lengths;
}();

// Each kind's fields follow its header with nothing between them and end the frame.
constexpr bool FieldsTileTheFrame(const FrameKind& kind) {
  std::size_t at = kind.header.size() + 1;  // 1-based, as the channel table counts
  for (int c = 0; c < kind.carried_channels; ++c) {
    if (static_cast<std::size_t>(ChannelTable[static_cast<std::size_t>(c)].start) != at) {
      return false;
    }
    at += static_cast<std::size_t>(ChannelTable[static_cast<std::size_t>(c)].length);
  }
  return at == kind.length + 1;
}
static_assert(FieldsTileTheFrame(kFrameKinds[0]) && FieldsTileTheFrame(kFrameKinds[1]),
              "the channel table's fields must follow the header and end the frame");
}  // namespace layout_detail

// The lengths in digits of the fields after the header, in order: one per carried channel.
constexpr std::span<const int> FieldLengths(FrameMode mode) {
  return std::span<const int>(layout_detail::kFieldLengths)
      .first(static_cast<std::size_t>(FrameKindOf(mode).carried_channels));
}

}  // namespace zantik
