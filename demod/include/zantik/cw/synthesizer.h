#pragma once
// Keys beacon frames the way the satellite does and adds what the path does to them (noise,
// Doppler, fading, a hand that is not quite even), with the truth beside the audio, so that the
// demodulator can be measured against known answers.

#include <cstdint>
#include <string>
#include <vector>

namespace zantik::cw {

struct SynthesisOptions {
  double sample_rate = 8000;
  double wpm = 20;  // PARIS timing: one unit lasts 1.2 / wpm seconds
  // Keying style: dahs this many dits long; marks longer by this many dits, taken from the
  // gaps after them (weighting); letters and words spaced as for this slower overall speed
  // with the characters at wpm (Farnsworth, as the ARRL times it; 0: not).
  double dah_units = 3;
  double weight_units = 0;
  double farnsworth_wpm = 0;
  double tone_hz = 700;
  // Key-down tone power over the noise power in a 2500 Hz bandwidth; +inf for no noise.
  double snr_db = 100;
  // Doppler: the tone swings +-300 Hz around tone_hz along a tanh curve, steepest at the middle
  // of the recording with this slope (Hz/s); 0 keeps the tone still.
  double drift_hz_per_s = 0;
  double fade_depth = 0;     // QSB: 0 none, 1 fades down to nothing
  double fade_period_s = 8;  // one fade cycle
  double jitter_units = 0;   // standard deviation of every element and gap, in units
  // An uneven hand: every element and gap longer or shorter by up to this share of its length
  // (0.15: +-15%), evenly spread.
  double jitter_fraction = 0;
  // Spin fading of a tumbling satellite: the tone falls by fade_db (in dB, evenly in dB along a
  // raised cosine) once every fade_period_s. The SNR above is then the SNR at the peaks.
  double fade_db = 0;
  // The operator retunes: the tone jumps by jump_hz at this share of the recording (0..1).
  double jump_hz = 0;
  double jump_at = 0.5;
  // A steady carrier (a birdie, an SDR's centre spike) at tone_hz + carrier_offset_hz, with its
  // power against the beacon's key-down power (dB); off below -150.
  double carrier_offset_hz = 300;
  double carrier_db = -200;
  // Mains hum: hum_hz and its harmonics up to 1 kHz, the fundamental at hum_db against the
  // beacon, each harmonic weaker; off below -150.
  double hum_hz = 50;
  double hum_db = -200;
  // Another station working someone at tone_hz + other_offset_hz, keying an ordinary contact at
  // its own speed, with its power against the beacon's (dB); off below -150.
  double other_offset_hz = 400;
  double other_db = -200;
  double other_wpm = 24;
  // More stations keying contacts of their own, each like the one above.
  struct Station {
    double offset_hz;
    double db;
    double wpm;
  };
  std::vector<Station> more_stations;
  // Ordinary CW traffic instead of the beacon: when above 0, this many seconds of contacts
  // (CQ, call signs, reports) are keyed at wpm and tone_hz, and no frame at all.
  double traffic_seconds = 0;
  // A dropout inside every frame (a fade to nothing, the receiver muting): this many seconds
  // somewhere among the frame's digits become silence, noise alone or invalid samples (NaN).
  enum class Dropout { kSilence, kNoise, kInvalid };
  double dropout_seconds = 0;
  Dropout dropout = Dropout::kNoise;
  // A receiver's squelch: the audio is muted (exact zeros, noise and all) while the spin fade
  // (fade_db) holds the tone more than this many dB below its peaks; 0 leaves it open.
  double squelch_db = 0;
  // Samples lost on the way (a UDP datagram, a sound card's buffer): this many seconds of audio
  // somewhere among every frame's digits are cut out, so what follows comes that much sooner.
  // The frames' start times are those of the audio as cut.
  double cut_seconds = 0;
  // A receiver's noise reduction swallows one mark among every frame's digits: the satellite
  // keyed it, the audio holds silence there.
  bool lose_a_mark = false;
  // Lightning static: crashes at this many a second (at random), each a burst of noise over
  // the whole band that rises within a couple of milliseconds and dies away over 20-120 ms,
  // peaking at crash_peak_low..crash_peak_high times the tone's amplitude; off at 0.
  double crash_rate = 0;
  double crash_peak_low = 10;
  double crash_peak_high = 40;
  // Ignition clicks: this many a second (at random), each a ringing impulse of a millisecond
  // or two peaking at click_peak times the tone's amplitude; off at 0.
  double click_rate = 0;
  double click_peak = 30;
  int frames = 3;
  double custom_fraction = 0.2;  // share of custom-mode frames
  // Frames to key as they are written here ("QX0Z QXZANTIK G7 A01"), in place of `frames`
  // random ones; empty for random frames.
  std::vector<std::string> frame_texts;
  // Keyed text that starts as a frame does but is none, in place of the frames: each of the
  // `frames` lines is one of these (kAll: each kind in turn). The satellite's own keying of a
  // frame gone wrong, and other stations' texts that name it.
  enum class NotAFrame : std::uint8_t {
    kNone,
    kHexGroups,        // the header's words, then hexadecimal groups of other lengths
    kContact,          // a contact naming the satellite: "QX0Z QXZANTIK CQ BCN"
    kFieldMissing,     // a normal-mode frame with one field left out
    kDigitTooMany,     // a normal-mode frame with one field a digit too long
    kLongCustomField,  // a custom-mode frame whose field has four digits
    kAll,
  };
  NotAFrame not_a_frame = NotAFrame::kNone;
  std::string interlude;    // keyed before every frame, e.g. "DE QZ0ZZ"; empty for none
  double lead_seconds = 1;  // silence (noise) before the first and after the last key-down
  std::uint64_t seed = 1;
};

struct KeyedFrame {
  std::string text;      // as a CW decoder should write it: "QX0Z QXZANTIK G7 A01"
  double start_seconds;  // first key-down of the frame
  bool frame = true;     // false: text that is no frame (SynthesisOptions::not_a_frame)
};

struct Synthesis {
  std::vector<float> samples;  // mono, within [-1, 1]
  std::vector<KeyedFrame> frames;
};

// A random frame of the given kind (digits from rng_state, which it advances).
std::string RandomFrameText(bool custom_mode, std::uint64_t& rng_state);

// A random line of the given kind that starts as a frame does but is none (not kNone or kAll):
// read as text, it is never a frame of either kind.
std::string NotAFrameText(SynthesisOptions::NotAFrame kind, std::uint64_t& rng_state);

// A random ordinary contact (CQ, call signs, reports, names, 73): text that is not the beacon.
std::string RandomContactText(std::uint64_t& rng_state);

// Deterministic for a seed.
Synthesis Synthesize(const SynthesisOptions& options);

}  // namespace zantik::cw
