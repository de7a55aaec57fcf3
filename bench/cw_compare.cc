// zantik-cw-compare: our demodulator beside multimon-ng's MORSE_CW on the very same recordings.
// Keys random frames with the synthesizer at 22050 Hz (the rate multimon-ng reads raw), hands
// the samples to both, and scores both outputs the same way: a frame counts when its text
// (spaces aside) stands in the output exactly; the character error rate is the edit distance
// between all frames' text and the whole output, over the frames' length.
//
//   zantik-cw-compare [--frames N] [--drift HZ_PER_S] [--wpm WPM] [--multimon PROGRAM]

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cw_score.h"
#include "multimon.h"
#include "zantik/cw/demodulator.h"
#include "zantik/cw/synthesizer.h"

namespace {

using zantik::bench::kMultimonRate;

struct Score {
  int exact = 0;
  double cer = 0;
};

Score ScoreCopy(const std::vector<zantik::cw::KeyedFrame>& frames, std::string_view copy) {
  const std::string heard = zantik::bench::Letters(copy);
  Score score;
  std::string keyed;
  for (const zantik::cw::KeyedFrame& frame : frames) {
    const std::string letters = zantik::bench::Letters(frame.text);
    if (heard.find(letters) != std::string::npos) ++score.exact;
    keyed += letters;
  }
  score.cer =
      keyed.empty() ? 0 : double(zantik::bench::EditDistance(keyed, heard)) / double(keyed.size());
  return score;
}

std::string OurCopy(const zantik::cw::Synthesis& pass) {
  std::string copy;
  zantik::cw::Demodulator demodulator(kMultimonRate, [&](const zantik::cw::TranscriptLine& line) {
    copy += line.text;
    copy += '\n';
  });
  demodulator.Process(pass.samples);
  demodulator.Finish();
  return copy;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 20;
  double drift = 20;
  double wpm = 20;
  std::string multimon = "multimon-ng";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--frames") {
      frames = std::max(1, std::atoi(argv[i + 1]));
    } else if (option == "--drift") {
      drift = std::atof(argv[i + 1]);
    } else if (option == "--wpm") {
      wpm = std::atof(argv[i + 1]);
    } else if (option == "--multimon") {
      multimon = argv[i + 1];
    } else {
      std::fprintf(stderr,
                   "usage: zantik-cw-compare [--frames N] [--drift HZ_PER_S] [--wpm WPM] "
                   "[--multimon PROGRAM]\n");
      return 2;
    }
  }
  std::printf("%d frames per row, %.0f WPM, 700 Hz, Doppler %.0f Hz/s, 22050 Hz\n", frames, wpm,
              drift);
  std::printf("SNR dB | zantik frames exact  CER | multimon-ng frames exact  CER\n");
  for (const double snr : {-12.0, -9.0, -6.0, -3.0, 0.0, 3.0, 6.0, 10.0}) {
    zantik::cw::SynthesisOptions options;
    options.sample_rate = kMultimonRate;
    options.wpm = wpm;
    options.drift_hz_per_s = drift;
    options.snr_db = snr;
    options.frames = frames;
    options.seed = 1000 + static_cast<std::uint64_t>(snr + 100);
    const zantik::cw::Synthesis pass = zantik::cw::Synthesize(options);
    const Score ours = ScoreCopy(pass.frames, OurCopy(pass));
    std::printf("%6.0f | %11.0f%% %6.1f%% |", snr, 100.0 * ours.exact / frames, 100 * ours.cer);
    if (const std::optional<std::string> copy =
            zantik::bench::MultimonCopy(pass.samples, multimon)) {
      const Score theirs = ScoreCopy(pass.frames, *copy);
      std::printf(" %16.0f%% %6.1f%%\n", 100.0 * theirs.exact / frames, 100 * theirs.cer);
    } else {
      std::printf(" (could not run %s)\n", multimon.c_str());
    }
    std::fflush(stdout);
  }
  return 0;
}
