#pragma once
// The beacon's frame layout as data: every channel with its caption, unit, field and conversion.
// The decoder loops over this table; the record view and the exports build their rows from it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zantik {

inline constexpr int kChannelCount = 15;

// The small closed set of conversions the beacon uses, applied to the field's reading r.
enum class ConversionKind : std::uint8_t {
  kLinear,       // (r * k1) / k2
  kTemperature,  // sensor voltage V = (r * 5) / 4096; T = (V^2 * k1) - (V * k2) + k3
  kRawCode,      // r itself: a status code
};

struct Conversion {
  ConversionKind kind;
  double k1 = 0.0;
  double k2 = 1.0;
  double k3 = 0.0;
};

struct ChannelSpec {
  int index;
  std::string_view caption;
  std::string_view unit;  // empty for the status codes
  int start;              // 1-based character position in the normalised frame line
  int length;             // number of hexadecimal digits
  Conversion conversion;
};

// Bus voltage and current go through the 5 V / 12-bit ADC: (5 * r) / 4096 and
// (5 * r) / (4096 * 0.5) * 1000 = (r * 5000) / 2048, both exact in double until the last step.
constexpr Conversion Linear(double multiplier, double divisor) {
  return {ConversionKind::kLinear, multiplier, divisor, 0.0};
}
constexpr Conversion Temperature(double a, double b, double c) {
  return {ConversionKind::kTemperature, a, b, c};
}
constexpr Conversion RawCode() { return {ConversionKind::kRawCode}; }

inline constexpr std::array<ChannelSpec, kChannelCount> ChannelTable = {{
    {0, "Bus Voltage", "V", 15, 3, Linear(5.0, 4096.0)},
    {1, "Bus Current", "mA", 18, 3, Linear(5000.0, 2048.0)},
    {2, "Batt 1 Temp", "C", 21, 3, Temperature(0.3995, 40.088, 100.84)},
    {3, "Batt 2 Temp", "C", 24, 3, Temperature(0.4342, 41.236, 103.46)},
    {4, "Shunt Info", "", 27, 1, RawCode()},
    {5, "Mission System", "", 28, 1, RawCode()},
    {6, "TX1 Temp", "C", 29, 3, Temperature(0.2946, 39.537, 99.7)},
    {7, "RX1 Temp", "C", 32, 3, Temperature(0.3281, 39.035, 97.608)},
    {8, "Satellite Time", "s", 35, 8, Linear(1.0, 10.0)},  // tenths of a second
    {9, "Panel +X Curr", "mA", 43, 3, Linear(0.1356, 1.0)},
    {10, "Panel -X Curr", "mA", 46, 4, Linear(0.1356, 1.0)},
    {11, "Panel +Y Curr", "mA", 50, 4, Linear(0.1356, 1.0)},
    {12, "Panel -Y Curr", "mA", 54, 4, Linear(0.1356, 1.0)},
    {13, "Panel +Z Curr", "mA", 58, 4, Linear(0.1356, 1.0)},
    {14, "Panel -Z Curr", "mA", 62, 4, Linear(0.1356, 1.0)},
}};

// Channels with a meaning of their own in the views.
inline constexpr int kShuntInfoChannel = 4;
inline constexpr int kMissionSystemChannel = 5;
inline constexpr int kTx1TempChannel = 6;
inline constexpr int kSatelliteTimeChannel = 8;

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

// The text of a status code: channel 4 knows 0..3, channel 5 knows 0..7 (Gray-coded, one
// switch changes from one value to the next). Anything else, fractions included, has no text.
std::optional<std::string_view> StatusText(int channel, double value);

}  // namespace zantik
