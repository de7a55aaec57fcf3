/*
 * Checks two uptime helpers. FormatUptime splits a signed 32-bit second count into floored days
 * and a clock that is never negative, so -1 reads as day -1 at 23:59:59. UptimeSeconds rounds a
 * double to whole seconds, halves to even, and gives no value outside 32 bits or for NaN and
 * infinity.
 */
#include "zantik/uptime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace zantik {
namespace {

TEST(FormatUptimeTest, DaysAndClock) {
  const struct {
    std::int32_t seconds;
    const char* text;
  } cases[] = {
      {0, "0d 00:00:00"},
      {59, "0d 00:00:59"},
      {90061, "1d 01:01:01"},
      {10719, "0d 02:58:39"},
      {-1, "-1d 23:59:59"},
      {-86400, "-1d 00:00:00"},
      {-86401, "-2d 23:59:59"},
      {86399, "0d 23:59:59"},
      {INT32_MAX, "24855d 03:14:07"},
      {INT32_MIN, "-24856d 20:45:52"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatUptime(c.seconds), c.text) << c.seconds;
}

TEST(UptimeSecondsTest, RoundsHalfToEven) {
  EXPECT_EQ(UptimeSeconds(12.5), 12);
  EXPECT_EQ(UptimeSeconds(13.5), 14);
  EXPECT_EQ(UptimeSeconds(-12.5), -12);
  // 10718.7 rounds to 10719, the count that FormatUptime shows above as 0d 02:58:39.
  EXPECT_EQ(UptimeSeconds(10718.7), 10719);
  EXPECT_EQ(UptimeSeconds(-214748364.8), -214748365);
}

TEST(UptimeSecondsTest, OutOfRangeHasNoSeconds) {
  EXPECT_FALSE(UptimeSeconds(3e9).has_value());
  EXPECT_FALSE(UptimeSeconds(std::numeric_limits<double>::quiet_NaN()).has_value());
  EXPECT_FALSE(UptimeSeconds(std::numeric_limits<double>::infinity()).has_value());
}

}  // namespace
}  // namespace zantik
