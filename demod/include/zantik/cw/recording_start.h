#pragma once
// When a recording began, in UTC: what turns the seconds into a recording into times of
// reception. SDR programs say it in the names they give their recordings, and a broadcast WAV
// in its header; otherwise the operator gives it.

#include <optional>
#include <string>
#include <string_view>

namespace zantik::cw {

struct RecordingStart {
  double utc = 0;          // seconds since 1970-01-01, UTC
  std::string_view where;  // what said it: "its name" or "its broadcast extension"
};

// The UTC start held in a recording's file name, as gqrx ("gqrx_20261213_102031_145800000.wav"),
// SDR# ("SDRSharp_20261213_102031Z_145800000Hz_AF.wav") and SDR++
// ("audio_145800000Hz_10-20-31_13-12-2026.wav") write it. `name` may include its folder.
std::optional<double> StartFromName(std::string_view name);

// The origination date and time of a WAV's broadcast extension ("bext" chunk), taken as UTC, as
// the SDR programs that write one give it.
std::optional<double> StartFromBroadcastExtension(const std::string& path);

// What the file says: its broadcast extension first, then its name.
std::optional<RecordingStart> RecordingStartOf(const std::string& path);

// An ISO 8601 time as the operator types it: "2026-12-13T10:20:31Z", with a space for the 'T',
// tenths or more of a second, or an offset such as "+02:00"; without a zone it is UTC.
std::optional<double> ParseStartTime(std::string_view text);

}  // namespace zantik::cw
