// Every reader of frames held to the satellite's description: the text decoders (whole text,
// stream, and the decoder's quick roads beside their byte loops) and the demodulator's frame
// reader, each on the same table of frames made from the description.

#include "zantik/satellite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "demod_test_util.h"
#include "fast_paths.h"
#include "satellite_frames.h"
#include "zantik/beacon_decoder.h"
#include "zantik/cw/synthesizer.h"

namespace zantik {
namespace {

using testing::DescribedFrame;
using testing::DescribedFrames;
using testing::DescribedValue;

class CollectingSink : public DecodeSink {
 public:
  void OnRecord(const TelemetryRecord& record) override { records.push_back(record); }
  void OnDiagnostic(const Diagnostic& diagnostic) override { diagnostics.push_back(diagnostic); }
  std::vector<TelemetryRecord> records;
  std::vector<Diagnostic> diagnostics;
};

// The record a reader made of the frame is what the description says the frame holds.
void ExpectDescribed(const TelemetryRecord& record, const DescribedFrame& frame) {
  EXPECT_EQ(record.mode, frame.mode);
  EXPECT_EQ(record.suspect, 0);
  const int carried = KindOf(frame.mode).carried_channels;
  ASSERT_EQ(static_cast<std::size_t>(carried), frame.fields.size());
  for (int c = 0; c < kChannelCount; ++c) {
    SCOPED_TRACE(ChannelTable[static_cast<std::size_t>(c)].caption);
    EXPECT_EQ(record.Carries(c), c < carried);
    if (c < carried) {
      EXPECT_EQ(record.value[static_cast<std::size_t>(c)], DescribedValue(frame, c));
    }
  }
}

// The frame lower-cased without its spaces, as the quick roads see it.
std::string Normalised(std::string_view text) {
  std::string s;
  for (const char c : text) {
    if (c != ' ') s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

TEST(SatelliteTest, TextDecodersReadEveryFrameAsDescribed) {
  for (const DescribedFrame& frame : DescribedFrames()) {
    SCOPED_TRACE(frame.name + ": " + frame.text);
    ASSERT_EQ(Normalised(frame.text).size(), frame.length);
    // A line of chatter before and after, so that the frame is read as one line among others.
    const std::string text = "CQ DE QZ0ZZ\n" + frame.text + "\n73\n";
    for (const DecodeOptions options : {DecodeOptions{}, DecodeOptions{.split_headers = true}}) {
      const DecodeResult whole = DecodeBeaconText(text, options);
      CollectingSink stream_sink;
      StreamDecoder stream(&stream_sink, options);
      for (std::size_t at = 0; at < text.size(); at += 7) stream.Feed(text.substr(at, 7));
      stream.Finish();
      for (const auto& [records, diagnostics] :
           {std::pair{&whole.records, &whole.diagnostics},
            std::pair{&std::as_const(stream_sink.records),
                      &std::as_const(stream_sink.diagnostics)}}) {
        if (frame.is_frame) {
          ASSERT_EQ(records->size(), 1u);
          EXPECT_TRUE(diagnostics->empty());
          EXPECT_EQ((*records)[0].line, 2u);
          ExpectDescribed((*records)[0], frame);
        } else {
          EXPECT_TRUE(records->empty());
          ASSERT_EQ(diagnostics->size(), 1u);
          EXPECT_EQ((*diagnostics)[0].kind, DiagnosticKind::kWrongLength);
          EXPECT_EQ((*diagnostics)[0].mode, frame.mode);
          EXPECT_EQ((*diagnostics)[0].length, frame.length);
        }
      }
    }

    // The quick roads and their byte loops, on the frame as they are handed it.
    const std::string normalised = Normalised(frame.text);
    for (std::size_t k = 0; k < kFrameKinds.size(); ++k) {
      const bool own = kFrameKinds[k].mode == frame.mode;
      EXPECT_EQ(internal::StartsWithHeader(normalised, k), own) << kFrameKinds[k].name;
      EXPECT_EQ(internal::StartsWithHeaderPortable(normalised, kFrameKinds[k].header), own);
    }
    if (!frame.is_frame) continue;
    for (const auto read : {&internal::FrameValues, &internal::FrameValuesPortable}) {
      TelemetryRecord record;
      record.mode = frame.mode;
      ASSERT_TRUE(read(normalised, frame.mode, record.value.data()));
      ExpectDescribed(record, frame);
    }
  }
}

// The demodulator knows the frame's layout too: where the header ends, how many digits each
// field has. Keyed as audio, every frame comes back as written and reads as described.
TEST(SatelliteTest, DemodulatorReadsEveryKeyedFrameAsDescribed) {
  std::vector<DescribedFrame> frames;
  cw::SynthesisOptions options;
  for (const DescribedFrame& frame : DescribedFrames()) {
    // What a frame of the wrong length is depends on where the fields' timing goes astray: the
    // reader keys its digits by the description and is held to frames the satellite sends.
    if (!frame.is_frame || frame.one_field) continue;
    frames.push_back(frame);
    options.frame_texts.push_back(frame.text);
  }
  options.wpm = 30;
  options.jitter_units = 0.05;
  options.seed = 3;
  const cw::Synthesis synthesis = cw::Synthesize(options);
  const std::vector<cw::TranscriptLine> lines =
      cw::testing::Demodulate(synthesis.samples, options.sample_rate);
  ASSERT_EQ(lines.size(), frames.size()) << cw::testing::Joined(lines);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(frames[i].name);
    EXPECT_EQ(lines[i].text, frames[i].text);
    const DecodeResult copied = DecodeBeaconText(lines[i].text);
    ASSERT_EQ(copied.records.size(), 1u);
    ExpectDescribed(copied.records[0], frames[i]);
  }
}

}  // namespace
}  // namespace zantik
