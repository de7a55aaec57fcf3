#pragma once
// Fifth stage: character decisions. Reads the soft key and knows what the beacon sends:
//  - a frame header is found by its whole keying at once ("QX0Z QXZANTIK G3" or "...G7" is
//    183 units long, so it stands out of noise that garbles single letters);
//  - after a header, the field characters are chosen among the 16 hexadecimal digits by how
//    well each digit's whole keying (marks and gaps) matches the soft key over its span, all the
//    frame's digits at once (maximum likelihood along the frame, a beam-limited Viterbi search
//    that knows the field layout), instead of dit-by-dit guesses. Every mark and gap may run a
//    little long or short, as an uneven hand keys them, and each sample counts as far as the
//    keying stands out of the noise around it, so a fading tone's trough is not read as key-up;
//  - a frame is only what the satellite keys: where the keying breaks the frame's layout on the
//    timing the header taught (key-up as long as a word gap inside a field, keying in the gaps
//    between digits, a character keyed after the last field), the line is no frame and is read
//    as plain Morse, for the text decoder to explain; where it may have slipped, every digit
//    after the slip is doubted;
//  - anything else (the call sign between frames, chatter) is read as plain Morse.
// It hands on characters, word breaks and line breaks, with positions in envelope samples.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zantik/cw/keying_levels.h"

namespace zantik::cw {

struct ReadSymbol {
  enum class Kind : std::uint8_t { kCharacter, kWordBreak, kLineBreak };
  Kind kind = Kind::kCharacter;
  char letter = 0;
  float confidence = 0;
  double position = 0;  // envelope sample of the character's first key-down
  double unit = 0;      // envelope samples per dit when it was read
  float tone_hz = 0;
};

class KeyingReader {
 public:
  using Sink = std::function<void(const ReadSymbol&)>;

  explicit KeyingReader(Sink sink);
  ~KeyingReader();

  void Process(std::span<const SoftKey> block);
  // The recording ended: decide what is still waiting.
  void Finish();
  // Samples were lost at this envelope sample (the tone's phase jumped inside a mark): the
  // keying's timing broke there, and a frame's digits from there on are doubted.
  void MarkBreak(double position);

  // Envelope samples per dit: the speed of the last frame header while it holds, else the
  // speed tracker's.
  double unit() const;
  // Frame headers read so far: each tells the tone tracker that it is on the beacon.
  std::uint64_t headers() const { return headers_; }
  // A header has been found and the frame's digits are being read.
  bool reading_frame() const { return frame_.has_value(); }
  std::size_t footprint_bytes() const;

 private:
  struct Match {
    double position = 0;  // first key-down of the header
    double unit = 0;
    double score = 0;
    bool custom = false;
    KeyingTiming timing;  // the keying's timing the header was found with
  };
  // One way the frame's digits so far may have been keyed, ending at `end`.
  struct Path {
    double end = 0;            // end of the last digit's last mark
    double start = 0;          // first key-down of the last digit
    double score = 0;          // fit of everything from the header's end to `end`
    std::int32_t parent = -1;  // in the layer before
    std::uint8_t digit = 0;
  };
  // The best way into each position of a digit's keying, on the frame's grid of an eighth of
  // a unit: its fit and the position its digit started at.
  struct Reach {
    std::vector<double> score;
    std::vector<std::int32_t> origin;
  };
  struct Frame {
    bool custom = false;
    double unit = 0;
    KeyingTiming timing;
    double on = 1;  // soft key-down and key-up levels as this frame's own keying shows them
    double off = 0;
    double contrast = 1;  // key-down above key-up in the header: the frame's reference
    double noise = 0.1;   // and the spread of the soft key there
    double header_end = 0;
    double start = 0;                  // where the line starts: the plain reading resumes here
    std::vector<ReadSymbol> header;    // handed on only once the frame has proved itself
    std::vector<double> header_marks;  // the header's marks, [from, to) in samples, in pairs
    double held_unit = 0;  // the speed held before this header, back if it is not a frame
    std::int64_t held_until = -1;
  };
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

  void Advance();
  bool SearchHeaders();
  bool ReadFrameDigits();
  void EndFrame(bool complete);
  // Not a frame: the stretch is read again as plain Morse; after the header as heard, at its
  // speed, when every letter of it was heard well.
  void RejectFrame(bool header_heard);
  std::size_t DoubtfulLetters(Frame& f, const Noise& noise,
                              std::size_t* contradicted = nullptr) const;
  LayoutCheck CheckLayout(const Frame& f, std::span<const Path* const> chosen, double correlation,
                          double frame_end);
  // Log-odds of no mark in [from, to); where they are surely below `only_above`, an upper bound.
  double KeyUpOdds(const Frame& f, double from, double to, double correlation,
                   double only_above = -1e300) const;
  // Log-odds of a character keyed after `end`; in `next`, of one a letter gap after it.
  double KeyedAfterOdds(const Frame& f, double end, double correlation, double* next) const;
  double GapIsClean(const Frame& f, const Noise& noise, double from, double to) const;
  Noise MeasureNoise(const Frame& f, double from, double to, std::span<const double> marks) const;
  double Predicted(double i, std::span<const double> marks, std::size_t& m) const;
  Evidence Weigh(const Frame& f, const Noise& noise, char expected, double start, double from,
                 double to, bool beacon_digit) const;
  // The evidence for key-down over [from, to), weighed by how far the keying stands out of the
  // noise there, and the most a perfect fit could gain over it (see ExtendWeighed).
  double Weighed(double from, double to) const { return WeighedAt(to) - WeighedAt(from); }
  double Credit(double from, double to) const { return CreditAt(to) - CreditAt(from); }
  double WeighedAt(double position) const;
  double CreditAt(double position) const;
  void ExtendWeighed(const Frame& f, std::int64_t to);
  static std::int64_t LevelReach(double unit, const KeyingTiming& timing);
  double ToneGoneFrom(double from, double to, double u) const;
  void EstimateBlock(const Frame& f, std::size_t block);
  void Extend(const Reach& from, Reach& to, std::size_t cells, int length, bool dah, double sign,
              double u) const;
  void GrowDigits(std::size_t node, std::size_t depth, std::size_t cells, double u);
  std::vector<double> AlignDigit(const Frame& f, std::uint8_t digit, double start,
                                 double end) const;
  void ElasticMarks(std::string_view code, double start, int spread, double end, double u,
                    const KeyingTiming& timing, std::vector<double>& marks,
                    double* fit = nullptr) const;
  double LevelAt(const Frame& f, std::int64_t i) const;
  std::int64_t FrameLevels(const Frame& f, double from, double to) const;
  void ReadPlain(std::int64_t limit);
  void AcceptHeader();
  void EndPlainLine(std::int64_t at);
  void EmitPlainCharacter();

  double UnitAt(std::int64_t i) const;
  double PrefixAt(double position) const;
  double Sum(double from, double to) const { return PrefixAt(to) - PrefixAt(from); }
  // Which envelope the sums read: the 64 ms window's where the shortest mark or gap is long
  // enough, else the 32 ms one's.
  // The levels that follow a fast fade take the key-down level from the marks within
  // LevelNormalizer::kLookAhead either side: where a word gap is longer than that span (slow
  // or widely spaced keying), they follow the noise in its middle up, and the steady ones serve.
  void UseWindowFor(double unit, const KeyingTiming& timing) const {
    long_window_ = unit * timing.shortest() >= kLongWindowUnit;
    steady_levels_ = unit * timing.word_gap > 1.8 * LevelNormalizer::kLookAhead;
  }
  // The soft key a frame's digits are read on (levels that follow a fast fade), and the
  // steadier one, where a fade and a dropout must not look alike.
  float SoftAt(std::int64_t i) const;
  float NoiseAt(std::int64_t i) const;
  float SteadySoftAt(std::int64_t i) const;
  float SteadyNoiseAt(std::int64_t i) const;
  const SoftKey& KeyAt(std::int64_t i) const;
  double TrustAt(std::int64_t i) const;                 // SoftKey::weight of the window in use
  double HiddenShare(double from, double to) const;     // of samples static erased in [from, to]
  double UntrustedUnits(double from, double to) const;  // samples' 1 - TrustAt over [from, to]
  struct Patterns;
  const Patterns& PatternsFor(const KeyingTiming& timing) const;
  double HeaderScore(const Patterns& patterns, double position, double unit, bool* custom) const;
  double WordScore(const Patterns& patterns, double position, double unit) const;
  // Mean soft key over the marks, and over the rest, of [from, to) (positions in samples).
  std::pair<double, double> Levels(double from, double to, double origin, double unit,
                                   std::span<const std::pair<double, double>> marks) const;

  Sink sink_;
  // The last kCapacity soft keys and the running sum of (soft - 0.5) before each of them.
  // A frame's worth at the slowest speed (6 WPM: three and a half minutes).
  static constexpr std::int64_t kCapacity = 1 << 16;
  std::vector<SoftKey> keys_;
  std::vector<double> prefix_;
  std::vector<double> prefix_long_;
  // 42 ms and longer (28 WPM and slower): the long window is shorter than a dit.
  static constexpr double kLongWindowUnit = 0.042 / ToneTracker::kSecondsPerSample;
  mutable bool long_window_ = false;
  mutable bool steady_levels_ = false;
  std::int64_t end_ = 0;  // keys received
  bool finishing_ = false;

  // Header search: every position before search_ has been looked at.
  std::int64_t search_ = 0;
  std::optional<Match> pending_;  // best header so far, waiting to be sure no better follows
  double confirmed_unit_ = 0;
  std::int64_t confirmed_until_ = -1;
  std::optional<Frame> frame_;
  // Layer d: the paths that have keyed d digits of the frame. Kept between frames so that a
  // long pass allocates nothing new.
  std::vector<std::vector<Path>> layers_;
  std::size_t layer_count_ = 0;
  std::vector<Path> cells_;       // scratch: the best path into each end position
  std::vector<Path> candidates_;  // scratch: the paths found for the next layer
  // The frame's soft key weighed, a sample at a time from weighed_origin_: running sums of it
  // and of the credit, and per block of samples the levels the keying shows around it.
  static constexpr std::int64_t kLevelBlock = 16;
  std::int64_t weighed_origin_ = 0;
  std::vector<double> weighed_;
  std::vector<double> credit_;
  std::vector<float> block_mid_;
  std::vector<float> block_contrast_;
  std::vector<float> block_sigma_;
  std::vector<bool> block_gone_;  // no mark within a few units: the tone was gone
  // The digit search: the grid's first position and the weighed sum up to each grid position,
  // the starts, and per depth of the digits' tree the reach after the element gap and the mark.
  double grid_origin_ = 0;
  double grid_step_ = 1;
  std::vector<double> grid_weighed_;
  Reach starts_;
  std::vector<std::int32_t> start_parent_;
  std::vector<Reach> after_gap_;
  std::vector<Reach> after_mark_;

  // Plain Morse: every position before plain_ has been read.
  std::int64_t plain_ = 0;
  bool in_mark_ = false;
  std::int64_t run_start_ = 0;
  double mark_sum_ = 0;
  std::string code_;
  std::int64_t char_start_ = 0;
  double char_confidence_ = 1;
  std::int64_t last_mark_end_ = 0;
  std::int64_t last_char_end_ = 0;
  bool line_has_text_ = false;
  std::uint64_t headers_ = 0;
  std::vector<double> breaks_;  // where samples were lost, the last kCapacity samples' worth
  mutable std::vector<double> weigh_soft_;  // scratch of Weigh
  mutable std::vector<double> weigh_marks_;
  mutable std::vector<double> weigh_idle_;
  mutable std::vector<double> weigh_weight_;
  mutable std::vector<double> elastic_at_;  // scratch of ElasticMarks
  mutable double elastic_origin_ = 0;
  mutable double elastic_step_ = 0;  // 0: elastic_at_ holds nothing
  mutable std::vector<double> elastic_score_;
  mutable std::vector<std::int8_t> elastic_stretch_;
  mutable std::unique_ptr<Patterns> patterns_;  // at the timing asked for last
};

}  // namespace zantik::cw
