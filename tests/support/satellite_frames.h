#pragma once
// Frames made from the satellite's description (satellite.h) alone, with what every reader must
// make of them: each kind with its fields all lowest, all highest, at their sign bit and counting
// through the hexadecimal digits; each field at its extremes on its own; and each kind one digit
// short and one digit long. Every reader's test (the text decoders, the demodulator, the window's
// highlighter) runs this one table, so that none of them can drift from the description.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zantik/channel_table.h"
#include "zantik/satellite.h"

namespace zantik::testing {

struct DescribedFrame {
  std::string name;
  // As the satellite keys it and a CW decoder writes it: the header's words, then one word per
  // field, digits in upper case.
  std::string text;
  FrameMode mode = FrameMode::kNormal;  // the kind whose header starts the text
  // The digits of the fields, in channel order, as written in the text.
  std::vector<std::string> fields;
  // The description's kind length, or one more or one less: then the text is no frame.
  std::size_t length = 0;
  bool is_frame = true;
  // Only one field differs from the kind's lowest frame: the text decoders' cases. The others
  // are few enough to key as audio.
  bool one_field = false;
};

// The reading of a field's digits: up to four digits fold at 16 bits, longer fields are 32-bit.
inline std::int32_t FieldReading(const std::string& digits) {
  const auto n = static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16));
  if (digits.size() <= 4) return static_cast<std::int16_t>(static_cast<std::uint16_t>(n));
  return static_cast<std::int32_t>(n);
}

// The value the description gives channel `channel` of the frame.
inline double DescribedValue(const DescribedFrame& frame, int channel) {
  const auto c = static_cast<std::size_t>(channel);
  return Convert(ChannelTable[c].conversion, FieldReading(frame.fields[c]));
}

inline DescribedFrame KeyedFrame(std::string name, FrameMode mode, std::vector<std::string> fields,
                                 bool one_field = false) {
  DescribedFrame frame;
  frame.name = std::move(name);
  frame.text = KeyedHeader(mode);
  frame.mode = mode;
  frame.length = kHeaderLength;
  for (const std::string& field : fields) {
    frame.text += ' ';
    frame.text += field;
    frame.length += field.size();
  }
  frame.fields = std::move(fields);
  frame.one_field = one_field;
  return frame;
}

inline std::vector<DescribedFrame> DescribedFrames() {
  static constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::vector<DescribedFrame> frames;
  for (const FrameKind& kind : kFrameKinds) {
    const std::span<const int> lengths = FieldLengths(kind.mode);
    const std::string kind_name(kind.name);
    // Fields of the kind, each made by fill(field index, its length).
    const auto make = [&](auto fill) {
      std::vector<std::string> fields;
      for (std::size_t c = 0; c < lengths.size(); ++c) {
        fields.push_back(fill(c, static_cast<std::size_t>(lengths[c])));
      }
      return fields;
    };
    const auto lowest = [](std::size_t, std::size_t n) { return std::string(n, '0'); };
    const auto highest = [](std::size_t, std::size_t n) { return std::string(n, 'F'); };
    const auto sign_bit = [](std::size_t, std::size_t n) {
      std::string digits(n, '0');
      digits.front() = '8';
      return digits;
    };
    std::size_t next_digit = 1;  // through the whole frame: no two neighbouring fields alike
    const auto counting = [&](std::size_t, std::size_t n) {
      std::string digits;
      for (std::size_t i = 0; i < n; ++i) digits += kDigits[next_digit++ % kDigits.size()];
      return digits;
    };

    frames.push_back(KeyedFrame(kind_name + " lowest", kind.mode, make(lowest)));
    frames.push_back(KeyedFrame(kind_name + " highest", kind.mode, make(highest)));
    frames.push_back(KeyedFrame(kind_name + " sign bits", kind.mode, make(sign_bit)));
    frames.push_back(KeyedFrame(kind_name + " counting", kind.mode, make(counting)));
    const std::vector<std::string> counted = frames.back().fields;

    for (std::size_t c = 0; c < lengths.size(); ++c) {
      const std::string caption(ChannelTable[c].caption);
      for (const auto& [extreme, fill] :
           {std::pair{" highest", +highest}, std::pair{" sign bit", +sign_bit}}) {
        std::vector<std::string> fields = make(lowest);
        fields[c] = fill(c, fields[c].size());
        frames.push_back(
            KeyedFrame(kind_name + " " + caption + extreme, kind.mode, std::move(fields), true));
      }
    }

    // The last field one digit short, and one digit long: no longer the kind's length.
    std::vector<std::string> shorter = counted;
    shorter.back().pop_back();
    frames.push_back(KeyedFrame(kind_name + " one digit short", kind.mode, std::move(shorter)));
    frames.back().is_frame = false;
    std::vector<std::string> longer = counted;
    longer.back() += '0';
    frames.push_back(KeyedFrame(kind_name + " one digit long", kind.mode, std::move(longer)));
    frames.back().is_frame = false;
  }
  return frames;
}

}  // namespace zantik::testing
