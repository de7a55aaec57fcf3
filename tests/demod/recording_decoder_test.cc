#include "zantik/cw/recording_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zantik/cw/synthesizer.h"

namespace zantik::cw {
namespace {

// A transcript line whose characters are all sure, but those at `unsure` (indices into text).
TranscriptLine Heard(std::string text, const std::vector<std::size_t>& unsure) {
  TranscriptLine line;
  line.text = std::move(text);
  line.confidence.assign(line.text.size(), 1.0f);
  for (const std::size_t at : unsure) line.confidence[at] = kLowConfidence / 2;
  return line;
}

// An unsure digit flags the channel whose field holds it, counted as the decoder counts:
// without the spaces the transcript puts between fields.
TEST(LowConfidenceChannelsTest, FlagsTheChannelOfEachUnsureDigit) {
  const std::string normal =
      "QX0Z QXZANTIK G3 A01 0CD 800 800 2 6 800 800 0001A2B3 064 00C8 FFFF 0000 0001 1000";
  const struct {
    std::string text;
    FrameMode mode;
    std::vector<std::size_t> unsure;
    std::uint16_t channels;
  } cases[] = {
      {normal, FrameMode::kNormal, {}, 0},
      {normal, FrameMode::kNormal, {17}, 1u << 0},                    // A of A01
      {normal, FrameMode::kNormal, {23, 35}, (1u << 1) | (1u << 5)},  // D of 0CD, the 6
      {normal, FrameMode::kNormal, {45, 52}, 1u << 8},                // both halves of the time
      {normal, FrameMode::kNormal, {81}, 1u << 14},                   // the last digit
      {normal, FrameMode::kNormal, {2, 4, 20}, 0},                    // header letters, spaces
      {"QX0Z QXZANTIK G7 A01", FrameMode::kCustom, {19}, 1u << 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LowConfidenceChannels(Heard(c.text, c.unsure), c.mode), c.channels)
        << c.text << " unsure at " << (c.unsure.empty() ? 0 : c.unsure.front());
  }
}

class CollectingSink : public DecodeSink {
 public:
  void OnRecord(const TelemetryRecord& record) override { records.push_back(record); }
  void OnDiagnostic(const Diagnostic&) override {}
  std::vector<TelemetryRecord> records;
};

// From audio to records: each frame read as its text is, with the time of its first key-down.
TEST(RecordingDecoderTest, FramesCarryTheirTimeOfReception) {
  SynthesisOptions options;
  options.frames = 3;
  options.interlude = "DE QZ0ZZ";
  const Synthesis pass = Synthesize(options);
  CollectingSink sink;
  std::vector<std::string> lines;
  RecordingDecoder decoder(options.sample_rate, &sink,
                           [&](const TranscriptLine& line) { lines.push_back(line.text); });
  decoder.Process(pass.samples);
  decoder.Finish();
  ASSERT_EQ(sink.records.size(), pass.frames.size());
  EXPECT_EQ(lines.size(), 2 * pass.frames.size());  // the call sign, then the frame
  for (std::size_t i = 0; i < pass.frames.size(); ++i) {
    const TelemetryRecord truth = DecodeBeaconText(pass.frames[i].text).records.at(0);
    EXPECT_EQ(sink.records[i].mode, truth.mode);
    EXPECT_EQ(sink.records[i].value, truth.value);
    EXPECT_EQ(sink.records[i].suspect, 0);
    EXPECT_EQ(sink.records[i].line, 2 * i + 2);
    ASSERT_TRUE(sink.records[i].received.has_value());
    EXPECT_NEAR(*sink.records[i].received, pass.frames[i].start_seconds, 0.1);
  }
}

// A header whose keying broke the frame's layout marks the line that holds it, however its
// letters are read again (the plain reading may read a frame into it): not the lines before it,
// not those after, and not a later line when nothing of it was read.
TEST(LineAssemblerTest, AHeaderThatWasNoFrameMarksItsLineOnly) {
  std::vector<TranscriptLine> lines;
  LineAssembler assembler([&](const TranscriptLine& line) { lines.push_back(line); });
  double at = 0;
  const auto line = [&](std::string_view text) {
    for (const char c : text) {
      if (c == ' ') {
        assembler.Process({ReadSymbol::Kind::kWordBreak});
      } else {
        assembler.Process({ReadSymbol::Kind::kCharacter, c, 1.0f, at += 10, 1, 700});
      }
    }
    assembler.Process({ReadSymbol::Kind::kLineBreak});
  };
  line("DE QZ0ZZ");
  // The header (up to position 200) read again after the reader gave the frame up.
  assembler.Process({ReadSymbol::Kind::kNoFrame, 0, 0, 200});
  line("QX0Z QXZANTIK G7 A01");
  line("QX0Z QXZANTIK G7 A02");
  // Given up, but nothing of it read again: the next line is not its.
  assembler.Process({ReadSymbol::Kind::kNoFrame, 0, 0, at + 5});
  at += 100;
  line("QX0Z QXZANTIK G7 A03");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_FALSE(lines[0].no_frame);
  EXPECT_TRUE(lines[1].no_frame);
  EXPECT_FALSE(lines[2].no_frame);
  EXPECT_FALSE(lines[3].no_frame);
}

}  // namespace
}  // namespace zantik::cw
