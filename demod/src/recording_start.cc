/*
 * Works out when a recording began, in seconds since 1970 UTC. It tries the broadcast extension's
 * origination date and time, read through libsndfile, then file names in the gqrx, SDR# and SDR++
 * styles. ParseStartTime reads an ISO 8601 style time given as text. Every route ends in
 * UtcSeconds, which rejects impossible times.
 */
#include "zantik/cw/recording_start.h"

#include <sndfile.h>

#include <chrono>
#include <cstddef>
#include <regex>

namespace zantik::cw {
namespace {

// Seconds since 1970 of a UTC date and time, or nothing when it is no such time.
std::optional<double> UtcSeconds(int year, int month, int day, int hour, int minute,
                                 double second) {
  // Seconds may have a fraction but must stay below 60, so a second of 60 is rejected.
  if (year < 1970 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second >= 60) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // The month and day casts already ran, so a negative value becomes a huge unsigned number; the
  // signed checks and date.ok() catch it, and ok() also rejects days past the month's end, such as
  // the 30th of February. Example: day 1 after the epoch at 12:00:00 gives 86400 + 43200 = 129600.
  if (month < 1 || day < 1 || !date.ok()) return std::nullopt;
  const auto days = static_cast<double>(std::chrono::sys_days(date).time_since_epoch().count());
  return days * 86400.0 + hour * 3600 + minute * 60 + second;
}

// The regex groups match digits only, so stoi sees plain digits here.
int Number(const std::ssub_match& digits) { return std::stoi(digits.str()); }

}  // namespace

std::optional<double> StartFromName(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  const std::string file(slash == std::string_view::npos ? name : name.substr(slash + 1));
  std::smatch m;
  // gqrx and SDR#: YYYYMMDD_HHMMSS after the program's name, SDR# with a Z for UTC.
  static const std::regex kCompact(
      R"(^(?:gqrx|SDRSharp)_(\d{4})(\d{2})(\d{2})_(\d{2})(\d{2})(\d{2})Z?(?:[_.]|$))",
      std::regex::icase);
  if (std::regex_search(file, m, kCompact)) {
    return UtcSeconds(Number(m[1]), Number(m[2]), Number(m[3]), Number(m[4]), Number(m[5]),
                      Number(m[6]));
  }
  // SDR++: HH-MM-SS_DD-MM-YYYY after the frequency.
  static const std::regex kSdrPlusPlus(
      R"(_(\d{2})-(\d{2})-(\d{2})_(\d{2})-(\d{2})-(\d{4})(?:[_.]|$))");
  // SDR++ writes time first, then day, month and year, so the groups are passed in reverse order.
  if (std::regex_search(file, m, kSdrPlusPlus)) {
    return UtcSeconds(Number(m[6]), Number(m[5]), Number(m[4]), Number(m[1]), Number(m[2]),
                      Number(m[3]));
  }
  return std::nullopt;
}

// The file is opened only to read its bext chunk and is closed before parsing. An unreadable file,
// or one without the chunk, gives nothing.
std::optional<double> StartFromBroadcastExtension(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return std::nullopt;
  SF_BROADCAST_INFO bext{};
  const bool found = sf_command(file, SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE;
  sf_close(file);
  if (!found) return std::nullopt;
  // "yyyy-mm-dd" and "hh:mm:ss"; the standard allows any separator.
  const std::string date(bext.origination_date, sizeof bext.origination_date);
  const std::string time(bext.origination_time, sizeof bext.origination_time);
  static const std::regex kDate(R"(^(\d{4}).(\d{2}).(\d{2})$)");
  static const std::regex kTime(R"(^(\d{2}).(\d{2}).(\d{2})$)");
  std::smatch d;
  std::smatch t;
  if (!std::regex_match(date, d, kDate) || !std::regex_match(time, t, kTime)) return std::nullopt;
  return UtcSeconds(Number(d[1]), Number(d[2]), Number(d[3]), Number(t[1]), Number(t[2]),
                    Number(t[3]));
}

// The broadcast extension wins over the name; the string names the source that was used.
std::optional<RecordingStart> RecordingStartOf(const std::string& path) {
  if (const auto utc = StartFromBroadcastExtension(path)) {
    return RecordingStart{*utc, "its broadcast extension"};
  }
  if (const auto utc = StartFromName(path)) return RecordingStart{*utc, "its name"};
  return std::nullopt;
}

// Accepts a date, then T, t or a space, then HH:MM, with optional seconds and fraction, and an
// optional Z or ±HH with optional [:]MM.
std::optional<double> ParseStartTime(std::string_view text) {
  static const std::regex kIso(
      R"(^\s*(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2})(?::(\d{2})(\.\d+)?)?\s*([Zz]|[+-]\d{2}(?::?\d{2})?)?\s*$)");
  const std::string iso(text);
  std::smatch m;
  if (!std::regex_match(iso, m, kIso)) return std::nullopt;
  double second = m[6].matched ? Number(m[6]) : 0;
  // Prefixing "0" makes ".5" parse as 0.5.
  if (m[7].matched) second += std::stod("0" + m[7].str());
  const std::optional<double> local =
      UtcSeconds(Number(m[1]), Number(m[2]), Number(m[3]), Number(m[4]), Number(m[5]), second);
  if (!local) return std::nullopt;
  const std::string zone = m[8].str();
  if (zone.empty() || zone == "Z" || zone == "z") return local;
  // The sign is at index 0 and the hours at 1–2; rest is ":MM", "MM" or empty, and its last two
  // characters are the minutes. For "-05:30", the offset is -19800 and is subtracted, which adds
  // 5.5 hours.
  const int hours = std::stoi(zone.substr(1, 2));
  const std::string rest = zone.substr(3);
  const int minutes = rest.empty() ? 0 : std::stoi(rest.substr(rest.size() - 2));
  if (hours > 23 || minutes > 59) return std::nullopt;
  const double offset = (hours * 3600.0 + minutes * 60.0) * (zone[0] == '-' ? -1 : 1);
  return *local - offset;
}

}  // namespace zantik::cw
