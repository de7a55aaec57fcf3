#pragma once
// station.ini: who the station is and where it stands, for the telemetry archive and for sharing
// frames with the satellite's team (SiDS). Kept in ConfigFolder()/station.ini, written by the same
// line rules as conf.ini (see settings.h): `KEY = VALUE`, '#' comments, keys in any case, the last
// line for a key wins.
//
//   CALLSIGN = DL1ABC
//   LOCATOR = JO62qm
//   LATITUDE = 52.52
//   LONGITUDE = 13.4E
//   NORAD_ID = 99999
//   SIDS_URL = https://db.satnogs.org/api/telemetry/
//   SHARE = YES
//
// LOCATOR is Maidenhead; LATITUDE and LONGITUDE, when both are given, are decimal degrees,
// north and east positive (or with N, S, E, W after them). Only SHARE = YES shares frames.
// Comments stand on lines of their own: a '#' after a value is part of the value.
//
// A value that cannot be used (a locator that is not one, a latitude past 90) is left unset and
// named in the problems, so that the operator is told; the line itself is kept as it is.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zantik {

// SatNOGS DB's telemetry endpoint, which takes frames as the Simple Downlink Share Convention asks.
inline constexpr std::string_view kDefaultSidsUrl = "https://db.satnogs.org/api/telemetry/";

struct StationSettings {
  std::string callsign;
  std::string locator;              // Maidenhead, as written
  std::optional<double> latitude;   // degrees, north positive
  std::optional<double> longitude;  // degrees, east positive
  std::optional<std::int64_t> norad_id;
  std::string sids_url = std::string(kDefaultSidsUrl);
  bool share = false;

  bool operator==(const StationSettings&) const = default;
};

struct StationPosition {
  double latitude = 0.0;
  double longitude = 0.0;
};

// The centre of a Maidenhead locator's square (2, 4, 6 or 8 characters, any case, e.g. "JO62qm");
// nothing when the text is not a locator.
std::optional<StationPosition> LocatorPosition(std::string_view locator);

// LATITUDE and LONGITUDE when both are set, otherwise the centre of the LOCATOR's square.
std::optional<StationPosition> PositionOf(const StationSettings& settings);

struct StationFile {
  StationSettings settings;
  // "LATITUDE "95" is not a latitude between -90 and 90", one per line that could not be used,
  // prefixed with its line number ("3: ...") when read from a text.
  std::vector<std::string> problems;
};

StationFile ParseStationSettings(std::string_view text);

// Reads the file; a missing file gives the defaults without a problem. Never throws.
StationFile ReadStationFile(const std::filesystem::path& path);

// The text with the settings written into it: the last line of each key gets the new value when its
// meaning changed, keys not there are added at the end, and every other line (comments, unknown
// keys, earlier lines of the same key) stays byte for byte. An empty text gets every key, under a
// comment that says what the file is.
std::string UpdateStationText(std::string_view text, const StationSettings& settings);

// Writes the settings into the file (keeping its other lines as UpdateStationText does), through a
// temporary file renamed over it so that a failure leaves the old file whole. Creates the folder.
// False, with a message naming the file and the reason, when it cannot be written.
bool WriteStationFile(const std::filesystem::path& path, const StationSettings& settings,
                      std::string* error);

// ConfigFolder()/station.ini.
std::filesystem::path DefaultStationPath();

}  // namespace zantik
