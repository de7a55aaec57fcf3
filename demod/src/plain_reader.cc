#include "zantik/cw/plain_reader.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "zantik/cw/morse.h"

namespace zantik::cw {

PlainReader::PlainReader(const KeyingTape& tape, const KeyingReader::Sink& sink)
    : PlainReader(tape, sink, Params{}) {}

PlainReader::PlainReader(const KeyingTape& tape, const KeyingReader::Sink& sink, Params params)
    : tape_(tape), sink_(sink), params_(params) {}

void PlainReader::Reset() {
  plain_ = 0;
  in_mark_ = false;
  run_start_ = 0;
  mark_sum_ = 0;
  code_.clear();
  char_start_ = 0;
  char_confidence_ = 1;
  last_mark_end_ = 0;
  last_char_end_ = 0;
  line_has_text_ = false;
}

std::string PlainReader::Describe() const {
  std::ostringstream s;
  s << "plain reader: line break after " << params_.line_break_words << " word gaps, marks from "
    << params_.shortest_mark_units << " units, key-down above " << params_.key_down_above
    << ", characters from confidence " << params_.least_confidence << "\n  read to sample "
    << plain_ << (in_mark_ ? ", in a mark" : ", key-up")
    << (code_.empty() ? "" : ", character so far " + code_)
    << (line_has_text_ ? ", the line has text" : ", the line is empty") << "\n";
  return s.str();
}

void PlainReader::SkipFrame(std::int64_t at) {
  plain_ = at;
  in_mark_ = false;
  code_.clear();
  last_mark_end_ = plain_;
  line_has_text_ = false;
}

void PlainReader::Restart(std::int64_t at, bool line_has_text) {
  in_mark_ = false;
  code_.clear();
  plain_ = at;
  line_has_text_ = line_has_text;
  last_mark_end_ = plain_;
  last_char_end_ = plain_;
}

// Plain Morse from the hard key on the keying's timing: marks shorter than half way from a dit
// to a dah are dits (two units as PARIS keys), longer dahs; a gap half way from an element gap
// to a letter gap ends a character, one half way to a word gap the word, about two word gaps
// the line.
void PlainReader::Read(std::int64_t limit) {
  limit = std::min(limit, tape_.end() - 1);  // the smoothing looks one sample ahead
  for (; plain_ < limit; ++plain_) {
    const std::int64_t i = plain_;
    const double u = tape_.UnitAt(i);
    const SoftKey& key = tape_.KeyAt(i);
    const KeyingTiming& t = key.timing;
    const double dah_from = (t.dit + t.dah) / 2;
    const double y = (tape_.KeyAt(i - 1).soft + key.soft + tape_.KeyAt(i + 1).soft) / 3 - 0.5;
    const bool down =
        key.present && (in_mark_ ? y > -params_.key_down_above : y > params_.key_down_above);
    if (down != in_mark_) {
      if (in_mark_) {
        const double length = static_cast<double>(i - run_start_);
        if (length >= params_.shortest_mark_units * u) {
          if (code_.empty()) {
            char_start_ = run_start_;
            char_confidence_ = 1;
          }
          code_ += length < dah_from * u ? '.' : '-';
          const double level = std::clamp(2 * mark_sum_ / length, 0.0, 1.0);
          const double clear =
              std::clamp(std::abs(length / u - dah_from) / ((t.dah - t.dit) / 2), 0.0, 1.0);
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
    if (!code_.empty() && gap >= (t.element_gap + t.letter_gap) / 2 * u) EmitCharacter();
    if (line_has_text_ && code_.empty() && gap >= params_.line_break_words * t.word_gap * u) {
      sink_({ReadSymbol::Kind::kLineBreak});
      line_has_text_ = false;
    }
  }
}

void PlainReader::EmitCharacter() {
  const char letter = code_.size() <= 6 ? LetterOf(code_) : 0;
  const double u = tape_.UnitAt(char_start_);
  const KeyingTiming& t = tape_.KeyAt(char_start_).timing;
  if (letter != 0 && char_confidence_ >= params_.least_confidence) {
    if (line_has_text_ &&
        static_cast<double>(char_start_ - last_char_end_) >= (t.letter_gap + t.word_gap) / 2 * u) {
      sink_({ReadSymbol::Kind::kWordBreak});
    }
    sink_({ReadSymbol::Kind::kCharacter, letter, static_cast<float>(char_confidence_),
           static_cast<double>(char_start_), u, tape_.KeyAt(char_start_).tone_hz});
    line_has_text_ = true;
    last_char_end_ = last_mark_end_;
  }
  code_.clear();
}

void PlainReader::EndLine(std::int64_t at) {
  // Text keyed before a header ends a word gap before it; marks closer than that are the
  // header's own first mark, seen early.
  const double u = tape_.UnitAt(at);
  const KeyingTiming& t = tape_.KeyAt(at).timing;
  const auto near = static_cast<std::int64_t>((t.letter_gap - 0.5) * u);
  if (in_mark_ && run_start_ >= at - near) in_mark_ = false;
  if (!code_.empty() && last_mark_end_ >= at - near) code_.clear();
  if (in_mark_ && at > run_start_) {
    // A mark still open at the header: count it as ended there.
    const double length = static_cast<double>(at - run_start_);
    if (length >= params_.shortest_mark_units * tape_.UnitAt(run_start_)) {
      if (code_.empty()) char_start_ = run_start_;
      code_ += length < (t.dit + t.dah) / 2 * tape_.UnitAt(run_start_) ? '.' : '-';
      last_mark_end_ = at;
    }
  }
  if (!code_.empty()) EmitCharacter();
  if (line_has_text_) sink_({ReadSymbol::Kind::kLineBreak});
  line_has_text_ = false;
  in_mark_ = false;
  plain_ = std::max(plain_, at);
  last_mark_end_ = plain_;
}

}  // namespace zantik::cw
