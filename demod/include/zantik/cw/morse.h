#pragma once
// The Morse code as the beacon keys it, and the on/off timing of a text in units (one dit).

#include <array>
#include <string_view>
#include <vector>

namespace zantik::cw {

struct MorseCode {
  char letter;
  std::string_view code;  // '.' dit, '-' dah
};

inline constexpr std::array<MorseCode, 41> kMorseCodes = {{
    {'A', ".-"},     {'B', "-..."},  {'C', "-.-."},   {'D', "-.."},   {'E', "."},
    {'F', "..-."},   {'G', "--."},   {'H', "...."},   {'I', ".."},    {'J', ".---"},
    {'K', "-.-"},    {'L', ".-.."},  {'M', "--"},     {'N', "-."},    {'O', "---"},
    {'P', ".--."},   {'Q', "--.-"},  {'R', ".-."},    {'S', "..."},   {'T', "-"},
    {'U', "..-"},    {'V', "...-"},  {'W', ".--"},    {'X', "-..-"},  {'Y', "-.--"},
    {'Z', "--.."},   {'0', "-----"}, {'1', ".----"},  {'2', "..---"}, {'3', "...--"},
    {'4', "....-"},  {'5', "....."}, {'6', "-...."},  {'7', "--..."}, {'8', "---.."},
    {'9', "----."},  {'/', "-..-."}, {'?', "..--.."}, {'=', "-...-"}, {'.', ".-.-.-"},
    {',', "--..--"},
}};

// The digits a frame's fields are made of, in the order the field decisions try them.
inline constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// Empty for a character the beacon never keys. Lower-case letters are looked up as upper-case.
constexpr std::string_view MorseOf(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  for (const MorseCode& m : kMorseCodes) {
    if (m.letter == letter) return m.code;
  }
  return {};
}

// Returns the letter of a dit/dah pattern, or 0 when no letter has it.
constexpr char LetterOf(std::string_view code) {
  for (const MorseCode& m : kMorseCodes) {
    if (m.code == code) return m.letter;
  }
  return 0;
}

// A stretch of key-down (on) or key-up in dit units.
struct KeySegment {
  bool on = false;
  double units = 0;
};

inline constexpr double kDitUnits = 1;
inline constexpr double kDahUnits = 3;
inline constexpr double kElementGapUnits = 1;
inline constexpr double kLetterGapUnits = 3;
inline constexpr double kWordGapUnits = 7;

// Units a character lasts from its first key-down to its last key-up, gaps inside included.
constexpr double CharacterUnits(std::string_view code) {
  double units = 0;
  for (char element : code) units += (element == '-' ? kDahUnits : kDitUnits) + kElementGapUnits;
  return code.empty() ? 0 : units - kElementGapUnits;
}

// The keying of a text: characters 3 units apart, words (runs of spaces) 7 units apart. Starts
// with the first key-down and ends with the last key-up; characters without Morse are skipped.
std::vector<KeySegment> KeyText(std::string_view text);

}  // namespace zantik::cw
