/*
 * Describes each channel from ChannelTable for display: a title with its unit, the span of values
 * its field can convert to, and the status text that a whole-number value names. Of the three,
 * only StatusText checks the channel number itself, answering an out-of-range one with no text.
 */
#include "zantik/channel_table.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>

namespace zantik {

std::string ChannelTitle(int channel) {
  const ChannelSpec& row = ChannelTable.at(static_cast<std::size_t>(channel));
  std::string title(row.caption);
  // An empty unit leaves the caption as it is; otherwise a unit "V" after a caption "Supply" gives
  // "Supply [V]".
  if (!row.unit.empty()) {
    title += " [";
    title += row.unit;
    title += "]";
  }
  return title;
}

ValueRange ChannelValueRange(int channel) {
  const ChannelSpec& row = ChannelTable.at(static_cast<std::size_t>(channel));
  std::int32_t least = 0;
  std::int32_t most = std::numeric_limits<std::int32_t>::max();
  // The raw range depends on field length: fewer than four digits read unsigned (three digits give
  // 0 to 4095), four read as 16-bit signed, and longer ones as 32-bit signed.
  if (row.length < 4) {
    most = (std::int32_t{1} << (4 * row.length)) - 1;
  } else if (row.length == 4) {
    least = std::numeric_limits<std::int16_t>::min();
    most = std::numeric_limits<std::int16_t>::max();
  } else {
    least = std::numeric_limits<std::int32_t>::min();
  }
  // Both ends are converted and then ordered, so a conversion that decreases still yields low <=
  // high.
  double low = std::min(Convert(row.conversion, least), Convert(row.conversion, most));
  double high = std::max(Convert(row.conversion, least), Convert(row.conversion, most));
  if (row.conversion.kind == ConversionKind::kTemperature) {
    // The polynomial turns where V = k2 / (2 k1); inside the field's range that is an extreme too.
    const double turn = row.conversion.k2 / (2.0 * row.conversion.k1) * 4096.0 / 5.0;
    if (turn > least && turn < most) {
      const double v = row.conversion.k2 / (2.0 * row.conversion.k1);
      const double t = v * v * row.conversion.k1 - v * row.conversion.k2 + row.conversion.k3;
      low = std::min(low, t);
      high = std::max(high, t);
    }
  }
  return {low, high};
}

std::optional<std::string_view> StatusText(int channel, double value) {
  if (channel < 0 || channel >= kChannelCount) return std::nullopt;
  const std::span<const std::string_view> texts =
      ChannelTable[static_cast<std::size_t>(channel)].status_texts;
  for (std::size_t code = 0; code < texts.size(); ++code) {
    // Only an exact whole value picks a text: 2.0 gives texts[2], while 2.5 gives none.
    if (value == static_cast<double>(code)) return texts[code];
  }
  return std::nullopt;
}

}  // namespace zantik
