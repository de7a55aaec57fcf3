#include "zantik/archive/history.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "archive_test_support.h"

namespace zantik::archive {
namespace {

using namespace testing_support;

// Two passes from the UDP stream, frames less than ten minutes apart by a hair within the first and
// the second more than ten minutes after it by a hair; a third a day later, heard on a sound card
// by another station and in a log; and frames that have no place in time.
class HistoryTest : public testing::Test {
 protected:
  void SetUp() override {
    Frame suspect = FrameOf(kSuspectLine, Udp(), 3, kPassStart + 899.9);
    ASSERT_NE(suspect.record.suspect, 0);
    frames_ = {
        FrameOf(kNormalLine, Udp(), 1, kPassStart),
        FrameOf(kCustomLine, Udp(), 2, kPassStart + 300.0),
        suspect,                                                   // 599.9 s after the last
        FrameOf(kOtherNormalLine, Udp(), 4, kPassStart + 1500.0),  // 600.1 s: the next pass
        FrameOf(kNormalLine, {SourceKind::kSoundCard, "USB Audio"}, 1, kPassStart + 86400.0,
                ReceivedClock::kUtc, "G4XYZ"),
        FrameOf(kOtherNormalLine, Log(), 9, kPassStart + 86430.0, ReceivedClock::kUtc, ""),
        FrameOf(kNormalLine, Recording(), 1, 12.0, ReceivedClock::kRecording),
        FrameOf(kNormalLine, Log(), 20),
    };
    // Stored out of time order, as a recording opened late would be.
    std::vector<Frame> shuffled = {frames_[4], frames_[0], frames_[6], frames_[3],
                                   frames_[7], frames_[2], frames_[5], frames_[1]};
    const StoreResult stored = archive_.Store(shuffled);
    ASSERT_TRUE(stored.ok()) << stored.error;
  }

  TempFolder folder_;
  Archive archive_{folder_.path() / "telemetry.sqlite"};
  std::vector<Frame> frames_;
};

TEST_F(HistoryTest, PassesAreRunsOfFramesLessThanTenMinutesApart) {
  std::vector<Pass> passes;
  std::string error;
  ASSERT_TRUE(ListPasses(archive_, {}, &passes, &error)) << error;
  ASSERT_EQ(passes.size(), 3u);

  EXPECT_EQ(passes[0].start, kPassStart);
  EXPECT_NEAR(passes[0].length(), 899.9, 1e-6);
  EXPECT_EQ(passes[0].frames, 3u);
  EXPECT_EQ(passes[0].sources, std::vector<std::string>{"udp:127.0.0.1:7355"});
  EXPECT_EQ(passes[0].stations, std::vector<std::string>{"DL1ABC"});

  EXPECT_EQ(passes[1].start, kPassStart + 1500.0);
  EXPECT_EQ(passes[1].length(), 0.0);
  EXPECT_EQ(passes[1].frames, 1u);

  EXPECT_EQ(passes[2].frames, 2u);
  EXPECT_EQ(passes[2].sources,
            (std::vector<std::string>{"sound card:USB Audio", "/home/op/fldigi.log"}));
  EXPECT_EQ(passes[2].stations, std::vector<std::string>{"G4XYZ"});

  ASSERT_TRUE(ListPasses(archive_, {kPassStart + 1000.0, std::nullopt}, &passes, &error));
  EXPECT_EQ(passes.size(), 2u);
}

TEST_F(HistoryTest, ChartOfAChannelOverChosenPasses) {
  std::vector<Pass> passes;
  std::string error;
  ASSERT_TRUE(ListPasses(archive_, {}, &passes, &error)) << error;
  const std::vector<Pass> chosen = {passes[0], passes[2]};

  std::vector<ChartPoint> points;
  ASSERT_TRUE(LoadChannel(archive_, chosen, /*Bus Current*/ 1, &points, &error)) << error;
  // The custom-mode frame carries no bus current: it gives no point rather than a made-up 0.
  ASSERT_EQ(points.size(), 2u + 2u);
  EXPECT_EQ(points[0].utc, kPassStart);
  EXPECT_EQ(points[0].value, *frames_[0].record.Value(1));
  EXPECT_EQ(points[0].pass, 0u);
  EXPECT_FALSE(points[0].suspect);
  EXPECT_EQ(points[1].utc, kPassStart + 899.9);
  EXPECT_TRUE(points[1].suspect) << "the copy error in the bus current's field";
  EXPECT_EQ(points[2].pass, 1u);
  EXPECT_EQ(points[3].utc, kPassStart + 86430.0);

  ASSERT_TRUE(LoadChannel(archive_, chosen, /*Bus Voltage*/ 0, &points, &error));
  EXPECT_EQ(points.size(), 3u + 2u);
  EXPECT_FALSE(points[2].suspect) << "the same frame's bus voltage is clean";

  EXPECT_FALSE(LoadChannel(archive_, chosen, kChannelCount, &points, &error));
}

// zantik-decode --history writes the rows decoding the same frames would write.
TEST_F(HistoryTest, HistoryWritesTheRowsOfEveryFormat) {
  for (ExportFormat format : {ExportFormat::kCsv, ExportFormat::kJsonLines}) {
    struct Case {
      TimeRange range;
      std::vector<std::size_t> frames;  // indices in frames_, in the order written
    };
    const Case cases[] = {
        {{}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {{kPassStart + 300.0, kPassStart + 1500.0}, {1, 2, 3}},
        {{kPassStart + 86400.0, std::nullopt}, {4, 5}},
        {{std::nullopt, kPassStart - 1.0}, {}},
    };
    for (const Case& c : cases) {
      std::ostringstream want_text;
      {
        RecordWriter want(&want_text, format);
        for (std::size_t i : c.frames)
          want.Write(SourceLabel(frames_[i].source), frames_[i].record);
      }
      std::ostringstream got_text;
      {
        RecordWriter got(&got_text, format);
        std::string error;
        EXPECT_TRUE(WriteHistory(archive_, c.range, &got, &error)) << error;
      }
      EXPECT_EQ(got_text.str(), want_text.str());
    }
  }
}

TEST_F(HistoryTest, ForEachFrameStopsWhenAsked) {
  std::size_t seen = 0;
  std::string error;
  EXPECT_TRUE(ForEachFrame(
      archive_, {},
      [&seen](const StoredFrame&) {
        ++seen;
        return seen < 2;
      },
      &error));
  EXPECT_EQ(seen, 2u);
}

}  // namespace
}  // namespace zantik::archive
