// A frame is only what the satellite keys: text that starts as a frame does but does not have a
// frame's layout is handed on as the text it is, and a frame whose reading slipped on a lost mark
// is never clean.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "demod_test_util.h"
#include "zantik/cw/recording_decoder.h"
#include "zantik/cw/synthesizer.h"

namespace zantik::cw {
namespace {

using testing::CollectingSink;

struct Heard {
  std::vector<TelemetryRecord> records;
  std::vector<TranscriptLine> lines;
};

Heard Hear(const SynthesisOptions& options, Synthesis* pass) {
  *pass = Synthesize(options);
  Heard heard;
  CollectingSink sink;
  RecordingDecoder decoder(options.sample_rate, &sink,
                           [&](const TranscriptLine& line) { heard.lines.push_back(line); });
  decoder.Process(pass->samples);
  decoder.Finish();
  heard.records = sink.records;
  return heard;
}

std::string WithoutSpaces(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c != ' ') out += c;
  }
  return out;
}

using testing::RecordAt;

constexpr const char* kFrame =
    "QX0Z QXZANTIK G3 A01 0CD 800 800 2 6 800 800 0001A2B3 064 00C8 FFFF 0000 0001 1000";

struct NotAFrame {
  const char* name;
  const char* text;
};

const NotAFrame kNotFrames[] = {
    {"hex_groups_after_the_header_words", "QX0Z QXZANTIK 3FA2 91C0 7B 5E21D 0C"},
    {"hex_groups_after_a_header", "QX0Z QXZANTIK G3 3FA2 91C0 7B 5E21D 0C 44B1"},
    {"a_call_naming_the_satellite", "QX0Z QXZANTIK CQ BCN"},
    {"a_goodbye_naming_the_satellite", "QX0Z QXZANTIK TU 73 DE DL1ABC"},
    // Batt 2 Temp left out.
    {"a_field_missing",
     "QX0Z QXZANTIK G3 A01 0CD 800 2 6 800 800 0001A2B3 064 00C8 FFFF 0000 0001 1000"},
    {"a_digit_too_many_inside",
     "QX0Z QXZANTIK G3 A01 0CD 8000 800 2 6 800 800 0001A2B3 064 00C8 FFFF 0000 0001 1000"},
    {"a_digit_too_many_at_the_end",
     "QX0Z QXZANTIK G3 A01 0CD 800 800 2 6 800 800 0001A2B3 064 00C8 FFFF 0000 0001 10005"},
    {"a_custom_field_of_four_digits", "QX0Z QXZANTIK G7 A01B"},
    // The fourth digit a lone dit, a letter gap after the third.
    {"a_custom_field_of_four_digits_ending_in_a_dit", "QX0Z QXZANTIK G7 58CE"},
};

class NotAFrameTest : public ::testing::TestWithParam<NotAFrame> {};

// The text, keyed by the satellite's own keyer, then a frame: the text comes out as the line it
// is (the text decoder then explains a header with the wrong length), and the frame after it is
// read as ever.
TEST_P(NotAFrameTest, IsHandedOnAsTextAndTheFrameAfterItIsRead) {
  SynthesisOptions options;
  options.sample_rate = 8000;
  options.snr_db = 6;
  options.jitter_units = 0.05;
  options.frame_texts = {GetParam().text, kFrame};
  options.seed = 11;
  Synthesis pass;
  const Heard heard = Hear(options, &pass);

  EXPECT_EQ(RecordAt(heard.records, pass.frames[0].start_seconds), nullptr)
      << "a frame made of " << GetParam().text;
  ASSERT_EQ(heard.records.size(), 1u);
  EXPECT_NE(RecordAt(heard.records, pass.frames[1].start_seconds), nullptr);
  bool as_keyed = false;
  for (const TranscriptLine& line : heard.lines) {
    if (std::abs(line.start_seconds - pass.frames[0].start_seconds) < 1.0) {
      as_keyed = WithoutSpaces(line.text) == WithoutSpaces(GetParam().text);
    }
  }
  std::string lines;
  for (const TranscriptLine& line : heard.lines) lines += line.text + "\n";
  EXPECT_TRUE(as_keyed) << "no line reads " << GetParam().text << " in\n" << lines;
}

INSTANTIATE_TEST_SUITE_P(KeyedText, NotAFrameTest, ::testing::ValuesIn(kNotFrames),
                         [](const auto& info) { return std::string(info.param.name); });

// A receiver's noise reduction swallows a mark among the digits: the digits after it may be read
// into the wrong places, and whatever is read wrong must be flagged (or the frame given up).
TEST(LostMark, LeavesNoWrongFieldClean) {
  SynthesisOptions options;
  options.sample_rate = 8000;
  options.snr_db = 10;
  options.jitter_units = 0.05;
  options.frames = 4;
  options.custom_fraction = 0;
  options.lose_a_mark = true;
  options.seed = 5;
  Synthesis pass;
  const Heard heard = Hear(options, &pass);
  for (const KeyedFrame& frame : pass.frames) {
    const TelemetryRecord* record = RecordAt(heard.records, frame.start_seconds);
    if (record == nullptr) continue;
    const std::string truth = WithoutSpaces(frame.text);
    std::string copy;
    for (const TranscriptLine& line : heard.lines) {
      if (std::abs(line.start_seconds - frame.start_seconds) < 1.0) copy = WithoutSpaces(line.text);
    }
    ASSERT_EQ(copy.size(), truth.size());
    for (int ch = 0; ch < KindOf(record->mode).carried_channels; ++ch) {
      const ChannelSpec& field = ChannelTable[static_cast<std::size_t>(ch)];
      const auto from = static_cast<std::size_t>(field.start - 1);
      const auto length = static_cast<std::size_t>(field.length);
      if (copy.compare(from, length, truth, from, length) == 0) continue;
      EXPECT_TRUE(record->Suspect(ch))
          << field.caption << " wrong and clean in " << copy << ", keyed " << truth;
    }
  }
}

}  // namespace
}  // namespace zantik::cw
