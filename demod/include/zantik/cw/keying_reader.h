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
// The reader runs stages that share a KeyingTape: HeaderFinder, DigitSearch on the WeighedKey,
// FrameWeigher and PlainReader, each with its tuned constants in a Params struct of its own.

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

#include "zantik/cw/frame_weigher.h"
#include "zantik/cw/keying_levels.h"
#include "zantik/cw/keying_tape.h"

namespace zantik::cw {

class HeaderFinder;
class WeighedKey;
class PlainReader;

struct ReadSymbol {
  // kNoFrame: a frame header whose keying broke the frame's layout ends at `position`: a line
  // whose first character comes before that holds it, and whatever its letters are read as, it
  // is text, never a frame.
  enum class Kind : std::uint8_t { kCharacter, kWordBreak, kLineBreak, kNoFrame };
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
  // The frame being read: what the weighing knows of it, and where its line starts.
  struct Frame : FrameReference {
    double start = 0;                  // where the line starts: the plain reading resumes here
    std::vector<ReadSymbol> header;    // handed on only once the frame has proved itself
    std::vector<double> header_marks;  // the header's marks, [from, to) in samples, in pairs
    double held_unit = 0;  // the speed held before this header, back if it is not a frame
    std::int64_t held_until = -1;
  };

  void Advance();
  bool ReadFrameDigits();
  void EndFrame(bool complete);
  // Not a frame: the stretch is read again as plain Morse; after the header as heard, at its
  // speed, when every letter of it was heard well.
  void RejectFrame(bool header_heard);
  void AcceptHeader();

  Sink sink_;
  KeyingTape tape_;  // what the stages share

  std::unique_ptr<HeaderFinder> header_;  // finds frame headers
  std::optional<Frame> frame_;
  std::unique_ptr<WeighedKey> weighed_;    // the frame's soft key weighed
  std::unique_ptr<DigitSearch> digits_;    // reads the frame's digits
  std::unique_ptr<FrameWeigher> weigher_;  // weighs the frame as read
  std::unique_ptr<PlainReader> plain_;     // whatever is no frame
  std::uint64_t headers_ = 0;
};

}  // namespace zantik::cw
