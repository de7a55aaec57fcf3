#pragma once
// Beacon text as an operator's CW decoder logs it during a pass, for the benchmarks: frames of
// both kinds with random field values, some shouted in upper case, some with the spaces the
// decoder puts between words; near misses (a dropped digit, two frames run together, a stray
// word before the header); and the CW chatter around them. Lines end in LF or CR LF.
//
// The text depends on the seed alone: every run of a benchmark decodes the same bytes.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "zantik/satellite.h"

namespace zantik::bench {

class BeaconTextWriter {
 public:
  explicit BeaconTextWriter(std::uint32_t seed = 1) : rng_(seed) {}

  std::size_t frame_count() const { return frame_count_; }

  // Appends one line with its line break; returns true when that line is a frame the decoder
  // reads (a record), false for a near miss or chatter.
  bool AppendLine(std::string* text) {
    const unsigned roll = Below(100);
    bool frame = false;
    if (roll < 55) {
      AppendFrame(text, RandomNormalFrame());
      frame = true;
    } else if (roll < 65) {
      AppendFrame(text, RandomCustomFrame());
      frame = true;
    } else if (roll < 75) {
      AppendNearMiss(text);
    } else {
      AppendChatter(text);
    }
    *text += Below(10) < 7 ? "\n" : "\r\n";
    if (frame) ++frame_count_;
    return frame;
  }

 private:
  static constexpr std::string_view kNormalHeader = KindOf(FrameMode::kNormal).header;
  static constexpr std::string_view kCustomHeader = KindOf(FrameMode::kCustom).header;
  // Field lengths of a normal frame, in order; they fill the frame after the header.
  static constexpr std::span<const int> kNormalFields = FieldLengths(FrameMode::kNormal);
  static constexpr std::size_t kHeaderWords =
      static_cast<std::size_t>(std::ranges::count(kHeaderStem, ' ')) + 1;
  // Where the header words after the first and the fields of a frame start in it, as the keyed
  // header spaces its words: "qxzantik", "g3", then each field.
  static constexpr std::array<std::size_t, kHeaderWords - 1 + kChannelCount> kCuts = [] {
    std::array<std::size_t, kHeaderWords - 1 + kChannelCount> cuts{};
    std::size_t next = 0;
    std::size_t at = 0;  // characters of the stem so far, spaces left out
    for (const char c : kHeaderStem) {
      if (c == ' ') {
        cuts[next++] = at;
      } else {
        ++at;
      }
    }
    at = kHeaderLength;
    for (const int length : kNormalFields) {
      cuts[next++] = at;
      at += static_cast<std::size_t>(length);
    }
    return cuts;
  }();

  // std::uniform_int_distribution differs between standard libraries; this does not.
  unsigned Below(unsigned n) { return static_cast<unsigned>(rng_() % n); }

  std::string RandomDigits(int count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string digits;
    for (int i = 0; i < count; ++i) digits += kDigits[Below(16)];
    return digits;
  }

  // Header and fields, lower case, without spaces: the frame as the satellite sent it.
  std::string RandomNormalFrame() {
    std::string frame(kNormalHeader);
    for (int length : kNormalFields) frame += RandomDigits(length);
    return frame;
  }
  std::string RandomCustomFrame() {
    std::string frame(kCustomHeader);
    for (int length : FieldLengths(FrameMode::kCustom)) frame += RandomDigits(length);
    return frame;
  }

  // Writes the frame as a CW decoder might: mostly as sent, sometimes in upper case, sometimes
  // with spaces between the header words and between the fields.
  void AppendFrame(std::string* text, std::string frame) {
    if (Below(5) == 0) {
      for (char& c : frame) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
    }
    if (Below(5) != 0) {
      *text += frame;
      return;
    }
    // "qx0z qxzantik g3 a01 0cd ...": a space before each header word and field after the first.
    std::size_t next_cut = 0;
    for (std::size_t i = 0; i < frame.size(); ++i) {
      if (next_cut < kCuts.size() && i == kCuts[next_cut]) {
        *text += ' ';
        ++next_cut;
      }
      *text += frame[i];
    }
  }

  void AppendNearMiss(std::string* text) {
    std::string frame = Below(3) == 0 ? RandomCustomFrame() : RandomNormalFrame();
    switch (Below(4)) {
      case 0:  // a digit lost in the noise
        frame.erase(kHeaderLength + Below(static_cast<unsigned>(frame.size() - kHeaderLength)), 1);
        break;
      case 1:  // one digit too many
        frame += RandomDigits(1);
        break;
      case 2:  // two frames on one line
        frame += RandomNormalFrame();
        break;
      case 3:  // the end of an exchange before the header
        *text += "de ";
        break;
    }
    AppendFrame(text, std::move(frame));
  }

  void AppendChatter(std::string* text) {
    // The satellite's call, as an operator keys it: the header's first word.
    static const std::string kCallTwice = [] {
      const std::string_view call = kHeaderStem.substr(0, kHeaderStem.find(' '));
      std::string phrase = "DE ";
      phrase.append(call).append(" ").append(call);
      return phrase;
    }();
    static const std::string_view kPhrases[] = {
        "CQ CQ DE QZ0ZZ K", "5NN TU", "QRZ?", "73", kCallTwice, "R R TU 5NN", "",
    };
    constexpr unsigned kPhraseCount = std::size(kPhrases);
    const unsigned pick = Below(kPhraseCount + 3);
    if (pick < kPhraseCount) {
      *text += kPhrases[pick];
      return;
    }
    // Garbled letters: the CW decoder lost the signal. Mostly E, T, I and the like.
    static constexpr char kGarble[] = "EEEETTTTIIAANMSUDRKWGO5H ";
    const unsigned length = 5 + Below(40);
    for (unsigned i = 0; i < length; ++i) *text += kGarble[Below(sizeof kGarble - 1)];
  }

  std::mt19937 rng_;
  std::size_t frame_count_ = 0;
};

// The worked example frame's fields, as keyed.
inline constexpr std::array<std::string_view, kChannelCount> kWorkedExampleFields = {
    "A01",      "0CD", "800",  "800",  "2",    "6",    "800", "800",
    "0001A2B3", "064", "00C8", "FFFF", "0000", "0001", "1000"};

// A frame as a CW decoder writes it: the header as keyed, then one word per field.
inline std::string KeyedFrameText(std::span<const std::string_view> fields = kWorkedExampleFields,
                                  FrameMode mode = FrameMode::kNormal) {
  std::string text = KeyedHeader(mode);
  for (const std::string_view field : fields) text.append(" ").append(field);
  return text;
}

// Where digit `digit` (from 0) of a channel's field stands in KeyedFrameText's text.
inline std::size_t KeyedDigitAt(int channel, int digit) {
  std::size_t at = KeyedHeader(FrameMode::kNormal).size();
  const std::span<const int> lengths = FieldLengths(FrameMode::kNormal);
  for (std::size_t c = 0; c < static_cast<std::size_t>(channel); ++c) {
    at += 1 + static_cast<std::size_t>(lengths[c]);
  }
  return at + 1 + static_cast<std::size_t>(digit);
}

// A text of about `bytes` bytes (a little more: it ends after a whole line).
inline std::string MakeBeaconTextOfSize(std::size_t bytes, std::uint32_t seed = 1) {
  BeaconTextWriter writer(seed);
  std::string text;
  text.reserve(bytes + 256);
  while (text.size() < bytes) writer.AppendLine(&text);
  return text;
}

// A text that holds exactly `frame_count` readable frames among near misses and chatter.
inline std::string MakeBeaconText(std::size_t frame_count, std::uint32_t seed = 1) {
  BeaconTextWriter writer(seed);
  std::string text;
  while (writer.frame_count() < frame_count) writer.AppendLine(&text);
  return text;
}

}  // namespace zantik::bench
