#pragma once
// Turns the text of a CW decoder (what the operator pasted or logged) into telemetry records.
//
// A line is a frame when, lower-cased (ASCII letters) and with every space removed, it starts
// with one of the two frame headers and has that kind's exact length in characters. Lines end at
// CR LF, a lone LF or a lone CR. Lines that hold a header but are not a frame get a diagnostic.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zantik/channel_table.h"

namespace zantik {

enum class FrameMode : std::uint8_t { kNormal, kCustom };

struct FrameKind {
  FrameMode mode;
  std::string_view header;     // normalised, 14 characters
  std::size_t length;          // normalised line length in characters
  int carried_channels;        // channels 0 .. carried_channels-1 are in the frame
  std::string_view mode_text;  // what the frame-mode label shows
  std::string_view code;       // "G3" / "G7" in exports
  std::string_view name;       // in diagnostics
};

inline constexpr std::array<FrameKind, 2> kFrameKinds = {{
    {FrameMode::kNormal, "qx0zqxzantikg3", 65, kChannelCount, "G3 Normal Mode ", "G3",
     "normal-mode"},
    {FrameMode::kCustom, "qx0zqxzantikg7", 17, 1, "G7 Custom Mode (DEF)", "G7", "custom-mode"},
}};

const FrameKind& KindOf(FrameMode mode);

struct TelemetryRecord {
  FrameMode mode = FrameMode::kNormal;
  std::size_t line = 0;  // 1-based line of the text the frame came from
  // Channels the frame does not carry hold 0.0; ask Carries() before showing one.
  std::array<double, kChannelCount> value{};

  bool Carries(int channel) const {
    return channel >= 0 && channel < KindOf(mode).carried_channels;
  }
  std::optional<double> Value(int channel) const {
    if (!Carries(channel)) return std::nullopt;
    return value[static_cast<std::size_t>(channel)];
  }
};

enum class DiagnosticKind : std::uint8_t {
  kWrongLength,       // header at the start, but the line is too short or too long
  kTwoFrames,         // more than one header on the line
  kHeaderNotAtStart,  // something stands before the header
};

// Why a line that holds a frame header was not read as a frame.
struct Diagnostic {
  std::size_t line = 0;  // 1-based
  DiagnosticKind kind = DiagnosticKind::kWrongLength;
  FrameMode mode = FrameMode::kNormal;  // kind of the (first) header found
  std::size_t length = 0;               // normalised length of the line, in characters
  std::size_t offset = 0;               // characters before the first header

  // In an operator's words: "normal-mode frame with 64 characters; this kind has 65".
  std::string Message() const;
};

struct DecodeResult {
  std::vector<TelemetryRecord> records;
  std::vector<Diagnostic> diagnostics;
  std::size_t line_count = 0;
};

// Decodes the whole text afresh: records are the frames of this text, in order.
DecodeResult DecodeBeaconText(std::string_view text);

// Looks at one line (without its line break). Keeps a scratch buffer between calls, so reuse one
// instance for many lines.
class LineDecoder {
 public:
  enum class Outcome : std::uint8_t { kText, kRecord, kDiagnostic };

  // Fills *record or *diagnostic according to the outcome; the other is left alone.
  Outcome Decode(std::string_view line, std::size_t line_number, TelemetryRecord* record,
                 Diagnostic* diagnostic);

 private:
  std::string scratch_;
};

// Receives what a streaming decode finds, as soon as each line is complete.
class DecodeSink {
 public:
  virtual ~DecodeSink() = default;
  virtual void OnRecord(const TelemetryRecord& record) = 0;
  virtual void OnDiagnostic(const Diagnostic& diagnostic) = 0;
};

// Decodes text handed over in pieces of any size (a file read in blocks); lines and CR LF pairs
// may straddle pieces. Holds at most one unfinished line.
class StreamDecoder {
 public:
  explicit StreamDecoder(DecodeSink* sink) : sink_(sink) {}

  void Feed(std::string_view piece);
  // Ends the text: the unfinished last line, if any, is decoded.
  void Finish();

  std::size_t line_count() const { return line_number_; }

 private:
  void DecodeLine(std::string_view line);

  DecodeSink* sink_;
  LineDecoder line_decoder_;
  std::string pending_;    // start of a line whose end has not arrived yet
  bool after_cr_ = false;  // the last piece ended with CR: a leading LF belongs to it
  bool any_text_ = false;  // an empty text has no line at all
  std::size_t line_number_ = 0;
  TelemetryRecord record_;
  Diagnostic diagnostic_;
};

}  // namespace zantik
