/*
 * Turns text into alternating key-down and key-up segments in Morse units. A space only marks a
 * word break, characters with no code are skipped, and a letter or word gap goes only between
 * keyed characters, so every list starts and ends with a mark.
 */
#include "zantik/cw/morse.h"

namespace zantik::cw {

std::vector<KeySegment> KeyText(std::string_view text) {
  std::vector<KeySegment> segments;
  bool word_break = false;
  for (char c : text) {
    if (c == ' ') {
      word_break = true;
      continue;
    }
    const std::string_view code = MorseOf(c);
    if (code.empty()) continue;
    if (!segments.empty()) {
      segments.push_back({false, word_break ? kWordGapUnits : kLetterGapUnits});
    }
    word_break = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
      if (i > 0) segments.push_back({false, kElementGapUnits});
      segments.push_back({true, code[i] == '-' ? kDahUnits : kDitUnits});
    }
  }
  return segments;
}

}  // namespace zantik::cw
