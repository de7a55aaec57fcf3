#pragma once
// What the views and the decoder work out from the channels of the satellite's description
// (satellite.h): converted values, the range a channel can take, titles and status texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zantik/satellite.h"

namespace zantik {

// Applies a channel's conversion to the signed reading of its field. Inline: the decoder calls
// it for every field of every frame.
constexpr double Convert(const Conversion& conversion, std::int32_t reading) {
  const double r = reading;
  switch (conversion.kind) {
    case ConversionKind::kLinear:
      return (r * conversion.k1) / conversion.k2;
    case ConversionKind::kTemperature: {
      const double v = (r * 5.0) / 4096.0;
      return ((v * v) * conversion.k1) - (v * conversion.k2) + conversion.k3;
    }
    case ConversionKind::kRawCode:
      return r;
  }
  return r;
}

// The lowest and highest value a channel can take, whatever digits its field holds: fields of up to
// three digits read 0..16^n-1, four digits fold at 16 bits, longer ones are 32-bit. What a value
// box must have room for.
struct ValueRange {
  double low = 0.0;
  double high = 0.0;
};
ValueRange ChannelValueRange(int channel);

// "Bus Voltage [V]", or the caption alone when the channel has no unit ("Shunt Info").
std::string ChannelTitle(int channel);

// The text of a status code, from the channel's status texts: only a whole code the channel
// knows has one; anything else, fractions included, and every measurement have none.
std::optional<std::string_view> StatusText(int channel, double value);

}  // namespace zantik
