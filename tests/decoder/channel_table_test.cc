#include "zantik/channel_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "zantik/beacon_decoder.h"

namespace zantik {
namespace {

TEST(ChannelTableTest, IndexedInOrderWithUniqueCaptions) {
  std::set<std::string_view> captions;
  for (std::size_t i = 0; i < ChannelTable.size(); ++i) {
    EXPECT_EQ(ChannelTable[i].index, static_cast<int>(i));
    EXPECT_TRUE(captions.insert(ChannelTable[i].caption).second) << ChannelTable[i].caption;
  }
}

TEST(ChannelTableTest, FieldsTileTheNormalFrameAfterTheHeader) {
  // Fields follow the 14-character header without gap or overlap and end exactly at the last
  // character of a normal-mode frame.
  int next = 15;
  for (const ChannelSpec& row : ChannelTable) {
    EXPECT_EQ(row.start, next) << row.caption;
    EXPECT_GT(row.length, 0) << row.caption;
    EXPECT_LE(row.length, 8) << row.caption;  // what a 32-bit reading holds
    next = row.start + row.length;
  }
  EXPECT_EQ(next - 1, static_cast<int>(KindOf(FrameMode::kNormal).length));
}

TEST(ChannelTableTest, CustomFrameEndsWithItsCarriedChannels) {
  const FrameKind& custom = KindOf(FrameMode::kCustom);
  const ChannelSpec& last = ChannelTable[static_cast<std::size_t>(custom.carried_channels - 1)];
  EXPECT_EQ(last.start + last.length - 1, static_cast<int>(custom.length));
}

TEST(ChannelTableTest, HeadersShareAllButTheLastCharacter) {
  const std::string_view normal = KindOf(FrameMode::kNormal).header;
  const std::string_view custom = KindOf(FrameMode::kCustom).header;
  EXPECT_EQ(normal.size(), 14u);
  EXPECT_EQ(custom.size(), 14u);
  EXPECT_EQ(normal.substr(0, 13), custom.substr(0, 13));
  EXPECT_NE(normal.back(), custom.back());
}

TEST(ChannelTableTest, TitlesCarryTheUnitWhenThereIsOne) {
  EXPECT_EQ(ChannelTitle(0), "Bus Voltage [V]");
  EXPECT_EQ(ChannelTitle(1), "Bus Current [mA]");
  EXPECT_EQ(ChannelTitle(4), "Shunt Info");
  EXPECT_EQ(ChannelTitle(5), "Mission System");
  EXPECT_EQ(ChannelTitle(8), "Satellite Time [s]");
  EXPECT_EQ(ChannelTitle(14), "Panel -Z Curr [mA]");
}

// The extremes a value box must hold: the widest texts the window can be asked to show.
TEST(ChannelValueRangeTest, ExtremesOfEveryFieldWidth) {
  struct Case {
    int channel;
    double low, high;
  };
  const Case cases[] = {
      {0, 0.0, 4095 * 5.0 / 4096},            // three digits: never negative
      {1, 0.0, 4095 * 5000.0 / 2048},         // 9997.56 mA
      {2, -89.568440567, 100.84},             // the sensor at full scale is the coldest
      {8, -214748364.8, 214748364.7},         // eight digits, 32-bit
      {9, 0.0, 4095 * 0.1356},                // the one three-digit panel current
      {11, -32768 * 0.1356, 32767 * 0.1356},  // four digits fold at 16 bits: -4443.34
  };
  for (const Case& c : cases) {
    const ValueRange range = ChannelValueRange(c.channel);
    EXPECT_NEAR(range.low, c.low, 1e-6) << c.channel;
    EXPECT_NEAR(range.high, c.high, 1e-6) << c.channel;
  }
}

TEST(StatusTextTest, KnownCodesOnly) {
  EXPECT_EQ(StatusText(4, 0), "SHUNT1 OFF - SHUNT2 OFF");
  EXPECT_EQ(StatusText(4, 2), "SHUNT1 ON - SHUNT2 OFF");
  EXPECT_EQ(StatusText(4, 3), "SHUNT1 ON - SHUNT2 ON");
  EXPECT_EQ(StatusText(5, 0), "CAM1 OFF - CAM3 OFF - ADC OFF");
  EXPECT_EQ(StatusText(5, 3), "CAM1 OFF - CAM3 OFF - ADC ON");
  EXPECT_EQ(StatusText(5, 6), "CAM1 ON - CAM3 ON - ADC OFF");
  EXPECT_EQ(StatusText(5, 7), "CAM1 ON - CAM3 ON - ADC ON");
  EXPECT_FALSE(StatusText(4, 4).has_value());
  EXPECT_FALSE(StatusText(4, 5).has_value());
  EXPECT_FALSE(StatusText(5, 8).has_value());
  EXPECT_FALSE(StatusText(5, -1).has_value());
  EXPECT_FALSE(StatusText(4, 1.5).has_value());
  EXPECT_FALSE(StatusText(0, 0).has_value());
}

}  // namespace
}  // namespace zantik
