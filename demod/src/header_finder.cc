#include "zantik/cw/header_finder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>

#include "zantik/satellite.h"

namespace zantik::cw {

HeaderFinder::HeaderFinder(const KeyingTape& tape) : HeaderFinder(tape, Params{}) {}

HeaderFinder::HeaderFinder(const KeyingTape& tape, Params params) : tape_(tape), params_(params) {}

void HeaderFinder::Reset() {
  search_ = 0;
  pending_.reset();
}

std::string HeaderFinder::Describe() const {
  std::ostringstream s;
  s << "header finder: screen above " << params_.screen_score << ", header above "
    << params_.header_score << ", " << params_.lead_units << " units of key-up before it, "
    << "slow search within " << params_.slow_search << " of the tracker's unit (from "
    << params_.usual_slowest_unit << " samples)\n  looked at up to sample " << search_;
  if (pending_) {
    s << "; best so far at " << pending_->position << ", " << pending_->unit
      << " samples per unit, score " << pending_->score << (pending_->custom ? ", G7" : ", G3");
  }
  s << "\n";
  return s.str();
}

double HeaderFinder::HeaderScore(const KeyingPatterns& patterns, double position, double unit,
                                 bool* custom) const {
  tape_.UseWindowFor(unit, patterns.timing);
  const Pattern& stem = patterns.stem;
  double marks = 0;
  for (const auto& [from, to] : stem.marks) {
    marks += tape_.Sum(position + from * unit, position + to * unit);
  }
  const double tail_start = stem.units + patterns.timing.letter_gap;
  const double stem_mark_units = patterns.stem_mark_units;
  const std::array<double, 2>& digit_mark_units = patterns.mode_mark_units;
  double best = -1e30;
  for (std::size_t m = 0; m < 2; ++m) {
    const Pattern& digit = patterns.mode[m];
    double tail = 0;
    for (const auto& [from, to] : digit.marks) {
      tail += tape_.Sum(position + (tail_start + from) * unit, position + (tail_start + to) * unit);
    }
    const double end = tail_start + digit.units;
    const double all = tape_.Sum(position - params_.lead_units * unit, position + end * unit);
    const double mark_units = stem_mark_units + digit_mark_units[m];
    const double space_units = end + params_.lead_units - mark_units;
    // Contrast of key-down against key-up, so that a level set wrongly (or silence) cannot
    // pass for a header.
    const double score =
        0.5 * ((marks + tail) / mark_units - (all - marks - tail) / space_units) / unit;
    if (score > best) {
      best = score;
      if (custom != nullptr) *custom = (m == 1);
    }
  }
  return best;
}

double HeaderFinder::WordScore(const KeyingPatterns& patterns, double position, double unit) const {
  tape_.UseWindowFor(unit, patterns.timing);
  const Pattern& word = patterns.first_word;
  double marks = 0;
  for (const auto& [from, to] : word.marks) {
    marks += tape_.Sum(position + from * unit, position + to * unit);
  }
  const double all = tape_.Sum(position - params_.lead_units * unit, position + word.units * unit);
  const double mark_units = patterns.first_word_mark_units;
  const double space_units = word.units + params_.lead_units - mark_units;
  return 0.5 * (marks / mark_units - (all - marks) / space_units) / unit;
}

bool HeaderFinder::Search() {
  // The header is looked for with the timing the keying shows lately: the letters and words of
  // a header keyed wider (Farnsworth) or weighted stand where their own timing puts them.
  const KeyingTiming timing =
      tape_.end() > 0 ? tape_.KeyAt(tape_.end() - 1).timing : KeyingTiming{};
  const KeyingPatterns& patterns = tape_.PatternsFor(timing);
  const double total_units = patterns.stem.units + timing.letter_gap + patterns.mode[0].units + 1;
  for (;;) {
    const std::int64_t q = search_;
    // A header partly matches itself a word further on ("QX" twice), and a call sign like
    // "QZ0ZZ" before it matches its first word: the best match within a header's length wins.
    if (pending_ && static_cast<double>(q) > pending_->position + total_units * pending_->unit) {
      return true;
    }
    // Once a header has been read the beacon's speed is known; before that, every speed from
    // 10 to 40 WPM is tried (in deep noise the marks alone cannot tell it), and slower ones
    // down to 6 WPM where the keying is that slow: a header that slow is looked for only once
    // its whole length is in, and plain text waits for the search.
    const bool held = tape_.held_unit() > 0 && q <= tape_.held_until();
    const double slowest = std::clamp(params_.slow_search * tape_.KeyAt(tape_.end() - 1).unit,
                                      params_.usual_slowest_unit, SpeedTracker::kMaxUnit);
    const double unit = held ? tape_.held_unit() : std::sqrt(SpeedTracker::kMinUnit * slowest);
    const double lowest = held ? unit * 0.94 : SpeedTracker::kMinUnit * 0.95;
    const double highest = held ? unit * 1.06 : slowest * 1.05;
    if (static_cast<double>(q) + total_units * highest * 1.04 + 2 >
        static_cast<double>(tape_.end())) {
      // At the end of the recording the last headers are looked for on what there is.
      if (!tape_.finishing() ||
          static_cast<double>(q) + total_units * lowest > static_cast<double>(tape_.end())) {
        return pending_ && tape_.finishing();
      }
    }
    ++search_;
    // Marks last several samples: every other start will do, every fourth while the speed is
    // still open.
    if (q < 1 || q % (held ? 2 : 4) != 0) continue;
    // The first word at speeds around the guess: cheap, and it tells which speed to try.
    double screen = -1;
    double screen_unit = unit;
    for (double u = lowest; u <= highest; u *= held ? 1.02 : 1.03) {
      const double score = WordScore(patterns, static_cast<double>(q), u);
      if (score > screen) {
        screen = score;
        screen_unit = u;
      }
    }
    if (screen <= params_.screen_score) continue;
    for (std::int64_t p = q - (held ? 1 : 3); p <= q; ++p) {
      for (double f = -0.03; f <= 0.03 + 1e-9; f += 0.005) {
        bool custom = false;
        const double u = screen_unit * (1 + f);
        const double score = HeaderScore(patterns, static_cast<double>(p), u, &custom);
        if (score > params_.header_score && (!pending_ || score > pending_->score)) {
          pending_ = Match{static_cast<double>(p), u, score, custom, timing};
        }
      }
    }
  }
}

std::int64_t HeaderFinder::Cleared() const {
  std::int64_t limit = search_;
  if (pending_) {
    limit = std::min<std::int64_t>(
        limit, static_cast<std::int64_t>(pending_->position - params_.lead_units * pending_->unit));
  }
  return limit;
}

HeaderFinder::Match HeaderFinder::Take() {
  Match best = *pending_;
  pending_.reset();
  const Match coarse = best;
  const KeyingTiming timing = best.timing;
  const KeyingPatterns& patterns = tape_.PatternsFor(timing);
  for (double dp = -1.5; dp <= 1.5; dp += 0.25) {
    for (double f = -0.025; f <= 0.025 + 1e-9; f += 0.001) {
      bool custom = false;
      const double u = coarse.unit * (1 + f);
      const double score = HeaderScore(patterns, coarse.position + dp, u, &custom);
      if (score > best.score) best = Match{coarse.position + dp, u, score, custom, timing};
    }
  }
  return best;
}

double HeaderFinder::FirstKeyDown(const Match& best) const {
  const KeyingTiming& timing = best.timing;
  const KeyingPatterns& patterns = tape_.PatternsFor(timing);
  tape_.UseWindowFor(best.unit, timing);
  double first_key_down = best.position;
  const Pattern& q = patterns.Letter(kHeaderFirstLetter);
  double best_fit = -1e30;
  for (double shift = -1; shift <= 1 + 1e-9; shift += 0.0625) {
    const double at = best.position + shift * best.unit;
    double marks = 0;
    for (const auto& [from, to] : q.marks)
      marks += tape_.Sum(at + from * best.unit, at + to * best.unit);
    const double fit = 2 * marks - tape_.Sum(at - params_.lead_units * best.unit,
                                             at + (q.units + timing.letter_gap) * best.unit);
    if (fit > best_fit) {
      best_fit = fit;
      first_key_down = at;
    }
  }
  return first_key_down;
}

}  // namespace zantik::cw
