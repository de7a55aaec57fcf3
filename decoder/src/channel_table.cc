#include "zantik/channel_table.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace zantik {
namespace {

constexpr std::array<std::string_view, 4> kShuntTexts = {
    "SHUNT1 OFF - SHUNT2 OFF",
    "SHUNT1 OFF - SHUNT2 ON",
    "SHUNT1 ON - SHUNT2 OFF",
    "SHUNT1 ON - SHUNT2 ON",
};

constexpr std::array<std::string_view, 8> kMissionTexts = {
    "CAM1 OFF - CAM3 OFF - ADC OFF", "CAM1 OFF - CAM3 ON - ADC OFF", "CAM1 OFF - CAM3 ON - ADC ON",
    "CAM1 OFF - CAM3 OFF - ADC ON",  "CAM1 ON - CAM3 OFF - ADC ON",  "CAM1 ON - CAM3 OFF - ADC OFF",
    "CAM1 ON - CAM3 ON - ADC OFF",   "CAM1 ON - CAM3 ON - ADC ON",
};

template <std::size_t N>
std::optional<std::string_view> Lookup(const std::array<std::string_view, N>& texts, double value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (value == static_cast<double>(i)) return texts[i];
  }
  return std::nullopt;
}

}  // namespace

std::string ChannelTitle(int channel) {
  const ChannelSpec& row = ChannelTable.at(static_cast<std::size_t>(channel));
  std::string title(row.caption);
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
  if (row.length < 4) {
    most = (std::int32_t{1} << (4 * row.length)) - 1;
  } else if (row.length == 4) {
    least = std::numeric_limits<std::int16_t>::min();
    most = std::numeric_limits<std::int16_t>::max();
  } else {
    least = std::numeric_limits<std::int32_t>::min();
  }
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
  if (channel == kShuntInfoChannel) return Lookup(kShuntTexts, value);
  if (channel == kMissionSystemChannel) return Lookup(kMissionTexts, value);
  return std::nullopt;
}

}  // namespace zantik
