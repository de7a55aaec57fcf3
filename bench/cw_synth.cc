// Keys beacon frames as the satellite does and writes the audio to standard output as signed
// 16-bit little-endian mono PCM (the frames' text goes to standard error), for trying the live
// roads by hand:
//
//   zantik-cw-synth --rate 48000 --frames 3 | scripts/send-udp-audio.py - 7355
//   zantik-cw-synth --rate 48000 | pacat --raw --format=s16le --rate=48000 --channels=1

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "zantik/cw/synthesizer.h"

namespace {

int Usage() {
  std::fputs(
      "usage: zantik-cw-synth [--rate HZ] [--frames N] [--snr DB] [--wpm WPM] [--tone HZ]\n"
      "                       [--drift HZ_PER_S] [--seed N]\n"
      "                       [--other-db DB] [--other-offset HZ] [--carrier-db DB]\n"
      "                       [--carrier-offset HZ] > audio.s16le\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  zantik::cw::SynthesisOptions options;
  options.sample_rate = 48000;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) return Usage();
    char* end = nullptr;
    const double value = std::strtod(argv[++i], &end);
    if (end == argv[i] || *end != '\0') return Usage();
    if (option == "--rate") {
      options.sample_rate = value;
    } else if (option == "--frames") {
      options.frames = static_cast<int>(value);
    } else if (option == "--snr") {
      options.snr_db = value;
    } else if (option == "--wpm") {
      options.wpm = value;
    } else if (option == "--tone") {
      options.tone_hz = value;
    } else if (option == "--drift") {
      options.drift_hz_per_s = value;
    } else if (option == "--other-db") {
      options.other_db = value;  // another station working near the beacon
    } else if (option == "--other-offset") {
      options.other_offset_hz = value;
    } else if (option == "--carrier-db") {
      options.carrier_db = value;  // a steady carrier near the beacon
    } else if (option == "--carrier-offset") {
      options.carrier_offset_hz = value;
    } else if (option == "--seed") {
      options.seed = static_cast<std::uint64_t>(value);
    } else {
      return Usage();
    }
  }
  if (options.sample_rate < 8000 || options.sample_rate > 192000 || options.frames < 1) {
    return Usage();
  }
  const zantik::cw::Synthesis pass = zantik::cw::Synthesize(options);
  for (const zantik::cw::KeyedFrame& frame : pass.frames) {
    std::fprintf(stderr, "%7.1f s  %s\n", frame.start_seconds, frame.text.c_str());
  }
  std::vector<unsigned char> bytes;
  bytes.reserve(pass.samples.size() * 2);
  for (float x : pass.samples) {
    const auto v = static_cast<std::uint16_t>(
        static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767)));
    bytes.push_back(static_cast<unsigned char>(v & 0xFF));
    bytes.push_back(static_cast<unsigned char>(v >> 8));
  }
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() ? 0 : 1;
}
