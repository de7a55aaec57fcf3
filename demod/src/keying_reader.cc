#include "zantik/cw/keying_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "zantik/cw/header_finder.h"
#include "zantik/cw/morse.h"
#include "zantik/cw/plain_reader.h"
#include "zantik/satellite.h"

namespace zantik::cw {
namespace {

std::span<const int> FieldsOf(bool custom) {
  return FieldLengths(custom ? FrameMode::kCustom : FrameMode::kNormal);
}

// Digit d of a frame starts a field: it follows a word gap, the others a letter gap.
bool StartsField(bool custom, std::size_t d) {
  for (const int length : FieldsOf(custom)) {
    if (d == 0) return true;
    if (d < static_cast<std::size_t>(length)) return false;
    d -= static_cast<std::size_t>(length);
  }
  return false;
}

// The hexadecimal digits' codes as a tree of marks: digits that start alike are grown together.
struct DigitNode {
  std::array<int, 2> child = {-1, -1};  // after a dit, after a dah
  int digit = -1;                       // the digit whose code ends here
};
const std::vector<DigitNode>& DigitTree() {
  static const std::vector<DigitNode> tree = [] {
    std::vector<DigitNode> t(1);
    for (std::size_t d = 0; d < 16; ++d) {
      std::size_t n = 0;
      for (const char e : MorseOf(kHexDigits[d])) {
        const std::size_t k = e == '-' ? 1 : 0;
        if (t[n].child[k] < 0) {
          t[n].child[k] = static_cast<int>(t.size());
          t.emplace_back();
        }
        n = static_cast<std::size_t>(t[n].child[k]);
      }
      t[n].digit = static_cast<int>(d);
    }
    return t;
  }();
  return tree;
}

std::size_t DigitsOf(bool custom) {
  std::size_t n = 0;
  for (const int length : FieldsOf(custom)) n += static_cast<std::size_t>(length);
  return n;
}

constexpr int kSteps = 8;          // end positions are kept to an eighth of a unit
constexpr int kJitterSteps = 5;    // a digit may start this many eighths of a unit early or late
constexpr double kTimingCost = 3;  // per unit squared it starts off the steady timing
// Within a digit a dit or an element gap may be an eighth of a unit long or short, a dah half
// a unit: a hand or keyer that wanders by 15%.
constexpr int kDitWiggle = 1;
constexpr int kDahWiggle = 4;
constexpr double kStretchCost = 1;
// Eighths of a unit the longest digit lasts, wiggles included.
int LongestSteps(const KeyingTiming& t) {
  return static_cast<int>(std::lround((5 * t.dah + 4 * t.element_gap) * kSteps)) + 5 * kDahWiggle +
         4 * kDitWiggle;
}
int StepsOf(double units) { return static_cast<int>(std::lround(units * kSteps)); }
constexpr double kNone = -1e300;
constexpr std::size_t kElasticPositions = 256;  // grid positions the longest character needs
// Two means split pure noise into halves this many deviations apart.
constexpr double kNoiseContrast = 1.6;
// Within a frame a mark comes within this many units of any moment. Where the nearest units show
// no more contrast than this many times what two means find in noise alone, for this many units
// on end, the tone is gone.
constexpr double kMarkWithinUnits = 5;
// Wider spacing (Farnsworth) leaves key-up as long as its word gaps: the marks either side of
// the middle of one must be well within reach.
double MarkWithinUnits(const KeyingTiming& t) {
  return std::max(kMarkWithinUnits, t.word_gap - 2.0);
}
constexpr double kToneGone = 1.25;
constexpr double kGoneUnits = 4;
constexpr std::size_t kBeam = 128;       // paths kept per digit
constexpr std::size_t kMaxCells = 1024;  // end positions looked at per digit: 128 units
constexpr double kBeamUnits = 16;        // and only those within this many units' fit of the best

constexpr double kHeldSeconds = 120;  // a pass keeps its speed this long after a header
// A frame is the beacon's only when its keying says so: nearly every header letter more likely
// than not, and only a few digits (a burst of noise) that another letter or nothing fits better.
constexpr double kHeaderLetterDoubt = 0.5;
constexpr std::size_t kDoubtfulLettersPer = 4;  // fewer than one in four header letters
// A header letter static hid for more than this share of its keying is unheard, not doubtful;
// up to this many letters.
constexpr double kHiddenLetterShare = 0.25;
constexpr std::size_t kHiddenLettersMost = 5;
// A digit static hid this much of (in units, counting each sample by how little it is trusted)
// is doubted.
constexpr double kHiddenUnits = 0.75;
// The fit of the frame read is a little better than the truth (it chose the best path through
// the noise): likelihoods are tempered so that a digit called 95% sure is right 19 times in 20.
constexpr double kCaution = 1.5;
constexpr double kMisfitZ = 6;
constexpr double kModelError = 0.15;  // a fit this many deviations worse than noise is doubtful
constexpr std::size_t kForeignDigitsPer = 3;  // at most one in three digits
constexpr std::size_t kMissingDigitsPer = 2;  // at most one in two unheard (a dropout)
constexpr float kOutOfStep = 0.5f;            // a digit read after an unheard one
// The keying against the frame's layout. Within a field digits follow each other a letter gap
// apart, so key-up this long stands only before a field, after the frame or in a dropout.
double WordSilenceUnits(const KeyingTiming& t) { return (t.letter_gap + t.word_gap) / 2; }
// A frame ends with key-up to the end of its line: keying this soon after the last field is
// more of the same line.
double LineGoesOnUnits(const KeyingTiming& t) { return t.word_gap + 3; }
constexpr double kLongestLineGoesOn = 64;  // units: the widest spacing looked at
// Log-odds (tempered) that say the keying breaks the layout: the text is no frame. Set well
// above what frames read right or wrong show at any SNR (the noise in the search's choice of
// digits makes the odds run high at the weak end), well below what text that is no frame shows
// from -6 dB up.
constexpr double kSilenceOdds = 14;           // key-up as long as a word gap within a field
constexpr double kMarkedGapOdds = 10;         // keying in a gap between digits,
constexpr std::size_t kMarkedGapsBroken = 2;  // in more gaps than a crash of static keys
constexpr double kKeyedAfterOdds = 40;        // a character keyed after the last field
// A digit read where the keying says another character surely is (untempered probability
// below this) or odds past these say the reading may have slipped there: every digit after it
// is doubtful.
constexpr double kSlippedDigit = 0.01;
constexpr double kSlippedOdds = 6;
// A digit the keying denies beyond anything noise or a fade does to a frame's own digits (those
// stay above 1e-9): letters of other groups that the layout cut and joined. No frame.
constexpr double kContradictedDigit = 1e-20;
// Text that is no frame is read again as plain Morse. Where every header letter is this sure
// the signal is strong enough for the plain reading too, and the header is handed on as heard
// (the plain reading of a recording's first letters comes before the levels are known); where it
// is weaker the line is read plainly throughout, so that a plain reading of its rest can never
// stand after a header the frame reader vouched for.
constexpr float kLetterHeard = 0.999f;
// A character surely keyed in place of the header's last letters (probability of the letter
// below this, untempered): other text that starts as the header does.
constexpr double kContradicted = 1e-4;

}  // namespace

KeyingReader::~KeyingReader() = default;

KeyingReader::KeyingReader(Sink sink)
    : sink_(std::move(sink)),
      header_(std::make_unique<HeaderFinder>(tape_)),
      plain_(std::make_unique<PlainReader>(tape_, sink_)) {
  layers_.resize(DigitsOf(false) + 1);
  for (std::vector<Path>& layer : layers_) layer.reserve(kBeam);
  cells_.reserve(kMaxCells);
  weigh_soft_.reserve(
      KeyingTape::kCapacity);  // a frame's worth at the slowest speed: no growth in a pass
  weigh_marks_.reserve(64);
  candidates_.reserve(kMaxCells);
  weighed_.reserve(KeyingTape::kCapacity + 1);
  credit_.reserve(KeyingTape::kCapacity + 1);
  for (std::vector<float>* block : {&block_mid_, &block_contrast_, &block_sigma_}) {
    block->reserve(KeyingTape::kCapacity / kLevelBlock + 1);
  }
  block_gone_.reserve(KeyingTape::kCapacity / kLevelBlock + 1);
  after_gap_.resize(6);
  after_mark_.resize(5);
}

std::size_t KeyingReader::footprint_bytes() const {
  std::size_t paths = cells_.capacity() + candidates_.capacity();
  for (const std::vector<Path>& layer : layers_) paths += layer.capacity();
  std::size_t reaches = starts_.score.capacity() * sizeof(double) +
                        (starts_.origin.capacity() + start_parent_.capacity()) * sizeof(int);
  for (const std::vector<Reach>* depth : {&after_gap_, &after_mark_}) {
    for (const Reach& r : *depth) {
      reaches += r.score.capacity() * sizeof(double) + r.origin.capacity() * sizeof(int);
    }
  }
  const std::size_t doubles = weigh_soft_.capacity() + weigh_marks_.capacity() +
                              weigh_idle_.capacity() + weigh_weight_.capacity() +
                              weighed_.capacity() + credit_.capacity() + grid_weighed_.capacity() +
                              elastic_at_.capacity() + elastic_score_.capacity();
  const std::size_t floats =
      block_mid_.capacity() + block_contrast_.capacity() + block_sigma_.capacity();
  return tape_.footprint_bytes() + doubles * sizeof(double) + floats * sizeof(float) +
         block_gone_.capacity() / 8 + elastic_stretch_.capacity() + plain_->footprint_bytes() +
         paths * sizeof(Path) + reaches;
}

double KeyingReader::unit() const {
  if (tape_.end() == 0) return tape_.KeyAt(0).unit;
  return tape_.UnitAt(tape_.end() - 1);
}

void KeyingReader::Process(std::span<const SoftKey> block) {
  for (const SoftKey& key : block) {
    tape_.Push(key);
    Advance();
  }
}

void KeyingReader::Finish() {
  tape_.set_finishing();
  Advance();
  if (frame_) EndFrame(false);
  plain_->Read(tape_.end());
  plain_->EndLine(tape_.end());
}

void KeyingReader::MarkBreak(double position) { tape_.MarkBreak(position); }

void KeyingReader::Advance() {
  for (;;) {
    if (frame_) {
      if (!ReadFrameDigits()) return;
    } else {
      const bool found = header_->Search();
      // Plain Morse may read only what the header search has cleared.
      plain_->Read(header_->Cleared());
      if (!found) return;
      AcceptHeader();
    }
  }
}

void KeyingReader::AcceptHeader() {
  const HeaderFinder::Match best = header_->Take();
  const KeyingTiming timing = best.timing;
  const KeyingPatterns& patterns = tape_.PatternsFor(timing);
  const auto start = static_cast<std::int64_t>(std::floor(best.position));
  const double held_unit = tape_.held_unit();
  const std::int64_t held_until = tape_.held_until();

  // The line starts at the first key-down, the first letter placed on its own.
  tape_.UseWindowFor(best.unit, timing);
  const double first_key_down = header_->FirstKeyDown(best);

  // The header itself: known text, as sure as the match.
  const float confidence = 0;  // weighed once the whole frame is in
  Frame frame;
  frame.custom = best.custom;
  frame.unit = best.unit;
  frame.timing = timing;
  frame.start = static_cast<double>(start);
  frame.held_unit = held_unit;
  frame.held_until = held_until;
  const double u = best.unit;
  std::string header = KeyedHeader(best.custom ? FrameMode::kCustom : FrameMode::kNormal);
  // The frame's levels from the header as its fit as a whole places it, and the soft key
  // weighed on them.
  {
    const Pattern whole = PatternOf(header, timing);
    const std::vector<std::pair<double, double>>& rigid = whole.marks;
    const double units = whole.units;
    std::tie(frame.on, frame.off) =
        tape_.Levels(best.position - header_->params().lead_units * u, best.position + units * u,
                     best.position, u, rigid);
    frame.contrast = std::max(0.05, frame.on - frame.off);
    double spread = 0;
    const auto from = static_cast<std::int64_t>(best.position);
    const auto to = static_cast<std::int64_t>(best.position + units * u);
    for (std::int64_t i = from; i < to; ++i) spread += tape_.NoiseAt(i);
    frame.noise =
        std::max(0.01, spread / static_cast<double>(std::max<std::int64_t>(1, to - from)));
    weighed_origin_ = std::max<std::int64_t>(
        0, static_cast<std::int64_t>(frame.start - header_->params().lead_units * u) - 1);
    weighed_.assign(1, 0.0);
    elastic_step_ = 0;
    credit_.assign(1, 0.0);
    block_mid_.clear();
    block_contrast_.clear();
    block_sigma_.clear();
    block_gone_.clear();
    ExtendWeighed(frame, static_cast<std::int64_t>(best.position + (units + 8) * u));
  }
  // Each letter where it was keyed, each mark as long as the hand made it: an uneven hand puts
  // the header's end units away from where its fit as a whole says, so every letter is placed
  // on its own, after the one before it.
  double units = 0;
  double end = first_key_down;  // of the letter before
  bool word_break = false;
  bool first = true;
  std::vector<std::pair<double, double>> marks;  // in units from best.position
  std::vector<double> placed;
  std::vector<double> tried_marks;
  for (char& c : header) {
    if (c == ' ') {
      word_break = true;
      continue;
    }
    const double gap = word_break ? timing.word_gap : timing.letter_gap;
    if (!first) units += gap;
    if (word_break) frame.header.push_back({ReadSymbol::Kind::kWordBreak});
    // The mode digit is the one of the two that fits where it stands.
    const bool mode = &c == &header.back();
    const double expected = first ? first_key_down : end + gap * u;
    const double rigid = best.position + units * u;
    double best_fit = -1e300;
    for (const char tried : mode ? std::string_view(kModeDigits.data(), kModeDigits.size())
                                 : std::string_view(&c, 1)) {
      double fit = 0;
      ElasticMarks(MorseOf(tried), expected, first ? 0 : kSteps, -1, u, timing, tried_marks, &fit);
      if (tried_marks.empty()) continue;
      const double shift = (tried_marks.front() - expected) / u;
      fit -= u * shift * shift;
      if (fit > best_fit) {
        best_fit = fit;
        placed = tried_marks;
        if (mode) {
          c = tried;
          frame.custom = tried == ModeDigit(FrameMode::kCustom);
        }
      }
    }
    if (placed.empty()) {  // as the fit as a whole places it
      const Pattern& letter = patterns.Letter(c);
      placed.clear();
      for (const auto& [a, b] : letter.marks) {
        placed.push_back(rigid + a * u);
        placed.push_back(rigid + b * u);
      }
    }
    const double at = placed.front();
    frame.header.push_back({ReadSymbol::Kind::kCharacter, c, confidence, at, u,
                            tape_.KeyAt(static_cast<std::int64_t>(at)).tone_hz});
    for (std::size_t m = 0; m + 1 < placed.size(); m += 2) {
      marks.emplace_back((placed[m] - best.position) / u, (placed[m + 1] - best.position) / u);
    }
    units += patterns.Letter(c).units;
    end = placed.back();
    placed.clear();
    word_break = false;
    first = false;
  }
  frame.header_end = end;
  std::tie(frame.on, frame.off) = tape_.Levels(best.position - header_->params().lead_units * u,
                                               frame.header_end, best.position, u, marks);
  for (const auto& [a, b] : marks) {
    frame.header_marks.push_back(best.position + a * u);
    frame.header_marks.push_back(best.position + b * u);
  }

  // Other text that looked like a header at a glance is let go at once, before the plain
  // reading is touched: its letters are not the header's.
  const Noise noise =
      MeasureNoise(frame, frame.start - 2 * u, frame.header_end + 2 * u, frame.header_marks);
  std::size_t contradicted = 0;
  if (DoubtfulLetters(frame, noise, &contradicted) * kDoubtfulLettersPer >= kHeaderLength ||
      contradicted > 0) {
    return;
  }

  tape_.Hold(best.unit,
             start + static_cast<std::int64_t>(kHeldSeconds / ToneTracker::kSecondsPerSample));
  plain_->Read(std::max(plain_->position(), start - 1));
  plain_->EndLine(start);
  layers_[0].assign(1, Path{frame.header_end, frame.header_end, 0, -1, 0});
  layer_count_ = 1;
  frame_ = frame;
}

// The frame's digits are read as one keying, not one digit at a time (a Viterbi search): every
// path of digits is extended by each of the 16 digits after its gap, at a start up to five
// eighths of a unit off; paths that end at the same moment have explained the same stretch of
// key and only the best survives. So a dit lost in the noise cannot turn "DE" into "6" and put
// every later field out of step: the frame's layout decides. Within a digit every mark and gap
// may run a little long or short, as a hand or a keyer with uneven timing sends them, so the
// digits are grown element by element along the tree of their codes.
bool KeyingReader::ReadFrameDigits() {
  Frame& f = *frame_;
  const double u = f.unit;
  const KeyingTiming& t = f.timing;
  tape_.UseWindowFor(u, t);
  const std::size_t digits = DigitsOf(f.custom);
  const std::size_t done = layer_count_ - 1;
  const auto reach = static_cast<double>(LevelReach(u, t));
  if (done == digits) {
    // Every digit is in: the frame ends with key-up. Ends are compared over the same stretch.
    const std::vector<Path>& last = layers_[done];
    double horizon = 0;
    for (const Path& p : last) horizon = std::max(horizon, p.end);
    horizon += t.word_gap * u;
    if (horizon + reach + 2 > static_cast<double>(tape_.end()) && !tape_.finishing()) return false;
    EndFrame(true);
    return true;
  }
  const std::vector<Path>& paths = layers_[done];
  const bool field = StartsField(f.custom, done);
  const double gap = field ? t.word_gap : t.letter_gap;
  // Gaps wider than PARIS keys them (Farnsworth) are learned a few percent off and keyed as
  // unevenly: a digit may start as much further off its steady timing, at as little more cost.
  const double widened = std::max(1.0, gap / (field ? kWordGapUnits : kLetterGapUnits));
  const auto jitter_steps = static_cast<int>(std::lround(kJitterSteps * widened));
  double latest = 0;
  double earliest = 1e300;
  for (const Path& p : paths) {
    latest = std::max(latest, p.end);
    earliest = std::min(earliest, p.end);
  }
  const double step = u / kSteps;
  const auto gap_steps = StepsOf(gap);
  const std::size_t cells = std::min<std::size_t>(
      kMaxCells, static_cast<std::size_t>(std::lround((latest - earliest) / step)) +
                     static_cast<std::size_t>(gap_steps + jitter_steps + LongestSteps(t) + 2));
  const double grid_end = earliest + static_cast<double>(cells) * step;
  if (grid_end + reach + 2 > static_cast<double>(tape_.end()) && !tape_.finishing()) return false;
  if (earliest + (gap + 1) * u > static_cast<double>(tape_.end())) {
    EndFrame(false);  // the recording stopped inside the frame
    return true;
  }
  // At the very end a digit may run past the last sample: what is missing counts for nothing.

  // The grid: an eighth of a unit from the earliest end, with the weighed key summed up to each
  // of its positions.
  ExtendWeighed(f, static_cast<std::int64_t>(std::ceil(grid_end)) + 1);
  grid_origin_ = earliest;
  grid_step_ = step;
  grid_weighed_.resize(cells);
  for (std::size_t k = 0; k < cells; ++k) {
    grid_weighed_[k] = WeighedAt(earliest + static_cast<double>(k) * step);
  }
  // Where each digit may start: after its gap, which is key-up; a start off the steady timing
  // costs a little, so that noise cannot squeeze a digit in where the keying has none.
  starts_.score.assign(cells, kNone);
  starts_.origin.assign(cells, -1);
  start_parent_.assign(cells, -1);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const Path& from = paths[i];
    const auto e = std::lround((from.end - earliest) / step);
    for (int jitter = -jitter_steps; jitter <= jitter_steps; ++jitter) {
      const auto k = static_cast<std::size_t>(e + gap_steps + jitter);
      if (k >= cells) continue;
      const double off = static_cast<double>(jitter) / kSteps / widened;
      const double score = from.score -
                           (grid_weighed_[k] - grid_weighed_[static_cast<std::size_t>(e)]) -
                           kTimingCost * u * off * off;
      if (score > starts_.score[k]) {
        starts_.score[k] = score;
        starts_.origin[k] = static_cast<std::int32_t>(k);
        start_parent_[k] = static_cast<std::int32_t>(i);
      }
    }
  }
  cells_.assign(cells, Path{0, 0, kNone, -1, 0});
  GrowDigits(0, 0, cells, u);

  // Keep the best few. Paths ending later have explained more key, so each is credited up to
  // the latest end with the fit the frame has shown so far: a perfect fit would favour the
  // paths that hurried through a stretch the keying cannot tell (a dropout) and read the
  // digits after it into the wrong fields.
  double last_end = 0;
  for (const Path& p : cells_) {
    if (p.parent >= 0) last_end = std::max(last_end, p.end);
  }
  const Path& leader = paths.front();
  const double shown = Credit(f.header_end, leader.end);
  const double rate = shown > 0 ? std::clamp(leader.score / shown, 0.2, 1.0) : 1.0;
  const double last_credit = CreditAt(last_end);
  const auto credited = [&](const Path& p) {
    return p.score + rate * (last_credit - CreditAt(p.end));
  };
  // Kept in place: the layers and the scratch were sized once, so a pass allocates nothing.
  std::vector<Path>& next = layers_[layer_count_];
  next.clear();
  candidates_.clear();
  for (const Path& p : cells_) {
    if (p.parent >= 0) candidates_.push_back(p);
  }
  if (candidates_.empty()) {  // nothing fits any more (the key stopped making sense)
    EndFrame(false);
    return true;
  }
  const auto better = [&](const Path& a, const Path& b) { return credited(a) > credited(b); };
  const std::size_t kept = std::min(kBeam, candidates_.size());
  std::partial_sort(candidates_.begin(), candidates_.begin() + static_cast<std::ptrdiff_t>(kept),
                    candidates_.end(), better);
  next.assign(candidates_.begin(), candidates_.begin() + static_cast<std::ptrdiff_t>(kept));
  const double floor = credited(next.front()) - kBeamUnits * u;
  while (!next.empty() && credited(next.back()) < floor) next.pop_back();
  ++layer_count_;

  // The levels follow the frame as the leading path shows them: fades are slow against a digit.
  const Path& lead = next.front();
  const auto [on, off] = tape_.Levels(lead.start, lead.end + t.letter_gap * u, lead.start, u,
                                      tape_.PatternsFor(t).hex[lead.digit].marks);
  f.on += 0.3 * (on - f.on);
  f.off += 0.3 * (off - f.off);
  return true;
}

// One element more on every way into the grid: a mark (sign +1) or an element gap (-1) of
// `length` eighths of a unit, a little longer or shorter at a small cost.
void KeyingReader::Extend(const Reach& from, Reach& to, std::size_t cells, int length, bool dah,
                          double sign, double u) const {
  const int wiggle = dah ? kDahWiggle : kDitWiggle;
  std::array<double, 2 * kDahWiggle + 1> cost{};
  for (int w = -wiggle; w <= wiggle; ++w) {
    const double off = static_cast<double>(w) / kSteps;
    cost[static_cast<std::size_t>(w + wiggle)] = kStretchCost * u * off * off;
  }
  to.score.assign(cells, kNone);
  to.origin.assign(cells, -1);
  // Only positions some way reaches are looked at.
  std::size_t first = 0;
  while (first < cells && from.score[first] <= kNone) ++first;
  std::size_t last = cells;
  while (last > first && from.score[last - 1] <= kNone) --last;
  if (first == last) return;
  const std::size_t lo = first + static_cast<std::size_t>(std::max(0, length - wiggle));
  const std::size_t hi = std::min(cells, last + static_cast<std::size_t>(length + wiggle));
  for (std::size_t k = lo; k < hi; ++k) {
    const double here = grid_weighed_[k];
    double best = kNone;
    std::int32_t origin = -1;
    for (int w = -wiggle; w <= wiggle; ++w) {
      const auto back = static_cast<std::ptrdiff_t>(k) - length - w;
      if (back < static_cast<std::ptrdiff_t>(first) || back >= static_cast<std::ptrdiff_t>(last)) {
        continue;
      }
      const auto b = static_cast<std::size_t>(back);
      if (from.score[b] <= kNone) continue;
      const double score = from.score[b] + sign * (here - grid_weighed_[b]) -
                           cost[static_cast<std::size_t>(w + wiggle)];
      if (score > best) {
        best = score;
        origin = from.origin[b];
      }
    }
    to.score[k] = best;
    to.origin[k] = origin;
  }
}

// Grows every digit whose code starts with the marks of `node`, depth marks deep, and hands
// each whole digit's ends to cells_.
void KeyingReader::GrowDigits(std::size_t node, std::size_t depth, std::size_t cells, double u) {
  const std::vector<DigitNode>& tree = DigitTree();
  const KeyingTiming& t = frame_->timing;
  const Reach* base = &starts_;
  if (depth > 0) {
    Extend(after_mark_[depth - 1], after_gap_[depth], cells, StepsOf(t.element_gap), false, -1, u);
    base = &after_gap_[depth];
  }
  for (std::size_t dah = 0; dah < 2; ++dah) {
    const int child = tree[node].child[dah];
    if (child < 0) continue;
    Reach& marked = after_mark_[depth];
    Extend(*base, marked, cells, StepsOf(dah != 0 ? t.dah : t.dit), dah != 0, 1, u);
    const int digit = tree[static_cast<std::size_t>(child)].digit;
    if (digit >= 0) {
      for (std::size_t k = 0; k < cells; ++k) {
        const double score = marked.score[k];
        if (score <= cells_[k].score) continue;
        const auto origin = static_cast<std::size_t>(marked.origin[k]);
        cells_[k] = Path{grid_origin_ + static_cast<double>(k) * grid_step_,
                         grid_origin_ + static_cast<double>(origin) * grid_step_, score,
                         start_parent_[origin], static_cast<std::uint8_t>(digit)};
      }
    }
    GrowDigits(static_cast<std::size_t>(child), depth + 1, cells, u);
  }
}

// The marks of `digit` keyed from `start` to `end` as the search saw them, each where its
// element timing puts it.
std::vector<double> KeyingReader::AlignDigit(const Frame& f, std::uint8_t digit, double start,
                                             double end) const {
  std::vector<double> marks;
  ElasticMarks(MorseOf(kHexDigits[digit]), start, 0, end, f.unit, f.timing, marks);
  return marks;
}

// The marks of `code` keyed from about `start` (up to `spread` eighths of a unit either side)
// with each mark and element gap as long as the weighed key says, within what an uneven hand
// does; to `end`, or where the key says when `end` is below 0.
void KeyingReader::ElasticMarks(std::string_view code, double start, int spread, double end,
                                double u, const KeyingTiming& t, std::vector<double>& marks,
                                double* fit) const {
  const double step = u / kSteps;
  std::array<int, 20> lengths{};
  std::array<int, 20> wiggles{};
  std::size_t elements = 0;
  int nominal = 0;
  int slack = 0;
  for (std::size_t i = 0; i < code.size() && elements + 2 <= lengths.size(); ++i) {
    if (i > 0) {
      wiggles[elements] = kDitWiggle;
      lengths[elements++] = StepsOf(t.element_gap);
    }
    wiggles[elements] = code[i] == '-' ? kDahWiggle : kDitWiggle;
    lengths[elements++] = StepsOf(code[i] == '-' ? t.dah : t.dit);
  }
  for (std::size_t e = 0; e < elements; ++e) {
    nominal += lengths[e];
    slack += wiggles[e];
  }
  const double origin = start - spread * step;
  const std::size_t n =
      end >= 0 ? static_cast<std::size_t>(std::max(0L, std::lround((end - origin) / step))) + 1
               : static_cast<std::size_t>(nominal + 2 * spread + slack + 1);
  // The weighed key at every position of the grid, kept while the start stays the same (the
  // weighing tries every character from one start).
  std::vector<double>& at = elastic_at_;
  if (origin != elastic_origin_ || step != elastic_step_ || at.size() < n) {
    elastic_origin_ = origin;
    elastic_step_ = step;
    at.resize(std::max(n, kElasticPositions));
    for (std::size_t k = 0; k < at.size(); ++k) {
      at[k] = WeighedAt(origin + static_cast<double>(k) * step);
    }
  }
  // Row e holds the boundaries after e elements; only positions some timing reaches are kept.
  std::vector<double>& score = elastic_score_;
  std::vector<std::int8_t>& stretch = elastic_stretch_;
  score.resize((elements + 1) * n);
  stretch.resize((elements + 1) * n);
  std::array<std::size_t, 21> lo{};
  std::array<std::size_t, 21> hi{};  // one past the last
  lo[0] = 0;
  hi[0] = std::min(n, static_cast<std::size_t>(2 * spread + 1));
  // A later start leaves key-up before it: all starts are scored over the same stretch.
  for (std::size_t k = lo[0]; k < hi[0]; ++k) score[k] = at[0] - at[k];
  for (std::size_t e = 0; e < elements; ++e) {
    const int length = lengths[e];
    const int wiggle = wiggles[e];
    const double sign = e % 2 == 0 ? 1 : -1;
    const double* before = &score[e * n];
    double* after = &score[(e + 1) * n];
    std::int8_t* chosen = &stretch[(e + 1) * n];
    lo[e + 1] = std::min(n, lo[e] + static_cast<std::size_t>(length - wiggle));
    hi[e + 1] = std::min(n, hi[e] + static_cast<std::size_t>(length + wiggle));
    for (std::size_t k = lo[e + 1]; k < hi[e + 1]; ++k) {
      double best = kNone;
      std::int8_t how = 0;
      for (int w = -wiggle; w <= wiggle; ++w) {
        const auto back = static_cast<std::ptrdiff_t>(k) - length - w;
        if (back < static_cast<std::ptrdiff_t>(lo[e]) ||
            back >= static_cast<std::ptrdiff_t>(hi[e])) {
          continue;
        }
        const auto b = static_cast<std::size_t>(back);
        if (before[b] <= kNone) continue;
        const double off = static_cast<double>(w) / kSteps;
        const double s = before[b] + sign * (at[k] - at[b]) - kStretchCost * u * off * off;
        if (s > best) {
          best = s;
          how = static_cast<std::int8_t>(w);
        }
      }
      after[k] = best;
      chosen[k] = how;
    }
  }
  // The end: where asked, else the best, the rest of the stretch key-up.
  const double* last = &score[elements * n];
  std::size_t k = n - 1;
  bool reached = k >= lo[elements] && k < hi[elements] && last[k] > kNone;
  if (end < 0) {
    double best = kNone;
    for (std::size_t j = lo[elements]; j < hi[elements]; ++j) {
      if (last[j] <= kNone) continue;
      const double s = last[j] - (at[n - 1] - at[j]);
      if (s > best) {
        best = s;
        k = j;
        reached = true;
      }
    }
  }
  std::array<double, 21> boundaries{};
  marks.clear();
  if (fit != nullptr) *fit = reached ? last[k] - (at[n - 1] - at[k]) : kNone;
  if (!reached) {  // not on the grid after all: as keyed evenly
    double units = 0;
    boundaries[0] = start;
    for (std::size_t e = 0; e < elements; ++e) {
      units += static_cast<double>(lengths[e]) / kSteps;
      boundaries[e + 1] = start + units * u;
    }
  } else {
    for (std::size_t e = elements; e > 0; --e) {
      boundaries[e] = origin + static_cast<double>(k) * step;
      k = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(k) - lengths[e - 1] -
                                   stretch[e * n + k]);
    }
    boundaries[0] = origin + static_cast<double>(k) * step;
  }
  for (std::size_t e = 0; e < elements; e += 2) {
    marks.push_back(boundaries[e]);
    marks.push_back(boundaries[e + 1]);
  }
}

// How many samples either side the keying's levels are measured over: enough to hold marks
// as well as key-up at any speed, short against a tumbling satellite's fades.
std::int64_t KeyingReader::LevelReach(double unit, const KeyingTiming& timing) {
  return std::max<std::int64_t>(
      100, static_cast<std::int64_t>(std::max(8.0, timing.word_gap + 1.0) * unit));
}

// The soft key weighed as evidence for key-down, a sample at a time up to `to`: centred on the
// middle of the levels around it and scaled by their contrast against the noise (the
// log-likelihood of key-down over key-up), in units of the header's, so that where a fade
// leaves the keying barely above the noise its samples count for little instead of passing
// for key-up. The credit is what a perfect fit of each sample would add.
void KeyingReader::ExtendWeighed(const Frame& f, std::int64_t to) {
  to = std::min(to, tape_.end());
  elastic_step_ = 0;  // what ElasticMarks kept may change
  const double reference = f.contrast * f.contrast / (f.noise * f.noise);
  while (weighed_origin_ + static_cast<std::int64_t>(weighed_.size()) <= to) {
    const std::int64_t i = weighed_origin_ + static_cast<std::int64_t>(weighed_.size()) - 1;
    const auto b = static_cast<std::size_t>((i - weighed_origin_) / kLevelBlock);
    while (block_mid_.size() <= b) EstimateBlock(f, block_mid_.size());
    const double contrast = block_contrast_[b];
    const double sigma = block_sigma_[b];
    const double weight =
        std::min(3.0, contrast / (sigma * sigma) / reference * f.contrast) / f.contrast;
    // Where static covered the tone the soft key was drawn towards 0.5 by what it is worth:
    // it is drawn so from the levels' middle here, so that an erased stretch weighs nothing.
    const double trust = tape_.TrustAt(i);
    weighed_.push_back(weighed_.back() +
                       (tape_.SoftAt(i) - 0.5 + (0.5 - block_mid_[b]) * trust) * weight);
    credit_.push_back(credit_.back() + 0.5 * contrast * weight * trust);
  }
}

// The key-up and key-down levels around a block of samples: two means over the soft key within
// LevelReach either side; their contrast less what noise alone would show as one.
void KeyingReader::EstimateBlock(const Frame& f, std::size_t block) {
  const std::int64_t centre =
      weighed_origin_ + static_cast<std::int64_t>(block) * kLevelBlock + kLevelBlock / 2;
  const std::int64_t oldest = std::max<std::int64_t>(0, tape_.end() - KeyingTape::kCapacity + 1);
  const auto two_means = [&](std::int64_t reach, double* mid, double* sigma, double* raw,
                             bool steady = false) {
    const auto soft_at = [&](std::int64_t i) {
      return steady ? tape_.SteadySoftAt(i) : tape_.SoftAt(i);
    };
    const std::int64_t from = std::max(centre - reach, oldest);
    const std::int64_t to = std::min(centre + reach, tape_.end() - 1);
    double sum = 0;
    double noise = 0;
    std::int64_t heard = 0;  // samples static left readable
    for (std::int64_t i = from; i <= to; ++i) {
      if (tape_.KeyAt(i).erased) continue;
      sum += soft_at(i);
      noise += steady ? tape_.SteadyNoiseAt(i) : tape_.NoiseAt(i);
      ++heard;
    }
    const auto count = static_cast<double>(std::max<std::int64_t>(1, heard));
    double threshold = sum / count;
    double high = threshold;
    double low = threshold;
    for (int round = 0; round < 4; ++round) {
      double up = 0, down = 0;
      int ups = 0, downs = 0;
      for (std::int64_t i = from; i <= to; ++i) {
        if (tape_.KeyAt(i).erased) continue;
        const double y = soft_at(i);
        if (y > threshold) {
          up += y;
          ++ups;
        } else {
          down += y;
          ++downs;
        }
      }
      if (ups == 0 || downs == 0) break;
      high = up / ups;
      low = down / downs;
      threshold = (high + low) / 2;
    }
    *mid = (high + low) / 2;
    *sigma = std::max(0.01, noise / count);
    *raw = high - low;
    return std::sqrt(
        std::max(0.0, *raw * *raw - kNoiseContrast * kNoiseContrast * *sigma * *sigma));
  };
  double mid = 0;
  double sigma = 0.1;
  double raw = 0;
  const double contrast = two_means(LevelReach(f.unit, f.timing), &mid, &sigma, &raw);
  // Keying has a mark within a few units of any moment of a frame: where the nearest few
  // units hold nothing two means would not find in noise alone, the tone is gone. On the
  // steadier levels: those that follow a fade would follow a dropout down into its noise.
  double near_mid = 0;
  double near_sigma = 0.1;
  double near_raw = 0;
  two_means(static_cast<std::int64_t>(MarkWithinUnits(f.timing) * f.unit), &near_mid, &near_sigma,
            &near_raw,
            /*steady=*/true);
  block_gone_.push_back(near_raw < kToneGone * kNoiseContrast * near_sigma);
  block_mid_.push_back(static_cast<float>(mid));
  block_contrast_.push_back(static_cast<float>(contrast));
  block_sigma_.push_back(static_cast<float>(sigma));
}

// The start of the first stretch in [from, to) where the tone was gone for kGoneUnits, or `to`.
double KeyingReader::ToneGoneFrom(double from, double to, double u) const {
  const auto run_needed = static_cast<std::size_t>(std::ceil(kGoneUnits * u / kLevelBlock));
  const auto block_of = [&](double at) {
    return static_cast<std::size_t>(
        std::max(0.0, (at - static_cast<double>(weighed_origin_)) / kLevelBlock));
  };
  std::size_t run = 0;
  for (std::size_t b = block_of(from); b < std::min(block_gone_.size(), block_of(to)); ++b) {
    run = block_gone_[b] ? run + 1 : 0;
    if (run >= run_needed) {
      return static_cast<double>(weighed_origin_) +
             static_cast<double>((b + 1 - run) * kLevelBlock);
    }
  }
  return to;
}

double KeyingReader::WeighedAt(double position) const {
  const auto last = static_cast<double>(weighed_origin_) + static_cast<double>(weighed_.size() - 1);
  position = std::clamp(position, static_cast<double>(weighed_origin_), last);
  const auto whole = static_cast<std::size_t>(position - static_cast<double>(weighed_origin_));
  const double part = position - static_cast<double>(weighed_origin_) - static_cast<double>(whole);
  if (whole + 1 >= weighed_.size()) return weighed_.back();
  return weighed_[whole] + part * (weighed_[whole + 1] - weighed_[whole]);
}

double KeyingReader::CreditAt(double position) const {
  const auto last = static_cast<double>(weighed_origin_) + static_cast<double>(credit_.size() - 1);
  position = std::clamp(position, static_cast<double>(weighed_origin_), last);
  const auto whole = static_cast<std::size_t>(position - static_cast<double>(weighed_origin_));
  const double part = position - static_cast<double>(weighed_origin_) - static_cast<double>(whole);
  if (whole + 1 >= credit_.size()) return credit_.back();
  return credit_[whole] + part * (credit_[whole + 1] - credit_[whole]);
}

// The soft key over [from, to) on the frame's own levels into weigh_soft_; returns the sample
// the first of them stands for.
std::int64_t KeyingReader::FrameLevels(const Frame& f, double from, double to) const {
  const auto first = static_cast<std::int64_t>(std::ceil(std::max(from, 0.0)));
  const auto last = std::min(tape_.end(), static_cast<std::int64_t>(to));
  weigh_soft_.clear();
  for (std::int64_t i = first; i < last; ++i) weigh_soft_.push_back(LevelAt(f, i));
  return first;
}

// One sample of the soft key on the frame's own levels: key-down +0.5, key-up -0.5, whatever
// QSB did to the tone.
double KeyingReader::LevelAt(const Frame& f, std::int64_t i) const {
  const double level_span = std::max(0.05, f.on - f.off);
  const double level_offset = 0.5 - (f.on + f.off) / 2;
  return (tape_.SoftAt(i) - 0.5 + level_offset) / level_span;
}

void KeyingReader::EndFrame(bool complete) {
  Frame& f = *frame_;
  const double u = f.unit;
  tape_.UseWindowFor(u, f.timing);
  std::size_t layer = layer_count_ - 1;
  // The best end: over the same stretch for all, the rest of it key-up.
  const std::vector<Path>& last = layers_[layer];
  if (last.empty()) layer = 0;  // cannot happen: every layer keeps its best path
  double horizon = 0;
  for (const Path& p : last) horizon = std::max(horizon, p.end);
  horizon += (complete ? f.timing.word_gap : 0) * u;
  std::size_t best = 0;
  double best_score = -1e300;
  ExtendWeighed(f, static_cast<std::int64_t>(std::ceil(horizon + 4 * u)) + 1);
  for (std::size_t i = 0; i < last.size(); ++i) {
    const double score = last[i].score - Weighed(last[i].end, horizon);
    if (score > best_score) {
      best_score = score;
      best = i;
    }
  }
  // Back from the best end to the header.
  std::vector<const Path*> chosen;
  for (std::int32_t i = static_cast<std::int32_t>(best); layer > 0; --layer) {
    const Path& p = layers_[layer][static_cast<std::size_t>(i)];
    chosen.push_back(&p);
    i = p.parent;
  }
  std::reverse(chosen.begin(), chosen.end());

  // The frame as read: its marks, the noise around them, and how sure each character is
  // against every other character and against nothing keyed at all.
  std::vector<double> marks = f.header_marks;
  for (const Path* p : chosen) {
    for (const double m : AlignDigit(f, p->digit, p->start, p->end)) marks.push_back(m);
  }
  double frame_end = chosen.empty() ? f.header_end : chosen.back()->end;
  const Noise noise = MeasureNoise(f, f.start - 2 * u, frame_end + 2 * u, marks);
  std::size_t contradicted = 0;
  const std::size_t doubtful = DoubtfulLetters(f, noise, &contradicted);
  const std::size_t letters = kHeaderLength;
  std::vector<float> confidence(chosen.size());
  std::size_t foreign = 0;
  std::size_t missing = 0;
  bool slipped = false;
  std::size_t contradicted_digits = 0;
  for (std::size_t d = 0; d < chosen.size(); ++d) {
    const Path& p = *chosen[d];
    const double from = (d == 0 ? f.header_end : chosen[d - 1]->end) + u;
    const double to =
        (d + 1 < chosen.size() ? chosen[d + 1]->start : p.end + f.timing.letter_gap * u) - u;
    const Evidence e = Weigh(f, noise, kHexDigits[p.digit], p.start, from, to, true);
    // A mark in the gap before the digit means the frame's timing slipped there (a dropout
    // ate digits, the reading skipped or doubled one): the digit may belong to another field.
    const double clean = GapIsClean(f, noise, from, p.start - u);
    confidence[d] = static_cast<float>(e.expected * clean);
    // Static hid as much as an element of the digit: what it hid could have been another.
    if (tape_.UntrustedUnits(p.start - u, p.end + u) >= kHiddenUnits * u) {
      confidence[d] = std::min(confidence[d], kOutOfStep);
    }
    foreign += e.foreign > 0.5 ? 1 : 0;
    // Where nothing was keyed as far as the audio tells (a dropout, a fade to nothing), any
    // number of digits may have gone by: those after it may each belong to another field. The
    // digit before may have lost its last marks to it: the audio cannot tell a mute from key-up.
    if (e.nothing > 0.5 && missing++ == 0 && d > 0) {
      confidence[d - 1] = std::min(confidence[d - 1], kOutOfStep);
    }
    // A character no field holds, or a digit the keying says is surely another (a mark lost
    // or added, and the layout held the reading to it): the reading may have slipped there,
    // and the digits after it belong to other fields.
    slipped = slipped || e.foreign > 0.5 || e.untempered < kSlippedDigit;
    // Keyed surely otherwise than any digit read there could be (not a dropout: something was
    // keyed): groups of other lengths whose letters the layout cut and joined.
    contradicted_digits += e.untempered < kContradictedDigit && e.nothing < 0.5 ? 1 : 0;
    if (missing > 0 || slipped) confidence[d] = std::min(confidence[d], kOutOfStep);
  }
  // Where the tone was gone for longer than keying ever leaves it (a dropout, the receiver
  // muted), the digit before may have lost its last marks (a mute and key-up sound alike) and
  // any number of digits may have gone by: those after may each belong to another field.
  if (const double gone = ToneGoneFrom(f.header_end, frame_end, u); gone < frame_end) {
    std::size_t d = 0;
    while (d < chosen.size() && chosen[d]->end <= gone) ++d;
    for (d = d > 0 ? d - 1 : 0; d < chosen.size(); ++d) {
      confidence[d] = std::min(confidence[d], kOutOfStep);
    }
  }
  // Where samples were lost (the keying's timing jumped) the digit there may be another, and
  // those after it may each belong to another field; lost inside the header, all of them.
  for (const double at : tape_.breaks()) {
    if (at < f.start - u || at > frame_end + u) continue;
    std::size_t d = 0;
    while (d < chosen.size() && chosen[d]->end + kLetterGapUnits * u <= at) ++d;
    for (; d < chosen.size(); ++d) confidence[d] = std::min(confidence[d], kOutOfStep);
  }
  // Keyed text that is no frame (fields missing or too long, groups of other lengths, words) is
  // given back as the text it is; a reading that may have slipped leaves every field after the
  // slip in doubt.
  const LayoutCheck layout = CheckLayout(f, chosen, noise.correlation, frame_end);
  if (layout.broken || contradicted > 0 || contradicted_digits > 0) {
    bool header_heard = contradicted == 0;
    for (const ReadSymbol& h : f.header) {
      if (h.kind == ReadSymbol::Kind::kCharacter) header_heard &= h.confidence >= kLetterHeard;
    }
    RejectFrame(header_heard);
    return;
  }
  for (std::size_t d = layout.slipped; d < chosen.size(); ++d) {
    confidence[d] = std::min(confidence[d], kOutOfStep);
  }
  bool proved = doubtful * kDoubtfulLettersPer < letters;
  proved &= foreign * kForeignDigitsPer <= chosen.size() &&
            missing * kMissingDigitsPer <= chosen.size() && !chosen.empty();
  if (!proved) {
    RejectFrame(false);
    return;
  }

  for (const ReadSymbol& h : f.header) sink_(h);
  for (std::size_t d = 0; d < chosen.size(); ++d) {
    const Path& p = *chosen[d];
    if (StartsField(f.custom, d)) sink_({ReadSymbol::Kind::kWordBreak});
    sink_({ReadSymbol::Kind::kCharacter, kHexDigits[p.digit], confidence[d], p.start, u,
           tape_.KeyAt(static_cast<std::int64_t>(p.start)).tone_hz});
  }
  sink_({ReadSymbol::Kind::kLineBreak});
  ++headers_;

  const auto after = std::min(tape_.end(), static_cast<std::int64_t>(std::ceil(frame_end)));
  plain_->SkipFrame(after);
  header_->SkipTo(plain_->position() + static_cast<std::int64_t>(2 * u));
  frame_.reset();
}

// The keying of the digits read against the frame's layout, on the timing the header taught:
// key-up as long as a word gap where a field's digits follow each other (a field left out, a
// group of another length, the keying stopped before the frame did, outside a dropout), and
// keying that goes on after the last field before the line ends (a digit too many, more groups,
// words).
KeyingReader::LayoutCheck KeyingReader::CheckLayout(const Frame& f,
                                                    std::span<const Path* const> chosen,
                                                    double correlation, double frame_end) {
  LayoutCheck check;
  check.slipped = chosen.size();
  if (chosen.empty()) return check;
  const double u = f.unit;
  const double line_end = frame_end + (LineGoesOnUnits(f.timing) + 1) * u;
  ExtendWeighed(f, static_cast<std::int64_t>(std::ceil(line_end)) + 1);
  // A character keyed a letter or a word gap after the last digit: the line goes on.
  const double keyed_after = KeyedAfterOdds(f, frame_end, correlation);
  // Keying in the gaps between digits: the reading slipped there, or, where it happens more
  // than a burst of noise would make it, the digits were keyed in groups of other lengths.
  std::size_t marked_gaps = 0;
  for (std::size_t d = 0; d < chosen.size(); ++d) {
    const double from = d == 0 ? f.header_end : chosen[d - 1]->end;
    const double mark = -KeyUpOdds(f, from + u / 2, chosen[d]->start - u / 2, correlation);
    if (mark > kSlippedOdds) check.slipped = std::min(check.slipped, d);
    if (mark >= kMarkedGapOdds) ++marked_gaps;
  }
  // Where the tone was gone inside the frame (a dropout) key-up says nothing of the layout; a
  // tone gone from before the last digit to the end is the keying that stopped.
  const auto gone_at = [&](double at) {
    const auto b = static_cast<std::size_t>(
        std::max(0.0, (at - static_cast<double>(weighed_origin_)) / kLevelBlock));
    return b < block_gone_.size() && block_gone_[b];
  };
  double resumed = frame_end;  // the end of the last stretch of tone
  while (resumed > f.header_end && gone_at(resumed)) resumed -= kLevelBlock;
  const double window = WordSilenceUnits(f.timing) * u;
  const double mark_within = MarkWithinUnits(f.timing);
  std::size_t next = 0;  // the first digit ending after the window starts
  double top_silence = -1e9;
  // Key-up after the last digit ends the frame: windows from a unit before its end on are its.
  for (double t = f.header_end; t < frame_end - u; t += u / 2) {
    while (next < chosen.size() && chosen[next]->end <= t) ++next;
    if (next >= chosen.size()) break;
    // Key-up before a field's first digit is its word gap, wherever the reading put the digits
    // around it within a unit.
    const auto word_gap_before = [&](std::size_t d) {
      const double gap_from = d == 0 ? f.header_end : chosen[d - 1]->end;
      return StartsField(f.custom, d) && t >= gap_from - u && t + window <= chosen[d]->start + u;
    };
    if (word_gap_before(next) || (next + 1 < chosen.size() && word_gap_before(next + 1))) {
      continue;
    }
    bool dropout = false;
    for (double g = t - mark_within * u; g < t + window + mark_within * u && !dropout;
         g += kLevelBlock) {
      dropout = g < resumed && gone_at(g);
    }
    if (dropout) continue;
    const double silence = KeyUpOdds(f, t, t + window, correlation, kSlippedOdds);
    top_silence = std::max(top_silence, silence);
    if (silence > kSlippedOdds) check.slipped = std::min(check.slipped, next);
  }
  check.broken = keyed_after >= kKeyedAfterOdds || marked_gaps >= kMarkedGapsBroken ||
                 top_silence >= kSilenceOdds;
  return check;
}

// Log-odds, tempered as digits are, that a character (any of them) is keyed from a letter gap to
// a word gap after `end`, and perhaps another after it, rather than nothing, on the weighed key.
double KeyingReader::KeyedAfterOdds(const Frame& f, double end, double correlation) const {
  const KeyingPatterns& patterns = tape_.PatternsFor(f.timing);
  const double u = f.unit;
  const double scale = f.contrast * f.contrast / (f.noise * f.noise) / (correlation * kCaution);
  // The best character from `from` to `to` units after `at`, every start a quarter unit apart:
  // log-odds over nothing, each start and character alike likely, and where the best one ends.
  const auto best_after = [&](double at, double from, double to, double* ends) {
    double top = -1e300;
    double sum = 0;  // of exp(odds - top)
    std::size_t count = 0;
    for (double gap = from; gap <= to + 1e-9; gap += 0.25) {
      const double start = at + gap * u;
      for (const auto& [letter, pattern] : patterns.characters) {
        const Pattern& c = *pattern;
        double odds = 0;
        for (const auto& [a, b] : c.marks) odds += Weighed(start + a * u, start + b * u);
        odds *= scale;
        if (odds > top) {
          sum = sum * std::exp(top - odds) + 1;
          top = odds;
          *ends = start + c.marks.back().second * u;
        } else {
          sum += std::exp(odds - top);
        }
        ++count;
      }
    }
    return count == 0 ? 0.0 : top + std::log(sum / static_cast<double>(count));
  };
  double first_end = end;
  const KeyingTiming& t = f.timing;
  const double first = best_after(end, t.letter_gap - 0.5, t.word_gap + 0.5, &first_end);
  // A short character (an E, a T) says little alone: the one after it says more.
  double second_end = first_end;
  const double second = best_after(first_end, t.letter_gap - 0.5, t.letter_gap + 0.5, &second_end);
  return first + std::max(0.0, second);
}

// Log-odds, tempered as digits are, that [from, to) holds no mark at all rather than a dit or a
// dah somewhere in it, on the weighed key: the levels the keying shows around each moment,
// whatever the frame was read as (a reading out of step fits its own noise badly).
double KeyingReader::KeyUpOdds(const Frame& f, double from, double to, double correlation,
                               double only_above) const {
  const double u = f.unit;
  if (to - from < u) return 0;
  // The weighed key is the log-likelihood of key-down over key-up in units of the header's.
  const double scale = f.contrast * f.contrast / (f.noise * f.noise) / (correlation * kCaution);
  // Every dit and dah a quarter unit apart, as far as a line's end.
  std::array<double, 2 * 4 * (static_cast<std::size_t>(kLongestLineGoesOn) + 1)> marked{};
  std::size_t count = 0;
  double top = -1e300;
  for (const double length : {double{f.timing.dit}, double{f.timing.dah}}) {
    for (double at = from; at + length * u <= to + 1e-9 && count < marked.size(); at += u / 4) {
      marked[count] = scale * Weighed(at, at + length * u);
      top = std::max(top, marked[count++]);
    }
  }
  if (count == 0) return 0;
  // The odds are at most this: where that is below what the caller asks about, it will do.
  const double most = -top + std::log(static_cast<double>(count));
  if (most < only_above) return most;
  double mark = 0;
  for (std::size_t i = 0; i < count; ++i) mark += std::exp(marked[i] - top);
  // Nothing against a mark somewhere, each place as likely as the next.
  return -(top + std::log(mark / static_cast<double>(count)));
}

// Probability, tempered as digits are, that [from, to) holds no mark at all rather than a dit
// or a dah somewhere in it.
double KeyingReader::GapIsClean(const Frame& f, const Noise& noise, double from, double to) const {
  const double u = f.unit;
  if (to - from < u) return 1;
  const std::int64_t first = FrameLevels(f, from, to);
  const std::vector<double>& y = weigh_soft_;
  const auto fit = [&](std::span<const double> marks) {
    double misfit = 0;
    std::size_t m = 0;
    for (std::size_t j = 0; j < y.size(); ++j) {
      const double at = static_cast<double>(first) + static_cast<double>(j);
      const double x = Predicted(at - noise.delay, marks, m);
      const std::size_t b = noise.BlockOf(at);
      const double e = (y[j] - noise.gain[b] * x - noise.bias[b]) / noise.sigma[b];
      misfit += e * e;
    }
    return -misfit / (2 * noise.correlation * kCaution);
  };
  const double nothing = fit({});
  double top = nothing;
  std::vector<double> marked;
  for (const double length : {double{f.timing.dit}, double{f.timing.dah}}) {
    for (double at = from; at + length * u <= to + 1e-9; at += u / 4) {
      const std::array<double, 2> mark = {at, at + length * u};
      marked.push_back(fit(mark));
      top = std::max(top, marked.back());
    }
  }
  if (marked.empty()) return 1;
  double mark = 0;
  for (const double ll : marked) mark += std::exp(ll - top);
  mark /= static_cast<double>(marked.size());
  const double clean = std::exp(nothing - top);
  return clean / (clean + mark);
}

// Header letters that another character (or nothing) fits better; each letter's confidence
// is set on the way.
std::size_t KeyingReader::DoubtfulLetters(Frame& f, const Noise& noise,
                                          std::size_t* contradicted) const {
  const double u = f.unit;
  std::size_t doubtful = 0;
  std::size_t hidden_letters = 0;
  // The header's last word, the kind's letters: where other text naming the satellite goes on
  // with words or groups of its own.
  std::size_t last_word = 0;
  for (std::size_t i = 0; i < f.header.size(); ++i) {
    if (f.header[i].kind == ReadSymbol::Kind::kWordBreak) last_word = i;
  }
  for (std::size_t i = 0; i < f.header.size(); ++i) {
    ReadSymbol& h = f.header[i];
    if (h.kind != ReadSymbol::Kind::kCharacter) continue;
    const double units = tape_.PatternsFor(f.timing).Letter(h.letter).units;
    const Evidence e = Weigh(f, noise, h.letter, h.position, h.position - 2 * u,
                             h.position + (units + 2) * u, false);
    // A letter static hid is unheard rather than doubtful, as long as most letters were heard.
    if (e.untempered < kHeaderLetterDoubt) {
      const bool hidden =
          hidden_letters < kHiddenLettersMost &&
          tape_.HiddenShare(h.position, h.position + units * u) > kHiddenLetterShare;
      ++(hidden ? hidden_letters : doubtful);
    }
    // Another character, surely keyed there: other text that starts as the header does.
    if (contradicted != nullptr && i > last_word && e.untempered < kContradicted) ++*contradicted;
    h.confidence = static_cast<float>(e.expected);
  }
  return doubtful;
}

// Not a frame after all (other text that looked like a header, or the keying fell apart): the
// stretch is read again as plain Morse, and the speed held before comes back.
void KeyingReader::RejectFrame(bool header_heard) {
  const Frame& f = *frame_;
  tape_.Hold(f.held_unit, f.held_until);
  if (header_heard) {
    // Text that starts with the header, every letter of it heard: the header as heard, then the
    // rest read at the speed the header showed (a recording's first marks come before the speed
    // tracker or the levels know them).
    tape_.Hold(f.unit, tape_.end());
    for (const ReadSymbol& h : f.header) sink_(h);
    plain_->Restart(std::max(static_cast<std::int64_t>(std::ceil(f.header_end)),
                             tape_.end() - KeyingTape::kCapacity + 2),
                    true);
  } else {
    plain_->Restart(
        std::max(static_cast<std::int64_t>(f.start), tape_.end() - KeyingTape::kCapacity + 2),
        false);
  }
  frame_.reset();
}

// The soft key a keying would give: the envelope is read through a Hann window, so each mark
// comes up and goes down over the window's length, and a dit shorter than the window never
// reaches the key-down level. Key-up -0.5, key-down +0.5, as LevelAt counts.
double KeyingReader::Predicted(double i, std::span<const double> marks, std::size_t& m) const {
  const double half = (tape_.long_window() ? ToneTracker::kLongWindow : ToneTracker::kWindow) /
                      2.0 / ToneTracker::kHop;
  // The window's running weight, tabulated: this is asked for every sample of every guess.
  static constexpr int kTable = 512;
  static const std::array<double, kTable + 2> table = [] {
    std::array<double, kTable + 2> t{};
    for (int i = 0; i <= kTable + 1; ++i) {
      const double x = std::min(1.0, -1 + 2.0 * i / kTable);
      t[static_cast<std::size_t>(i)] =
          (x + 1) / 2 + std::sin(std::numbers::pi * x) / (2 * std::numbers::pi);
    }
    return t;
  }();
  const auto cumulative = [half](double x) {
    if (x <= -half) return 0.0;
    if (x >= half) return 1.0;
    const double at = (x / half + 1) * (kTable / 2);
    const auto i = static_cast<std::size_t>(at);
    const double part = at - static_cast<double>(i);
    return table[i] + part * (table[i + 1] - table[i]);
  };
  while (m + 1 < marks.size() && marks[m + 1] + half <= i) m += 2;
  double on = 0;
  for (std::size_t k = m; k + 1 < marks.size() && marks[k] - half < i; k += 2) {
    on += cumulative(marks[k + 1] - i) - cumulative(marks[k] - i);
  }
  return on - 0.5;
}

// How the soft key stands against the frame as read: the envelope's delay (least squares over
// the frame), then along the frame the soft key's own scale and offset (least squares within a
// second either side) and the spread around them (robust: a median within a second and a half),
// and how far apart two samples must be to be independent.
KeyingReader::Noise KeyingReader::MeasureNoise(const Frame& f, double from, double to,
                                               std::span<const double> marks) const {
  Noise noise;
  const std::int64_t first = FrameLevels(f, from, to);
  const std::vector<double>& y = weigh_soft_;
  noise.origin = first;
  if (y.size() < 64) {
    noise.gain.assign(1, 1.0);
    noise.bias.assign(1, 0.0);
    noise.sigma.assign(1, 0.3);
    return noise;
  }
  const std::size_t n = y.size();
  std::vector<double> x(n);
  double best_error = 1e300;
  for (double delay = -6; delay <= 6; delay += 1) {
    std::size_t m = 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t j = 0; j < n; ++j) {
      const double p =
          Predicted(static_cast<double>(first) + static_cast<double>(j) - delay, marks, m);
      sx += p;
      sy += y[j];
      sxx += p * p;
      sxy += p * y[j];
    }
    const auto count = static_cast<double>(n);
    const double variance = sxx - sx * sx / count;
    if (variance <= 1e-9) continue;
    const double gain = (sxy - sx * sy / count) / variance;
    const double bias = (sy - gain * sx) / count;
    const double error = (sxx * gain * gain + 2 * gain * bias * sx + bias * bias * count) -
                         2 * (gain * sxy + bias * sy);  // + sum y^2, the same for every delay
    if (error < best_error) {
      best_error = error;
      noise.delay = delay;
    }
  }
  {
    std::size_t m = 0;
    for (std::size_t j = 0; j < n; ++j) {
      x[j] = Predicted(static_cast<double>(first) + static_cast<double>(j) - noise.delay, marks, m);
    }
  }
  // Running sums, so that each block's fit over its neighbourhood costs the same.
  std::vector<double> px(n + 1, 0), py(n + 1, 0), pxx(n + 1, 0), pxy(n + 1, 0);
  for (std::size_t j = 0; j < n; ++j) {
    px[j + 1] = px[j] + x[j];
    py[j + 1] = py[j] + y[j];
    pxx[j + 1] = pxx[j] + x[j] * x[j];
    pxy[j + 1] = pxy[j] + x[j] * y[j];
  }
  const auto fit_over = [&](std::size_t a, std::size_t b, double* gain, double* bias) {
    const auto count = static_cast<double>(b - a);
    const double sx = px[b] - px[a], sy = py[b] - py[a];
    const double variance = (pxx[b] - pxx[a]) - sx * sx / count;
    if (count < 16 || variance < 0.05 * count) return false;  // too little keying to tell
    *gain = ((pxy[b] - pxy[a]) - sx * sy / count) / variance;
    *bias = (sy - *gain * sx) / count;
    return true;
  };
  double global_gain = 1;
  double global_bias = 0;
  if (!fit_over(0, n, &global_gain, &global_bias) || global_gain < 0.05) {
    global_gain = 1;
    global_bias = 0;
  }
  constexpr std::size_t kReach = 150;
  const std::size_t blocks = (n + Noise::kBlock - 1) / Noise::kBlock;
  noise.gain.resize(blocks);
  noise.bias.resize(blocks);
  noise.sigma.resize(blocks);
  std::vector<float> residual(n);
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t centre = b * Noise::kBlock + Noise::kBlock / 2;
    const std::size_t lo = centre > kReach ? centre - kReach : 0;
    const std::size_t hi = std::min(n, centre + kReach);
    double gain = global_gain;
    double bias = global_bias;
    if (!fit_over(lo, hi, &gain, &bias)) {
      gain = global_gain;
      bias = global_bias;
    }
    // Where the keying faded to nothing (a dropout) the soft key no longer follows it: the
    // digits there then explain nothing and are doubtful, as they should be.
    gain = std::max(gain, 0.02 * global_gain);
    noise.gain[b] = gain;
    noise.bias[b] = bias;
    for (std::size_t j = b * Noise::kBlock; j < std::min(n, (b + 1) * Noise::kBlock); ++j) {
      residual[j] = static_cast<float>(y[j] - gain * x[j] - bias);
    }
  }
  constexpr std::size_t kSpreadReach = 375;  // a second and a half either side
  std::vector<float> spread;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t centre = b * Noise::kBlock + Noise::kBlock / 2;
    const std::size_t lo = centre > kSpreadReach ? centre - kSpreadReach : 0;
    const std::size_t hi = std::min(n, centre + kSpreadReach);
    spread.clear();
    for (std::size_t j = lo; j < hi; ++j) spread.push_back(std::abs(residual[j]));
    const auto middle = spread.begin() + static_cast<std::ptrdiff_t>(spread.size() / 2);
    std::nth_element(spread.begin(), middle, spread.end());
    noise.sigma[b] = std::max(0.02 * noise.gain[b], 1.4826 * *middle);
  }
  {
    spread.assign(residual.begin(), residual.end());
    for (float& r : spread) r = std::abs(r);
    const auto middle = spread.begin() + static_cast<std::ptrdiff_t>(spread.size() / 2);
    std::nth_element(spread.begin(), middle, spread.end());
    noise.frame_sigma = std::max(0.02 * global_gain, 1.4826 * *middle);
  }
  // Correlation from the residual's own autocorrelation, summed while it stays clearly above 0.
  double power = 0;
  for (float r : residual) power += r * r;
  power /= static_cast<double>(n);
  double correlation = 1;
  for (std::size_t lag = 1; lag <= 24 && power > 0; ++lag) {
    double sum = 0;
    for (std::size_t i = 0; i + lag < n; ++i) sum += residual[i] * residual[i + lag];
    const double rho = sum / static_cast<double>(n - lag) / power;
    if (rho < 0.05) break;
    correlation += 2 * rho;
  }
  noise.correlation = std::clamp(correlation, 1.0, 24.0);
  return noise;
}

// Probabilities, on the noise measured, that [from, to) holds `expected` keyed at about
// `start`, nothing at all, or a character that is no hexadecimal digit. Every character is
// tried a quarter unit either side, as the hand or the timing may have put it.
KeyingReader::Evidence KeyingReader::Weigh(const Frame& f, const Noise& noise, char expected,
                                           double start, double from, double to,
                                           bool beacon_digit) const {
  const std::vector<std::pair<char, const Pattern*>>& characters =
      tape_.PatternsFor(f.timing).characters;
  const double u = f.unit;

  const std::int64_t first = FrameLevels(f, from, to);
  const std::vector<double>& y = weigh_soft_;
  // Each hypothesis's fit: minus the squared misfit, scaled to a log-likelihood. Away from its
  // marks every hypothesis predicts key-up, as "nothing" does: only the samples near its marks
  // are looked at, against what "nothing" left there.
  const double half = (tape_.long_window() ? ToneTracker::kLongWindow : ToneTracker::kWindow) /
                      2.0 / ToneTracker::kHop;
  std::vector<double>& idle = weigh_idle_;  // the misfit of key-up, per sample
  std::vector<double>& weight = weigh_weight_;
  idle.resize(y.size());
  weight.resize(y.size());
  double nothing_misfit = 0;
  for (std::size_t j = 0; j < y.size(); ++j) {
    const std::size_t b = noise.BlockOf(static_cast<double>(first) + static_cast<double>(j));
    weight[j] = 1 / (noise.sigma[b] * noise.sigma[b]);
    const double e = y[j] + 0.5 * noise.gain[b] - noise.bias[b];
    idle[j] = e * e;
    nothing_misfit += idle[j] * weight[j];
  }
  const auto fit = [&](std::span<const double> marks) {
    double misfit = nothing_misfit;
    std::size_t m = 0;
    std::int64_t next = 0;  // samples before this one are counted
    for (std::size_t k = 0; k + 1 < marks.size(); k += 2) {
      const auto from_j = std::max<std::int64_t>(
          next, static_cast<std::int64_t>(std::floor(marks[k] - half + noise.delay)) - first);
      const auto to_j = std::min<std::int64_t>(
          static_cast<std::int64_t>(y.size()),
          static_cast<std::int64_t>(std::ceil(marks[k + 1] + half + noise.delay)) - first + 1);
      for (std::int64_t j = std::max<std::int64_t>(0, from_j); j < to_j; ++j) {
        const double at = static_cast<double>(first + j);
        const double x = Predicted(at - noise.delay, marks, m);
        const std::size_t b = noise.BlockOf(at);
        const auto i = static_cast<std::size_t>(j);
        const double e = y[i] - noise.gain[b] * x - noise.bias[b];
        misfit += (e * e - idle[i]) * weight[i];
      }
      next = std::max(next, to_j);
    }
    return -misfit / (2 * noise.correlation);
  };
  const double nothing = fit({});
  double top = nothing;
  std::array<double, kMorseCodes.size()> fits{};
  double expected_misfit = 0;  // of the character chosen, against the frame's own noise
  std::vector<double>& marks = weigh_marks_;
  for (std::size_t c = 0; c < characters.size(); ++c) {
    ElasticMarks(MorseOf(characters[c].first), start, 2, -1, u, f.timing, marks);
    const double best = fit(marks);
    fits[c] = best;
    top = std::max(top, best);
    if (characters[c].first == expected) expected_misfit = best;
  }
  // What the keying says, and how sure the chosen character is once tempered.
  Evidence evidence;
  // However much better than the others, the character must fit the keying about as well as
  // the frame's noise allows: a reading out of step fits nothing well.
  double fits_at_all = 1;
  if (!y.empty()) {
    double local = 0;
    for (std::size_t j = 0; j < y.size(); ++j) {
      const std::size_t b = noise.BlockOf(static_cast<double>(first) + static_cast<double>(j));
      local += noise.sigma[b] * noise.sigma[b];
    }
    const double dof = std::max(1.0, static_cast<double>(y.size()) / noise.correlation);
    // The keying is never modelled exactly (edges, an uneven hand): a small share of the
    // key-down level counts as noise too, so a loud signal is not doubted for that.
    const double gain = noise.gain[noise.BlockOf(start)];
    const double reference =
        noise.frame_sigma * noise.frame_sigma + kModelError * kModelError * gain * gain;
    const double chi2 = -2 * expected_misfit * (local / static_cast<double>(y.size())) / reference;
    const double z = (chi2 - dof) / std::sqrt(2 * dof);
    fits_at_all = 1 / (1 + std::exp(z - kMisfitZ));
  }
  for (const double temper : {1.0, kCaution}) {
    double total = std::exp((nothing - top) / temper);
    double chosen = 0;
    double foreign = 0;
    for (std::size_t c = 0; c < characters.size(); ++c) {
      const double weight = std::exp((fits[c] - top) / temper);
      total += weight;
      if (characters[c].first == expected) chosen += weight;
      if (beacon_digit && kHexDigits.find(characters[c].first) == std::string_view::npos) {
        foreign += weight;
      }
    }
    if (temper == 1.0) {
      evidence.nothing = std::exp(nothing - top) / total;
      evidence.foreign = foreign / total;
      evidence.untempered = chosen / total;
    } else {
      evidence.expected = chosen / total * fits_at_all;
    }
  }
  return evidence;
}

}  // namespace zantik::cw
