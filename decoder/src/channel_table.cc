#include "zantik/channel_table.h"

#include <array>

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

std::optional<std::string_view> StatusText(int channel, double value) {
  if (channel == kShuntInfoChannel) return Lookup(kShuntTexts, value);
  if (channel == kMissionSystemChannel) return Lookup(kMissionTexts, value);
  return std::nullopt;
}

}  // namespace zantik
