// The plain Morse stage of the keying reader, on soft keys made directly from text.

#include "zantik/cw/plain_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keying_stage_util.h"

namespace zantik::cw {
namespace {

using testing::KeyedText;
using testing::KeyText;
using testing::Transcript;

// A plain reader on its own tape, collecting what it hands on.
class PlainReaderTest : public ::testing::Test {
 protected:
  // Feeds every key, reading as it goes, and ends the line at the end.
  void Run(const std::vector<SoftKey>& keys) {
    for (const SoftKey& k : keys) {
      tape_.Push(k);
      reader_.Read(tape_.end());
    }
    reader_.Read(tape_.end());
    reader_.EndLine(tape_.end());
  }

  KeyingTape tape_;
  std::vector<ReadSymbol> read_;
  KeyingReader::Sink sink_ = [this](const ReadSymbol& s) { read_.push_back(s); };
  PlainReader reader_{tape_, sink_};
};

struct PlainCase {
  const char* name;
  std::string text;
  double unit;  // samples per dit
  KeyingTiming timing;
  std::string expected;
};

class PlainText : public PlainReaderTest, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(PlainText, IsReadWithWordAndLineBreaks) {
  const PlainCase& c = GetParam();
  Run(KeyText(c.text, c.unit, c.timing).keys);
  EXPECT_EQ(Transcript(read_), c.expected);
}

KeyingTiming Farnsworth() {
  KeyingTiming t;
  t.letter_gap = 6;
  t.word_gap = 14;
  return t;
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, PlainText,
    ::testing::Values(PlainCase{"Words20Wpm", "CQ CQ DE G4ABC K", 15, {}, "CQ CQ DE G4ABC K\n"},
                      PlainCase{
                          "Lines20Wpm", "QRZ DE G4ABC\nTNX 73", 15, {}, "QRZ DE G4ABC\nTNX 73\n"},
                      PlainCase{"Slow8Wpm", "VVV DE OK1XYZ", 37.5, {}, "VVV DE OK1XYZ\n"},
                      PlainCase{"Fast35Wpm", "PARIS 0123456789", 8.6, {}, "PARIS 0123456789\n"},
                      PlainCase{"WidelySpaced", "AB 12\nXY", 12, Farnsworth(), "AB 12\nXY\n"}),
    [](const ::testing::TestParamInfo<PlainCase>& info) { return std::string(info.param.name); });

TEST_F(PlainReaderTest, CharactersStandAtTheirFirstKeyDown) {
  const KeyedText keyed = KeyText("TEST ME", 15);
  Run(keyed.keys);
  std::vector<double> positions;
  for (const ReadSymbol& s : read_) {
    if (s.kind == ReadSymbol::Kind::kCharacter) {
      positions.push_back(s.position);
      EXPECT_FLOAT_EQ(s.unit, 15);
      EXPECT_GT(s.confidence, 0.9f) << s.letter;
    }
  }
  ASSERT_EQ(positions.size(), keyed.starts.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    // The smoothing over three samples moves an edge by at most one.
    EXPECT_NEAR(positions[i], static_cast<double>(keyed.starts[i]), 1.0) << i;
  }
}

TEST_F(PlainReaderTest, ClicksAndUnclearMarksAreNoCharacters) {
  std::vector<SoftKey> keys = KeyText("", 15, {}, 0, 40).keys;
  // A click of a fifth of a unit; a mark of two units, as much a dit as a dah; a dit keyed
  // below the key-down threshold.
  for (std::size_t i = 100; i < 103; ++i) keys[i] = testing::KeyOf(1, true, 15, {});
  for (std::size_t i = 300; i < 330; ++i) keys[i] = testing::KeyOf(1, true, 15, {});
  for (std::size_t i = 450; i < 465; ++i) keys[i] = testing::KeyOf(0.58f, true, 15, {});
  Run(keys);
  EXPECT_EQ(Transcript(read_), "");
}

TEST_F(PlainReaderTest, EndingTheLineAtAHeaderDropsItsFirstMarkSeenEarly) {
  // "AB", then a word gap, then the first mark of what follows seen a unit before the end.
  const KeyedText keyed = KeyText("AB", 15, {}, 10, 10);
  for (const SoftKey& k : keyed.keys) tape_.Push(k);
  for (int i = 0; i < 15; ++i) tape_.Push(testing::KeyOf(1, true, 15, {}));
  reader_.Read(tape_.end());
  reader_.EndLine(tape_.end() + 15);
  EXPECT_EQ(Transcript(read_), "AB\n");
  EXPECT_EQ(reader_.position(), tape_.end() + 15);
}

TEST_F(PlainReaderTest, ResetReadsASecondRunAsTheFirst) {
  const KeyedText keyed = KeyText("CQ DE G4ABC\nAR", 15);
  Run(keyed.keys);
  const std::vector<ReadSymbol> first = read_;
  const std::string before = reader_.Describe();
  ASSERT_FALSE(first.empty());
  tape_.Reset();
  reader_.Reset();
  read_.clear();
  Run(keyed.keys);
  ASSERT_EQ(read_.size(), first.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(read_[i].kind, first[i].kind) << i;
    EXPECT_EQ(read_[i].letter, first[i].letter) << i;
    EXPECT_EQ(read_[i].position, first[i].position) << i;
    EXPECT_EQ(read_[i].confidence, first[i].confidence) << i;
  }
  EXPECT_EQ(reader_.Describe(), before);
}

TEST_F(PlainReaderTest, ParamsDecideWhereALineEnds) {
  // Three word gaps of key-up: the tuned reader ends the line (about two word gaps), a reader
  // told lines end after four does not.
  const KeyedText keyed = KeyText("AB\nCD", 15, {}, 10, 10, 21);
  Run(keyed.keys);
  EXPECT_EQ(Transcript(read_), "AB\nCD\n");
  read_.clear();
  KeyingTape tape;
  PlainReader::Params params;
  params.line_break_words = 4;
  PlainReader patient(tape, sink_, params);
  for (const SoftKey& k : keyed.keys) {
    tape.Push(k);
    patient.Read(tape.end());
  }
  patient.EndLine(tape.end());
  EXPECT_EQ(Transcript(read_), "AB CD\n");
  EXPECT_NE(patient.Describe().find("line break after 4 word gaps"), std::string::npos);
}

}  // namespace
}  // namespace zantik::cw
