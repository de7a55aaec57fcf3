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
#include <utility>
#include <vector>

#include "zantik/cw/synthesizer.h"

namespace {

using NotAFrame = zantik::cw::SynthesisOptions::NotAFrame;
// Maps each word accepted after --not-a-frame to the kind of non-frame text to key; the search in
// main compares whole words, so a prefix such as "cont" matches nothing and ends in the usage
// text.
constexpr std::pair<std::string_view, NotAFrame> kNotAFrame[] = {
    {"hex", NotAFrame::kHexGroups},          {"contact", NotAFrame::kContact},
    {"missing", NotAFrame::kFieldMissing},   {"long", NotAFrame::kDigitTooMany},
    {"custom", NotAFrame::kLongCustomField}, {"all", NotAFrame::kAll}};

// Prints the usage text to standard error so that standard output carries nothing but audio, then
// gives the exit status main returns for any bad command line.
int Usage() {
  std::fputs(
      "usage: zantik-cw-synth [--rate HZ] [--frames N] [--snr DB] [--wpm WPM] [--tone HZ]\n"
      "                       [--drift HZ_PER_S] [--seed N]\n"
      "                       [--other-db DB] [--other-offset HZ] [--carrier-db DB]\n"
      "                       [--carrier-offset HZ] [--jitter FRACTION] [--lose-a-mark 1]\n"
      "                       [--jitter-units UNITS] [--fade-db DB] [--fade-period SECONDS]\n"
      "                       [--farnsworth WPM] [--dah DITS] [--weight DITS]\n"
      "                       [--squelch DB] [--cut SECONDS]\n"
      "                       [--not-a-frame hex|contact|missing|long|custom|all]\n"
      "                       [--crashes PER_S] [--crash-peak LOW,HIGH] [--clicks PER_S]\n"
      "                       [--click-peak TIMES] > audio.s16le\n"
      "  --not-a-frame keys text that starts as a frame does but is none, in place of\n"
      "  the frames: hexadecimal groups after the header, a contact naming the satellite,\n"
      "  a frame with a field missing, one with a digit too many, a custom-mode frame with\n"
      "  a four-digit field, or each in turn.\n"
      "  --crashes adds lightning static (bursts of noise dying away over 20-120 ms,\n"
      "  peaking at LOW to HIGH times the tone, 10,40 unless given), --clicks ignition\n"
      "  clicks (ringing impulses, --click-peak times the tone, 30 unless given).\n"
      "  --farnsworth spaces letters and words as for that slower speed, the characters\n"
      "  at --wpm; --dah keys dahs that many dits long; --weight lengthens every mark by\n"
      "  that many dits, taken from the gap after it.\n"
      "  --squelch mutes the audio while the spin fade is more than DB down; --cut\n"
      "  leaves out SECONDS of samples among every frame's digits (a lost datagram).\n",
      stderr);
  // Status 2 marks a bad command line, apart from status 1, which main returns when the audio
  // could not all be written.
  return 2;
}

}  // namespace

// Reads option-value pairs into SynthesisOptions, checks the rate and frame count, keys the frames
// once, lists them on standard error and writes the samples as 16-bit little-endian PCM to
// standard output.
int main(int argc, char** argv) {
  zantik::cw::SynthesisOptions options;
  // Set before parsing, so --rate overrides it; the other options keep the synthesizer's own
  // defaults unless given.
  options.sample_rate = 48000;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    // Every option takes a value, --lose-a-mark included, so an option left last with nothing
    // after it ends in the usage text.
    if (i + 1 >= argc) return Usage();
    if (option == "--not-a-frame") {
      const std::string_view kind = argv[++i];
      const auto found = std::find_if(std::begin(kNotAFrame), std::end(kNotAFrame),
                                      [&](const auto& k) { return k.first == kind; });
      if (found == std::end(kNotAFrame)) return Usage();
      options.not_a_frame = found->second;
      continue;
    }
    // Takes LOW,HIGH as two numbers around the first comma: "10,40" gives 10 and 40, while
    // "40,10", ",40" or "0,5" are refused.
    if (option == "--crash-peak") {
      const std::string_view range = argv[++i];
      const std::size_t comma = range.find(',');
      if (comma == std::string_view::npos) return Usage();
      const std::string low(range.substr(0, comma));
      const std::string high(range.substr(comma + 1));
      char* low_end = nullptr;
      char* high_end = nullptr;
      options.crash_peak_low = std::strtod(low.c_str(), &low_end);
      options.crash_peak_high = std::strtod(high.c_str(), &high_end);
      // The empty checks are needed because strtod on an empty string leaves its end at the
      // terminator and would pass the end check; the negated comparison also refuses a NaN low
      // bound.
      if (low.empty() || high.empty() || *low_end != '\0' || *high_end != '\0' ||
          !(options.crash_peak_low > 0) || options.crash_peak_high < options.crash_peak_low) {
        return Usage();
      }
      continue;
    }
    char* end = nullptr;
    const double value = std::strtod(argv[++i], &end);
    // An end still at the start catches an empty or non-numeric value, and a non-NUL end catches
    // trailing text, so "48k" is refused rather than read as 48.
    if (end == argv[i] || *end != '\0') return Usage();
    if (option == "--rate") {
      options.sample_rate = value;
    } else if (option == "--frames") {
      // The fraction is dropped: "2.9" keys 2 frames, and "0.5" gives 0, which the check after the
      // loop refuses.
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
    } else if (option == "--jitter") {
      options.jitter_fraction = value;  // an uneven hand: +-this share of every element
    } else if (option == "--jitter-units") {
      options.jitter_units = value;  // every element and gap off by this much, in units (sd)
    } else if (option == "--fade-db") {
      options.fade_db = value;  // spin fading, this deep, once every --fade-period seconds
    } else if (option == "--fade-period") {
      options.fade_period_s = value;
    } else if (option == "--farnsworth") {
      options.farnsworth_wpm = value;
    } else if (option == "--dah") {
      options.dah_units = value;
    } else if (option == "--weight") {
      options.weight_units = value;
    } else if (option == "--squelch") {
      options.squelch_db = value;  // muted while the spin fade is this far down
    } else if (option == "--cut") {
      options.cut_seconds = value;  // samples lost among every frame's digits
    } else if (option == "--lose-a-mark") {
      // Any value other than zero turns it on, so "1" and "0.5" both do.
      options.lose_a_mark = value != 0;  // one mark of every frame's digits swallowed
    } else if (option == "--crashes") {
      options.crash_rate = value;  // lightning crashes a second
    } else if (option == "--clicks") {
      options.click_rate = value;  // ignition clicks a second
    } else if (option == "--click-peak") {
      options.click_peak = value;
    } else if (option == "--seed") {
      options.seed = static_cast<std::uint64_t>(value);
    } else {
      return Usage();
    }
  }
  // Checked once all options are read, so options may come in any order.
  if (options.sample_rate < 8000 || options.sample_rate > 192000 || options.frames < 1) {
    return Usage();
  }
  // Keyed once; both the frame list and the audio below come from this one result.
  const zantik::cw::Synthesis pass = zantik::cw::Synthesize(options);
  for (const zantik::cw::KeyedFrame& frame : pass.frames) {
    // One line per keyed frame, its start time to a tenth of a second and its text; entries whose
    // frame flag is false are marked "(no frame)".
    std::fprintf(stderr, "%7.1f s  %s%s\n", frame.start_seconds, frame.text.c_str(),
                 frame.frame ? "" : "  (no frame)");
  }
  std::vector<unsigned char> bytes;
  bytes.reserve(pass.samples.size() * 2);
  for (float x : pass.samples) {
    // Clamps to [-1, 1] and scales by 32767, rounding halves away from zero: 0.5 gives 16384, and
    // -1.0 gives -32767, held as 0x8001 once cast to unsigned.
    const auto v = static_cast<std::uint16_t>(
        static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767)));
    // Low byte first for little-endian order: 0x8001 is written as 0x01 then 0x80.
    bytes.push_back(static_cast<unsigned char>(v & 0xFF));
    bytes.push_back(static_cast<unsigned char>(v >> 8));
  }
  // All the audio goes in one write; a short write, such as to a pipe closed early, gives status
  // 1.
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() ? 0 : 1;
}
