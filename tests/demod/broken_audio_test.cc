// Audio that breaks on the way: samples lost (a datagram, a sound card's buffer) make the
// keying's timing jump. Where the source knows of the loss, digits read across it must be
// doubted, never handed on as clean.

#include <gtest/gtest.h>

#include <vector>

#include "demod_test_util.h"
#include "zantik/cw/demodulator.h"
#include "zantik/cw/recording_decoder.h"
#include "zantik/cw/synthesizer.h"

namespace zantik::cw {
namespace {

using testing::CollectingSink;

// The source knows of the loss (datagrams the system dropped): samples cut out of a frame's
// last fields, wherever they fall, leave the last field doubted, however the keying read, or the
// frame given up.
TEST(BrokenAudio, SamplesTheSourceLostLeaveTheFieldsAfterThemDoubted) {
  std::size_t doubted = 0;
  for (const double share : {0.6, 0.75, 0.9}) {
    SynthesisOptions options;
    options.snr_db = 10;
    options.frame_texts = {
        "QX0Z QXZANTIK G3 7EB 905 586 1E0 A 8 B31 E86 CDCF75B7 A4A DC7C 518C 6732 18E6 3A45"};
    const Synthesis pass = Synthesize(options);
    const auto cut = static_cast<std::size_t>(
        (pass.frames[0].start_seconds +
         share * (static_cast<double>(pass.samples.size()) / options.sample_rate -
                  pass.frames[0].start_seconds)) *
        options.sample_rate);
    const auto lost = static_cast<std::size_t>(0.107 * options.sample_rate);
    CollectingSink sink;
    RecordingDecoder decoder(options.sample_rate, &sink);
    decoder.Process(std::span<const float>(pass.samples).first(cut));
    decoder.demodulator().SamplesLost();
    decoder.Process(std::span<const float>(pass.samples).subspan(cut + lost));
    decoder.Finish();
    // The frame may be given up (the keying no longer has its layout), never handed on clean.
    ASSERT_LE(sink.records.size(), 1u) << share;
    for (const TelemetryRecord& heard : sink.records) {
      EXPECT_TRUE(heard.Suspect(kChannelCount - 1)) << share;
    }
    doubted += sink.records.size();
  }
  EXPECT_GE(doubted, 2u);
}

}  // namespace
}  // namespace zantik::cw
