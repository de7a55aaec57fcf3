/*
 * FormatUptime writes signed seconds as days and HH:MM:SS. UptimeSeconds rounds a double to int32
 * seconds, or gives nothing when the value is not finite or does not fit.
 */
#include "zantik/uptime.h"

#include <cmath>
#include <cstdio>

namespace zantik {

std::string FormatUptime(std::int32_t seconds) {
  // 64-bit and floored division, so that -1 is the last second of day -1.
  const std::int64_t s = seconds;
  auto floor_div = [](std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
  };
  const std::int64_t d = floor_div(s, 86400);
  // Example: -1 gives d = -1 and rest = 86399, so the text is "-1d 23:59:59".
  std::int64_t rest = s - 86400 * d;
  const std::int64_t h = rest / 3600;
  rest -= 3600 * h;
  const std::int64_t m = rest / 60;
  const std::int64_t c = rest - 60 * m;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%lldd %02lld:%02lld:%02lld", static_cast<long long>(d),
                static_cast<long long>(h), static_cast<long long>(m), static_cast<long long>(c));
  return buffer;
}

std::optional<std::int32_t> UptimeSeconds(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double rounded = std::nearbyint(value);  // default rounding mode: ties to even
  // Range is checked before the cast because converting an out-of-range double to int32 is
  // undefined behaviour.
  if (rounded < -2147483648.0 || rounded > 2147483647.0) return std::nullopt;
  return static_cast<std::int32_t>(rounded);
}

}  // namespace zantik
