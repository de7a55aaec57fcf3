// The keying reader's weighing of a frame, on soft keys made directly from text: the frame's
// digits stand where they were keyed, so the weighing is seen on its own.

#include "zantik/cw/frame_weigher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keying_stage_util.h"
#include "zantik/cw/morse.h"
#include "zantik/satellite.h"

namespace zantik::cw {
namespace {

using testing::KeyedFrame;
using testing::KeyFrame;

constexpr double kUnit = 15;

// A keyed frame on a tape, weighed as the reader weighs it once its digits are read.
class Weighing {
 public:
  // Where `marked_digit` is above 0, a dit is keyed in the middle of the gap before that digit.
  explicit Weighing(const KeyedFrame& frame, FrameWeigher::Params params = {},
                    std::size_t marked_digit = 0)
      : weighed_(tape_), digits_(tape_, weighed_), weigher_(tape_, weighed_, digits_, params) {
    std::vector<SoftKey> keys = frame.keyed.keys;
    // The frame's own marks, as the reading found them.
    std::vector<double> marks;
    for (std::size_t i = 1; i < keys.size(); ++i) {
      if ((keys[i].soft > 0.5f) != (keys[i - 1].soft > 0.5f))
        marks.push_back(static_cast<double>(i));
    }
    const std::size_t first = frame.header_letters;
    for (std::size_t d = 0; d < frame.digits.size(); ++d) {
      paths_.push_back(DigitPath{
          static_cast<double>(frame.keyed.ends[first + d]),
          static_cast<double>(frame.keyed.starts[first + d]), 0, -1,
          static_cast<std::uint8_t>(std::string_view("0123456789ABCDEF").find(frame.digits[d]))});
    }
    if (marked_digit > 0) {
      const double at = (paths_[marked_digit - 1].end + paths_[marked_digit].start) / 2;
      for (auto i = static_cast<std::size_t>(at - kUnit / 2); i < at + kUnit / 2; ++i) {
        keys[i] = testing::KeyOf(1, true, kUnit, {});
      }
    }
    for (const SoftKey& k : keys) tape_.Push(k);
    tape_.UseWindowFor(kUnit, {});
    ref_.custom = frame.mode == FrameMode::kCustom;
    ref_.unit = kUnit;
    ref_.header_end = static_cast<double>(frame.keyed.ends[first - 1]);
    ref_.contrast = 1;
    ref_.noise = 0.05;
    const double start = static_cast<double>(frame.keyed.starts[0]);
    weighed_.Start(static_cast<std::int64_t>(start - 3 * kUnit) - 1, 1, 0.05, kUnit, {});
    weighed_.Extend(tape_.end());
    frame_end_ = paths_.back().end;
    noise_ = weigher_.MeasureNoise(ref_, start - 2 * kUnit, frame_end_ + 2 * kUnit, marks);
    for (const DigitPath& p : paths_) chosen_.push_back(&p);
  }

  // How clean the gap before digit d is, as the reader asks it.
  double GapBefore(std::size_t d) const {
    const double from = (d == 0 ? ref_.header_end : paths_[d - 1].end) + kUnit;
    return weigher_.GapIsClean(ref_, noise_, from, paths_[d].start - kUnit);
  }
  double KeyedAfter(double* next = nullptr) const {
    double at_letter_gap = 0;
    const double odds =
        weigher_.KeyedAfterOdds(ref_, frame_end_, noise_.correlation, &at_letter_gap);
    if (next != nullptr) *next = at_letter_gap;
    return odds;
  }
  FrameWeigher::LayoutCheck Layout() {
    return weigher_.CheckLayout(ref_, chosen_, noise_.correlation, frame_end_);
  }
  FrameWeigher::Evidence Weigh(std::size_t d, char expected) const {
    const double from = (d == 0 ? ref_.header_end : paths_[d - 1].end) + kUnit;
    const double to =
        (d + 1 < paths_.size() ? paths_[d + 1].start : paths_[d].end + 3 * kUnit) - kUnit;
    return weigher_.Weigh(ref_, noise_, expected, paths_[d].start, from, to, true);
  }
  std::size_t digits() const { return paths_.size(); }
  FrameWeigher& weigher() { return weigher_; }

 private:
  KeyingTape tape_;
  WeighedKey weighed_;
  DigitSearch digits_;
  FrameWeigher weigher_;
  FrameReference ref_;
  FrameWeigher::Noise noise_;
  std::vector<DigitPath> paths_;
  std::vector<const DigitPath*> chosen_;
  double frame_end_ = 0;
};

TEST(FrameWeigher, AFrameKeyedAsTheLayoutSaysHoldsUp) {
  const KeyedFrame frame = KeyFrame(FrameMode::kNormal, kUnit, 1);
  Weighing w(frame);
  for (std::size_t d = 0; d < w.digits(); ++d) {
    EXPECT_GT(w.GapBefore(d), 0.9) << d;
    const FrameWeigher::Evidence right = w.Weigh(d, frame.digits[d]);
    EXPECT_GT(right.expected, 0.9) << d;
    EXPECT_LT(right.nothing, 0.01) << d;
    // Another digit there is surely not what was keyed.
    const char other = frame.digits[d] == 'E' ? 'T' : 'E';
    EXPECT_LT(w.Weigh(d, other).untempered, 0.01) << d;
  }
  EXPECT_LT(w.KeyedAfter(), w.weigher().params().keyed_after_odds);
  const FrameWeigher::LayoutCheck layout = w.Layout();
  EXPECT_FALSE(layout.broken);
  EXPECT_EQ(layout.slipped, w.digits());
}

TEST(FrameWeigher, KeyingInAGapBetweenDigitsIsSeen) {
  const KeyedFrame frame = KeyFrame(FrameMode::kNormal, kUnit, 2);
  // Digit 3 starts the second field: a word gap before it, with a dit keyed in its middle.
  ASSERT_TRUE(DigitSearch::StartsField(false, 3));
  Weighing w(frame, {}, 3);
  EXPECT_LT(w.GapBefore(3), 0.1);
  for (const std::size_t d : {1u, 2u, 4u, 5u}) EXPECT_GT(w.GapBefore(d), 0.9) << d;
  // The reading may have slipped there: the digits from it on are doubted.
  EXPECT_LE(w.Layout().slipped, 3u);
}

TEST(FrameWeigher, ACharacterKeyedAfterTheLastFieldIsSeen) {
  const KeyedFrame clean = KeyFrame(FrameMode::kCustom, kUnit, 3);
  const KeyedFrame more = KeyFrame(FrameMode::kCustom, kUnit, 3, " K");
  ASSERT_EQ(clean.digits, more.digits);
  Weighing w(more);
  EXPECT_GT(w.KeyedAfter(), w.weigher().params().keyed_after_odds);
  EXPECT_TRUE(w.Layout().broken);
  EXPECT_LT(Weighing(clean).KeyedAfter(), w.weigher().params().keyed_after_odds);
}

// A lone dit a letter gap after a custom field is a fourth digit: too little for the line to
// go on, enough for the field to be longer than the satellite keys it.
TEST(FrameWeigher, ADigitMoreOfACustomFieldIsSeen) {
  const KeyedFrame clean = KeyFrame(FrameMode::kCustom, kUnit, 3);
  Weighing w(KeyFrame(FrameMode::kCustom, kUnit, 3, "E"));
  double next = 0;
  w.KeyedAfter(&next);
  EXPECT_GT(next, w.weigher().params().keyed_next_odds);
  EXPECT_TRUE(w.Layout().broken);
  // That alone breaks the layout, whatever the line's going on says.
  FrameWeigher::Params lenient;
  lenient.keyed_after_odds = 1e9;
  EXPECT_TRUE(Weighing(KeyFrame(FrameMode::kCustom, kUnit, 3, "E"), lenient).Layout().broken);
  lenient.keyed_next_odds = 1e9;
  EXPECT_FALSE(Weighing(KeyFrame(FrameMode::kCustom, kUnit, 3, "E"), lenient).Layout().broken);
  Weighing(clean).KeyedAfter(&next);
  EXPECT_LT(next, w.weigher().params().keyed_next_odds);
}

TEST(FrameWeigher, ParamsSetWhenKeyingAfterTheFrameBreaksIt) {
  FrameWeigher::Params lenient;
  lenient.keyed_after_odds = 1e9;
  lenient.keyed_next_odds = 1e9;
  Weighing w(KeyFrame(FrameMode::kCustom, kUnit, 3, " K"), lenient);
  EXPECT_FALSE(w.Layout().broken);
  EXPECT_NE(w.weigher().Describe().find("1e+09 (keyed after the last field)"), std::string::npos);
  // The weighing keeps nothing of one frame for the next.
  const FrameWeigher::Evidence before = w.Weigh(0, 'A');
  w.weigher().Reset();
  const FrameWeigher::Evidence after = w.Weigh(0, 'A');
  EXPECT_EQ(after.expected, before.expected);
  EXPECT_EQ(after.untempered, before.untempered);
}

}  // namespace
}  // namespace zantik::cw
