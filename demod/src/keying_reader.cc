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
#include "zantik/cw/frame_weigher.h"
#include "zantik/cw/header_finder.h"
#include "zantik/cw/morse.h"
#include "zantik/cw/plain_reader.h"
#include "zantik/cw/weighed_key.h"
#include "zantik/satellite.h"

namespace zantik::cw {
KeyingReader::~KeyingReader() = default;

KeyingReader::KeyingReader(Sink sink)
    : sink_(std::move(sink)),
      header_(std::make_unique<HeaderFinder>(tape_)),
      weighed_(std::make_unique<WeighedKey>(tape_)),
      digits_(std::make_unique<DigitSearch>(tape_, *weighed_)),
      weigher_(std::make_unique<FrameWeigher>(tape_, *weighed_, *digits_)),
      plain_(std::make_unique<PlainReader>(tape_, sink_)) {}

std::size_t KeyingReader::footprint_bytes() const {
  return tape_.footprint_bytes() + weigher_->footprint_bytes() + weighed_->footprint_bytes() +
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
  const FrameWeigher::Noise noise = weigher_->MeasureNoise(
      frame, frame.start - 2 * u, frame.header_end + 2 * u, frame.header_marks);
  std::size_t contradicted = 0;
  if (weigher_->DoubtfulLetters(frame, frame.header, noise, &contradicted) *
              weigher_->params().doubtful_letters_per >=
          kHeaderLength ||
      contradicted > 0) {
    return;
  }

  tape_.Hold(best.unit, start + static_cast<std::int64_t>(header_->params().held_seconds /
                                                          ToneTracker::kSecondsPerSample));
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
  const FrameWeigher::Noise noise =
      weigher_->MeasureNoise(f, f.start - 2 * u, frame_end + 2 * u, marks);
  std::size_t contradicted = 0;
  const std::size_t doubtful = weigher_->DoubtfulLetters(f, f.header, noise, &contradicted);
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
    const FrameWeigher::Evidence e =
        weigher_->Weigh(f, noise, kHexDigits[p.digit], p.start, from, to, true);
    // A mark in the gap before the digit means the frame's timing slipped there (a dropout
    // ate digits, the reading skipped or doubled one): the digit may belong to another field.
    const double clean = weigher_->GapIsClean(f, noise, from, p.start - u);
    confidence[d] = static_cast<float>(e.expected * clean);
    // Static hid as much as an element of the digit: what it hid could have been another.
    if (tape_.UntrustedUnits(p.start - u, p.end + u) >= weigher_->params().hidden_units * u) {
      confidence[d] = std::min(confidence[d], weigher_->params().out_of_step);
    }
    foreign += e.foreign > 0.5 ? 1 : 0;
    // Where nothing was keyed as far as the audio tells (a dropout, a fade to nothing), any
    // number of digits may have gone by: those after it may each belong to another field. The
    // digit before may have lost its last marks to it: the audio cannot tell a mute from key-up.
    if (e.nothing > 0.5 && missing++ == 0 && d > 0) {
      confidence[d - 1] = std::min(confidence[d - 1], weigher_->params().out_of_step);
    }
    // A character no field holds, or a digit the keying says is surely another (a mark lost
    // or added, and the layout held the reading to it): the reading may have slipped there,
    // and the digits after it belong to other fields.
    slipped = slipped || e.foreign > 0.5 || e.untempered < weigher_->params().slipped_digit;
    // Keyed surely otherwise than any digit read there could be (not a dropout: something was
    // keyed): groups of other lengths whose letters the layout cut and joined.
    contradicted_digits +=
        e.untempered < weigher_->params().contradicted_digit && e.nothing < 0.5 ? 1 : 0;
    if (missing > 0 || slipped)
      confidence[d] = std::min(confidence[d], weigher_->params().out_of_step);
  }
  // Where the tone was gone for longer than keying ever leaves it (a dropout, the receiver
  // muted), the digit before may have lost its last marks (a mute and key-up sound alike) and
  // any number of digits may have gone by: those after may each belong to another field.
  if (const double gone = weighed_->ToneGoneFrom(f.header_end, frame_end, u); gone < frame_end) {
    std::size_t d = 0;
    while (d < chosen.size() && chosen[d]->end <= gone) ++d;
    for (d = d > 0 ? d - 1 : 0; d < chosen.size(); ++d) {
      confidence[d] = std::min(confidence[d], weigher_->params().out_of_step);
    }
  }
  // Where samples were lost (the keying's timing jumped) the digit there may be another, and
  // those after it may each belong to another field; lost inside the header, all of them.
  for (const double at : tape_.breaks()) {
    if (at < f.start - u || at > frame_end + u) continue;
    std::size_t d = 0;
    while (d < chosen.size() && chosen[d]->end + kLetterGapUnits * u <= at) ++d;
    for (; d < chosen.size(); ++d)
      confidence[d] = std::min(confidence[d], weigher_->params().out_of_step);
  }
  // Keyed text that is no frame (fields missing or too long, groups of other lengths, words) is
  // given back as the text it is; a reading that may have slipped leaves every field after the
  // slip in doubt.
  const FrameWeigher::LayoutCheck layout =
      weigher_->CheckLayout(f, chosen, noise.correlation, frame_end);
  if (layout.broken || contradicted > 0 || contradicted_digits > 0) {
    bool header_heard = contradicted == 0;
    for (const ReadSymbol& h : f.header) {
      if (h.kind == ReadSymbol::Kind::kCharacter)
        header_heard &= h.confidence >= weigher_->params().letter_heard;
    }
    RejectFrame(header_heard);
    return;
  }
  for (std::size_t d = layout.slipped; d < chosen.size(); ++d) {
    confidence[d] = std::min(confidence[d], weigher_->params().out_of_step);
  }
  bool proved = doubtful * weigher_->params().doubtful_letters_per < letters;
  proved &= foreign * weigher_->params().foreign_digits_per <= chosen.size() &&
            missing * weigher_->params().missing_digits_per <= chosen.size() && !chosen.empty();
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

// Not a frame after all (other text that looked like a header, or the keying fell apart): the
// stretch is read again as plain Morse, and the speed held before comes back.
void KeyingReader::RejectFrame(bool header_heard) {
  const Frame& f = *frame_;
  tape_.Hold(f.held_unit, f.held_until);
  // However its letters are read again, the line is no frame.
  sink_({ReadSymbol::Kind::kNoFrame, 0, 0, f.header_end});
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

}  // namespace zantik::cw
