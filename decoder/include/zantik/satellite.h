#pragma once
// The ZANTIK beacon, described once: its header, its two kinds of frame, the fields of a frame and
// the channels they carry (caption, unit, conversion, status texts), where the record view puts
// each channel's row, and the archive's column for each channel. Everything that reads, keys,
// makes, shows or stores a frame takes the layout from here:
//
//   QX0Z QXZANTIK G3  A01 0CD 800 800 2 6 800 800 0001A2B3 064 00C8 FFFF 0000 0001 1000
//   header words,     then one word per field, each channel's digits in channel order
//   the mode digit
//
// A frame line is read lower-cased and without its spaces ("normalised"): the header is then the
// stem both kinds share followed by the digit that names the kind, and each field lies at a fixed
// place after it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zantik {

// ---- The header ----

// The header's words before the mode digit, as keyed and as a CW decoder writes them.
inline constexpr std::string_view kHeaderStem = "QX0Z QXZANTIK G";

// The letter a header starts with: what the frame reader listens for first.
inline constexpr char kHeaderFirstLetter = kHeaderStem.front();

namespace satellite_detail {

constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::size_t NormalisedLength(std::string_view keyed) {
  return static_cast<std::size_t>(std::ranges::count_if(keyed, [](char c) { return c != ' '; }));
}

template <std::size_t N>
struct Text {
  std::array<char, N> characters{};
  constexpr std::string_view view() const { return {characters.data(), N}; }
};

// `keyed` lower-cased without its spaces, then `last` when it is not '\0'.
template <std::size_t N>
constexpr Text<N> Normalised(std::string_view keyed, char last = '\0') {
  Text<N> text;
  std::size_t at = 0;
  for (const char c : keyed) {
    if (c != ' ') text.characters[at++] = Lower(c);
  }
  if (last != '\0') text.characters[at] = Lower(last);
  return text;
}

}  // namespace satellite_detail

// Both kinds' normalised headers share these characters ("qx0zqxzantikg"); the mode digit after
// them tells the kind.
inline constexpr std::size_t kHeaderStemLength = satellite_detail::NormalisedLength(kHeaderStem);
inline constexpr std::size_t kHeaderLength = kHeaderStemLength + 1;

namespace satellite_detail {
inline constexpr auto kNormalisedStem = Normalised<kHeaderStemLength>(kHeaderStem);
inline constexpr auto kNormalHeader = Normalised<kHeaderLength>(kHeaderStem, '3');
inline constexpr auto kCustomHeader = Normalised<kHeaderLength>(kHeaderStem, '7');
}  // namespace satellite_detail

inline constexpr std::string_view kNormalisedHeaderStem = satellite_detail::kNormalisedStem.view();

// ---- The channels ----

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

// Bus voltage and current go through the 5 V / 12-bit ADC: (5 * r) / 4096 and
// (5 * r) / (4096 * 0.5) * 1000 = (r * 5000) / 2048, both exact in double until the last step.
constexpr Conversion Linear(double multiplier, double divisor) {
  return {ConversionKind::kLinear, multiplier, divisor, 0.0};
}
constexpr Conversion Temperature(double a, double b, double c) {
  return {ConversionKind::kTemperature, a, b, c};
}
constexpr Conversion RawCode() { return {ConversionKind::kRawCode}; }

struct ChannelSpec {
  int index;
  std::string_view caption;
  std::string_view unit;  // empty for the status codes
  int start;              // 1-based character position in the normalised frame line
  int length;             // number of hexadecimal digits
  Conversion conversion;
  std::string_view column;  // in the archive's frames table
  // What each code 0, 1, ... of a status channel means; empty for a measurement.
  std::span<const std::string_view> status_texts = {};
};

namespace satellite_detail {

inline constexpr std::array<std::string_view, 4> kShuntTexts = {
    "SHUNT1 OFF - SHUNT2 OFF",
    "SHUNT1 OFF - SHUNT2 ON",
    "SHUNT1 ON - SHUNT2 OFF",
    "SHUNT1 ON - SHUNT2 ON",
};

// Gray-coded: one switch changes from one value to the next.
inline constexpr std::array<std::string_view, 8> kMissionTexts = {
    "CAM1 OFF - CAM3 OFF - ADC OFF", "CAM1 OFF - CAM3 ON - ADC OFF", "CAM1 OFF - CAM3 ON - ADC ON",
    "CAM1 OFF - CAM3 OFF - ADC ON",  "CAM1 ON - CAM3 OFF - ADC ON",  "CAM1 ON - CAM3 OFF - ADC OFF",
    "CAM1 ON - CAM3 ON - ADC OFF",   "CAM1 ON - CAM3 ON - ADC ON",
};

}  // namespace satellite_detail

inline constexpr auto ChannelTable = std::to_array<ChannelSpec>({
    {0, "Bus Voltage", "V", 15, 3, Linear(5.0, 4096.0), "bus_voltage"},
    {1, "Bus Current", "mA", 18, 3, Linear(5000.0, 2048.0), "bus_current"},
    {2, "Batt 1 Temp", "C", 21, 3, Temperature(0.3995, 40.088, 100.84), "batt1_temp"},
    {3, "Batt 2 Temp", "C", 24, 3, Temperature(0.4342, 41.236, 103.46), "batt2_temp"},
    {4, "Shunt Info", "", 27, 1, RawCode(), "shunt_info", satellite_detail::kShuntTexts},
    {5, "Mission System", "", 28, 1, RawCode(), "mission_system", satellite_detail::kMissionTexts},
    {6, "TX1 Temp", "C", 29, 3, Temperature(0.2946, 39.537, 99.7), "tx1_temp"},
    {7, "RX1 Temp", "C", 32, 3, Temperature(0.3281, 39.035, 97.608), "rx1_temp"},
    // Tenths of a second.
    {8, "Satellite Time", "s", 35, 8, Linear(1.0, 10.0), "satellite_time"},
    {9, "Panel +X Curr", "mA", 43, 3, Linear(0.1356, 1.0), "panel_px_curr"},
    {10, "Panel -X Curr", "mA", 46, 4, Linear(0.1356, 1.0), "panel_mx_curr"},
    {11, "Panel +Y Curr", "mA", 50, 4, Linear(0.1356, 1.0), "panel_py_curr"},
    {12, "Panel -Y Curr", "mA", 54, 4, Linear(0.1356, 1.0), "panel_my_curr"},
    {13, "Panel +Z Curr", "mA", 58, 4, Linear(0.1356, 1.0), "panel_pz_curr"},
    {14, "Panel -Z Curr", "mA", 62, 4, Linear(0.1356, 1.0), "panel_mz_curr"},
});

inline constexpr int kChannelCount = static_cast<int>(ChannelTable.size());

// Channels with a meaning of their own in the views.
inline constexpr int kShuntInfoChannel = 4;
inline constexpr int kMissionSystemChannel = 5;
inline constexpr int kTx1TempChannel = 6;
inline constexpr int kSatelliteTimeChannel = 8;

// ---- The frame kinds ----

enum class FrameMode : std::uint8_t { kNormal, kCustom };

struct FrameKind {
  FrameMode mode;
  std::string_view header;     // normalised: the shared stem, then the mode digit
  std::size_t length;          // normalised line length in characters
  int carried_channels;        // channels 0 .. carried_channels-1 are in the frame
  std::string_view mode_text;  // what the frame-mode label shows
  std::string_view code;       // in exports and the archive
  std::string_view name;       // in diagnostics
};

// In FrameMode's order.
inline constexpr std::array<FrameKind, 2> kFrameKinds = {{
    {FrameMode::kNormal, satellite_detail::kNormalHeader.view(), 65, kChannelCount,
     "G3 Normal Mode ", "G3", "normal-mode"},
    {FrameMode::kCustom, satellite_detail::kCustomHeader.view(), 17, 1, "G7 Custom Mode (DEF)",
     "G7", "custom-mode"},
}};

constexpr const FrameKind& KindOf(FrameMode mode) {
  return kFrameKinds[mode == FrameMode::kCustom ? 1 : 0];
}

// The digit that ends the header and names the kind.
constexpr char ModeDigit(FrameMode mode) { return KindOf(mode).header.back(); }

// The header as keyed: "QX0Z QXZANTIK G3".
inline std::string KeyedHeader(FrameMode mode) {
  return std::string(kHeaderStem) + ModeDigit(mode);
}

// The longest frame line, in characters of the normalised line.
inline constexpr std::size_t kLongestFrame =
    std::ranges::max(kFrameKinds, {}, &FrameKind::length).length;

namespace satellite_detail {
inline constexpr std::array<int, kChannelCount> kFieldLengths = [] {
  std::array<int, kChannelCount> lengths{};
  for (std::size_t c = 0; c < lengths.size(); ++c) lengths[c] = ChannelTable[c].length;
  return lengths;
}();
}  // namespace satellite_detail

// The lengths in digits of the fields after the header, in order: one per carried channel.
constexpr std::span<const int> FieldLengths(FrameMode mode) {
  return std::span<const int>(satellite_detail::kFieldLengths)
      .first(static_cast<std::size_t>(KindOf(mode).carried_channels));
}

// ---- The record view ----

// Where a channel's row stands in the record view's frame, in twips: its option button, value
// box and unit label.
struct RecordRow {
  int channel;
  int top;
  int option_left, option_width;
  int value_left, value_width;
  int unit_left, unit_width;
  bool right_aligned;
};

// Three columns, listed down each column from left to right: the panel currents on the left,
// temperatures and status in the middle, bus and satellite time on the right. The operator tabs
// through the option buttons in this order.
inline constexpr std::array<RecordRow, kChannelCount> kRecordRows = {{
    {9, 360, 120, 1815, 2040, 615, 2760, 375, false},
    {10, 600, 120, 1815, 2040, 615, 2760, 375, false},
    {11, 840, 120, 1815, 2040, 615, 2760, 375, false},
    {12, 1080, 120, 1815, 2040, 615, 2760, 375, false},
    {13, 1320, 120, 1815, 2040, 615, 2760, 375, false},
    {14, 1560, 120, 1815, 2040, 615, 2760, 375, false},
    {6, 360, 3360, 1815, 5280, 615, 6000, 375, false},
    {7, 600, 3360, 1815, 5280, 615, 6000, 375, false},
    {2, 840, 3360, 1815, 5280, 615, 6000, 375, false},
    {3, 1080, 3360, 1815, 5280, 615, 6000, 375, false},
    {4, 1320, 3360, 1815, 5280, 3855, 6000, 375, false},  // wide enough for the status texts
    {5, 1560, 3360, 1815, 5280, 3855, 6000, 375, false},
    // Reach 60 twips further left than the others, so that four-digit currents fit.
    {0, 360, 6600, 1815, 8460, 675, 9240, 375, true},
    {1, 600, 6600, 1815, 8460, 675, 9240, 375, true},
    {8, 840, 6600, 1335, 7920, 1215, 9240, 255, true},
}};

// Tab order through the option buttons: down each column, left to right, as they stand.
inline constexpr std::array<int, kChannelCount> kOptionTabOrder = [] {
  std::array<int, kChannelCount> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = kRecordRows[i].channel;
  return order;
}();

// ---- What the description must hold to ----

namespace satellite_detail {

constexpr bool ChannelsInOrder() {
  for (std::size_t c = 0; c < ChannelTable.size(); ++c) {
    if (ChannelTable[c].index != static_cast<int>(c)) return false;
  }
  return true;
}

constexpr bool Unique(std::string_view ChannelSpec::*member) {
  for (std::size_t a = 0; a < ChannelTable.size(); ++a) {
    for (std::size_t b = a + 1; b < ChannelTable.size(); ++b) {
      if (ChannelTable[a].*member == ChannelTable[b].*member) return false;
    }
  }
  return true;
}

// Each kind's fields follow its header with nothing between them and end the frame.
constexpr bool FieldsTileTheFrame(const FrameKind& kind) {
  std::size_t at = kind.header.size() + 1;  // 1-based, as the channel table counts
  for (int c = 0; c < kind.carried_channels; ++c) {
    const ChannelSpec& channel = ChannelTable[static_cast<std::size_t>(c)];
    if (channel.length < 1 || static_cast<std::size_t>(channel.start) != at) return false;
    at += static_cast<std::size_t>(channel.length);
  }
  return at == kind.length + 1;
}

constexpr bool KindsAreTold(const FrameKind& kind, FrameMode mode) {
  return kind.mode == mode && kind.header.size() == kHeaderLength &&
         kind.header.starts_with(kNormalisedHeaderStem) && kind.carried_channels >= 1 &&
         kind.carried_channels <= kChannelCount && kind.code.size() == 2 &&
         kind.code[0] == kHeaderStem.back() && kind.code[1] == kind.header.back() &&
         kind.mode_text.starts_with(kind.code) && !kind.name.empty();
}

// Status texts belong to the status codes, and a status code has them.
constexpr bool StatusTextsOnStatusCodes() {
  return std::ranges::all_of(ChannelTable, [](const ChannelSpec& c) {
    return (c.conversion.kind == ConversionKind::kRawCode) == !c.status_texts.empty() &&
           c.status_texts.size() <= (std::size_t{1} << (4 * c.length));
  });
}

// Every channel has one row, and the rows go down each column, the columns from left to right.
constexpr bool RowsPlaceEveryChannelOnce() {
  std::array<int, kChannelCount> rows{};
  for (std::size_t i = 0; i < kRecordRows.size(); ++i) {
    const RecordRow& row = kRecordRows[i];
    if (row.channel < 0 || row.channel >= kChannelCount) return false;
    ++rows[static_cast<std::size_t>(row.channel)];
    if (i == 0) continue;
    const RecordRow& before = kRecordRows[i - 1];
    const bool down = row.option_left == before.option_left && row.top > before.top;
    if (!down && row.option_left <= before.option_left) return false;
  }
  return std::ranges::all_of(rows, [](int n) { return n == 1; });
}

static_assert(ChannelsInOrder(), "channels are listed by their index");
static_assert(Unique(&ChannelSpec::caption) && Unique(&ChannelSpec::column),
              "each channel has a caption and an archive column of its own");
static_assert(KindsAreTold(kFrameKinds[0], FrameMode::kNormal) &&
                  KindsAreTold(kFrameKinds[1], FrameMode::kCustom),
              "each kind has a header of the shared stem and its own digit, listed in mode order");
static_assert(kFrameKinds[0].header != kFrameKinds[1].header, "the mode digit tells the kinds");
static_assert(FieldsTileTheFrame(kFrameKinds[0]) && FieldsTileTheFrame(kFrameKinds[1]),
              "the fields must follow the header and end the frame");
static_assert(StatusTextsOnStatusCodes(), "status texts are for status codes, one per code");
static_assert(RowsPlaceEveryChannelOnce(),
              "the record view has one row per channel, listed down each column, left to right");

}  // namespace satellite_detail

}  // namespace zantik
