/*
 * Builds timed mark patterns for Morse text and keeps a rolling tape of soft keying decisions.
 * PatternOf turns text into mark intervals measured in units. KeyingPatterns runs it once for the
 * header stem, the stem's first word, both mode digits, the hex digits and every Morse letter, and
 * also stores mark totals. KeyingTape holds fixed-size buffers of keys and two prefix arrays for
 * samples up to end_, and its range queries clamp to the last kCapacity samples still held.
 * PatternsFor caches one KeyingPatterns and rebuilds it only when the timing changes.
 */
#include "zantik/cw/keying_tape.h"

#include <sstream>

#include "zantik/cw/morse.h"
#include "zantik/satellite.h"

namespace zantik::cw {
namespace {

// Total key-down length in units, summed over the marks; marks [0,1) and [2,5) give 4.
double MarkUnits(const Pattern& p) {
  double units = 0;
  for (const auto& [from, to] : p.marks) units += to - from;
  return units;
}

}  // namespace

// Keeps a running unit clock in p.units. A space only flags a word break, and a character with no
// Morse code is skipped without adding a gap. A gap goes in only between two keyed characters: a
// word gap if a space came between them, else a letter gap. Trailing spaces therefore add nothing.
// With dit 1, dah 3 and element gap 1, "A" (.-) gives marks [0,1) and [2,5) and 5 units.
Pattern PatternOf(std::string_view text, const KeyingTiming& t) {
  Pattern p;
  bool word_break = false;
  bool first = true;
  for (const char c : text) {
    if (c == ' ') {
      word_break = true;
      continue;
    }
    const std::string_view code = MorseOf(c);
    if (code.empty()) continue;
    if (!first) p.units += word_break ? t.word_gap : t.letter_gap;
    first = false;
    word_break = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
      if (i > 0) p.units += t.element_gap;
      const double length = code[i] == '-' ? t.dah : t.dit;
      p.marks.emplace_back(p.units, p.units + length);
      p.units += length;
    }
  }
  return p;
}

// Index 0 is the normal mode's digit and 1 the custom one's; each entry's address is used below as
// a one-character string_view.
const std::array<char, 2> kModeDigits = {ModeDigit(FrameMode::kNormal),
                                         ModeDigit(FrameMode::kCustom)};

KeyingPatterns::KeyingPatterns(const KeyingTiming& t) : timing(t) {
  stem = PatternOf(kHeaderStem, t);
  // If the stem has no space, find gives npos and substr keeps the whole stem.
  first_word = PatternOf(kHeaderStem.substr(0, kHeaderStem.find(' ')), t);
  for (std::size_t m = 0; m < 2; ++m) {
    mode[m] = PatternOf(std::string_view(&kModeDigits[m], 1), t);
    mode_mark_units[m] = MarkUnits(mode[m]);
  }
  for (std::size_t i = 0; i < 16; ++i) hex[i] = PatternOf(std::string_view(&kHexDigits[i], 1), t);
  // letters is indexed by character code, and characters holds pointers into this object's own
  // letters table.
  for (const MorseCode& m : kMorseCodes) {
    letters[static_cast<std::size_t>(m.letter)] = PatternOf(std::string_view(&m.letter, 1), t);
    characters.emplace_back(m.letter, &letters[static_cast<std::size_t>(m.letter)]);
  }
  stem_mark_units = MarkUnits(stem);
  first_word_mark_units = MarkUnits(first_word);
}

KeyingTape::KeyingTape()
    : keys_(kCapacity), prefix_(kCapacity, 0.0), prefix_long_(kCapacity, 0.0) {}

// Returns the tape to its constructed state: default keys, zero prefix sums, position 0, no speed
// hold (held_until_ -1) and no recorded breaks.
void KeyingTape::Reset() {
  std::fill(keys_.begin(), keys_.end(), SoftKey{});
  std::fill(prefix_.begin(), prefix_.end(), 0.0);
  std::fill(prefix_long_.begin(), prefix_long_.end(), 0.0);
  long_window_ = false;
  steady_levels_ = false;
  end_ = 0;
  finishing_ = false;
  held_unit_ = 0;
  held_until_ = -1;
  breaks_.clear();
}

// Breaks older than the oldest sample still held (end_ - kCapacity) are dropped first, so the list
// only keeps places inside the held window.
void KeyingTape::MarkBreak(double position) {
  const auto oldest = static_cast<double>(end_ - kCapacity);
  std::erase_if(breaks_, [&](double at) { return at < oldest; });
  breaks_.push_back(position);
}

// Counts erased keys in [from, to], both ends inclusive and truncated to integers. The range is
// clamped to held samples (from end_ - kCapacity + 1, not below 0, up to end_ - 1). For example, 3
// erased keys out of 10 gives 0.3, and an empty range gives 0.
double KeyingTape::HiddenShare(double from, double to) const {
  const auto first = std::max<std::int64_t>(static_cast<std::int64_t>(from),
                                            std::max<std::int64_t>(0, end_ - kCapacity + 1));
  const auto last = std::min<std::int64_t>(static_cast<std::int64_t>(to), end_ - 1);
  if (last < first) return 0;
  std::int64_t hidden = 0;
  for (std::int64_t i = first; i <= last; ++i) hidden += KeyAt(i).erased ? 1 : 0;
  return static_cast<double>(hidden) / static_cast<double>(last - first + 1);
}

// Adds 1 - TrustAt over the same clamped inclusive range; if the range is empty the loop does not
// run and the result is 0.
double KeyingTape::UntrustedUnits(double from, double to) const {
  const auto first = std::max<std::int64_t>(static_cast<std::int64_t>(from),
                                            std::max<std::int64_t>(0, end_ - kCapacity + 1));
  const auto last = std::min<std::int64_t>(static_cast<std::int64_t>(to), end_ - 1);
  double untrusted = 0;
  for (std::int64_t i = first; i <= last; ++i) untrusted += 1 - TrustAt(i);
  return untrusted;
}

// The pattern is placed at origin, scaled by unit samples per unit. on is Sum over each mark's
// sample span, and off is whatever remains of Sum(from, to). Both lengths are floored at 1 so the
// means never divide by zero, and each mean is offset by 0.5. For example, marks [0,1) and [2,5)
// with unit 10 and origin 100 cover 100–110 and 120–150, so on_length is 40.
std::pair<double, double> KeyingTape::Levels(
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

// The cached patterns are rebuilt when there are none or the timing differs, so a reference from
// an earlier call is invalidated by a call with other timing.
const KeyingPatterns& KeyingTape::PatternsFor(const KeyingTiming& timing) const {
  if (!patterns_ || !(patterns_->timing == timing)) {
    patterns_ = std::make_unique<KeyingPatterns>(timing);
  }
  return *patterns_;
}

std::string KeyingTape::Describe() const {
  std::ostringstream s;
  s << "tape: " << end_ << " keys, " << (long_window_ ? "64 ms" : "32 ms") << " window, "
    << (steady_levels_ ? "steady" : "faded") << " levels\n";
  if (held_unit_ > 0) {
    s << "  speed held: " << held_unit_ << " samples per unit to sample " << held_until_ << "\n";
  }
  if (!breaks_.empty()) s << "  samples lost at " << breaks_.size() << " places\n";
  if (finishing_) s << "  finishing\n";
  return s.str();
}

// Counts the capacities, not the sizes, of the key buffer and both prefix buffers; breaks_ and the
// cached patterns are not included.
std::size_t KeyingTape::footprint_bytes() const {
  return keys_.capacity() * sizeof(SoftKey) +
         (prefix_.capacity() + prefix_long_.capacity()) * sizeof(double);
}

}  // namespace zantik::cw
