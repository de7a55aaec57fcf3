#include "zantik/cw/frame_weigher.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

#include "zantik/cw/keying_reader.h"
#include "zantik/cw/morse.h"
#include "zantik/satellite.h"

namespace zantik::cw {
namespace {

// The keying against the frame's layout. Within a field digits follow each other a letter gap
// apart, so key-up this long stands only before a field, after the frame or in a dropout.
double WordSilenceUnits(const KeyingTiming& t) { return (t.letter_gap + t.word_gap) / 2; }
// A frame ends with key-up to the end of its line: keying this soon after the last field is
// more of the same line.
double LineGoesOnUnits(const KeyingTiming& t) { return t.word_gap + 3; }

}  // namespace

FrameWeigher::FrameWeigher(const KeyingTape& tape, WeighedKey& weighed, const DigitSearch& digits)
    : FrameWeigher(tape, weighed, digits, Params{}) {}

FrameWeigher::FrameWeigher(const KeyingTape& tape, WeighedKey& weighed, const DigitSearch& digits,
                           Params params)
    : tape_(tape), weighed_(weighed), digits_(digits), params_(params) {
  weigh_soft_.reserve(KeyingTape::kCapacity);  // a frame's worth at the slowest speed
  weigh_marks_.reserve(64);
}

void FrameWeigher::Reset() {
  weigh_soft_.clear();
  weigh_marks_.clear();
  weigh_idle_.clear();
  weigh_weight_.clear();
}

std::string FrameWeigher::Describe() const {
  std::ostringstream s;
  s << "frame weigher: caution " << params_.caution << ", header letters doubted below "
    << params_.header_letter_doubt << " (one in " << params_.doubtful_letters_per
    << " makes no frame), digits hidden from " << params_.hidden_units
    << " units\n  no frame past odds of " << params_.silence_odds << " (silence in a field), "
    << params_.marked_gap_odds << " (keying between digits, more than "
    << params_.marked_gaps_broken << " gaps), " << params_.keyed_after_odds
    << " (keyed after the last field), " << params_.keyed_next_odds
    << " (a custom field's digit more); slipped past " << params_.slipped_odds << "\n";
  return s.str();
}

std::size_t FrameWeigher::footprint_bytes() const {
  return (weigh_soft_.capacity() + weigh_marks_.capacity() + weigh_idle_.capacity() +
          weigh_weight_.capacity()) *
         sizeof(double);
}

// The soft key over [from, to) on the frame's own levels into weigh_soft_; returns the sample
// the first of them stands for.
std::int64_t FrameWeigher::FrameLevels(const FrameReference& f, double from, double to) const {
  const auto first = static_cast<std::int64_t>(std::ceil(std::max(from, 0.0)));
  const auto last = std::min(tape_.end(), static_cast<std::int64_t>(to));
  weigh_soft_.clear();
  for (std::int64_t i = first; i < last; ++i) weigh_soft_.push_back(LevelAt(f, i));
  return first;
}

// One sample of the soft key on the frame's own levels: key-down +0.5, key-up -0.5, whatever
// QSB did to the tone.
double FrameWeigher::LevelAt(const FrameReference& f, std::int64_t i) const {
  const double level_span = std::max(0.05, f.on - f.off);
  const double level_offset = 0.5 - (f.on + f.off) / 2;
  return (tape_.SoftAt(i) - 0.5 + level_offset) / level_span;
}

// The keying of the digits read against the frame's layout, on the timing the header taught:
// key-up as long as a word gap where a field's digits follow each other (a field left out, a
// group of another length, the keying stopped before the frame did, outside a dropout), and
// keying that goes on after the last field before the line ends (a digit too many, more groups,
// words).
FrameWeigher::LayoutCheck FrameWeigher::CheckLayout(const FrameReference& f,
                                                    std::span<const DigitPath* const> chosen,
                                                    double correlation, double frame_end) {
  LayoutCheck check;
  check.slipped = chosen.size();
  if (chosen.empty()) return check;
  const double u = f.unit;
  const double line_end = frame_end + (LineGoesOnUnits(f.timing) + 1) * u;
  weighed_.Extend(static_cast<std::int64_t>(std::ceil(line_end)) + 1);
  // A character keyed a letter or a word gap after the last digit: the line goes on.
  double keyed_next = 0;
  const double keyed_after = KeyedAfterOdds(f, frame_end, correlation, &keyed_next);
  // Keying in the gaps between digits: the reading slipped there, or, where it happens more
  // than a burst of noise would make it, the digits were keyed in groups of other lengths.
  std::size_t marked_gaps = 0;
  for (std::size_t d = 0; d < chosen.size(); ++d) {
    const double from = d == 0 ? f.header_end : chosen[d - 1]->end;
    const double mark = -KeyUpOdds(f, from + u / 2, chosen[d]->start - u / 2, correlation);
    if (mark > params_.slipped_odds) check.slipped = std::min(check.slipped, d);
    if (mark >= params_.marked_gap_odds) ++marked_gaps;
  }
  // Where the tone was gone inside the frame (a dropout) key-up says nothing of the layout; a
  // tone gone from before the last digit to the end is the keying that stopped.
  const auto gone_at = [&](double at) { return weighed_.GoneAt(at); };
  double resumed = frame_end;  // the end of the last stretch of tone
  while (resumed > f.header_end && gone_at(resumed)) resumed -= WeighedKey::kLevelBlock;
  const double window = WordSilenceUnits(f.timing) * u;
  const double mark_within = weighed_.MarkWithinUnits(f.timing);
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
      return DigitSearch::StartsField(f.custom, d) && t >= gap_from - u &&
             t + window <= chosen[d]->start + u;
    };
    if (word_gap_before(next) || (next + 1 < chosen.size() && word_gap_before(next + 1))) {
      continue;
    }
    bool dropout = false;
    for (double g = t - mark_within * u; g < t + window + mark_within * u && !dropout;
         g += WeighedKey::kLevelBlock) {
      dropout = g < resumed && gone_at(g);
    }
    if (dropout) continue;
    const double silence = KeyUpOdds(f, t, t + window, correlation, params_.slipped_odds);
    top_silence = std::max(top_silence, silence);
    if (silence > params_.slipped_odds) check.slipped = std::min(check.slipped, next);
  }
  check.broken = keyed_after >= params_.keyed_after_odds ||
                 (f.custom && keyed_next >= params_.keyed_next_odds) ||
                 marked_gaps >= params_.marked_gaps_broken || top_silence >= params_.silence_odds;
  return check;
}

// Log-odds, tempered as digits are, that a character (any of them) is keyed from a letter gap to
// a word gap after `end`, and perhaps another after it, rather than nothing, on the weighed key;
// in `next`, that one is keyed a letter gap after `end`.
double FrameWeigher::KeyedAfterOdds(const FrameReference& f, double end, double correlation,
                                    double* next) const {
  const KeyingPatterns& patterns = tape_.PatternsFor(f.timing);
  const double u = f.unit;
  const double scale =
      f.contrast * f.contrast / (f.noise * f.noise) / (correlation * params_.caution);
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
        for (const auto& [a, b] : c.marks) odds += weighed_.Weighed(start + a * u, start + b * u);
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
  *next = best_after(end, t.letter_gap - 0.5, t.letter_gap + 0.5, &first_end);
  const double first = best_after(end, t.letter_gap - 0.5, t.word_gap + 0.5, &first_end);
  // A short character (an E, a T) says little alone: the one after it says more.
  double second_end = first_end;
  const double second = best_after(first_end, t.letter_gap - 0.5, t.letter_gap + 0.5, &second_end);
  return first + std::max(0.0, second);
}

// Log-odds, tempered as digits are, that [from, to) holds no mark at all rather than a dit or a
// dah somewhere in it, on the weighed key: the levels the keying shows around each moment,
// whatever the frame was read as (a reading out of step fits its own noise badly).
double FrameWeigher::KeyUpOdds(const FrameReference& f, double from, double to, double correlation,
                               double only_above) const {
  const double u = f.unit;
  if (to - from < u) return 0;
  // The weighed key is the log-likelihood of key-down over key-up in units of the header's.
  const double scale =
      f.contrast * f.contrast / (f.noise * f.noise) / (correlation * params_.caution);
  // Every dit and dah a quarter unit apart, as far as a line's end.
  std::array<double, 2 * 4 * (static_cast<std::size_t>(kLongestLineGoesOn) + 1)> marked{};
  std::size_t count = 0;
  double top = -1e300;
  for (const double length : {double{f.timing.dit}, double{f.timing.dah}}) {
    for (double at = from; at + length * u <= to + 1e-9 && count < marked.size(); at += u / 4) {
      marked[count] = scale * weighed_.Weighed(at, at + length * u);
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
double FrameWeigher::GapIsClean(const FrameReference& f, const Noise& noise, double from,
                                double to) const {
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
    return -misfit / (2 * noise.correlation * params_.caution);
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
std::size_t FrameWeigher::DoubtfulLetters(const FrameReference& f, std::span<ReadSymbol> header,
                                          const Noise& noise, std::size_t* contradicted) const {
  const double u = f.unit;
  std::size_t doubtful = 0;
  std::size_t hidden_letters = 0;
  // The header's last word, the kind's letters: where other text naming the satellite goes on
  // with words or groups of its own.
  std::size_t last_word = 0;
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (header[i].kind == ReadSymbol::Kind::kWordBreak) last_word = i;
  }
  for (std::size_t i = 0; i < header.size(); ++i) {
    ReadSymbol& h = header[i];
    if (h.kind != ReadSymbol::Kind::kCharacter) continue;
    const double units = tape_.PatternsFor(f.timing).Letter(h.letter).units;
    const Evidence e = Weigh(f, noise, h.letter, h.position, h.position - 2 * u,
                             h.position + (units + 2) * u, false);
    // A letter static hid is unheard rather than doubtful, as long as most letters were heard.
    if (e.untempered < params_.header_letter_doubt) {
      const bool hidden =
          hidden_letters < params_.hidden_letters_most &&
          tape_.HiddenShare(h.position, h.position + units * u) > params_.hidden_letter_share;
      ++(hidden ? hidden_letters : doubtful);
    }
    // Another character, surely keyed there: other text that starts as the header does.
    if (contradicted != nullptr && i > last_word && e.untempered < params_.contradicted)
      ++*contradicted;
    h.confidence = static_cast<float>(e.expected);
  }
  return doubtful;
}

// The soft key a keying would give: the envelope is read through a Hann window, so each mark
// comes up and goes down over the window's length, and a dit shorter than the window never
// reaches the key-down level. Key-up -0.5, key-down +0.5, as LevelAt counts.
double FrameWeigher::Predicted(double i, std::span<const double> marks, std::size_t& m) const {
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
FrameWeigher::Noise FrameWeigher::MeasureNoise(const FrameReference& f, double from, double to,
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
FrameWeigher::Evidence FrameWeigher::Weigh(const FrameReference& f, const Noise& noise,
                                           char expected, double start, double from, double to,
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
    digits_.ElasticMarks(MorseOf(characters[c].first), start, 2, -1, u, f.timing, marks);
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
    const double reference = noise.frame_sigma * noise.frame_sigma +
                             params_.model_error * params_.model_error * gain * gain;
    const double chi2 = -2 * expected_misfit * (local / static_cast<double>(y.size())) / reference;
    const double z = (chi2 - dof) / std::sqrt(2 * dof);
    fits_at_all = 1 / (1 + std::exp(z - params_.misfit_z));
  }
  for (const double temper : {1.0, params_.caution}) {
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
