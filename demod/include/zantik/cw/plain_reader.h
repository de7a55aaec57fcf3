#pragma once
// The keying reader's plain Morse stage (keying_reader.h): whatever is no frame (the call sign
// between frames, chatter, text that only looked like a frame) is read a sample at a time from
// the hard key, on the speed and the timing the keying shows, into characters, word breaks and
// line breaks.

#include <cstdint>
#include <string>

#include "zantik/cw/keying_reader.h"
#include "zantik/cw/keying_tape.h"

namespace zantik::cw {

class PlainReader {
 public:
  struct Params {
    // About two word gaps of silence end a line.
    double line_break_words = 13 / 7.0;
    // A run of key-down shorter than this many units is a click, not a mark.
    double shortest_mark_units = 0.4;
    // The smoothed soft key (about -0.5 key-up, +0.5 key-down) goes key-down above this and
    // back key-up below minus it: the hysteresis keeps noise on a mark from splitting it.
    double key_down_above = 0.1;
    // A character read less surely than this (its weakest mark's level times how clearly its
    // length tells a dit from a dah) is noise and is left out.
    double least_confidence = 0.2;
  };

  // Reads `tape` and hands what it reads to `sink`; both must outlive the reader. Without
  // params, on the tuned ones.
  PlainReader(const KeyingTape& tape, const KeyingReader::Sink& sink);
  PlainReader(const KeyingTape& tape, const KeyingReader::Sink& sink, Params params);

  // Reads every sample before `limit` not read yet (the smoothing looks one sample ahead).
  void Read(std::int64_t limit);
  // Ends the line before a header (or at the end): the header starts its own line.
  void EndLine(std::int64_t at);
  // A frame was read up to `at`: the reading goes on after it, on a line of its own.
  void SkipFrame(std::int64_t at);
  // The stretch from `at` is read again, as part of a line that has text already or not.
  void Restart(std::int64_t at, bool line_has_text);
  // Every sample before this one has been read.
  std::int64_t position() const { return plain_; }

  const Params& params() const { return params_; }
  void Reset();
  std::string Describe() const;
  std::size_t footprint_bytes() const { return code_.capacity(); }

 private:
  void EmitCharacter();

  const KeyingTape& tape_;
  const KeyingReader::Sink& sink_;
  Params params_;
  std::int64_t plain_ = 0;
  bool in_mark_ = false;
  std::int64_t run_start_ = 0;
  double mark_sum_ = 0;
  std::string code_;
  std::int64_t char_start_ = 0;
  double char_confidence_ = 1;
  std::int64_t last_mark_end_ = 0;
  std::int64_t last_char_end_ = 0;
  bool line_has_text_ = false;
};

}  // namespace zantik::cw
