// The header stage of the keying reader, on soft keys made directly from text.

#include "zantik/cw/header_finder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "keying_stage_util.h"
#include "zantik/satellite.h"

namespace zantik::cw {
namespace {

using testing::KeyedText;
using testing::KeyText;

// Feeds keys to a tape one at a time, searching as they come, to the end of the recording.
// Each header found is taken and the search goes on after it, as the reader's does once it
// has read the frame.
std::vector<HeaderFinder::Match> FindAll(KeyingTape& tape, HeaderFinder& finder,
                                         const std::vector<SoftKey>& keys) {
  std::vector<HeaderFinder::Match> found;
  const auto take = [&] {
    const HeaderFinder::Match m = finder.Take();
    const double units = PatternOf(KeyedHeader(FrameMode::kNormal), m.timing).units;
    finder.SkipTo(static_cast<std::int64_t>(m.position + units * m.unit));
    found.push_back(m);
  };
  for (const SoftKey& k : keys) {
    tape.Push(k);
    while (finder.Search()) take();
  }
  tape.set_finishing();
  while (finder.Search()) take();
  return found;
}

// On its own the finder only proposes: a proposal is a frame when its letters hold up (the
// reader weighs each of them). Clean keying that is no header can pass the bar (0.14) where
// parts of it line up with the header's marks, but never comes near a header's own score.
constexpr double kOtherKeyingScore = 0.35;  // a perfect copy scores 0.5

struct HeaderCase {
  const char* name;
  std::string before;  // plain text keyed before the header
  char mode;           // the header's last digit
  double unit;         // samples per dit
  double noise;        // spread of the soft key
};

class HeaderAt : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderAt, IsFoundAtItsFirstKeyDownAndSpeed) {
  const HeaderCase& c = GetParam();
  const std::string header = std::string(kHeaderStem) + c.mode;
  const std::string text = c.before + (c.before.empty() ? "" : "\n") + header + " 1A2 B3C";
  KeyedText keyed = KeyText(text, c.unit, {}, 10, 120);
  if (c.noise > 0) testing::AddNoise(keyed.keys, c.noise, 11);
  // The header's first letter is the first character after the plain text.
  std::size_t letters_before = 0;
  for (const char ch : c.before) letters_before += ch == ' ' ? 0 : 1;
  const auto first = static_cast<double>(keyed.starts[letters_before]);

  KeyingTape tape;
  HeaderFinder finder(tape);
  const std::vector<HeaderFinder::Match> found = FindAll(tape, finder, keyed.keys);
  ASSERT_FALSE(found.empty());
  const HeaderFinder::Match& m = found[0];
  for (std::size_t i = 1; i < found.size(); ++i) {
    EXPECT_LT(found[i].score, kOtherKeyingScore) << found[i].position;
  }
  EXPECT_NEAR(m.position, first, 0.25 * c.unit);
  EXPECT_NEAR(m.unit, c.unit, 0.01 * c.unit);
  EXPECT_EQ(m.custom, c.mode == ModeDigit(FrameMode::kCustom));
  EXPECT_GT(m.score, kOtherKeyingScore);
  EXPECT_NEAR(finder.FirstKeyDown(m), first, 0.1 * c.unit);
}

INSTANTIATE_TEST_SUITE_P(Speeds, HeaderAt,
                         ::testing::Values(HeaderCase{"Normal20Wpm", "", '3', 15, 0},
                                           HeaderCase{"Custom20Wpm", "", '7', 15, 0},
                                           HeaderCase{"AfterCallSign", "DE QZ0ZZ", '3', 15, 0},
                                           HeaderCase{"Slow12Wpm", "DE QZ0ZZ", '7', 25, 0},
                                           HeaderCase{"Fast30Wpm", "", '3', 10, 0},
                                           HeaderCase{"InNoise", "DE QZ0ZZ", '3', 15, 0.4}),
                         [](const ::testing::TestParamInfo<HeaderCase>& info) {
                           return std::string(info.param.name);
                         });

struct NoHeaderCase {
  const char* name;
  std::string text;
  double noise;
};

class NoHeader : public ::testing::TestWithParam<NoHeaderCase> {};

TEST_P(NoHeader, MatchesOtherKeyingPoorly) {
  const NoHeaderCase& c = GetParam();
  KeyedText keyed = KeyText(c.text, 15, {}, 10, 120);
  if (c.noise > 0) testing::AddNoise(keyed.keys, c.noise, 5);
  KeyingTape tape;
  HeaderFinder finder(tape);
  for (const HeaderFinder::Match& m : FindAll(tape, finder, keyed.keys)) {
    EXPECT_LT(m.score, kOtherKeyingScore) << m.position;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Text, NoHeader,
    ::testing::Values(NoHeaderCase{"PlainText", "CQ CQ CQ DE G4ABC G4ABC K", 0},
                      NoHeaderCase{"CallSignOnly", "DE QZ0ZZ\nDE QZ0ZZ\nDE QZ0ZZ", 0},
                      NoHeaderCase{"FirstWordOnly", "QX0Z DE G4ABC QRL QRL", 0}),
    [](const ::testing::TestParamInfo<NoHeaderCase>& info) {
      return std::string(info.param.name);
    });

TEST(HeaderFinder, ProposesNothingInNoise) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    testing::KeyedText keyed = KeyText("", 15, {}, 0, 600);  // 36 s of key-up
    testing::AddNoise(keyed.keys, 0.5, seed);
    KeyingTape tape;
    HeaderFinder finder(tape);
    EXPECT_TRUE(FindAll(tape, finder, keyed.keys).empty()) << seed;
  }
}

TEST(HeaderFinder, ResetFindsASecondRunAsTheFirst) {
  const KeyedText keyed =
      KeyText("DE QZ0ZZ\n" + std::string(kHeaderStem) + "3 123 456", 15, {}, 10, 120);
  KeyingTape tape;
  HeaderFinder finder(tape);
  const std::vector<HeaderFinder::Match> first = FindAll(tape, finder, keyed.keys);
  const std::string described = finder.Describe();
  ASSERT_FALSE(first.empty());
  tape.Reset();
  finder.Reset();
  const std::vector<HeaderFinder::Match> second = FindAll(tape, finder, keyed.keys);
  ASSERT_EQ(second.size(), first.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(second[i].position, first[i].position);
    EXPECT_EQ(second[i].unit, first[i].unit);
    EXPECT_EQ(second[i].score, first[i].score);
  }
  EXPECT_EQ(finder.Describe(), described);
}

TEST(HeaderFinder, ParamsSetHowGoodAMatchMustBe) {
  // A header keyed at 0.4 of the full contrast (a score of 0.2, a perfect copy's 0.5): found on
  // the tuned bar, not on one above what it shows.
  KeyedText keyed = KeyText(std::string(kHeaderStem) + "3 123", 15, {}, 10, 120);
  for (SoftKey& k : keyed.keys) {
    k.soft = k.soft_long = k.soft_faded = k.soft_long_faded = 0.3f + 0.4f * k.soft;
  }
  KeyingTape tape;
  HeaderFinder tuned(tape);
  EXPECT_EQ(FindAll(tape, tuned, keyed.keys).size(), 1u);
  tape.Reset();
  HeaderFinder::Params strict;
  strict.header_score = 0.25;
  HeaderFinder picky(tape, strict);
  EXPECT_TRUE(FindAll(tape, picky, keyed.keys).empty());
  EXPECT_NE(picky.Describe().find("header above 0.25"), std::string::npos);
}

}  // namespace
}  // namespace zantik::cw
