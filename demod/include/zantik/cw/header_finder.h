#pragma once
// The keying reader's header stage (keying_reader.h): a frame header ("QX0Z QXZANTIK G3" or
// "...G7", 183 units long) is found by its whole keying at once, which stands out of noise that
// garbles single letters. Every speed from 6 to 40 WPM is tried until a header has been read,
// then only the held speed; the first word screens the positions, the whole header decides, and
// the best match within a header's length wins.

#include <cstdint>
#include <optional>
#include <string>

#include "zantik/cw/keying_tape.h"
#include "zantik/cw/tone_tracker.h"

namespace zantik::cw {

class HeaderFinder {
 public:
  struct Params {
    // Headers slower than 10 WPM are looked for only where the speed tracker's unit is within
    // this factor of theirs.
    double usual_slowest_unit = 1.2 / 10 / ToneTracker::kSecondsPerSample;
    double slow_search = 1.6;
    double lead_units = 3;       // key-up looked at before a header
    double screen_score = 0.09;  // first word alone: worth a closer look
    double header_score = 0.14;  // whole header; 0.5 is a perfect copy, noise ~0.03
    double held_seconds = 120;   // a pass keeps its speed this long after a header
  };

  struct Match {
    double position = 0;  // first key-down of the header
    double unit = 0;
    double score = 0;
    bool custom = false;
    KeyingTiming timing;  // the keying's timing the header was found with
  };

  // Searches `tape`, which must outlive the finder. Without params, on the tuned ones.
  explicit HeaderFinder(const KeyingTape& tape);
  HeaderFinder(const KeyingTape& tape, Params params);

  // Looks for headers at every position the data allows. True when one is certain: Take() it.
  bool Search();
  // Every sample before this one is clear of headers: plain Morse may be read up to it.
  std::int64_t Cleared() const;
  // The certain header, placed finer: a quarter sample in time, a tenth of a percent in speed,
  // so that the fields that follow start where the header says.
  Match Take();
  // The header's first key-down: the header's fit as a whole can sit half a unit off it when
  // the hand was uneven, so the first letter is placed on its own.
  double FirstKeyDown(const Match& match) const;
  // Nothing before `position` is looked at again (a frame was read up to it).
  void SkipTo(std::int64_t position) { search_ = std::max(search_, position); }

  // How well the soft key from `position` on matches a header at this unit: key-up before it,
  // then every mark and gap; 0.5 for a perfect copy, about 0 for noise. Also tells which mode.
  double HeaderScore(const KeyingPatterns& patterns, double position, double unit,
                     bool* custom) const;
  // The same for the header's first word alone.
  double WordScore(const KeyingPatterns& patterns, double position, double unit) const;

  const Params& params() const { return params_; }
  void Reset();
  std::string Describe() const;

 private:
  const KeyingTape& tape_;
  Params params_;
  // Every position before search_ has been looked at.
  std::int64_t search_ = 0;
  std::optional<Match> pending_;  // best header so far, waiting to be sure no better follows
};

}  // namespace zantik::cw
