#include "zantik/cw/keying_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <tuple>

#include "zantik/cw/morse.h"

namespace zantik::cw {
namespace {

// A keying pattern relative to its first key-down: the marks, and how long it lasts.
struct Pattern {
  std::vector<std::pair<double, double>> marks;  // [from, to) in units
  double units = 0;
};

Pattern PatternOf(std::string_view text) {
  Pattern p;
  for (const KeySegment& s : KeyText(text)) {
    if (s.on) p.marks.emplace_back(p.units, p.units + s.units);
    p.units += s.units;
  }
  return p;
}

double MarkUnits(const Pattern& p) {
  double units = 0;
  for (const auto& [from, to] : p.marks) units += to - from;
  return units;
}

// The header up to its mode letter; the mode digit follows after a letter gap.
const Pattern& HeaderStem() {
  static const Pattern p = PatternOf("QX0Z QXZANTIK G");
  return p;
}
const Pattern& FirstWord() {
  static const Pattern p = PatternOf("QX0Z");
  return p;
}
const std::array<Pattern, 2>& ModeDigits() {  // '3' normal mode, '7' custom mode
  static const std::array<Pattern, 2> p = {PatternOf("3"), PatternOf("7")};
  return p;
}
const std::array<Pattern, 16>& HexPatterns() {
  static const std::array<Pattern, 16> p = [] {
    std::array<Pattern, 16> all;
    for (std::size_t i = 0; i < 16; ++i) all[i] = PatternOf(std::string_view(&kHexDigits[i], 1));
    return all;
  }();
  return p;
}

constexpr std::array<std::size_t, 15> kNormalFields = {3, 3, 3, 3, 1, 1, 3, 3, 8, 3, 4, 4, 4, 4, 4};
constexpr std::array<std::size_t, 1> kCustomFields = {3};

constexpr double kLeadUnits = 3;             // key-up looked at before a header
constexpr double kScreenScore = 0.14;        // first word alone: worth a closer look
constexpr double kHeaderScore = 0.2;         // whole header; 0.5 is a perfect copy, noise ~0.03
constexpr double kHeldSeconds = 120;         // a pass keeps its speed this long after a header
constexpr double kLineBreakUnits = 13;       // about two word gaps of silence end a line
constexpr std::size_t kLookAheadDigits = 6;  // a window of 27 units holds at most 6 digits
constexpr double kIndependentSamples = 4;  // envelope samples overlap: about 4 per independent one

}  // namespace

KeyingReader::KeyingReader(Sink sink)
    : sink_(std::move(sink)), keys_(kCapacity), prefix_(kCapacity, 0.0) {}

std::size_t KeyingReader::footprint_bytes() const {
  return keys_.capacity() * sizeof(SoftKey) + prefix_.capacity() * sizeof(double) +
         code_.capacity();
}

const SoftKey& KeyingReader::KeyAt(std::int64_t i) const {
  i = std::clamp<std::int64_t>(i, std::max<std::int64_t>(0, end_ - kCapacity + 1), end_ - 1);
  return keys_[static_cast<std::size_t>(i & (kCapacity - 1))];
}

double KeyingReader::UnitAt(std::int64_t i) const {
  if (confirmed_unit_ > 0 && i <= confirmed_until_) return confirmed_unit_;
  return KeyAt(i).unit;
}

double KeyingReader::unit() const {
  if (end_ == 0) return KeyAt(0).unit;
  return UnitAt(end_ - 1);
}

// Sum of (soft - 0.5) over the samples before `position`, the last one counted in part.
double KeyingReader::PrefixAt(double position) const {
  const double lowest = static_cast<double>(std::max<std::int64_t>(0, end_ - kCapacity + 1));
  position = std::clamp(position, lowest, static_cast<double>(end_));
  const auto whole = static_cast<std::int64_t>(position);
  const double part = position - static_cast<double>(whole);
  double p = prefix_[static_cast<std::size_t>(whole & (kCapacity - 1))];
  if (part > 0 && whole < end_) p += part * (KeyAt(whole).soft - 0.5);
  return p;
}

// How well the soft key from `position` on matches a header at this unit: key-up before it,
// then every mark and gap; 0.5 for a perfect copy, about 0 for noise. Also tells which mode.
double KeyingReader::HeaderScore(double position, double unit, bool* custom) const {
  const Pattern& stem = HeaderStem();
  double marks = 0;
  for (const auto& [from, to] : stem.marks) {
    marks += Sum(position + from * unit, position + to * unit);
  }
  const double tail_start = stem.units + kLetterGapUnits;
  static const double stem_mark_units = MarkUnits(stem);
  static const std::array<double, 2> digit_mark_units = {MarkUnits(ModeDigits()[0]),
                                                         MarkUnits(ModeDigits()[1])};
  double best = -1e30;
  for (std::size_t m = 0; m < 2; ++m) {
    const Pattern& digit = ModeDigits()[m];
    double tail = 0;
    for (const auto& [from, to] : digit.marks) {
      tail += Sum(position + (tail_start + from) * unit, position + (tail_start + to) * unit);
    }
    const double end = tail_start + digit.units;
    const double all = Sum(position - kLeadUnits * unit, position + end * unit);
    const double mark_units = stem_mark_units + digit_mark_units[m];
    const double space_units = end + kLeadUnits - mark_units;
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

double KeyingReader::WordScore(double position, double unit) const {
  const Pattern& word = FirstWord();
  double marks = 0;
  for (const auto& [from, to] : word.marks) {
    marks += Sum(position + from * unit, position + to * unit);
  }
  const double all = Sum(position - kLeadUnits * unit, position + word.units * unit);
  static const double mark_units = MarkUnits(word);
  const double space_units = word.units + kLeadUnits - mark_units;
  return 0.5 * (marks / mark_units - (all - marks) / space_units) / unit;
}

std::pair<double, double> KeyingReader::Levels(
    double from, double to, double origin, double unit,
    std::span<const std::pair<double, double>> marks) const {
  double on = 0;
  double on_length = 0;
  for (const auto& [a, b] : marks) {
    on += Sum(origin + a * unit, origin + b * unit);
    on_length += (b - a) * unit;
  }
  const double off = Sum(from, to) - on;
  const double off_length = std::max(1.0, to - from - on_length);
  return {0.5 + on / std::max(1.0, on_length), 0.5 + off / off_length};
}

void KeyingReader::Process(std::span<const SoftKey> block) {
  for (const SoftKey& key : block) {
    const auto slot = static_cast<std::size_t>(end_ & (kCapacity - 1));
    const double before = prefix_[slot];
    keys_[slot] = key;
    ++end_;
    prefix_[static_cast<std::size_t>(end_ & (kCapacity - 1))] = before + (key.soft - 0.5);
    Advance();
  }
}

void KeyingReader::Finish() {
  finishing_ = true;
  Advance();
  if (frame_) {
    sink_({ReadSymbol::Kind::kLineBreak});
    plain_ = static_cast<std::int64_t>(std::ceil(frame_->position));
    frame_.reset();
  }
  ReadPlain(end_);
  EndPlainLine(end_);
}

void KeyingReader::Advance() {
  for (;;) {
    if (frame_) {
      if (!ReadFrameCharacter()) return;
    } else {
      const bool found = SearchHeaders();
      // Plain Morse may read only what the header search has cleared.
      std::int64_t limit = search_;
      if (pending_) {
        limit = std::min<std::int64_t>(
            limit, static_cast<std::int64_t>(pending_->position - kLeadUnits * pending_->unit));
      }
      ReadPlain(limit);
      if (!found) return;
      AcceptHeader();
    }
  }
}

// Looks for headers at every position the data allows. True when one is certain.
bool KeyingReader::SearchHeaders() {
  const double total_units = HeaderStem().units + kLetterGapUnits + ModeDigits()[0].units + 1;
  for (;;) {
    const std::int64_t q = search_;
    if (pending_ && static_cast<double>(q) > pending_->position + 1.5 * pending_->unit) {
      return true;
    }
    // The speed as known now, after the marks of the header looked at have come in.
    const bool held = confirmed_unit_ > 0 && q <= confirmed_until_;
    const double unit = held ? confirmed_unit_ : KeyAt(end_ - 1).unit;
    const double spread = held ? 0.06 : 0.3;  // how far the true speed may be off the guess
    if (static_cast<double>(q) + total_units * unit * (1 + spread + 0.02) + 2 >
        static_cast<double>(end_)) {
      return pending_ && finishing_;
    }
    ++search_;
    if (q % 2 != 0 || q < 1) continue;  // marks last several samples: every other one will do
    double screen = -1;
    for (double f = -spread; f <= spread + 1e-9; f += 0.02) {
      screen = std::max(screen, WordScore(static_cast<double>(q), unit * (1 + f)));
      if (screen > kScreenScore) break;
    }
    if (screen <= kScreenScore) continue;
    for (std::int64_t p = q - 1; p <= q; ++p) {
      for (double f = -spread - 0.01; f <= spread + 0.01 + 1e-9; f += 0.005) {
        bool custom = false;
        const double u = unit * (1 + f);
        const double score = HeaderScore(static_cast<double>(p), u, &custom);
        if (score > kHeaderScore && (!pending_ || score > pending_->score)) {
          pending_ = Match{static_cast<double>(p), u, score, custom};
        }
      }
    }
  }
}

void KeyingReader::AcceptHeader() {
  Match best = *pending_;
  pending_.reset();
  // Finer: a quarter sample in time, a tenth of a percent in speed, so that the fields that
  // follow start where the header says.
  const Match coarse = best;
  for (double dp = -1.5; dp <= 1.5; dp += 0.25) {
    for (double f = -0.025; f <= 0.025 + 1e-9; f += 0.001) {
      bool custom = false;
      const double u = coarse.unit * (1 + f);
      const double score = HeaderScore(coarse.position + dp, u, &custom);
      if (score > best.score) best = Match{coarse.position + dp, u, score, custom};
    }
  }
  const auto start = static_cast<std::int64_t>(std::floor(best.position));
  confirmed_unit_ = best.unit;
  confirmed_until_ =
      start + static_cast<std::int64_t>(kHeldSeconds / ToneTracker::kSecondsPerSample);
  ReadPlain(std::max(plain_, start - 1));
  EndPlainLine(start);

  // The line starts at the first key-down: the header's fit as a whole can sit half a unit off
  // it when the hand was uneven, so the first letter is placed on its own.
  double first_key_down = best.position;
  {
    static const Pattern q = PatternOf("Q");
    double best_fit = -1e30;
    for (double shift = -1; shift <= 1 + 1e-9; shift += 0.0625) {
      const double at = best.position + shift * best.unit;
      double marks = 0;
      for (const auto& [from, to] : q.marks)
        marks += Sum(at + from * best.unit, at + to * best.unit);
      const double fit = 2 * marks - Sum(at - kLeadUnits * best.unit,
                                         at + (q.units + kLetterGapUnits) * best.unit);
      if (fit > best_fit) {
        best_fit = fit;
        first_key_down = at;
      }
    }
  }

  // The header itself: known text, as sure as the match.
  const std::string_view header = best.custom ? "QX0Z QXZANTIK G7" : "QX0Z QXZANTIK G3";
  const float confidence = static_cast<float>(std::clamp(best.score * 2, 0.0, 1.0));
  double units = 0;
  bool word_break = false;
  bool first = true;
  for (char c : header) {
    if (c == ' ') {
      word_break = true;
      continue;
    }
    if (!first) units += word_break ? kWordGapUnits : kLetterGapUnits;
    if (word_break) sink_({ReadSymbol::Kind::kWordBreak});
    const double at = first ? first_key_down : best.position + units * best.unit;
    sink_({ReadSymbol::Kind::kCharacter, c, confidence, at, best.unit,
           KeyAt(static_cast<std::int64_t>(at)).tone_hz});
    units += CharacterUnits(MorseOf(c));
    word_break = false;
    first = false;
  }
  Frame frame{best.custom, best.unit, best.position + units * best.unit};
  std::vector<std::pair<double, double>> marks = HeaderStem().marks;
  const double tail_start = HeaderStem().units + kLetterGapUnits;
  for (const auto& [a, b] : ModeDigits()[best.custom ? 1 : 0].marks) {
    marks.emplace_back(tail_start + a, tail_start + b);
  }
  std::tie(frame.on, frame.off) = Levels(best.position - kLeadUnits * best.unit, frame.position,
                                         best.position, best.unit, marks);
  frame_ = frame;
}

// Reads the next field character of the frame when its span has arrived. False when waiting.
bool KeyingReader::ReadFrameCharacter() {
  Frame& f = *frame_;
  const std::span<const std::size_t> fields = f.custom
                                                  ? std::span<const std::size_t>(kCustomFields)
                                                  : std::span<const std::size_t>(kNormalFields);
  const double u = f.unit;
  const bool field_start = f.digit == 0;
  const double gap_before = field_start ? kWordGapUnits : kLetterGapUnits;
  const bool last_in_field = f.digit + 1 == fields[f.field];
  const double gap_after = last_in_field ? kWordGapUnits : kLetterGapUnits;
  const double expected = f.position + gap_before * u;
  constexpr double kLongestUnits = 19;  // "0": five dahs
  const double needed = expected + (1.25 + kLongestUnits + gap_after + 1) * u + 2;
  if (needed > static_cast<double>(end_) && !finishing_) return false;
  if (expected + (1.25 + 2) * u > static_cast<double>(end_)) {
    // The recording stopped inside the frame.
    sink_({ReadSymbol::Kind::kLineBreak});
    plain_ = std::min(end_, static_cast<std::int64_t>(std::ceil(f.position)));
    search_ = std::max(search_, plain_);
    frame_.reset();
    return true;
  }

  // Every digit at every start near the expected one; each scored over its whole keying: the
  // key-up before it, its marks and gaps, the gap after it and the next character's first mark.
  // Scored on this frame's own levels: key-down +0.5, key-up -0.5, whatever QSB did.
  const double level_span = std::max(0.05, f.on - f.off);
  const double level_offset = 0.5 - (f.on + f.off) / 2;
  const auto sum = [&](double from, double to) {
    return (Sum(from, to) + (to - from) * level_offset) / level_span;
  };
  // A digit's keying from s, then `gap` units of key-up, all cut off at the window's end.
  const auto keyed = [&](const Pattern& p, double s, double gap, double window_end) {
    double marks = 0;
    for (const auto& [from, to] : p.marks) {
      const double a = s + from * u;
      if (a >= window_end) break;
      marks += sum(a, std::min(s + to * u, window_end));
    }
    return 2 * marks - sum(s, std::min(s + (p.units + gap) * u, window_end));
  };
  // Every digit is judged over the same window, long enough for the longest one, so a long
  // digit gains nothing by being long: what a short one leaves of the window is explained by
  // the best digits that could follow it, each after its own gap (a field ends with a word gap,
  // the frame with key-up).
  const int window_units = static_cast<int>(kLongestUnits + gap_after + 1);
  std::array<std::array<double, 32>, kLookAheadDigits + 2> memo;
  std::array<double, 16> best_score;
  std::array<double, 16> best_start;
  best_score.fill(-1e30);
  for (double shift = -1.25; shift <= 1.25 + 1e-9; shift += 0.125) {
    const double s = expected + shift * u;
    const double window_end = s + window_units * u;
    for (auto& row : memo) row.fill(std::nan(""));
    // The best keying of the window from k units after s on, by the c-th digit after this one.
    const auto following = [&](auto& self, std::size_t c, int k) -> double {
      if (k >= window_units || c > kLookAheadDigits) return 0;
      double& known = memo[c][static_cast<std::size_t>(k)];
      if (!std::isnan(known)) return known;
      std::size_t field = f.field;
      std::size_t digit = f.digit + c;
      while (field < fields.size() && digit >= fields[field]) digit -= fields[field++];
      const double at = s + k * u;
      if (field == fields.size()) return known = -sum(at, window_end);  // the frame is over
      const double gap = digit + 1 == fields[field] ? kWordGapUnits : kLetterGapUnits;
      double best = -1e30;
      for (const Pattern& q : HexPatterns()) {
        double v = keyed(q, at, gap, window_end);
        v += self(self, c + 1, k + static_cast<int>(q.units + gap));
        best = std::max(best, v);
      }
      return known = best;
    };
    const double lead = -sum(s - 2 * u, s);
    for (std::size_t d = 0; d < 16; ++d) {
      const Pattern& p = HexPatterns()[d];
      const double score = lead + keyed(p, s, gap_after, window_end) +
                           following(following, 1, static_cast<int>(p.units + gap_after));
      if (score > best_score[d]) {
        best_score[d] = score;
        best_start[d] = s;
      }
    }
  }
  const auto chosen = static_cast<std::size_t>(
      std::max_element(best_score.begin(), best_score.end()) - best_score.begin());
  // How sure: the chosen digit's share of the likelihood of all 16 under Gaussian noise.
  const double sigma = KeyAt(static_cast<std::int64_t>(expected)).noise_sigma;
  const double temperature = 2 * sigma * sigma * kIndependentSamples;
  double total = 0;
  for (double score : best_score) total += std::exp((score - best_score[chosen]) / temperature);
  const float confidence = static_cast<float>(1 / total);

  if (field_start) sink_({ReadSymbol::Kind::kWordBreak});
  const double start = best_start[chosen];
  sink_({ReadSymbol::Kind::kCharacter, kHexDigits[chosen], confidence, start, u,
         KeyAt(static_cast<std::int64_t>(start)).tone_hz});
  f.position = start + HexPatterns()[chosen].units * u;
  // The levels follow the frame as the chosen digit shows them: fades are slow against a digit.
  const auto [on, off] =
      Levels(start, f.position + gap_after * u, start, u, HexPatterns()[chosen].marks);
  f.on += 0.3 * (on - f.on);
  f.off += 0.3 * (off - f.off);
  if (++f.digit == fields[f.field]) {
    f.digit = 0;
    ++f.field;
  }
  if (f.field == fields.size()) {
    sink_({ReadSymbol::Kind::kLineBreak});
    const auto after = static_cast<std::int64_t>(std::ceil(f.position));
    plain_ = std::min(after, end_);
    in_mark_ = false;
    code_.clear();
    last_mark_end_ = plain_;
    line_has_text_ = false;
    search_ = std::max(search_, plain_ + static_cast<std::int64_t>(2 * u));
    frame_.reset();
  }
  return true;
}

// Plain Morse from the hard key: marks shorter than two units are dits, longer dahs; a gap of
// two units ends a character, five a word, about two word gaps the line.
void KeyingReader::ReadPlain(std::int64_t limit) {
  limit = std::min(limit, end_ - 1);  // the smoothing looks one sample ahead
  for (; plain_ < limit; ++plain_) {
    const std::int64_t i = plain_;
    const double u = UnitAt(i);
    const SoftKey& key = KeyAt(i);
    const double y = (KeyAt(i - 1).soft + key.soft + KeyAt(i + 1).soft) / 3 - 0.5;
    const bool down = key.present && (in_mark_ ? y > -0.1 : y > 0.1);
    if (down != in_mark_) {
      if (in_mark_) {
        const double length = static_cast<double>(i - run_start_);
        if (length >= 0.4 * u) {
          if (code_.empty()) {
            char_start_ = run_start_;
            char_confidence_ = 1;
          }
          code_ += length < 2 * u ? '.' : '-';
          const double level = std::clamp(2 * mark_sum_ / length, 0.0, 1.0);
          const double clear = std::clamp(std::abs(length / u - 2), 0.0, 1.0);
          char_confidence_ = std::min(char_confidence_, level * clear);
          last_mark_end_ = i;
        }
      }
      in_mark_ = down;
      run_start_ = i;
      mark_sum_ = 0;
    }
    if (in_mark_) {
      mark_sum_ += y;
      continue;
    }
    const double gap = static_cast<double>(i - last_mark_end_);
    if (!code_.empty() && gap >= 2 * u) EmitPlainCharacter();
    if (line_has_text_ && code_.empty() && gap >= kLineBreakUnits * u) {
      sink_({ReadSymbol::Kind::kLineBreak});
      line_has_text_ = false;
    }
  }
}

void KeyingReader::EmitPlainCharacter() {
  const char letter = code_.size() <= 6 ? LetterOf(code_) : 0;
  const double u = UnitAt(char_start_);
  if (letter != 0 && char_confidence_ >= 0.2) {
    if (line_has_text_ && static_cast<double>(char_start_ - last_char_end_) >= 5 * u) {
      sink_({ReadSymbol::Kind::kWordBreak});
    }
    sink_({ReadSymbol::Kind::kCharacter, letter, static_cast<float>(char_confidence_),
           static_cast<double>(char_start_), u, KeyAt(char_start_).tone_hz});
    line_has_text_ = true;
    last_char_end_ = last_mark_end_;
  }
  code_.clear();
}

// Ends the plain line before a header (or at the end): the header starts its own line.
void KeyingReader::EndPlainLine(std::int64_t at) {
  // Text keyed before a header ends a word gap before it; marks closer than that are the
  // header's own first mark, seen early.
  const double u = UnitAt(at);
  const auto near = static_cast<std::int64_t>(2.5 * u);
  if (in_mark_ && run_start_ >= at - near) in_mark_ = false;
  if (!code_.empty() && last_mark_end_ >= at - near) code_.clear();
  if (in_mark_ && at > run_start_) {
    // A mark still open at the header: count it as ended there.
    const double length = static_cast<double>(at - run_start_);
    if (length >= 0.4 * UnitAt(run_start_)) {
      if (code_.empty()) char_start_ = run_start_;
      code_ += length < 2 * UnitAt(run_start_) ? '.' : '-';
      last_mark_end_ = at;
    }
  }
  if (!code_.empty()) EmitPlainCharacter();
  if (line_has_text_) sink_({ReadSymbol::Kind::kLineBreak});
  line_has_text_ = false;
  in_mark_ = false;
  plain_ = std::max(plain_, at);
  last_mark_end_ = plain_;
}

}  // namespace zantik::cw
