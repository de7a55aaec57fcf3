#pragma once
// Fifth stage: character decisions. Reads the soft key and knows what the beacon sends:
//  - a frame header is found by its whole keying at once ("QX0Z QXZANTIK G3" or "...G7" is
//    183 units long, so it stands out of noise that garbles single letters);
//  - after a header, the field characters are chosen among the 16 hexadecimal digits by how
//    well each digit's whole keying (marks and gaps) matches the soft key over its span, all the
//    frame's digits at once (maximum likelihood along the frame, a beam-limited Viterbi search
//    that knows the field layout), instead of dit-by-dit guesses. Every mark and gap may run a
//    little long or short, as an uneven hand keys them, and each sample counts as far as the
//    keying stands out of the noise around it, so a fading tone's trough is not read as key-up;
//  - a frame is only what the satellite keys: where the keying breaks the frame's layout on the
//    timing the header taught (key-up as long as a word gap inside a field, keying in the gaps
//    between digits, a character keyed after the last field), the line is no frame and is read
//    as plain Morse, for the text decoder to explain; where it may have slipped, every digit
//    after the slip is doubted;
//  - anything else (the call sign between frames, chatter) is read as plain Morse.
// It hands on characters, word breaks and line breaks, with positions in envelope samples.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zantik/cw/keying_levels.h"
#include "zantik/cw/keying_tape.h"

namespace zantik::cw {

class DigitSearch;
struct DigitPath;
class HeaderFinder;
class WeighedKey;
class PlainReader;

struct ReadSymbol {
  enum class Kind : std::uint8_t { kCharacter, kWordBreak, kLineBreak };
  Kind kind = Kind::kCharacter;
  char letter = 0;
  float confidence = 0;
  double position = 0;  // envelope sample of the character's first key-down
  double unit = 0;      // envelope samples per dit when it was read
  float tone_hz = 0;
};

class KeyingReader {
 public:
  using Sink = std::function<void(const ReadSymbol&)>;

  explicit KeyingReader(Sink sink);
  ~KeyingReader();

  void Process(std::span<const SoftKey> block);
  // The recording ended: decide what is still waiting.
  void Finish();
  // Samples were lost at this envelope sample (the tone's phase jumped inside a mark): the
  // keying's timing broke there, and a frame's digits from there on are doubted.
  void MarkBreak(double position);

  // Envelope samples per dit: the speed of the last frame header while it holds, else the
  // speed tracker's.
  double unit() const;
  // Frame headers read so far: each tells the tone tracker that it is on the beacon.
  std::uint64_t headers() const { return headers_; }
  // A header has been found and the frame's digits are being read.
  bool reading_frame() const { return frame_.has_value(); }
  std::size_t footprint_bytes() const;

 private:
  struct Frame {
    bool custom = false;
    double unit = 0;
    KeyingTiming timing;
    double on = 1;  // soft key-down and key-up levels as this frame's own keying shows them
    double off = 0;
    double contrast = 1;  // key-down above key-up in the header: the frame's reference
    double noise = 0.1;   // and the spread of the soft key there
    double header_end = 0;
    double start = 0;                  // where the line starts: the plain reading resumes here
    std::vector<ReadSymbol> header;    // handed on only once the frame has proved itself
    std::vector<double> header_marks;  // the header's marks, [from, to) in samples, in pairs
    double held_unit = 0;  // the speed held before this header, back if it is not a frame
    std::int64_t held_until = -1;
  };
  // How sure a character is, against every other character and against nothing keyed at all.
  struct Evidence {
    double expected = 0;    // probability of the character chosen, tempered
    double untempered = 0;  // the same as the keying alone says it
    double nothing = 0;     // of no keying there (a dropout)
    double foreign = 0;     // of a character no beacon field holds (a letter of other text)
  };
  // How the soft key stands against the frame as read. A tumbling satellite fades the tone
  // within a frame, so scale, offset and spread are measured along it, a block at a time.
  struct Noise {
    static constexpr std::int64_t kBlock = 32;  // envelope samples: 128 ms
    double correlation = 4;                     // samples that make one independent one
    double delay = 0;                           // of the soft key behind the keying as read
    std::int64_t origin = 0;                    // first sample of block 0
    // Per block: the soft key is gain * keying + bias, with this spread around it.
    std::vector<double> gain;
    std::vector<double> bias;
    std::vector<double> sigma;
    double frame_sigma = 0.3;  // the median spread over the whole frame
    std::size_t BlockOf(double sample) const {
      const auto b = static_cast<std::int64_t>(
          std::floor((sample - static_cast<double>(origin)) / static_cast<double>(kBlock)));
      return static_cast<std::size_t>(
          std::clamp<std::int64_t>(b, 0, static_cast<std::int64_t>(gain.size()) - 1));
    }
  };

  // How the keying of a frame's digits stands against the frame's layout.
  struct LayoutCheck {
    bool broken = false;      // other text: fields of other lengths, groups, words
    std::size_t slipped = 0;  // the first digit of those the reading may have slipped before
  };

  void Advance();
  bool ReadFrameDigits();
  void EndFrame(bool complete);
  // Not a frame: the stretch is read again as plain Morse; after the header as heard, at its
  // speed, when every letter of it was heard well.
  void RejectFrame(bool header_heard);
  std::size_t DoubtfulLetters(Frame& f, const Noise& noise,
                              std::size_t* contradicted = nullptr) const;
  LayoutCheck CheckLayout(const Frame& f, std::span<const DigitPath* const> chosen,
                          double correlation, double frame_end);
  // Log-odds of no mark in [from, to); where they are surely below `only_above`, an upper bound.
  double KeyUpOdds(const Frame& f, double from, double to, double correlation,
                   double only_above = -1e300) const;
  double KeyedAfterOdds(const Frame& f, double end, double correlation) const;
  double GapIsClean(const Frame& f, const Noise& noise, double from, double to) const;
  Noise MeasureNoise(const Frame& f, double from, double to, std::span<const double> marks) const;
  double Predicted(double i, std::span<const double> marks, std::size_t& m) const;
  Evidence Weigh(const Frame& f, const Noise& noise, char expected, double start, double from,
                 double to, bool beacon_digit) const;
  double LevelAt(const Frame& f, std::int64_t i) const;
  std::int64_t FrameLevels(const Frame& f, double from, double to) const;
  void AcceptHeader();

  Sink sink_;
  KeyingTape tape_;  // what the stages share

  std::unique_ptr<HeaderFinder> header_;  // finds frame headers
  std::optional<Frame> frame_;
  std::unique_ptr<WeighedKey> weighed_;  // the frame's soft key weighed
  std::unique_ptr<DigitSearch> digits_;  // reads the frame's digits
  std::unique_ptr<PlainReader> plain_;   // whatever is no frame
  std::uint64_t headers_ = 0;
  mutable std::vector<double> weigh_soft_;  // scratch of Weigh
  mutable std::vector<double> weigh_marks_;
  mutable std::vector<double> weigh_idle_;
  mutable std::vector<double> weigh_weight_;
};

}  // namespace zantik::cw
