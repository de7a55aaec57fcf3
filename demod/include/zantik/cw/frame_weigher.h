#pragma once
// The keying reader's weighing of a frame (keying_reader.h): how the soft key stands against
// the frame as read. The noise is measured along the frame a block at a time (a tumbling
// satellite fades the tone within a frame); each character is weighed against every other
// character and against nothing keyed at all; the header's letters are doubted one by one; and
// the keying is checked against the frame's layout on the timing the header taught (key-up as
// long as a word gap inside a field, keying in the gaps between digits, a character keyed after
// the last field).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zantik/cw/digit_search.h"
#include "zantik/cw/keying_tape.h"
#include "zantik/cw/weighed_key.h"

namespace zantik::cw {

struct ReadSymbol;

// What the weighing knows of the frame being read.
struct FrameReference {
  bool custom = false;
  double unit = 0;
  KeyingTiming timing;
  double on = 1;  // soft key-down and key-up levels as this frame's own keying shows them
  double off = 0;
  double contrast = 1;  // key-down above key-up in the header: the frame's reference
  double noise = 0.1;   // and the spread of the soft key there
  double header_end = 0;
};

class FrameWeigher {
 public:
  struct Params {
    // A frame is the beacon's only when its keying says so: nearly every header letter more
    // likely than not, and only a few digits (a burst of noise) that another letter or nothing
    // fits better.
    double header_letter_doubt = 0.5;
    std::size_t doubtful_letters_per = 4;  // fewer than one in four header letters
    // A header letter static hid for more than this share of its keying is unheard, not
    // doubtful; up to this many letters.
    double hidden_letter_share = 0.25;
    std::size_t hidden_letters_most = 5;
    // A digit static hid this much of (in units, counting each sample by how little it is
    // trusted) is doubted.
    double hidden_units = 0.75;
    // The fit of the frame read is a little better than the truth (it chose the best path
    // through the noise): likelihoods are tempered so that a digit called 95% sure is right 19
    // times in 20.
    double caution = 1.5;
    double misfit_z = 6;
    double model_error = 0.15;           // a fit this many deviations worse than noise is doubtful
    std::size_t foreign_digits_per = 3;  // at most one in three digits
    std::size_t missing_digits_per = 2;  // at most one in two unheard (a dropout)
    float out_of_step = 0.5f;            // a digit read after an unheard one
    // Log-odds (tempered) that say the keying breaks the layout: the text is no frame. Set well
    // above what frames read right or wrong show at any SNR (the noise in the search's choice
    // of digits makes the odds run high at the weak end), well below what text that is no frame
    // shows from -6 dB up.
    double silence_odds = 14;            // key-up as long as a word gap within a field
    double marked_gap_odds = 10;         // keying in a gap between digits,
    std::size_t marked_gaps_broken = 2;  // in more gaps than a crash of static keys
    double keyed_after_odds = 40;        // a character keyed after the last field
    // A custom-mode frame is one short field: a character keyed a letter gap after its last
    // digit is a digit more of that field. Custom frames read right or wrong stay below -2 here
    // at any SNR; a fourth digit keyed shows 17 and more.
    double keyed_next_odds = 8;
    // A digit read where the keying says another character surely is (untempered probability
    // below this) or odds past these say the reading may have slipped there: every digit after
    // it is doubtful.
    double slipped_digit = 0.01;
    double slipped_odds = 6;
    // A digit the keying denies beyond anything noise or a fade does to a frame's own digits
    // (those stay above 1e-9): letters of other groups that the layout cut and joined. No frame.
    double contradicted_digit = 1e-20;
    // Text that is no frame is read again as plain Morse. Where every header letter is this
    // sure the signal is strong enough for the plain reading too, and the header is handed on
    // as heard (the plain reading of a recording's first letters comes before the levels are
    // known); where it is weaker the line is read plainly throughout, so that a plain reading
    // of its rest can never stand after a header the frame reader vouched for.
    float letter_heard = 0.999f;
    // A character surely keyed in place of the header's last letters (probability of the
    // letter below this, untempered): other text that starts as the header does.
    double contradicted = 1e-4;
  };

  static constexpr double kLongestLineGoesOn = 64;  // units: the widest spacing looked at

  // How sure a character is, against every other character and against nothing keyed at all.
  struct Evidence {
    double expected = 0;    // probability of the character chosen, tempered
    double untempered = 0;  // the same as the keying alone says it
    double nothing = 0;     // of no keying there (a dropout)
    double foreign = 0;     // of a character no beacon field holds (a letter of other text)
  };
  // How the soft key stands against the frame as read. A tumbling satellite fades the tone
  // within a frame, so scale, offset and spread are measured along it, a block at a time.
  struct Noise {
    static constexpr std::int64_t kBlock = 32;  // envelope samples: 128 ms
    double correlation = 4;                     // samples that make one independent one
    double delay = 0;                           // of the soft key behind the keying as read
    std::int64_t origin = 0;                    // first sample of block 0
    // Per block: the soft key is gain * keying + bias, with this spread around it.
    std::vector<double> gain;
    std::vector<double> bias;
    std::vector<double> sigma;
    double frame_sigma = 0.3;  // the median spread over the whole frame
    std::size_t BlockOf(double sample) const {
      const auto b = static_cast<std::int64_t>(
          std::floor((sample - static_cast<double>(origin)) / static_cast<double>(kBlock)));
      return static_cast<std::size_t>(
          std::clamp<std::int64_t>(b, 0, static_cast<std::int64_t>(gain.size()) - 1));
    }
  };
  // How the keying of a frame's digits stands against the frame's layout.
  struct LayoutCheck {
    bool broken = false;      // other text: fields of other lengths, groups, words
    std::size_t slipped = 0;  // the first digit of those the reading may have slipped before
  };

  // Weighs what `tape`, `weighed` and `digits` hold; all must outlive it. Without params, on
  // the tuned ones.
  FrameWeigher(const KeyingTape& tape, WeighedKey& weighed, const DigitSearch& digits);
  FrameWeigher(const KeyingTape& tape, WeighedKey& weighed, const DigitSearch& digits,
               Params params);

  // The noise along [from, to) of the frame whose marks (in pairs, [from, to) in samples) are
  // these.
  Noise MeasureNoise(const FrameReference& f, double from, double to,
                     std::span<const double> marks) const;
  // `expected` keyed from `start`, weighed over [from, to); `beacon_digit` when the layout
  // holds a digit there.
  Evidence Weigh(const FrameReference& f, const Noise& noise, char expected, double start,
                 double from, double to, bool beacon_digit) const;
  // Header letters that another character (or nothing) fits better; each letter's confidence
  // is set on the way. Counts those another character surely fits into `contradicted`.
  std::size_t DoubtfulLetters(const FrameReference& f, std::span<ReadSymbol> header,
                              const Noise& noise, std::size_t* contradicted = nullptr) const;
  // The keying of the digits read against the frame's layout.
  LayoutCheck CheckLayout(const FrameReference& f, std::span<const DigitPath* const> chosen,
                          double correlation, double frame_end);
  // Log-odds of no mark in [from, to); where they are surely below `only_above`, an upper bound.
  double KeyUpOdds(const FrameReference& f, double from, double to, double correlation,
                   double only_above = -1e300) const;
  // Log-odds of a character keyed a letter or a word gap after `end`, over nothing; in `next`,
  // of one keyed a letter gap after it.
  double KeyedAfterOdds(const FrameReference& f, double end, double correlation,
                        double* next) const;
  // How likely [from, to) holds no mark: 1 for a clean gap, about 0 for one keyed in.
  double GapIsClean(const FrameReference& f, const Noise& noise, double from, double to) const;

  const Params& params() const { return params_; }
  void Reset();
  std::string Describe() const;
  std::size_t footprint_bytes() const;

 private:
  double Predicted(double i, std::span<const double> marks, std::size_t& m) const;
  double LevelAt(const FrameReference& f, std::int64_t i) const;
  std::int64_t FrameLevels(const FrameReference& f, double from, double to) const;

  const KeyingTape& tape_;
  WeighedKey& weighed_;
  const DigitSearch& digits_;
  Params params_;
  mutable std::vector<double> weigh_soft_;  // scratch of Weigh
  mutable std::vector<double> weigh_marks_;
  mutable std::vector<double> weigh_idle_;
  mutable std::vector<double> weigh_weight_;
};

}  // namespace zantik::cw
