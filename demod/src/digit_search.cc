#include "zantik/cw/digit_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <sstream>

#include "zantik/cw/morse.h"
#include "zantik/satellite.h"

namespace zantik::cw {
namespace {

std::span<const int> FieldsOf(bool custom) {
  return FieldLengths(custom ? FrameMode::kCustom : FrameMode::kNormal);
}

}  // namespace

bool DigitSearch::StartsField(bool custom, std::size_t d) {
  for (const int length : FieldsOf(custom)) {
    if (d == 0) return true;
    if (d < static_cast<std::size_t>(length)) return false;
    d -= static_cast<std::size_t>(length);
  }
  return false;
}

namespace {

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

}  // namespace

std::size_t DigitSearch::DigitsOf(bool custom) {
  std::size_t n = 0;
  for (const int length : FieldsOf(custom)) n += static_cast<std::size_t>(length);
  return n;
}

namespace {

int StepsOf(double units) { return static_cast<int>(std::lround(units * DigitSearch::kSteps)); }
constexpr std::size_t kElasticPositions = 256;  // grid positions the longest character needs

}  // namespace

DigitSearch::DigitSearch(const KeyingTape& tape, WeighedKey& weighed)
    : DigitSearch(tape, weighed, Params{}) {}

DigitSearch::DigitSearch(const KeyingTape& tape, WeighedKey& weighed, Params params)
    : tape_(tape), weighed_(weighed), params_(params) {
  params_.dit_wiggle = std::clamp(params_.dit_wiggle, 0, kSteps);
  params_.dah_wiggle = std::clamp(params_.dah_wiggle, 0, kSteps);
  layers_.resize(DigitsOf(false) + 1);
  for (std::vector<DigitPath>& layer : layers_) layer.reserve(params_.beam);
  cells_.reserve(params_.max_cells);
  candidates_.reserve(params_.max_cells);
  after_gap_.resize(6);
  after_mark_.resize(5);
}

int DigitSearch::LongestSteps(const KeyingTiming& t) const {
  return static_cast<int>(std::lround((5 * t.dah + 4 * t.element_gap) * kSteps)) +
         5 * params_.dah_wiggle + 4 * params_.dit_wiggle;
}

void DigitSearch::Start(double header_end, double unit, const KeyingTiming& timing, bool custom) {
  header_end_ = header_end;
  unit_ = unit;
  timing_ = timing;
  custom_ = custom;
  layers_[0].assign(1, DigitPath{header_end, header_end, 0, -1, 0});
  layer_count_ = 1;
}

void DigitSearch::Reset() {
  header_end_ = 0;
  unit_ = 0;
  timing_ = {};
  custom_ = false;
  for (std::vector<DigitPath>& layer : layers_) layer.clear();
  layer_count_ = 0;
  cells_.clear();
  candidates_.clear();
  grid_origin_ = 0;
  grid_step_ = 1;
  grid_weighed_.clear();
  elastic_origin_ = 0;
  elastic_step_ = 0;
  elastic_generation_ = 0;
}

std::string DigitSearch::Describe() const {
  std::ostringstream s;
  s << "digit search: " << params_.beam << " paths within " << params_.beam_units
    << " units of the best, " << params_.max_cells << " ends a digit; starts up to "
    << params_.jitter_steps << "/" << kSteps << " unit off at " << params_.timing_cost
    << " a unit squared; dits and gaps " << params_.dit_wiggle << "/" << kSteps << ", dahs "
    << params_.dah_wiggle << "/" << kSteps << " unit long or short at " << params_.stretch_cost
    << "\n";
  if (layer_count_ > 0) {
    s << "  " << (custom_ ? "G7" : "G3") << " frame from sample " << header_end_ << " at " << unit_
      << " samples per unit: " << digits_read() << " of " << DigitsOf(custom_) << " digits, "
      << layers_[layer_count_ - 1].size() << " paths";
    if (!layers_[layer_count_ - 1].empty()) {
      const DigitPath& lead = layers_[layer_count_ - 1].front();
      if (layer_count_ > 1) s << ", leading with " << kHexDigits[lead.digit];
      s << " to sample " << lead.end;
    }
    s << "\n";
  }
  return s.str();
}

std::size_t DigitSearch::footprint_bytes() const {
  std::size_t paths = cells_.capacity() + candidates_.capacity();
  for (const std::vector<DigitPath>& layer : layers_) paths += layer.capacity();
  std::size_t reaches = starts_.score.capacity() * sizeof(double) +
                        (starts_.origin.capacity() + start_parent_.capacity()) * sizeof(int);
  for (const std::vector<Reach>* depth : {&after_gap_, &after_mark_}) {
    for (const Reach& r : *depth) {
      reaches += r.score.capacity() * sizeof(double) + r.origin.capacity() * sizeof(int);
    }
  }
  return paths * sizeof(DigitPath) + reaches +
         (grid_weighed_.capacity() + elastic_at_.capacity() + elastic_score_.capacity()) *
             sizeof(double) +
         elastic_stretch_.capacity();
}

DigitSearch::Step DigitSearch::Grow() {
  const double u = unit_;
  const KeyingTiming& t = timing_;
  tape_.UseWindowFor(u, t);
  const std::size_t digits = DigitsOf(custom_);
  const std::size_t done = layer_count_ - 1;
  const auto reach = static_cast<double>(WeighedKey::LevelReach(u, t));
  if (done == digits) {
    // Every digit is in: the frame ends with key-up. Ends are compared over the same stretch.
    const std::vector<DigitPath>& last = layers_[done];
    double horizon = 0;
    for (const DigitPath& p : last) horizon = std::max(horizon, p.end);
    horizon += t.word_gap * u;
    if (horizon + reach + 2 > static_cast<double>(tape_.end()) && !tape_.finishing()) {
      return Step::kWaiting;
    }
    return Step::kComplete;
  }
  const std::vector<DigitPath>& paths = layers_[done];
  const bool field = StartsField(custom_, done);
  const double gap = field ? t.word_gap : t.letter_gap;
  // Gaps wider than PARIS keys them (Farnsworth) are learned a few percent off and keyed as
  // unevenly: a digit may start as much further off its steady timing, at as little more cost.
  const double widened = std::max(1.0, gap / (field ? kWordGapUnits : kLetterGapUnits));
  const auto jitter_steps = static_cast<int>(std::lround(params_.jitter_steps * widened));
  double latest = 0;
  double earliest = 1e300;
  for (const DigitPath& p : paths) {
    latest = std::max(latest, p.end);
    earliest = std::min(earliest, p.end);
  }
  const double step = u / kSteps;
  const auto gap_steps = StepsOf(gap);
  const std::size_t cells = std::min<std::size_t>(
      params_.max_cells,
      static_cast<std::size_t>(std::lround((latest - earliest) / step)) +
          static_cast<std::size_t>(gap_steps + jitter_steps + LongestSteps(t) + 2));
  const double grid_end = earliest + static_cast<double>(cells) * step;
  if (grid_end + reach + 2 > static_cast<double>(tape_.end()) && !tape_.finishing()) {
    return Step::kWaiting;
  }
  if (earliest + (gap + 1) * u > static_cast<double>(tape_.end())) {
    return Step::kStopped;  // the recording stopped inside the frame
  }
  // At the very end a digit may run past the last sample: what is missing counts for nothing.

  // The grid: an eighth of a unit from the earliest end, with the weighed key summed up to each
  // of its positions.
  weighed_.Extend(static_cast<std::int64_t>(std::ceil(grid_end)) + 1);
  grid_origin_ = earliest;
  grid_step_ = step;
  grid_weighed_.resize(cells);
  for (std::size_t k = 0; k < cells; ++k) {
    grid_weighed_[k] = weighed_.WeighedAt(earliest + static_cast<double>(k) * step);
  }
  // Where each digit may start: after its gap, which is key-up; a start off the steady timing
  // costs a little, so that noise cannot squeeze a digit in where the keying has none.
  starts_.score.assign(cells, kNone);
  starts_.origin.assign(cells, -1);
  start_parent_.assign(cells, -1);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const DigitPath& from = paths[i];
    const auto e = std::lround((from.end - earliest) / step);
    for (int jitter = -jitter_steps; jitter <= jitter_steps; ++jitter) {
      const auto k = static_cast<std::size_t>(e + gap_steps + jitter);
      if (k >= cells) continue;
      const double off = static_cast<double>(jitter) / kSteps / widened;
      const double score = from.score -
                           (grid_weighed_[k] - grid_weighed_[static_cast<std::size_t>(e)]) -
                           params_.timing_cost * u * off * off;
      if (score > starts_.score[k]) {
        starts_.score[k] = score;
        starts_.origin[k] = static_cast<std::int32_t>(k);
        start_parent_[k] = static_cast<std::int32_t>(i);
      }
    }
  }
  cells_.assign(cells, DigitPath{0, 0, kNone, -1, 0});
  GrowDigits(0, 0, cells, u);

  // Keep the best few. Paths ending later have explained more key, so each is credited up to
  // the latest end with the fit the frame has shown so far: a perfect fit would favour the
  // paths that hurried through a stretch the keying cannot tell (a dropout) and read the
  // digits after it into the wrong fields.
  double last_end = 0;
  for (const DigitPath& p : cells_) {
    if (p.parent >= 0) last_end = std::max(last_end, p.end);
  }
  const DigitPath& leader = paths.front();
  const double shown = weighed_.Credit(header_end_, leader.end);
  const double rate = shown > 0 ? std::clamp(leader.score / shown, 0.2, 1.0) : 1.0;
  const double last_credit = weighed_.CreditAt(last_end);
  const auto credited = [&](const DigitPath& p) {
    return p.score + rate * (last_credit - weighed_.CreditAt(p.end));
  };
  // Kept in place: the layers and the scratch were sized once, so a pass allocates nothing.
  std::vector<DigitPath>& next = layers_[layer_count_];
  next.clear();
  candidates_.clear();
  for (const DigitPath& p : cells_) {
    if (p.parent >= 0) candidates_.push_back(p);
  }
  if (candidates_.empty()) {  // nothing fits any more (the key stopped making sense)
    return Step::kStopped;
  }
  const auto better = [&](const DigitPath& a, const DigitPath& b) {
    return credited(a) > credited(b);
  };
  const std::size_t kept = std::min(params_.beam, candidates_.size());
  std::partial_sort(candidates_.begin(), candidates_.begin() + static_cast<std::ptrdiff_t>(kept),
                    candidates_.end(), better);
  next.assign(candidates_.begin(), candidates_.begin() + static_cast<std::ptrdiff_t>(kept));
  const double floor = credited(next.front()) - params_.beam_units * u;
  while (!next.empty() && credited(next.back()) < floor) next.pop_back();
  ++layer_count_;

  return Step::kGrown;
}

std::vector<const DigitPath*> DigitSearch::Chosen(bool complete) {
  const double u = unit_;
  std::size_t layer = layer_count_ - 1;
  // The best end: over the same stretch for all, the rest of it key-up.
  const std::vector<DigitPath>& last = layers_[layer];
  if (last.empty()) layer = 0;  // cannot happen: every layer keeps its best path
  double horizon = 0;
  for (const DigitPath& p : last) horizon = std::max(horizon, p.end);
  horizon += (complete ? timing_.word_gap : 0) * u;
  std::size_t best = 0;
  double best_score = -1e300;
  weighed_.Extend(static_cast<std::int64_t>(std::ceil(horizon + 4 * u)) + 1);
  for (std::size_t i = 0; i < last.size(); ++i) {
    const double score = last[i].score - weighed_.Weighed(last[i].end, horizon);
    if (score > best_score) {
      best_score = score;
      best = i;
    }
  }
  // Back from the best end to the header.
  std::vector<const DigitPath*> chosen;
  for (std::int32_t i = static_cast<std::int32_t>(best); layer > 0; --layer) {
    const DigitPath& p = layers_[layer][static_cast<std::size_t>(i)];
    chosen.push_back(&p);
    i = p.parent;
  }
  std::reverse(chosen.begin(), chosen.end());

  return chosen;
}

// One element more on every way into the grid: a mark (sign +1) or an element gap (-1) of
// `length` eighths of a unit, a little longer or shorter at a small cost.
void DigitSearch::Extend(const Reach& from, Reach& to, std::size_t cells, int length, bool dah,
                         double sign, double u) const {
  const int wiggle = dah ? params_.dah_wiggle : params_.dit_wiggle;
  std::array<double, 2 * kSteps + 1> cost{};
  for (int w = -wiggle; w <= wiggle; ++w) {
    const double off = static_cast<double>(w) / kSteps;
    cost[static_cast<std::size_t>(w + wiggle)] = params_.stretch_cost * u * off * off;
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
void DigitSearch::GrowDigits(std::size_t node, std::size_t depth, std::size_t cells, double u) {
  const std::vector<DigitNode>& tree = DigitTree();
  const KeyingTiming& t = timing_;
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
        cells_[k] = DigitPath{grid_origin_ + static_cast<double>(k) * grid_step_,
                              grid_origin_ + static_cast<double>(origin) * grid_step_, score,
                              start_parent_[origin], static_cast<std::uint8_t>(digit)};
      }
    }
    GrowDigits(static_cast<std::size_t>(child), depth + 1, cells, u);
  }
}

std::vector<double> DigitSearch::AlignDigit(std::uint8_t digit, double start, double end) const {
  std::vector<double> marks;
  ElasticMarks(MorseOf(kHexDigits[digit]), start, 0, end, unit_, timing_, marks);
  return marks;
}

void DigitSearch::ElasticMarks(std::string_view code, double start, int spread, double end,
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
      wiggles[elements] = params_.dit_wiggle;
      lengths[elements++] = StepsOf(t.element_gap);
    }
    wiggles[elements] = code[i] == '-' ? params_.dah_wiggle : params_.dit_wiggle;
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
  if (origin != elastic_origin_ || step != elastic_step_ || at.size() < n ||
      weighed_.generation() != elastic_generation_) {
    elastic_origin_ = origin;
    elastic_step_ = step;
    elastic_generation_ = weighed_.generation();
    at.resize(std::max(n, kElasticPositions));
    for (std::size_t k = 0; k < at.size(); ++k) {
      at[k] = weighed_.WeighedAt(origin + static_cast<double>(k) * step);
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
        const double s = before[b] + sign * (at[k] - at[b]) - params_.stretch_cost * u * off * off;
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

}  // namespace zantik::cw
