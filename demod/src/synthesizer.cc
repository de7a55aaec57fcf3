/*
 * Builds test recordings of Morse keying from a seed: random or given frame texts, malformed
 * look-alikes, or plain contact traffic are turned into on/off intervals by a jittered Keyer and
 * then rendered sample by sample. The render adds a Doppler sweep, fading, other stations,
 * carrier, hum, noise, dropouts and static impulses, and finally removes cut samples. splitmix64
 * state picks the texts and placements, a Mersenne engine shared by the beacon's keyer and the
 * noise adds jitter and noise, and the other stations and impulses draw from engines of their own.
 * All keying is done before rendering, so the duration and each frame's digit span are known
 * first; the output holds the samples plus each frame's text, start time and whether it is a real
 * frame.
 */
#include "zantik/cw/synthesizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <span>
#include <string_view>

#include "zantik/cw/morse.h"
#include "zantik/satellite.h"

namespace zantik::cw {
namespace {

constexpr double kEdgeSeconds = 0.005;  // raised-cosine key edges: no key clicks
constexpr double kSwingHz = 300;        // Doppler swing either side of the centre
constexpr double kFrameGapUnits = 21;   // three word gaps between frames
constexpr double kOff = -150;           // a level below this (dB) leaves its interference out

std::uint64_t NextRandom(std::uint64_t& state) {  // splitmix64: same digits on every platform
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The index is the generator's output modulo N, and state advances once per pick.
template <std::size_t N>
std::string_view Pick(const std::array<std::string_view, N>& words, std::uint64_t& state) {
  return words[NextRandom(state) % N];
}

// One key-down in seconds from the recording's start; the on edge begins at on_s and the off edge
// ends kEdgeSeconds after off_s.
struct KeyInterval {
  double on_s;
  double off_s;
};

// The on/off timeline of a keyer: texts one after another, the hand's unevenness added.
class Keyer {
 public:
  // unit_s_ is one dit: 1.2 / wpm, so 20 WPM gives 0.06 s.
  Keyer(double wpm, double jitter_units, double jitter_fraction, std::mt19937_64& rng)
      : unit_s_(1.2 / wpm),
        jitter_units_(jitter_units),
        jitter_fraction_(jitter_fraction),
        rng_(rng) {}
  // A keyer's own style: see SynthesisOptions.
  void SetStyle(double wpm, double dah_units, double weight_units, double farnsworth_wpm) {
    dah_units_ = dah_units;
    weight_units_ = weight_units;
    // Farnsworth spacing applies only below the character speed; otherwise gap_units_ stays 1.
    // Example: wpm 20, farnsworth 10 gives spread (1200 - 372) / 200 = 4.14 s, and 4.14 / 19 /
    // 0.06 ≈ 3.63, so letter and word gaps become about 3.63 times their usual length.
    if (farnsworth_wpm > 0 && farnsworth_wpm < wpm) {
      const double spread_s = (60 * wpm - 37.2 * farnsworth_wpm) / (farnsworth_wpm * wpm);  // ARRL
      gap_units_ = spread_s / 19 / unit_s_;
    }
  }

  void Key(std::string_view text) {
    for (KeySegment s : KeyText(text)) {
      if (s.on) {
        // Any mark longer than a dit becomes a dah of dah_units_, and weight lengthens every mark.
        s.units = (s.units > kDitUnits ? dah_units_ : s.units) + weight_units_;
      } else {
        // Only gaps longer than the element gap (letter and word gaps) are stretched; weight is
        // taken from each gap so a mark plus its gap keeps its length, and the gap never drops
        // below 0.2 units.
        const double spaced = s.units > kElementGapUnits ? s.units * gap_units_ : s.units;
        s.units = std::max(0.2, spaced - weight_units_);
      }
      // Gaussian jitter in units comes first, then an optional uniform scaling within
      // ±jitter_fraction_.
      double units = s.units + jitter_units_ * gauss_(rng_);
      if (jitter_fraction_ > 0) units *= 1 + jitter_fraction_ * (2 * uniform_(rng_) - 1);
      units = std::max(0.3, units);  // a hand never stops
      // Only key-down segments become intervals; key-up segments only advance t_.
      if (s.on) intervals_.push_back({t_, t_ + units * unit_s_});
      t_ += units * unit_s_;
    }
  }
  // Key-up between texts, spaced as the gaps between words are.
  void Wait(double units) { t_ += Spaced(units); }
  double Spaced(double units) const { return units * gap_units_ * unit_s_; }
  // Removes one mark by index; the marks after it keep their times, so its place turns into
  // key-up.
  void Drop(std::size_t mark) {
    intervals_.erase(intervals_.begin() + static_cast<std::ptrdiff_t>(mark));
  }
  // May be negative: other stations use this to begin keying before the recording starts.
  void WaitSeconds(double seconds) { t_ += seconds; }
  double now() const { return t_; }
  const std::vector<KeyInterval>& intervals() const { return intervals_; }

 private:
  double unit_s_;
  double jitter_units_;
  double jitter_fraction_;
  double dah_units_ = kDahUnits;
  double weight_units_ = 0;
  double gap_units_ = 1;  // letter and word gaps are this many units' worth of theirs
  std::mt19937_64& rng_;  // shared with the noise: a seed gives the same recording every time
  std::normal_distribution<double> gauss_{0.0, 1.0};
  std::uniform_real_distribution<double> uniform_{0.0, 1.0};
  double t_ = 0;
  std::vector<KeyInterval> intervals_;
};

// The key's envelope at time ts (0..1, raised-cosine edges); `next` walks the intervals along.
double KeyedAt(const std::vector<KeyInterval>& intervals, std::size_t& next, double ts) {
  while (next < intervals.size() && intervals[next].off_s + kEdgeSeconds < ts) ++next;
  // Past the last interval the key is up for good.
  if (next >= intervals.size()) return 0;
  const KeyInterval& k = intervals[next];
  if (ts < k.on_s || ts >= k.off_s + kEdgeSeconds) return 0;
  // Rise and fall each run from 0 to 1 over kEdgeSeconds, so a mark keyed on for d seconds sounds
  // for d plus one edge. Example: 2.5 ms after on_s, rise is 0.5 and the envelope is 0.5 - 0.5
  // cos(π/2) = 0.5.
  const double rise = std::min(1.0, (ts - k.on_s) / kEdgeSeconds);
  const double fall = std::clamp((k.off_s + kEdgeSeconds - ts) / kEdgeSeconds, 0.0, 1.0);
  return 0.5 - 0.5 * std::cos(std::numbers::pi * std::min(rise, fall));
}

// Decibels to linear amplitude: -20 dB gives 0.1.
double Amplitude(double db) { return std::pow(10, db / 20); }

// The keying of a frame's header, from its first key-down to its last key-up, in units.
double HeaderUnits(std::string_view frame_text) {
  // The count uses the nominal keying, with no style or jitter, so a caller turning it into
  // seconds gets only an estimate of where the digits start.
  double units = 0;
  for (const KeySegment& s :
       KeyText(frame_text.substr(0, KeyedHeader(FrameMode::kNormal).size()))) {
    units += s.units;
  }
  return units;
}

}  // namespace

std::string RandomFrameText(bool custom_mode, std::uint64_t& rng_state) {
  const FrameMode mode = custom_mode ? FrameMode::kCustom : FrameMode::kNormal;
  std::string text = KeyedHeader(mode);
  // Each field is a space and then its count of random hex digits.
  for (const int digits : FieldLengths(mode)) {
    text += ' ';
    for (int i = 0; i < digits; ++i) text += kHexDigits[NextRandom(rng_state) % 16];
  }
  return text;
}

namespace {

std::string RandomDigits(int count, std::uint64_t& rng_state) {
  std::string digits;
  for (int i = 0; i < count; ++i) digits += kHexDigits[NextRandom(rng_state) % 16];
  return digits;
}

// The header and fields of a frame whose field `changed` is `delta` digits longer (-length: left
// out).
std::string AlteredFrameText(FrameMode mode, std::size_t changed, int delta,
                             std::uint64_t& rng_state) {
  std::string text = KeyedHeader(mode);
  const std::span<const int> fields = FieldLengths(mode);
  for (std::size_t f = 0; f < fields.size(); ++f) {
    const int length = fields[f] + (f == changed ? delta : 0);
    // A field whose length drops to zero or below is left out together with its space.
    if (length <= 0) continue;
    text += ' ';
    text += RandomDigits(length, rng_state);
  }
  return text;
}

// The number of digits across every field of a frame in this mode.
std::size_t FrameDigits(FrameMode mode) {
  std::size_t digits = 0;
  for (const int length : FieldLengths(mode)) digits += static_cast<std::size_t>(length);
  return digits;
}

}  // namespace

std::string NotAFrameText(SynthesisOptions::NotAFrame kind, std::uint64_t& rng_state) {
  using NotAFrame = SynthesisOptions::NotAFrame;
  // Drops the last word of the header stem.
  const std::string stem(kHeaderStem.substr(0, kHeaderStem.rfind(' ')));  // "QX0Z QXZANTIK"
  switch (kind) {
    case NotAFrame::kHexGroups: {
      // After the header's words alone, or after a whole header: groups no field has.
      static constexpr std::array<int, 4> kLengths = {2, 4, 5, 6};
      // One third of the time the groups follow the stem alone, one third a normal header and one
      // third a custom header.
      const auto with_mode = NextRandom(rng_state) % 3;
      const FrameMode mode = with_mode == 2 ? FrameMode::kCustom : FrameMode::kNormal;
      std::string text = with_mode == 0 ? stem : KeyedHeader(mode);
      const auto groups = 3 + NextRandom(rng_state) % 8;
      std::size_t digits = 0;
      // At least 3 to 10 groups, and more while the digit total equals a real frame's, so the
      // groups never add up to a frame's count.
      for (std::size_t g = 0; g < groups || digits == FrameDigits(mode); ++g) {
        const int length = kLengths[NextRandom(rng_state) % kLengths.size()];
        text += ' ';
        text += RandomDigits(length, rng_state);
        digits += static_cast<std::size_t>(length);
      }
      return text;
    }
    case NotAFrame::kContact: {
      static constexpr std::array<std::string_view, 6> kCalls = {"DL1ABC", "G4XYZ",  "OK2QX",
                                                                 "W1AW",   "JA1ZLO", "VK3KQ"};
      const std::string_view call = Pick(kCalls, rng_state);
      // Five short contact phrases after the stem, two of them carrying the picked call.
      switch (NextRandom(rng_state) % 5) {
        case 0:
          return stem + " CQ BCN";
        case 1:
          return stem + " TU 73 DE " + std::string(call);
        case 2:
          return stem + " DE " + std::string(call) + " K";
        case 3:
          return stem + " R 5NN TU";
        default:
          return stem + " QSL TNX 73";
      }
    }
    case NotAFrame::kFieldMissing: {
      const std::size_t fields = FieldLengths(FrameMode::kNormal).size();
      const std::size_t left_out = NextRandom(rng_state) % fields;
      // A delta of minus the field's length removes that field entirely.
      return AlteredFrameText(FrameMode::kNormal, left_out,
                              -FieldLengths(FrameMode::kNormal)[left_out], rng_state);
    }
    case NotAFrame::kDigitTooMany: {
      const std::size_t fields = FieldLengths(FrameMode::kNormal).size();
      return AlteredFrameText(FrameMode::kNormal, NextRandom(rng_state) % fields, 1, rng_state);
    }
    case NotAFrame::kLongCustomField:
      // Field 0 of a custom frame, one digit longer.
      return AlteredFrameText(FrameMode::kCustom, 0, 1, rng_state);
    case NotAFrame::kNone:
    case NotAFrame::kAll:
      break;
  }
  // kNone and kAll name no single kind of text; the stem alone is returned.
  return stem;
}

std::string RandomContactText(std::uint64_t& rng_state) {
  static constexpr std::array<std::string_view, 12> kCalls = {
      "DL1ABC", "G4XYZ",  "OK2QX",  "W1AW",   "JA1ZLO", "VK3KQ",
      "F5NZA",  "SM6CNN", "EA7GTF", "IK0XBX", "K9QXZ",  "PA3GZT"};
  static constexpr std::array<std::string_view, 8> kNames = {"HANS", "PETE", "JOE",  "ANNA",
                                                             "OLE",  "TOM",  "GABI", "KEN"};
  static constexpr std::array<std::string_view, 8> kCities = {"BERLIN", "LEEDS", "BRNO",  "OSAKA",
                                                              "PERTH",  "LYON",  "MALMO", "GOUDA"};
  static constexpr std::array<std::string_view, 6> kReports = {"599", "579", "559",
                                                               "5NN", "449", "339"};
  static constexpr std::array<std::string_view, 6> kRigs = {"IC7300 ES DIPOLE", "K3 ES YAGI",
                                                            "FT991 ES VERT",    "QRP 5W ES EFHW",
                                                            "TS590 ES LOOP",    "KX2 ES WIRE"};
  const std::string_view a = Pick(kCalls, rng_state);
  std::string_view b = Pick(kCalls, rng_state);
  if (b == a) b = kCalls[(&b - &kCalls[0] + 1) % kCalls.size()];
  std::string text;
  const auto add = [&](std::string_view s) {
    if (!text.empty()) text += ' ';
    text += s;
  };
  // One of four parts of a contact, chosen evenly: a call, an answer with report, name and town, a
  // description of the station, or the goodbye.
  switch (NextRandom(rng_state) % 4) {
    case 0:  // a call
      add("CQ CQ CQ DE");
      add(a);
      add(a);
      add("K");
      break;
    case 1:  // an answer with a report
      add(a);
      add("DE");
      add(b);
      add("GM OM UR RST");
      add(Pick(kReports, rng_state));
      add(Pick(kReports, rng_state));
      add("NAME");
      add(Pick(kNames, rng_state));
      add("QTH");
      add(Pick(kCities, rng_state));
      add("HW? AR");
      add(a);
      add("DE");
      add(b);
      add("KN");
      break;
    case 2:  // the station
      add("R R TNX FER RPT");
      add(Pick(kReports, rng_state));
      add("RIG HR");
      add(Pick(kRigs, rng_state));
      add("WX SUNNY TEMP 12C BK");
      break;
    default:  // the goodbye
      add("TNX QSO");
      add(Pick(kNames, rng_state));
      add("73 ES GL");
      add(b);
      add("DE");
      add(a);
      add("TU SK EE");
      break;
  }
  return text;
}

namespace {

// Lightning crashes and ignition clicks over the mixed audio, from a generator of their own so
// that the rest of the recording is the same with them or without.
void AddImpulses(const SynthesisOptions& options, double amplitude, std::vector<double>& mixed,
                 double* peak) {
  // The engine is seeded from the seed but kept apart from the rest, and it only runs when
  // impulses are wanted.
  if (options.crash_rate <= 0 && options.click_rate <= 0) return;
  std::mt19937_64 rng(options.seed * 31 + 7);
  std::normal_distribution<double> gauss;
  std::uniform_real_distribution<double> uniform;
  const double fs = options.sample_rate;
  const auto n = static_cast<double>(mixed.size());
  // Non-finite samples (NaN dropouts) stay as they are; the peak is raised so the final scaling
  // still leaves headroom.
  const auto add = [&](std::size_t i, double x) {
    if (!std::isfinite(mixed[i])) return;
    mixed[i] += x;
    *peak = std::max(*peak, std::abs(mixed[i]));
  };
  if (options.crash_rate > 0) {
    // Crash starts form a Poisson process: gaps in samples are exponential with mean fs /
    // crash_rate.
    std::exponential_distribution<double> gap(options.crash_rate / fs);
    for (double at = gap(rng); at < n; at += gap(rng)) {
      // Each crash is Gaussian noise with a 2 ms linear rise and an exponential decay of 20 to 120
      // ms, cut off after five time constants; its level is drawn between crash_peak_low and
      // crash_peak_high times the tone amplitude.
      const double tau = (0.02 + 0.1 * uniform(rng)) * fs;
      const double level =
          amplitude * (options.crash_peak_low +
                       (options.crash_peak_high - options.crash_peak_low) * uniform(rng));
      const double rise = 0.002 * fs;
      const auto from = static_cast<std::size_t>(at);
      const auto to = std::min(mixed.size(), from + static_cast<std::size_t>(5 * tau));
      for (std::size_t i = from; i < to; ++i) {
        const double k = static_cast<double>(i - from);
        const double envelope = std::min(1.0, k / rise) * std::exp(-k / tau);
        add(i, level * envelope * gauss(rng) / std::numbers::sqrt2);
      }
    }
  }
  if (options.click_rate > 0) {
    std::exponential_distribution<double> gap(options.click_rate / fs);
    for (double at = gap(rng); at < n; at += gap(rng)) {
      // The ignition coil rings at a frequency of its own, a little different every time.
      const double hz = 1200 + 1800 * uniform(rng);
      // A click is a damped cosine of 0.3 to 1 ms decay, lasting six time constants, with a random
      // sign.
      const double tau = (0.0003 + 0.0007 * uniform(rng)) * fs;
      const double sign = uniform(rng) < 0.5 ? -1 : 1;
      const auto from = static_cast<std::size_t>(at);
      const auto to = std::min(mixed.size(), from + static_cast<std::size_t>(6 * tau));
      for (std::size_t i = from; i < to; ++i) {
        const double k = static_cast<double>(i - from);
        add(i, sign * options.click_peak * amplitude * std::exp(-k / tau) *
                   std::cos(2 * std::numbers::pi * hz * k / fs));
      }
    }
  }
}

}  // namespace

Synthesis Synthesize(const SynthesisOptions& options) {
  Synthesis out;
  // digit_state chooses texts, placements and fade phase; rng adds keying jitter and noise.
  std::uint64_t digit_state = options.seed;
  std::mt19937_64 rng(options.seed ^ 0x5A4E54494Bull);
  std::normal_distribution<double> gauss(0.0, 1.0);

  // The beacon's key (or the ordinary traffic keyed in its place).
  Keyer beacon(options.wpm, options.jitter_units, options.jitter_fraction, rng);
  beacon.SetStyle(options.wpm, options.dah_units, options.weight_units, options.farnsworth_wpm);
  beacon.WaitSeconds(options.lead_seconds);
  std::vector<std::pair<double, double>> frame_spans;  // digits of every frame, for dropouts
  if (options.traffic_seconds > 0) {
    // Traffic mode keys random contact texts until the traffic time has passed; no frames are
    // recorded.
    while (beacon.now() < options.lead_seconds + options.traffic_seconds) {
      beacon.Key(RandomContactText(digit_state));
      beacon.Wait(kFrameGapUnits);
    }
  } else {
    const int frame_count =
        options.frame_texts.empty() ? options.frames : static_cast<int>(options.frame_texts.size());
    for (int f = 0; f < frame_count; ++f) {
      if (!options.interlude.empty()) {
        beacon.Key(options.interlude);
        beacon.Wait(kFrameGapUnits);
      }
      // A frame is custom with probability custom_fraction, drawn in thousandths.
      const bool custom =
          static_cast<double>(NextRandom(digit_state) % 1000) < options.custom_fraction * 1000;
      KeyedFrame frame{options.frame_texts.empty()
                           ? RandomFrameText(custom, digit_state)
                           : options.frame_texts[static_cast<std::size_t>(f)],
                       beacon.now()};
      if (options.not_a_frame != SynthesisOptions::NotAFrame::kNone) {
        using NotAFrame = SynthesisOptions::NotAFrame;
        // With kAll the kinds take turns by frame index through enumerators 1 to kAll - 1.
        const NotAFrame kind =
            options.not_a_frame != NotAFrame::kAll
                ? options.not_a_frame
                : static_cast<NotAFrame>(1 + f % (static_cast<int>(NotAFrame::kAll) - 1));
        frame.text = NotAFrameText(kind, digit_state);
        frame.frame = false;
      }
      // The mark count before keying says which intervals belong to this frame.
      const std::size_t marks_before = beacon.intervals().size();
      beacon.Key(frame.text);
      if (options.lose_a_mark) {
        std::size_t header_marks = 0;
        const std::string_view header =
            std::string_view(frame.text).substr(0, KeyedHeader(FrameMode::kNormal).size());
        for (const KeySegment& s : KeyText(header)) {
          header_marks += s.on ? 1 : 0;
        }
        // Marks after the frame's header marks are its digits; one of them is dropped at random,
        // provided the frame has any.
        const std::size_t first = marks_before + header_marks;
        if (beacon.intervals().size() > first) {
          beacon.Drop(first + NextRandom(digit_state) % (beacon.intervals().size() - first));
        }
      }
      // The digits follow the header.
      frame_spans.emplace_back(frame.start_seconds + HeaderUnits(frame.text) * 1.2 / options.wpm,
                               beacon.now());
      out.frames.push_back(std::move(frame));
      beacon.Wait(kFrameGapUnits);
    }
  }
  // The gap after the last text is removed, and a tail as long as the lead is added.
  const double duration =
      std::max(beacon.now() - beacon.Spaced(kFrameGapUnits), 0.0) + options.lead_seconds;

  // The other stations key contacts over the whole recording, each starting somewhere in its own.
  std::vector<SynthesisOptions::Station> stations;
  // Stations at or below kOff are left out entirely, so they draw no random numbers.
  if (options.other_db > kOff) {
    stations.push_back({options.other_offset_hz, options.other_db, options.other_wpm});
  }
  for (const SynthesisOptions::Station& s : options.more_stations) {
    if (s.db > kOff) stations.push_back(s);
  }
  struct Keyed {
    std::mt19937_64 rng;
    std::unique_ptr<Keyer> keyer;
    double level = 0;
    double hz = 0;
    double phase = 0;
    std::size_t next = 0;
  };
  std::vector<Keyed> others(stations.size());
  for (std::size_t k = 0; k < stations.size(); ++k) {
    Keyed& other = others[k];
    // Each station has its own seeded engine, so adding one changes nothing in the beacon's jitter
    // or noise.
    other.rng.seed(options.seed * 17 + 3 + k * 101);
    other.keyer = std::make_unique<Keyer>(stations[k].wpm, 0.05, 0.05, other.rng);
    other.level = Amplitude(stations[k].db);
    other.hz = options.tone_hz + stations[k].offset_hz;
    // Starting 0 to 9.99 s before time zero puts each station somewhere inside a contact when the
    // recording begins.
    other.keyer->WaitSeconds(-static_cast<double>(NextRandom(digit_state) % 1000) / 100);
    while (other.keyer->now() < duration) {
      other.keyer->Key(RandomContactText(digit_state));
      other.keyer->Wait(10);
    }
  }

  // Where each frame's dropout falls.
  std::vector<std::pair<double, double>> dropouts;
  if (options.dropout_seconds > 0) {
    for (const auto& [from, to] : frame_spans) {
      // The dropout falls evenly within the frame's digit span; when it is longer than the span,
      // room is 0 and it starts at the digits.
      const double room = std::max(0.0, to - from - options.dropout_seconds);
      const double at = from + room * static_cast<double>(NextRandom(digit_state) % 1000) / 1000;
      dropouts.emplace_back(at, at + options.dropout_seconds);
    }
  }

  // Where each frame's cut falls, when samples are lost.
  std::vector<std::pair<double, double>> cuts;
  if (options.cut_seconds > 0) {
    for (const auto& [from, to] : frame_spans) {
      const double room = std::max(0.0, to - from - options.cut_seconds);
      const double at = from + room * static_cast<double>(NextRandom(digit_state) % 1000) / 1000;
      cuts.emplace_back(at, at + options.cut_seconds);
    }
  }

  const double fs = options.sample_rate;
  // Samples are scaled to the peak later, so the fixed amplitude of 1 only sets the ratios between
  // tone, noise and the other signals.
  const auto n = static_cast<std::size_t>(duration * fs);
  out.samples.assign(n, 0.0f);
  const double amplitude = 1.0;
  const double tone_power = amplitude * amplitude / 2;
  // The SNR is measured in a 2500 Hz bandwidth, and white noise spreads over fs / 2. Example: fs
  // 8000 and SNR 0 dB give variance 0.5 × 4000 / 2500 = 0.8, so sigma ≈ 0.89. An SNR of 99 dB or
  // more turns noise off.
  const double noise_sigma =
      options.snr_db >= 99
          ? 0.0
          : std::sqrt(tone_power * (fs / 2) / 2500 / std::pow(10, options.snr_db / 10));
  const double mid = duration / 2;
  // The sweep is 300 tanh(steepness (t - mid)); its slope at mid is 300 × steepness, which equals
  // drift_hz_per_s. Example: 60 Hz/s gives steepness 0.2, and the tone approaches ±300 Hz at the
  // ends.
  const double steepness = options.drift_hz_per_s / kSwingHz;
  const double fade_phase =
      2 * std::numbers::pi * static_cast<double>(NextRandom(digit_state) % 1000) / 1000;
  const double jump_at = std::clamp(options.jump_at, 0.0, 1.0) * duration;
  const double carrier = options.carrier_db > kOff ? Amplitude(options.carrier_db) : 0;
  const double hum = options.hum_db > kOff ? Amplitude(options.hum_db) : 0;
  const double two_pi = 2 * std::numbers::pi;

  // Phase is accumulated rather than computed from time, so the sweep and the jump change
  // frequency without a break; fmod keeps it small and precise.
  double phase = 0;
  std::size_t next = 0;  // first interval that may still cover the sample
  std::size_t next_dropout = 0;
  std::vector<double> mixed(n);
  double peak = 1e-9;
  for (std::size_t i = 0; i < n; ++i) {
    const double ts = static_cast<double>(i) / fs;
    double f = options.tone_hz + kSwingHz * std::tanh(steepness * (ts - mid));
    if (ts >= jump_at) f += options.jump_hz;
    phase = std::fmod(phase + two_pi * f / fs, two_pi);
    const double keyed = KeyedAt(beacon.intervals(), next, ts);
    // cosine runs from 0 to 1 over each fade period; fade_depth scales it linearly and fade_db in
    // decibels.
    const double cosine = 0.5 - 0.5 * std::cos(two_pi * ts / options.fade_period_s + fade_phase);
    double fade = 1 - options.fade_depth * cosine;
    if (options.fade_db > 0) fade *= Amplitude(-options.fade_db * cosine);
    // The squelch closes while the fade in dB runs deeper than squelch_db, zeroing everything at
    // that sample, noise and other stations included.
    const bool muted = options.squelch_db > 0 && options.fade_db * cosine > options.squelch_db;
    double x = amplitude * keyed * fade * std::sin(phase);
    if (carrier > 0) {
      x += carrier * std::sin(two_pi * (options.tone_hz + options.carrier_offset_hz) * ts);
    }
    if (hum > 0) {  // a rectifier's buzz: every harmonic, falling off slowly
      // Harmonics up to 1000 Hz, harmonic h at 1/h of the level and phase offset h.
      for (int h = 1; h * options.hum_hz <= 1000; ++h) {
        x += hum / h * std::sin(two_pi * h * options.hum_hz * ts + h);
      }
    }
    for (Keyed& other : others) {
      other.phase = std::fmod(other.phase + two_pi * other.hz / fs, two_pi);
      x += other.level * KeyedAt(other.keyer->intervals(), other.next, ts) * std::sin(other.phase);
    }
    const double noise = noise_sigma > 0 ? noise_sigma * gauss(rng) : 0;
    while (next_dropout < dropouts.size() && dropouts[next_dropout].second <= ts) ++next_dropout;
    const bool dropped = next_dropout < dropouts.size() && ts >= dropouts[next_dropout].first;
    if (!dropped) {
      x += noise;
    } else if (options.dropout == SynthesisOptions::Dropout::kSilence) {
      x = 0;
    } else if (options.dropout == SynthesisOptions::Dropout::kNoise) {
      x = noise;
    } else {
      x = std::numeric_limits<double>::quiet_NaN();
    }
    mixed[i] = muted ? 0.0 : x;
    if (std::isfinite(x)) peak = std::max(peak, std::abs(x));
  }
  AddImpulses(options, amplitude, mixed, &peak);
  // NaN samples are left out of the peak and stay NaN after scaling.
  const double scale = 0.9 / peak;  // loud but never clipped; scaling leaves the SNR alone
  for (std::size_t i = 0; i < n; ++i) out.samples[i] = static_cast<float>(mixed[i] * scale);
  if (!cuts.empty()) {
    // The samples cut out are gone: everything after comes sooner, the frames' starts too.
    std::vector<float> kept;
    kept.reserve(n);
    std::size_t c = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double ts = static_cast<double>(i) / fs;
      while (c < cuts.size() && cuts[c].second <= ts) ++c;
      // Samples inside a cut are skipped and the kept ones close up behind them.
      if (c < cuts.size() && ts >= cuts[c].first) continue;
      kept.push_back(out.samples[i]);
    }
    out.samples = std::move(kept);
    for (KeyedFrame& frame : out.frames) {
      double lost = 0;
      // Each cut ending at or before a frame's start moves that start earlier by the cut's length.
      for (const auto& [from, to] : cuts) lost += to <= frame.start_seconds ? to - from : 0;
      frame.start_seconds -= lost;
    }
  }
  return out;
}

}  // namespace zantik::cw
