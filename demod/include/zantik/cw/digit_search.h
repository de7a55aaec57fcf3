#pragma once
// The keying reader's digit search (keying_reader.h): after a header, the frame's digits are
// read as one keying, not one digit at a time (a beam-limited Viterbi search along the frame
// that knows its field layout). Every path of digits is extended by each of the 16 digits after
// its gap, at a start a little off the steady timing; paths that end at the same moment have
// explained the same stretch of key and only the best survives. Within a digit every mark and
// gap may run a little long or short, as a hand or a keyer with uneven timing sends them, so
// the digits are grown element by element along the tree of their codes. All of it is fitted
// to the weighed key (weighed_key.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zantik/cw/keying_tape.h"
#include "zantik/cw/weighed_key.h"

namespace zantik::cw {

// One way the frame's digits so far may have been keyed, ending at `end`.
struct DigitPath {
  double end = 0;            // end of the last digit's last mark
  double start = 0;          // first key-down of the last digit
  double score = 0;          // fit of everything from the header's end to `end`
  std::int32_t parent = -1;  // in the layer before
  std::uint8_t digit = 0;
};

class DigitSearch {
 public:
  struct Params {
    int jitter_steps = 5;    // a digit may start this many eighths of a unit early or late
    double timing_cost = 3;  // per unit squared it starts off the steady timing
    // Within a digit a dit or an element gap may be an eighth of a unit long or short, a dah
    // half a unit: a hand or keyer that wanders by 15%. At most kSteps each.
    int dit_wiggle = 1;
    int dah_wiggle = 4;
    double stretch_cost = 1;
    std::size_t beam = 128;        // paths kept per digit
    std::size_t max_cells = 1024;  // end positions looked at per digit: 128 units
    double beam_units = 16;        // and only those within this many units' fit of the best
  };
  static constexpr int kSteps = 8;  // end positions are kept to an eighth of a unit
  static constexpr double kNone = -1e300;

  // What a step of the search came to.
  enum class Step : std::uint8_t {
    kWaiting,   // the keying needed is not in yet
    kGrown,     // one digit more (Leader() is the best path)
    kComplete,  // every digit is in: the frame ends
    kStopped,   // the keying stopped inside the frame, or nothing fits any more
  };

  // Reads `tape` through `weighed`, both of which must outlive the search. Without params, on
  // the tuned ones.
  DigitSearch(const KeyingTape& tape, WeighedKey& weighed);
  DigitSearch(const KeyingTape& tape, WeighedKey& weighed, Params params);

  // A frame's digits start after its header, which ends at `header_end`.
  void Start(double header_end, double unit, const KeyingTiming& timing, bool custom);
  // One digit more, where the keying is in.
  Step Grow();
  // The best path after the last Grow().
  const DigitPath& Leader() const { return layers_[layer_count_ - 1].front(); }
  std::size_t digits_read() const { return layer_count_ - 1; }
  // The frame's digits as read best: over the same stretch for all paths, the rest of it
  // key-up (and a word gap of key-up after the frame when it is `complete`).
  std::vector<const DigitPath*> Chosen(bool complete);

  // The marks of `digit` keyed from `start` to `end` as the search saw them, each where its
  // element timing puts it.
  std::vector<double> AlignDigit(std::uint8_t digit, double start, double end) const;
  // The marks of `code` keyed from about `start` (up to `spread` eighths of a unit either side)
  // with each mark and element gap as long as the weighed key says, within what an uneven hand
  // does; to `end`, or where the key says when `end` is below 0.
  void ElasticMarks(std::string_view code, double start, int spread, double end, double u,
                    const KeyingTiming& timing, std::vector<double>& marks,
                    double* fit = nullptr) const;

  // Digit d of a frame starts a field: it follows a word gap, the others a letter gap.
  static bool StartsField(bool custom, std::size_t d);
  static std::size_t DigitsOf(bool custom);

  const Params& params() const { return params_; }
  void Reset();
  std::string Describe() const;
  std::size_t footprint_bytes() const;

 private:
  // The best way into each position of a digit's keying, on the frame's grid of an eighth of
  // a unit: its fit and the position its digit started at.
  struct Reach {
    std::vector<double> score;
    std::vector<std::int32_t> origin;
  };
  void Extend(const Reach& from, Reach& to, std::size_t cells, int length, bool dah, double sign,
              double u) const;
  void GrowDigits(std::size_t node, std::size_t depth, std::size_t cells, double u);
  // Eighths of a unit the longest digit lasts, wiggles included.
  int LongestSteps(const KeyingTiming& t) const;

  const KeyingTape& tape_;
  WeighedKey& weighed_;
  Params params_;
  // The frame's.
  double header_end_ = 0;
  double unit_ = 0;
  KeyingTiming timing_;
  bool custom_ = false;
  // Layer d: the paths that have keyed d digits of the frame. Kept between frames so that a
  // long pass allocates nothing new.
  std::vector<std::vector<DigitPath>> layers_;
  std::size_t layer_count_ = 0;
  std::vector<DigitPath> cells_;       // scratch: the best path into each end position
  std::vector<DigitPath> candidates_;  // scratch: the paths found for the next layer
  // The grid's first position and the weighed sum up to each grid position, the starts, and
  // per depth of the digits' tree the reach after the element gap and the mark.
  double grid_origin_ = 0;
  double grid_step_ = 1;
  std::vector<double> grid_weighed_;
  Reach starts_;
  std::vector<std::int32_t> start_parent_;
  std::vector<Reach> after_gap_;
  std::vector<Reach> after_mark_;
  mutable std::vector<double> elastic_at_;  // scratch of ElasticMarks
  mutable double elastic_origin_ = 0;
  mutable double elastic_step_ = 0;  // 0: elastic_at_ holds nothing
  mutable std::uint64_t elastic_generation_ = 0;
  mutable std::vector<double> elastic_score_;
  mutable std::vector<std::int8_t> elastic_stretch_;
};

}  // namespace zantik::cw
