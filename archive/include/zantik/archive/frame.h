#pragma once
// A frame as the archive keeps it: the line as it was heard or written, what the decoder read from
// it, why any of its channels is in doubt, where it came from and which station heard it.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "zantik/beacon_decoder.h"

namespace zantik::archive {

// Where frames come from. The numbers are not stored; the archive keeps each kind's name.
enum class SourceKind : std::uint8_t {
  kUdp,        // an SDR program's UDP audio, heard live
  kSoundCard,  // a sound card, heard live
  kRecording,  // a recording opened
  kLog,        // a CW decoder's log, followed live or added by the operator
  kText,       // text pasted into the window and added by the operator
};

// "udp", "sound card", "recording", "log", "text": as the archive stores them.
std::string_view SourceKindName(SourceKind kind);

struct Source {
  SourceKind kind = SourceKind::kText;
  // The UDP address ("127.0.0.1:7355"), the sound card's name, or the file's path.
  std::string location;

  bool operator==(const Source&) const = default;
};

// A file's source: its path made absolute with links resolved, so that a file opened from
// another folder or through a link is still the same source (and its frames are not stored
// again). "-", standard input, has no location.
Source FileSource(SourceKind kind, const std::filesystem::path& path);

// What the source column of the exports says, as zantik-decode writes it: the path of a file,
// "udp:127.0.0.1:7355", "sound card:NAME"; "-" for text without a name.
std::string SourceLabel(const Source& source);

struct Frame {
  std::string text;  // the frame's line as heard or written, without its line break
  // Mode, values, suspect channels, line number in the source, and the time of reception.
  TelemetryRecord record;
  // Why the channels in record.suspect are in doubt, one reason after another joined by "; ":
  // 'Bus Current field "T0D" is not hexadecimal; read as 0; TX1 Temp heard with low confidence'.
  std::string suspect_reasons;
  Source source;
  std::string station;  // the callsign of the station that heard it; empty when not set
};

// The reasons for a frame's suspect channels: each field that is not hexadecimal (as the decoder
// reports it), then each channel of `low_confidence` (bit c: channel c) that the frame carries,
// as "<caption> heard with low confidence".
std::string SuspectReasons(std::span<const UnreadableField> unreadable,
                           std::uint16_t low_confidence, FrameMode mode);

}  // namespace zantik::archive
