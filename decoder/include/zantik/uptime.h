#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zantik {

// The satellite's on-board time as days and clock: 90061 gives "1d 01:01:01", -1 gives
// "-1d 23:59:59" (days are floored, so the clock part is never negative).
std::string FormatUptime(std::int32_t seconds);

// The whole seconds shown beside a time value: nearest integer, ties to even (12.5 gives 12,
// 13.5 gives 14); values outside the 32-bit range have none.
std::optional<std::int32_t> UptimeSeconds(double value);

}  // namespace zantik
