// zantik-cw-quality: how well, and how fast, the demodulator copies the beacon from audio.
// Keys random frames with the synthesizer at a range of SNRs (20 WPM, 700 Hz, 20 Hz/s Doppler,
// 8 kHz), demodulates them, and prints per SNR the share of frames with every digit right, the
// character error rate and the speed in times real time (one core).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "cw_score.h"
#include "zantik/cw/demodulator.h"
#include "zantik/cw/synthesizer.h"

namespace {

struct Row {
  double snr_db = 0;
  int frames = 0;
  int exact = 0;
  std::size_t characters = 0;
  std::size_t errors = 0;
  double audio_seconds = 0;
  double cpu_seconds = 0;
};

Row Measure(const zantik::cw::SynthesisOptions& options) {
  const zantik::cw::Synthesis synthesis = zantik::cw::Synthesize(options);
  std::vector<zantik::cw::TranscriptLine> lines;
  const std::clock_t started = std::clock();
  zantik::cw::Demodulator demodulator(
      options.sample_rate, [&](const zantik::cw::TranscriptLine& line) { lines.push_back(line); });
  demodulator.Process(synthesis.samples);
  demodulator.Finish();
  const std::clock_t stopped = std::clock();

  Row row;
  row.snr_db = options.snr_db;
  row.audio_seconds = static_cast<double>(synthesis.samples.size()) / options.sample_rate;
  // Processor time of this process: the speed on one core, whatever else the machine runs.
  row.cpu_seconds = static_cast<double>(stopped - started) / CLOCKS_PER_SEC;
  for (const zantik::cw::KeyedFrame& frame : synthesis.frames) {
    const std::string truth = zantik::bench::Letters(frame.text);
    // The line that starts where the frame was keyed (within a second); none is all wrong.
    std::string copy;
    for (const zantik::cw::TranscriptLine& line : lines) {
      if (std::abs(line.start_seconds - frame.start_seconds) < 1.0)
        copy = zantik::bench::Letters(line.text);
    }
    ++row.frames;
    row.exact += copy == truth ? 1 : 0;
    row.characters += truth.size();
    row.errors += zantik::bench::EditDistance(truth, copy);
  }
  return row;
}

void Usage() {
  std::fprintf(stderr,
               "usage: zantik-cw-quality [--frames N] [--seed S] [--wpm W] [--tone HZ]\n"
               "                         [--drift HZ_PER_S] [--rate HZ] [--snr DB ...]\n");
}

}  // namespace

int main(int argc, char** argv) {
  zantik::cw::SynthesisOptions options;
  options.wpm = 20;
  options.tone_hz = 700;
  options.drift_hz_per_s = 20;
  options.sample_rate = 8000;
  options.jitter_units = 0.05;
  options.frames = 10;
  std::vector<double> snrs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--frames" && has_value) {
      options.frames = std::atoi(argv[++i]);
    } else if (arg == "--seed" && has_value) {
      options.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--wpm" && has_value) {
      options.wpm = std::atof(argv[++i]);
    } else if (arg == "--tone" && has_value) {
      options.tone_hz = std::atof(argv[++i]);
    } else if (arg == "--drift" && has_value) {
      options.drift_hz_per_s = std::atof(argv[++i]);
    } else if (arg == "--rate" && has_value) {
      options.sample_rate = std::atof(argv[++i]);
    } else if (arg == "--snr" && has_value) {
      snrs.push_back(std::atof(argv[++i]));
    } else {
      Usage();
      return 2;
    }
  }
  if (snrs.empty()) snrs = {-12, -9, -6, -3, 0, 3, 6, 10};
  if (options.frames < 1) {
    Usage();
    return 2;
  }

  std::printf(
      "%d frames per row, %.0f WPM, %.0f Hz, %.0f Hz/s drift, %.0f Hz sampling, seed %llu\n",
      options.frames, options.wpm, options.tone_hz, options.drift_hz_per_s, options.sample_rate,
      static_cast<unsigned long long>(options.seed));
  std::printf("%8s %14s %10s %14s\n", "SNR dB", "frames exact", "CER %", "x real time");
  double audio = 0;
  double cpu = 0;
  for (double snr : snrs) {
    options.snr_db = snr;
    const Row row = Measure(options);
    audio += row.audio_seconds;
    cpu += row.cpu_seconds;
    std::printf("%8.0f %8d/%-3d %3.0f%% %9.2f %14.0f\n", row.snr_db, row.exact, row.frames,
                100.0 * row.exact / row.frames, 100.0 * row.errors / row.characters,
                row.audio_seconds / row.cpu_seconds);
    std::fflush(stdout);
  }
  std::printf("all rows: %.0f s of audio in %.2f s: %.0fx real time\n", audio, cpu, audio / cpu);
  return 0;
}
