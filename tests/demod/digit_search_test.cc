// The keying reader's digit search and the weighed key it fits, on soft keys made directly
// from text.

#include "zantik/cw/digit_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keying_stage_util.h"
#include "zantik/cw/morse.h"
#include "zantik/cw/weighed_key.h"
#include "zantik/satellite.h"

namespace zantik::cw {
namespace {

using testing::KeyedFrame;
using testing::KeyedText;
using testing::KeyFrame;
using testing::KeyText;

// A weighed key and a digit search on one tape, started after a keyed frame's header as the
// reader starts them.
struct Search {
  Search(const KeyedFrame& frame, double unit, bool custom) : weighed(tape), search(tape, weighed) {
    for (const SoftKey& k : frame.keyed.keys) tape.Push(k);
    const double start = static_cast<double>(frame.keyed.starts[0]);
    const double header_end = static_cast<double>(frame.keyed.ends[frame.header_letters - 1]);
    tape.UseWindowFor(unit, {});
    weighed.Start(static_cast<std::int64_t>(start - 3 * unit) - 1, 1.0, 0.05, unit, {});
    search.Start(header_end, unit, {}, custom);
  }
  // Grows digits until the frame ends; the digits chosen.
  std::vector<const DigitPath*> Run() {
    DigitSearch::Step step = DigitSearch::Step::kGrown;
    while (step == DigitSearch::Step::kGrown) step = search.Grow();
    EXPECT_NE(step, DigitSearch::Step::kWaiting);
    return search.Chosen(step == DigitSearch::Step::kComplete);
  }
  static std::string Digits(const std::vector<const DigitPath*>& chosen) {
    std::string s;
    for (const DigitPath* p : chosen) s += kHexDigits[p->digit];
    return s;
  }

  KeyingTape tape;
  WeighedKey weighed;
  DigitSearch search;
};

struct CleanCase {
  const char* name;
  FrameMode mode;
  double unit;
  double noise;
};

class CleanFrame : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanFrame, IsReadExactlyWhereItWasKeyed) {
  const CleanCase& c = GetParam();
  for (const unsigned seed : {1u, 2u}) {
    KeyedFrame frame = KeyFrame(c.mode, c.unit, seed);
    if (c.noise > 0) testing::AddNoise(frame.keyed.keys, c.noise, seed);
    Search s(frame, c.unit, c.mode == FrameMode::kCustom);
    const std::vector<const DigitPath*> chosen = s.Run();
    EXPECT_EQ(Search::Digits(chosen), frame.digits) << seed;
    ASSERT_EQ(chosen.size(), frame.digits.size());
    for (std::size_t d = 0; d < chosen.size(); ++d) {
      const auto keyed = static_cast<double>(frame.keyed.starts[frame.header_letters + d]);
      EXPECT_NEAR(chosen[d]->start, keyed, c.unit / 4) << d;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, CleanFrame,
                         ::testing::Values(CleanCase{"Normal20Wpm", FrameMode::kNormal, 15, 0},
                                           CleanCase{"Custom20Wpm", FrameMode::kCustom, 15, 0},
                                           CleanCase{"Normal12Wpm", FrameMode::kNormal, 25, 0},
                                           CleanCase{"NormalInNoise", FrameMode::kNormal, 15, 0.3}),
                         [](const ::testing::TestParamInfo<CleanCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(DigitSearch, ADigitStaticHidHoldsNoOtherOutOfPlace) {
  const double unit = 15;
  KeyedFrame frame = KeyFrame(FrameMode::kNormal, unit, 3);
  // Static erases the fifth digit whole: the key there says nothing either way.
  const std::size_t hidden = 4;
  const std::int64_t from = frame.keyed.starts[frame.header_letters + hidden];
  const std::int64_t to = frame.keyed.ends[frame.header_letters + hidden];
  for (std::int64_t i = from - 2; i < to + 2; ++i) {
    SoftKey& k = frame.keyed.keys[static_cast<std::size_t>(i)];
    k.soft = k.soft_long = k.soft_faded = k.soft_long_faded = 0.5f;
    k.weight = k.weight_long = 0;
    k.erased = true;
  }
  Search s(frame, unit, false);
  const std::vector<const DigitPath*> chosen = s.Run();
  ASSERT_EQ(chosen.size(), frame.digits.size());
  std::string read = Search::Digits(chosen);
  std::string keyed = frame.digits;
  read[hidden] = keyed[hidden] = '?';
  EXPECT_EQ(read, keyed);
  // The digit read there stands where the hidden one was keyed, on the samples static took:
  // the reader doubts it by them.
  const DigitPath& p = *chosen[hidden];
  EXPECT_NEAR(p.start, static_cast<double>(from), unit);
  EXPECT_GE(s.tape.UntrustedUnits(p.start - unit, p.end + unit), 0.75 * unit);
  EXPECT_LT(s.tape.UntrustedUnits(chosen[hidden + 1]->start - unit, chosen[hidden + 1]->end),
            0.75 * unit);
}

TEST(DigitSearch, ResetReadsASecondFrameAsTheFirst) {
  const KeyedFrame frame = KeyFrame(FrameMode::kCustom, 15, 4);
  Search s(frame, 15, true);
  const std::string first = Search::Digits(s.Run());
  const std::string described = s.search.Describe();
  s.tape.Reset();
  s.weighed.Reset();
  s.search.Reset();
  Search again(frame, 15, true);
  // The same objects, reset, read the frame as fresh ones do.
  for (const SoftKey& k : frame.keyed.keys) s.tape.Push(k);
  s.tape.UseWindowFor(15, {});
  s.weighed.Start(static_cast<std::int64_t>(frame.keyed.starts[0] - 45) - 1, 1.0, 0.05, 15, {});
  s.search.Start(static_cast<double>(frame.keyed.ends[frame.header_letters - 1]), 15, {}, true);
  EXPECT_EQ(Search::Digits(s.Run()), first);
  EXPECT_EQ(Search::Digits(again.Run()), first);
  EXPECT_EQ(s.search.Describe(), described);
  EXPECT_EQ(first, frame.digits);
}

TEST(WeighedKey, MarksWeighForKeyDownAndADropoutIsToneGone) {
  const double unit = 15;
  // "TEST" then the tone gone for fifteen units (no keying, only noise), then "TEST" again.
  KeyedText keyed = KeyText("TEST", unit, {}, 2, 0);
  const std::size_t dropout_from = keyed.keys.size() + static_cast<std::size_t>(3 * unit);
  KeyedText rest = KeyText("TEST", unit, {}, 15, 30);
  keyed.keys.insert(keyed.keys.end(), rest.keys.begin(), rest.keys.end());
  testing::AddNoise(keyed.keys, 0.1, 9);
  KeyingTape tape;
  for (const SoftKey& k : keyed.keys) tape.Push(k);
  tape.UseWindowFor(unit, {});
  WeighedKey weighed(tape);
  weighed.Start(0, 1.0, 0.1, unit, {});
  weighed.Extend(tape.end());
  // The first "T": its dah weighs for key-down, the letter gap after it against.
  const auto t_from = static_cast<double>(keyed.starts[0]);
  EXPECT_GT(weighed.Weighed(t_from, t_from + 3 * unit), unit);
  EXPECT_LT(weighed.Weighed(t_from + 3 * unit, t_from + 6 * unit), -unit);
  EXPECT_GT(weighed.Credit(t_from, t_from + 6 * unit), 0);
  // Key-up inside the keying is no dropout; the stretch without tone is.
  const double end = static_cast<double>(tape.end());
  const double gone = weighed.ToneGoneFrom(0, end, unit);
  EXPECT_NEAR(gone, static_cast<double>(dropout_from), 4 * unit);
  EXPECT_FALSE(weighed.GoneAt(t_from + 4 * unit));
  EXPECT_EQ(weighed.ToneGoneFrom(0, static_cast<double>(dropout_from) - 2 * unit, unit),
            static_cast<double>(dropout_from) - 2 * unit);
}

}  // namespace
}  // namespace zantik::cw
