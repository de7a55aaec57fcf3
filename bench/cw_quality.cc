// zantik-cw-quality: how well, and how fast, the demodulator copies the beacon from audio.
//
// Prints five tables, each from passes keyed by the synthesizer with the truth beside them:
//  - SNR: frames with every digit right and the character error rate over SNR (20 WPM, 700 Hz,
//    20 Hz/s Doppler, 8 kHz), with the speed in times real time (one core);
//  - conditions: what the path and the band do to a pass (a carrier, hum, another station, spin
//    fading, an uneven hand, a tone jump, dropouts, a squelch, samples cut out, a mark lost),
//    ours beside multimon-ng's MORSE_CW on the very same samples (22050 Hz, the rate it reads raw);
//  - calibration: whether the channels the recording road flags as suspect are the ones copied
//    wrong, and whether frames copied right go unflagged;
//  - keyed text that is no frame (a header followed by groups of other lengths, a contact naming
//    the satellite, frames with a field missing or a digit too many): frames made up of it;
//  - false frames (--false-frames HOURS): frames made up out of ordinary CW traffic and noise.
//
// Our copy goes through the recording road (RecordingDecoder), as the command line and the window
// decode audio: a frame is exact when the line starting within a second of its first key-down
// has exactly its letters, and a channel is flagged when that road marks it suspect.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cw_score.h"
#include "multimon.h"
#include "zantik/beacon_decoder.h"
#include "zantik/channel_table.h"
#include "zantik/cw/demodulator.h"
#include "zantik/cw/recording_decoder.h"
#include "zantik/cw/synthesizer.h"

namespace {

using zantik::TelemetryRecord;
using zantik::cw::KeyedFrame;
using zantik::cw::SynthesisOptions;
using zantik::cw::TranscriptLine;

// A pass through the recording road: every line, and the records read from them.
struct Heard {
  std::vector<TranscriptLine> lines;
  struct Record {
    TelemetryRecord record;
    std::size_t line;  // index into lines
  };
  std::vector<Record> records;
  std::size_t near_misses = 0;  // lines with a header that were not frames
  double audio_seconds = 0;
  double cpu_seconds = 0;
};

class Collector : public zantik::DecodeSink {
 public:
  explicit Collector(Heard* heard) : heard_(heard) {}
  // The road hands each line on before the record read from it.
  void OnRecord(const TelemetryRecord& record) override {
    heard_->records.push_back({record, heard_->lines.size() - 1});
  }
  void OnDiagnostic(const zantik::Diagnostic&) override { ++heard_->near_misses; }

 private:
  Heard* heard_;
};

Heard Listen(std::span<const float> samples, double sample_rate) {
  Heard heard;
  Collector collector(&heard);
  const std::clock_t started = std::clock();
  zantik::cw::RecordingDecoder decoder(
      sample_rate, &collector, [&](const TranscriptLine& line) { heard.lines.push_back(line); });
  decoder.Process(samples);
  decoder.Finish();
  // Processor time of this process: the speed on one core, whatever else the machine runs.
  heard.cpu_seconds = static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC;
  heard.audio_seconds = static_cast<double>(samples.size()) / sample_rate;
  return heard;
}

// Tallies over the frames of one or more passes.
struct Tally {
  int frames = 0;
  int exact = 0;
  std::size_t characters = 0;
  std::size_t errors = 0;
  int records = 0;            // frames the road read as a record (right header and length)
  int wrong_fields = 0;       // fields of those records copied wrong
  int wrong_flagged = 0;      // ... of which the road flagged
  int exact_flagged = 0;      // exact frames that carry a flag all the same
  int wrong_records = 0;      // records copied wrong
  int wrong_all_flagged = 0;  // ... whose every wrong field is flagged
  double audio_seconds = 0;
  double cpu_seconds = 0;

  void Add(const Tally& t) {
    frames += t.frames;
    exact += t.exact;
    characters += t.characters;
    errors += t.errors;
    records += t.records;
    wrong_fields += t.wrong_fields;
    wrong_flagged += t.wrong_flagged;
    exact_flagged += t.exact_flagged;
    wrong_records += t.wrong_records;
    wrong_all_flagged += t.wrong_all_flagged;
    audio_seconds += t.audio_seconds;
    cpu_seconds += t.cpu_seconds;
  }
  double speed() const { return cpu_seconds > 0 ? audio_seconds / cpu_seconds : 0; }
};

double Percent(double part, double whole) { return whole > 0 ? 100 * part / whole : 0; }

Tally Score(const std::vector<KeyedFrame>& frames, const Heard& heard) {
  Tally t;
  t.audio_seconds = heard.audio_seconds;
  t.cpu_seconds = heard.cpu_seconds;
  for (const KeyedFrame& frame : frames) {
    const std::string truth = zantik::bench::Letters(frame.text);
    // The line that starts where the frame was keyed (within a second); none is all wrong.
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < heard.lines.size(); ++i) {
      if (std::abs(heard.lines[i].start_seconds - frame.start_seconds) < 1.0) at = i;
    }
    const std::string copy = at ? zantik::bench::Letters(heard.lines[*at].text) : std::string();
    const bool exact = copy == truth;
    ++t.frames;
    t.exact += exact ? 1 : 0;
    t.characters += truth.size();
    t.errors += zantik::bench::EditDistance(truth, copy);
    const auto record = std::find_if(heard.records.begin(), heard.records.end(),
                                     [&](const Heard::Record& r) { return at && r.line == *at; });
    if (record == heard.records.end()) continue;
    ++t.records;
    const TelemetryRecord& r = record->record;
    std::uint16_t wrong = 0;
    for (int ch = 0; ch < zantik::KindOf(r.mode).carried_channels; ++ch) {
      const zantik::ChannelSpec& field = zantik::ChannelTable[static_cast<std::size_t>(ch)];
      const auto from = static_cast<std::size_t>(field.start - 1);
      const auto length = static_cast<std::size_t>(field.length);
      // A record of the other kind than was keyed has every field wrong.
      const bool right = copy.size() == truth.size() && from + length <= truth.size() &&
                         copy.compare(from, length, truth, from, length) == 0;
      if (right) continue;
      wrong |= static_cast<std::uint16_t>(1u << ch);
      ++t.wrong_fields;
      t.wrong_flagged += r.Suspect(ch) ? 1 : 0;
    }
    if (exact && r.suspect != 0) ++t.exact_flagged;
    if (!exact) ++t.wrong_records;
    if (!exact && (wrong & ~r.suspect) == 0) ++t.wrong_all_flagged;
  }
  return t;
}

// ---------------------------------------------------------------------------------------------
// SNR table

void PrintSnrTable(SynthesisOptions options, const std::vector<double>& snrs) {
  std::printf(
      "SNR: %d frames per row, %.0f WPM, %.0f Hz, %.0f Hz/s drift, %.0f Hz sampling, seed %llu\n",
      options.frames, options.wpm, options.tone_hz, options.drift_hz_per_s, options.sample_rate,
      static_cast<unsigned long long>(options.seed));
  std::printf("%8s %14s %10s %14s\n", "SNR dB", "frames exact", "CER %", "x real time");
  Tally all;
  for (double snr : snrs) {
    options.snr_db = snr;
    const zantik::cw::Synthesis pass = zantik::cw::Synthesize(options);
    const Tally row = Score(pass.frames, Listen(pass.samples, options.sample_rate));
    all.Add(row);
    std::printf("%8.0f %8d/%-3d %3.0f%% %9.2f %14.0f\n", snr, row.exact, row.frames,
                Percent(row.exact, row.frames), Percent(row.errors, row.characters), row.speed());
    std::fflush(stdout);
  }
  std::printf("all rows: %.0f s of audio in %.2f s: %.0fx real time\n\n", all.audio_seconds,
              all.cpu_seconds, all.speed());
}

// ---------------------------------------------------------------------------------------------
// Conditions table

struct Condition {
  const char* name;
  std::function<void(SynthesisOptions&)> set;
  bool dropout = false;  // also count frames whose wrong fields are all flagged
};

std::vector<Condition> Conditions() {
  using Dropout = SynthesisOptions::Dropout;
  const auto dropout = [](Dropout kind) {
    return [kind](SynthesisOptions& o) {
      o.snr_db = 0;
      o.dropout_seconds = 1;
      o.dropout = kind;
    };
  };
  const auto lightning = [](double snr_db, double rate, double low, double high) {
    return [=](SynthesisOptions& o) {
      o.snr_db = snr_db;
      o.crash_rate = rate;
      o.crash_peak_low = low;
      o.crash_peak_high = high;
    };
  };
  return {
      {"carrier +300 Hz 0 dB, -3 dB SNR",
       [](SynthesisOptions& o) { o.snr_db = -3, o.carrier_offset_hz = 300, o.carrier_db = 0; }},
      {"carrier +300 Hz +10 dB, -3 dB SNR",
       [](SynthesisOptions& o) { o.snr_db = -3, o.carrier_offset_hz = 300, o.carrier_db = 10; }},
      {"hum 50 Hz+harmonics 0 dB, -3 dB",
       [](SynthesisOptions& o) { o.snr_db = -3, o.hum_hz = 50, o.hum_db = 0; }},
      {"station +400 Hz 0 dB, -3 dB SNR",
       [](SynthesisOptions& o) { o.snr_db = -3, o.other_offset_hz = 400, o.other_db = 0; }},
      {"station +200 Hz 0 dB, -3 dB SNR",
       [](SynthesisOptions& o) { o.snr_db = -3, o.other_offset_hz = 200, o.other_db = 0; }},
      {"station +400 Hz +6 dB, -3 dB SNR",
       [](SynthesisOptions& o) { o.snr_db = -3, o.other_offset_hz = 400, o.other_db = 6; }},
      {"station -300 Hz +10 dB, -3 dB SNR",
       [](SynthesisOptions& o) { o.snr_db = -3, o.other_offset_hz = -300, o.other_db = 10; }},
      {"stations +400/-350 Hz +6 dB, -3 dB",
       [](SynthesisOptions& o) {
         o.snr_db = -3, o.other_offset_hz = 400, o.other_db = 6;
         o.more_stations = {{-350, 6, 18}};
       }},
      {"3 stations +6/+6/+3 dB, -3 dB SNR",
       [](SynthesisOptions& o) {
         o.snr_db = -3, o.other_offset_hz = 400, o.other_db = 6;
         o.more_stations = {{-350, 6, 18}, {900, 3, 28}};
       }},
      {"spin fade 20 dB/7 s, +10 dB peaks",
       [](SynthesisOptions& o) { o.snr_db = 10, o.fade_db = 20, o.fade_period_s = 7; }},
      {"spin fade 10 dB/5 s, +6 dB peaks",
       [](SynthesisOptions& o) { o.snr_db = 6, o.fade_db = 10, o.fade_period_s = 5; }},
      {"spin fade 20 dB/3 s, +10 dB peaks",
       [](SynthesisOptions& o) { o.snr_db = 10, o.fade_db = 20, o.fade_period_s = 3; }},
      {"spin fade 20 dB/3 s, +14 dB peaks",
       [](SynthesisOptions& o) { o.snr_db = 14, o.fade_db = 20, o.fade_period_s = 3; }},
      {"spin fade 20 dB/10 s, +10 dB peaks",
       [](SynthesisOptions& o) { o.snr_db = 10, o.fade_db = 20, o.fade_period_s = 10; }},
      {"uneven +-15%, 18 WPM, 0 dB SNR",
       [](SynthesisOptions& o) {
         o.snr_db = 0, o.wpm = 18, o.jitter_units = 0, o.jitter_fraction = 0.15;
       }},
      {"tone jump +500 Hz mid, -3 dB SNR",
       [](SynthesisOptions& o) { o.snr_db = -3, o.jump_hz = 500, o.jump_at = 0.5; }},
      {"tone jump -500 Hz mid, -3 dB SNR",
       [](SynthesisOptions& o) { o.snr_db = -3, o.jump_hz = -500, o.jump_at = 0.5; }},
      {"dropout 1 s silence, 0 dB SNR", dropout(Dropout::kSilence), true},
      {"dropout 1 s noise, 0 dB SNR", dropout(Dropout::kNoise), true},
      {"dropout 1 s NaN, 0 dB SNR", dropout(Dropout::kInvalid), true},
      {"6 WPM, -6 dB SNR", [](SynthesisOptions& o) { o.snr_db = -6, o.wpm = 6; }},
      {"8 WPM, -6 dB SNR", [](SynthesisOptions& o) { o.snr_db = -6, o.wpm = 8; }},
      {"9 WPM, -6 dB SNR", [](SynthesisOptions& o) { o.snr_db = -6, o.wpm = 9; }},
      {"40 WPM, -6 dB SNR", [](SynthesisOptions& o) { o.snr_db = -6, o.wpm = 40; }},
      {"Farnsworth 25/12 WPM, +10 dB SNR",
       [](SynthesisOptions& o) { o.snr_db = 10, o.wpm = 25, o.farnsworth_wpm = 12; }},
      {"Farnsworth 25/12 WPM, 0 dB SNR",
       [](SynthesisOptions& o) { o.snr_db = 0, o.wpm = 25, o.farnsworth_wpm = 12; }},
      {"dahs of 2.5 dits, 0 dB SNR", [](SynthesisOptions& o) { o.snr_db = 0, o.dah_units = 2.5; }},
      {"dahs of 4 dits, 0 dB SNR", [](SynthesisOptions& o) { o.snr_db = 0, o.dah_units = 4; }},
      {"weighted +0.3 dit, 0 dB SNR",
       [](SynthesisOptions& o) { o.snr_db = 0, o.weight_units = 0.3; }},
      {"squelch 12 dB, spin 20/7 s, +10 dB",
       [](SynthesisOptions& o) {
         o.snr_db = 10, o.fade_db = 20, o.fade_period_s = 7;
         o.squelch_db = 12;
       },
       true},
      {"107 ms cut per frame, +10 dB SNR",
       [](SynthesisOptions& o) { o.snr_db = 10, o.cut_seconds = 0.107; }, true},
      {"0.5 s cut per frame, +10 dB SNR",
       [](SynthesisOptions& o) { o.snr_db = 10, o.cut_seconds = 0.5; }, true},
      {"a mark lost per frame, +10 dB SNR",
       [](SynthesisOptions& o) {
         o.snr_db = 10;
         o.lose_a_mark = true;
       },
       true},
      {"lightning 1.5/s x10-40, -3 dB SNR", lightning(-3, 1.5, 10, 40), true},
      {"lightning 1.5/s x10-40, +3 dB SNR", lightning(3, 1.5, 10, 40), true},
      {"milder crashes 1/s x3-10, 0 dB SNR", lightning(0, 1, 3, 10), true},
      {"ignition clicks 20/s x30, +10 dB",
       [](SynthesisOptions& o) {
         o.snr_db = 10;
         o.click_rate = 20;
         o.click_peak = 30;
       },
       true},
  };
}

// multimon-ng's copy says nothing of when it heard what: a frame is exact when its letters stand
// in the copy, and its errors are those of the stretch of the copy closest to it.
struct PeerScore {
  int exact = 0;
  std::size_t errors = 0;
  std::size_t characters = 0;
};

PeerScore ScoreUntimed(const std::vector<KeyedFrame>& frames, std::string_view copy) {
  const std::string heard = zantik::bench::Letters(copy);
  PeerScore score;
  for (const KeyedFrame& frame : frames) {
    const std::string truth = zantik::bench::Letters(frame.text);
    const std::size_t errors = zantik::bench::BestMatchDistance(truth, heard);
    score.exact += errors == 0 ? 1 : 0;
    score.errors += errors;
    score.characters += truth.size();
  }
  return score;
}

void PrintConditionsTable(int frames, std::uint64_t seed, const std::string& multimon) {
  std::printf(
      "conditions: %d frames per row, 20 WPM, 700 Hz, no Doppler, %.0f Hz sampling, seed %llu\n"
      "(multimon-ng scored on the stretch of its copy closest to each frame; %s)\n",
      frames, zantik::bench::kMultimonRate, static_cast<unsigned long long>(seed),
      "'all flagged': records copied wrong whose every wrong field the road flags, of all records "
      "copied wrong; frames lost are no record");
  std::printf("%-34s | %15s %7s %12s | %15s %7s | %9s\n", "condition", "ours exact", "CER %",
              "all flagged", "multimon exact", "CER %", "x real");
  Tally all;
  int row_index = 0;
  for (const Condition& condition : Conditions()) {
    SynthesisOptions options;
    options.sample_rate = zantik::bench::kMultimonRate;
    options.wpm = 20;
    options.tone_hz = 700;
    options.jitter_units = 0.05;
    options.frames = frames;
    options.seed = seed + 1000 * static_cast<std::uint64_t>(++row_index);
    condition.set(options);
    const zantik::cw::Synthesis pass = zantik::cw::Synthesize(options);
    const Tally ours = Score(pass.frames, Listen(pass.samples, options.sample_rate));
    all.Add(ours);
    std::printf("%-34s | %6d/%-3d %3.0f%% %7.2f", condition.name, ours.exact, ours.frames,
                Percent(ours.exact, ours.frames), Percent(ours.errors, ours.characters));
    if (condition.dropout || ours.wrong_records > 0) {
      std::printf(" %8d/%-3d", ours.wrong_all_flagged, ours.wrong_records);
    } else {
      std::printf(" %12s", "");
    }
    if (const std::optional<std::string> copy =
            zantik::bench::MultimonCopy(pass.samples, multimon)) {
      const PeerScore theirs = ScoreUntimed(pass.frames, *copy);
      std::printf(" | %6d/%-3d %3.0f%% %7.2f", theirs.exact, ours.frames,
                  Percent(theirs.exact, ours.frames), Percent(theirs.errors, theirs.characters));
    } else {
      std::printf(" | %15s %7s", "-", "-");
    }
    std::printf(" | %9.0f\n", ours.speed());
    std::fflush(stdout);
  }
  std::printf("all rows (ours): %.0f s of audio in %.2f s: %.0fx real time\n\n", all.audio_seconds,
              all.cpu_seconds, all.speed());
}

// ---------------------------------------------------------------------------------------------
// Calibration of the flags

void PrintCalibration(int frames, std::uint64_t seed) {
  std::printf(
      "calibration: %d frames per row, 20 WPM, 700 Hz, 20 Hz/s drift, 8000 Hz sampling, seed "
      "%llu\n"
      "(fields of frames read as records; flagged: marked suspect by the recording road)\n",
      frames, static_cast<unsigned long long>(seed));
  std::printf("%6s | %9s | %-25s | %-26s | %6s\n", "SNR dB", "records",
              "wrong fields flagged, goal", "exact frames flagged, goal", "x real");
  for (const double snr : {-6.0, -9.0, -12.0}) {
    SynthesisOptions options;
    options.sample_rate = 8000;
    options.wpm = 20;
    options.tone_hz = 700;
    options.drift_hz_per_s = 20;
    options.jitter_units = 0.05;
    options.frames = frames;
    options.snr_db = snr;
    options.seed = seed + 500 + static_cast<std::uint64_t>(-snr);
    const zantik::cw::Synthesis pass = zantik::cw::Synthesize(options);
    const Tally t = Score(pass.frames, Listen(pass.samples, options.sample_rate));
    const double flagged = Percent(t.wrong_flagged, t.wrong_fields);
    const double exact_flagged = Percent(t.exact_flagged, t.exact);
    // Goals: nearly every wrong field flagged where copy is hard; few right frames flagged
    // where it is fair.
    const char* wrong_goal = snr <= -9 ? (flagged >= 90 ? ">=90 met" : ">=90 NOT") : "";
    const char* exact_goal = snr == -6 ? (exact_flagged <= 10 ? "<=10 met" : "<=10 NOT") : "";
    std::printf("%6.0f | %4d/%-4d | %4d/%-4d %5.0f%% %8s | %5d/%-4d %5.0f%% %8s | %6.0f\n", snr,
                t.records, t.frames, t.wrong_flagged, t.wrong_fields, flagged, wrong_goal,
                t.exact_flagged, t.exact, exact_flagged, exact_goal, t.speed());
    std::fflush(stdout);
  }
  std::printf("\n");
}

// ---------------------------------------------------------------------------------------------
// Keyed text that is no frame

void PrintNotAFrame(int lines, std::uint64_t seed) {
  using NotAFrame = SynthesisOptions::NotAFrame;
  struct Kind {
    const char* name;
    NotAFrame kind;
  };
  static constexpr Kind kKinds[] = {
      {"header + hex groups", NotAFrame::kHexGroups},
      {"contact naming it", NotAFrame::kContact},
      {"a field missing", NotAFrame::kFieldMissing},
      {"a digit too many", NotAFrame::kDigitTooMany},
      {"custom, 4-digit field", NotAFrame::kLongCustomField},
  };
  std::printf(
      "keyed text that is no frame: %d lines per row, 20 WPM, 700 Hz, 20 Hz/s drift, 8000 Hz "
      "sampling, seed %llu\n"
      "(frames out: records the recording road read, all made up; as text: lines copied exactly "
      "as keyed; near misses: lines the text decoder explains)\n",
      lines, static_cast<unsigned long long>(seed));
  std::printf("%-22s | %6s | %10s %8s %11s | %6s\n", "text", "SNR dB", "frames out", "as text",
              "near misses", "x real");
  std::size_t all_frames = 0;
  int kind_index = 0;
  for (const Kind& kind : kKinds) {
    ++kind_index;
    for (const double snr : {10.0, 0.0, -6.0}) {
      SynthesisOptions options;
      options.sample_rate = 8000;
      options.wpm = 20;
      options.tone_hz = 700;
      options.drift_hz_per_s = 20;
      options.jitter_units = 0.05;
      options.frames = lines;
      options.snr_db = snr;
      options.not_a_frame = kind.kind;
      options.seed = seed + 700 + 10 * static_cast<std::uint64_t>(kind_index);
      const zantik::cw::Synthesis pass = zantik::cw::Synthesize(options);
      const Heard heard = Listen(pass.samples, options.sample_rate);
      int as_text = 0;
      for (const KeyedFrame& text : pass.frames) {
        const std::string truth = zantik::bench::Letters(text.text);
        for (const TranscriptLine& line : heard.lines) {
          if (std::abs(line.start_seconds - text.start_seconds) < 1.0 &&
              zantik::bench::Letters(line.text) == truth) {
            ++as_text;
            break;
          }
        }
      }
      all_frames += heard.records.size();
      std::printf("%-22s | %6.0f | %10zu %4d/%-3d %11zu | %6.0f\n", kind.name, snr,
                  heard.records.size(), as_text, lines, heard.near_misses,
                  heard.cpu_seconds > 0 ? heard.audio_seconds / heard.cpu_seconds : 0);
      for (const Heard::Record& r : heard.records) {
        std::fprintf(stderr, "frame from text that is none (%s, %.0f dB, %.1f s): %s\n", kind.name,
                     snr, heard.lines[r.line].start_seconds, heard.lines[r.line].text.c_str());
      }
      std::fflush(stdout);
    }
  }
  std::printf("all rows: %zu frames out %s\n\n", all_frames,
              all_frames == 0 ? "(goal 0 met)" : "(goal 0 NOT met)");
}

// ---------------------------------------------------------------------------------------------
// False frames

// splitmix64: the same conditions on every platform.
double Uniform(std::uint64_t& state, double low, double high) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return low + (high - low) * static_cast<double>(z >> 11) / 9007199254740992.0;
}

struct FalseKind {
  const char* name;
  // Sets one chunk of `seconds` from the random `state`.
  std::function<void(SynthesisOptions&, double seconds, std::uint64_t& state)> set;
};

// No key at all: only the lead's noise (and whatever else the options add), `seconds` long.
void NothingKeyed(SynthesisOptions& o, double seconds) {
  o.frames = 0;
  // Two leads make the recording, less a frame gap (a second or so): a little over `seconds`.
  o.lead_seconds = seconds / 2 + 1;
}

std::vector<FalseKind> FalseKinds() {
  return {
      {"ordinary CW traffic",
       [](SynthesisOptions& o, double seconds, std::uint64_t& s) {
         o.traffic_seconds = seconds;
         o.wpm = Uniform(s, 12, 35);
         o.snr_db = Uniform(s, -6, 20);
         // Half the chunks drift; their tone keeps within 300-2500 Hz across the swing.
         const bool drifts = Uniform(s, 0, 1) < 0.5;
         o.drift_hz_per_s = drifts ? Uniform(s, 2, 30) : 0;
         o.tone_hz = drifts ? Uniform(s, 600, 2200) : Uniform(s, 300, 2500);
         o.jitter_units = Uniform(s, 0, 0.15);
         // Half the chunks hold two or three stations at once, each read beside the other.
         if (Uniform(s, 0, 1) < 0.5) {
           o.other_offset_hz = Uniform(s, -800, 800);
           o.other_db = Uniform(s, -6, 10);
           o.other_wpm = Uniform(s, 12, 35);
           if (Uniform(s, 0, 1) < 0.5) {
             o.more_stations = {{Uniform(s, -800, 800), Uniform(s, -6, 10), Uniform(s, 12, 35)}};
           }
         }
       }},
      {"noise",
       [](SynthesisOptions& o, double seconds, std::uint64_t& s) {
         NothingKeyed(o, seconds);
         o.snr_db = Uniform(s, -6, 20);  // no tone: only sets the noise level
       }},
      {"noise + hum + carrier",
       [](SynthesisOptions& o, double seconds, std::uint64_t& s) {
         NothingKeyed(o, seconds);
         o.snr_db = Uniform(s, -6, 20);
         o.hum_hz = Uniform(s, 0, 1) < 0.5 ? 50 : 60;
         o.hum_db = Uniform(s, -10, 10);
         o.tone_hz = Uniform(s, 300, 2200);
         o.carrier_db = Uniform(s, -10, 10);
       }},
  };
}

void PrintFalseFrames(double hours, double chunk_seconds, std::uint64_t seed) {
  const int chunks = std::max(1, static_cast<int>(std::ceil(hours * 3600 / chunk_seconds)));
  std::printf(
      "false frames: %d chunks of %.0f s per kind, each with its own seed, 8000 Hz sampling\n"
      "(traffic: 12-35 WPM, -6..+20 dB SNR, 300-2500 Hz, half of it drifting, half of it with one "
      "or two more stations; every frame the "
      "recording road reads is a made-up one; the first few go to standard error)\n",
      chunks, chunk_seconds);
  std::printf("%-24s | %7s | %12s %11s | %9s\n", "kind", "hours", "frames out", "near misses",
              "x real");
  int kind_index = 0;
  for (const FalseKind& kind : FalseKinds()) {
    ++kind_index;
    std::size_t frames = 0;
    std::size_t near_misses = 0;
    double audio = 0;
    double cpu = 0;
    constexpr int kListed = 5;
    int listed = 0;
    for (int chunk = 0; chunk < chunks; ++chunk) {
      SynthesisOptions options;
      options.sample_rate = 8000;
      options.seed = seed + 100000 * static_cast<std::uint64_t>(kind_index) +
                     static_cast<std::uint64_t>(chunk);
      std::uint64_t state = options.seed * 0x2545F4914F6CDD1Dull;
      kind.set(options, chunk_seconds, state);
      const zantik::cw::Synthesis pass = zantik::cw::Synthesize(options);
      const Heard heard = Listen(pass.samples, options.sample_rate);
      frames += heard.records.size();
      near_misses += heard.near_misses;
      audio += heard.audio_seconds;
      cpu += heard.cpu_seconds;
      // The first few, for whoever looks into why.
      for (const Heard::Record& r : heard.records) {
        if (++listed > kListed) break;
        std::fprintf(stderr, "made-up frame (%s, seed %llu, %.1f s): %s\n", kind.name,
                     static_cast<unsigned long long>(options.seed),
                     heard.lines[r.line].start_seconds, heard.lines[r.line].text.c_str());
      }
    }
    std::printf("%-24s | %7.2f | %12zu %11zu | %9.0f %s\n", kind.name, audio / 3600, frames,
                near_misses, cpu > 0 ? audio / cpu : 0,
                audio >= 2 * 3600 ? (frames == 0 ? "goal 0 in >=2 h met" : "goal 0 in >=2 h NOT")
                                  : "(goal: 0 in >=2 h)");
    std::fflush(stdout);
  }
  std::printf("\n");
}

void Usage() {
  std::fprintf(stderr,
               "usage: zantik-cw-quality [--frames N] [--seed S] [--wpm W] [--tone HZ]\n"
               "                         [--drift HZ_PER_S] [--rate HZ] [--snr DB ...]\n"
               "                         [--multimon PROGRAM] [--false-frames HOURS]\n"
               "                         [--chunk-minutes M]\n"
               "                         [--skip snr|conditions|calibration|not-a-frame]\n"
               "  --frames sets every table's frames per row (default 10 for the SNR table,\n"
               "  20 for the others); --false-frames adds that many hours of each kind.\n");
}

}  // namespace

int main(int argc, char** argv) {
  SynthesisOptions options;
  options.wpm = 20;
  options.tone_hz = 700;
  options.drift_hz_per_s = 20;
  options.sample_rate = 8000;
  options.jitter_units = 0.05;
  options.frames = 10;
  int frames = 20;  // conditions and calibration: fewer say little per row
  std::vector<double> snrs;
  std::string multimon = "multimon-ng";
  double false_hours = 0;
  double chunk_minutes = 5;
  std::vector<std::string> skip;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--frames" && has_value) {
      options.frames = frames = std::atoi(argv[++i]);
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
    } else if (arg == "--multimon" && has_value) {
      multimon = argv[++i];
    } else if (arg == "--false-frames" && has_value) {
      false_hours = std::atof(argv[++i]);
    } else if (arg == "--chunk-minutes" && has_value) {
      chunk_minutes = std::atof(argv[++i]);
    } else if (arg == "--skip" && has_value) {
      skip.emplace_back(argv[++i]);
      if (skip.back() != "snr" && skip.back() != "conditions" && skip.back() != "calibration" &&
          skip.back() != "not-a-frame") {
        Usage();
        return 2;
      }
    } else {
      Usage();
      return 2;
    }
  }
  if (snrs.empty()) snrs = {-12, -9, -6, -3, 0, 3, 6, 10};
  if (options.frames < 1 || false_hours < 0 || !(chunk_minutes > 0)) {
    Usage();
    return 2;
  }
  const auto wanted = [&](std::string_view table) {
    return std::find(skip.begin(), skip.end(), table) == skip.end();
  };

  if (wanted("snr")) PrintSnrTable(options, snrs);
  if (wanted("conditions")) PrintConditionsTable(frames, options.seed, multimon);
  if (wanted("calibration")) PrintCalibration(frames, options.seed);
  if (wanted("not-a-frame")) PrintNotAFrame(frames, options.seed);
  if (false_hours > 0) PrintFalseFrames(false_hours, chunk_minutes * 60, options.seed);
  return 0;
}
