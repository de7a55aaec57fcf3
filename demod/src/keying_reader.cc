#include "zantik/cw/keying_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "zantik/cw/digit_search.h"
#include "zantik/cw/header_finder.h"
#include "zantik/cw/morse.h"
#include "zantik/cw/plain_reader.h"
#include "zantik/cw/weighed_key.h"
#include "zantik/satellite.h"

namespace zantik::cw {
namespace {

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
      weighed_(std::make_unique<WeighedKey>(tape_)),
      digits_(std::make_unique<DigitSearch>(tape_, *weighed_)),
      plain_(std::make_unique<PlainReader>(tape_, sink_)) {
  weigh_soft_.reserve(
      KeyingTape::kCapacity);  // a frame's worth at the slowest speed: no growth in a pass
  weigh_marks_.reserve(64);
}

std::size_t KeyingReader::footprint_bytes() const {
  const std::size_t doubles = weigh_soft_.capacity() + weigh_marks_.capacity() +
                              weigh_idle_.capacity() + weigh_weight_.capacity();
  return tape_.footprint_bytes() + doubles * sizeof(double) + weighed_->footprint_bytes() +
         digits_->footprint_bytes() + plain_->footprint_bytes();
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
    weighed_->Start(
        std::max<std::int64_t>(
            0, static_cast<std::int64_t>(frame.start - header_->params().lead_units * u) - 1),
        frame.contrast, frame.noise, frame.unit, frame.timing);
    weighed_->Extend(static_cast<std::int64_t>(best.position + (units + 8) * u));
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
      digits_->ElasticMarks(MorseOf(tried), expected, first ? 0 : DigitSearch::kSteps, -1, u,
                            timing, tried_marks, &fit);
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
  digits_->Start(frame.header_end, frame.unit, frame.timing, frame.custom);
  frame_ = frame;
}

// The frame's digits, a digit at a time as the keying comes in (digit_search.h): so a dit lost
// in the noise cannot turn "DE" into "6" and put every later field out of step: the frame's
// layout decides.
bool KeyingReader::ReadFrameDigits() {
  switch (digits_->Grow()) {
    case DigitSearch::Step::kWaiting:
      return false;
    case DigitSearch::Step::kComplete:
      EndFrame(true);
      return true;
    case DigitSearch::Step::kStopped:
      EndFrame(false);
      return true;
    case DigitSearch::Step::kGrown:
      break;
  }
  // The levels follow the frame as the leading path shows them: fades are slow against a digit.
  Frame& f = *frame_;
  const double u = f.unit;
  const KeyingTiming& t = f.timing;
  const DigitPath& lead = digits_->Leader();
  const auto [on, off] = tape_.Levels(lead.start, lead.end + t.letter_gap * u, lead.start, u,
                                      tape_.PatternsFor(t).hex[lead.digit].marks);
  f.on += 0.3 * (on - f.on);
  f.off += 0.3 * (off - f.off);
  return true;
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
  const std::vector<const DigitPath*> chosen = digits_->Chosen(complete);

  // The frame as read: its marks, the noise around them, and how sure each character is
  // against every other character and against nothing keyed at all.
  std::vector<double> marks = f.header_marks;
  for (const DigitPath* p : chosen) {
    for (const double m : digits_->AlignDigit(p->digit, p->start, p->end)) marks.push_back(m);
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
    const DigitPath& p = *chosen[d];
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
  if (const double gone = weighed_->ToneGoneFrom(f.header_end, frame_end, u); gone < frame_end) {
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
    const DigitPath& p = *chosen[d];
    if (DigitSearch::StartsField(f.custom, d)) sink_({ReadSymbol::Kind::kWordBreak});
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
                                                    std::span<const DigitPath* const> chosen,
                                                    double correlation, double frame_end) {
  LayoutCheck check;
  check.slipped = chosen.size();
  if (chosen.empty()) return check;
  const double u = f.unit;
  const double line_end = frame_end + (LineGoesOnUnits(f.timing) + 1) * u;
  weighed_->Extend(static_cast<std::int64_t>(std::ceil(line_end)) + 1);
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
  const auto gone_at = [&](double at) { return weighed_->GoneAt(at); };
  double resumed = frame_end;  // the end of the last stretch of tone
  while (resumed > f.header_end && gone_at(resumed)) resumed -= WeighedKey::kLevelBlock;
  const double window = WordSilenceUnits(f.timing) * u;
  const double mark_within = weighed_->MarkWithinUnits(f.timing);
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
        for (const auto& [a, b] : c.marks) odds += weighed_->Weighed(start + a * u, start + b * u);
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
      marked[count] = scale * weighed_->Weighed(at, at + length * u);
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
    digits_->ElasticMarks(MorseOf(characters[c].first), start, 2, -1, u, f.timing, marks);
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
