/*
 * Reads, checks and writes station.ini with the conf.ini line splitter. Each key is one entry of
 * kKeys, which bundles how its value is applied to StationSettings, formatted back, and compared.
 * ParseStationSettings runs every line through the matching entry and collects numbered problems.
 * UpdateStationText uses the same entries to rewrite only the last line of a key whose meaning
 * changed. WriteStationFile reads the old file, builds the new text and replaces the file through
 * a temporary file in the same folder. LocatorPosition turns a Maidenhead locator into the centre
 * of its square.
 */
#include "zantik/station.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "zantik/settings.h"
#include "zantik/user_folders.h"

namespace zantik {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

std::string Quoted(std::string_view value) {
  std::string quoted(1, '"');
  quoted.append(value).push_back('"');
  return quoted;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Decimal degrees, "-52.52", or with the hemisphere after them, "52.52N" / "52.52 s".
std::optional<double> ReadDegrees(std::string_view text, char positive, char negative,
                                  double limit) {
  // "52.52 s" folds to 'S', sets sign -1 and loses its trailing spaces, which gives -52.52.
  // "-52.52S" is refused because it has both a sign and a hemisphere, and "N" alone is refused as
  // empty.
  int sign = 1;
  if (!text.empty()) {
    const char last = Upper(text.back());
    if (last == positive || last == negative) {
      sign = last == negative ? -1 : 1;
      text.remove_suffix(1);
      while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
      if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    }
  }
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // chars_format::fixed takes no exponent, so "5e1" is refused. The whole text must be consumed,
  // and the limit counts as inside: 90 passes, 90.5 does not.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  if (!std::isfinite(value) || std::fabs(value) > limit) return std::nullopt;
  return sign * value;
}

std::string DegreesText(std::optional<double> degrees) {
  if (!degrees) return {};
  char buf[32];
  // to_chars without a precision writes the shortest text that reads back to the same double. A
  // rewritten value therefore compares equal when the file is read again.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *degrees);
  return std::string(buf, end);
}

// An empty text passes, so "CALLSIGN =" clears the callsign without a problem.
bool IsCallsign(std::string_view text) {
  if (text.size() > 20) return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '/' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool IsWebAddress(std::string_view text) {
  const bool scheme = (text.size() > 8 && EqualsIgnoringAsciiCase(text.substr(0, 8), "HTTPS://")) ||
                      (text.size() > 7 && EqualsIgnoringAsciiCase(text.substr(0, 7), "HTTP://"));
  if (!scheme) return false;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  return true;
}

// One key of the file: how its value is read into the settings, written from them, and when two
// settings mean the same for it (so that a line is rewritten only when its meaning changes).
struct StationKey {
  std::string_view name;
  // Sets the field from the value as written; the problem when the value cannot be used.
  std::string (*apply)(std::string_view value, StationSettings* settings);
  std::string (*format)(const StationSettings& settings);
  bool (*same)(const StationSettings& a, const StationSettings& b);
};

// The order of this array is the order of keys in a new file and of keys added at its end.
const std::array<StationKey, 7> kKeys = {{
    {"CALLSIGN",
     [](std::string_view value, StationSettings* s) -> std::string {
       // Every apply clears its field before checking, so a bad last line leaves the key unset
       // rather than keeping an earlier good value.
       s->callsign.clear();
       if (!IsCallsign(value)) {
         return "CALLSIGN " + Quoted(value) +
                " is not a callsign (letters, digits, '/' and '-', at most 20)";
       }
       s->callsign = std::string(value);
       return {};
     },
     [](const StationSettings& s) { return s.callsign; },
     [](const StationSettings& a, const StationSettings& b) { return a.callsign == b.callsign; }},
    {"LOCATOR",
     [](std::string_view value, StationSettings* s) -> std::string {
       s->locator.clear();
       // An empty locator is accepted and stored empty; PositionOf then finds no position from it.
       if (!value.empty() && !LocatorPosition(value)) {
         return "LOCATOR " + Quoted(value) +
                " is not a Maidenhead locator (2, 4, 6 or 8 characters, such as JO62qm)";
       }
       s->locator = std::string(value);
       return {};
     },
     [](const StationSettings& s) { return s.locator; },
     [](const StationSettings& a, const StationSettings& b) { return a.locator == b.locator; }},
    {"LATITUDE",
     [](std::string_view value, StationSettings* s) -> std::string {
       s->latitude.reset();
       if (value.empty()) return {};
       s->latitude = ReadDegrees(value, 'N', 'S', 90.0);
       if (!s->latitude) {
         return "LATITUDE " + Quoted(value) +
                " is not a latitude in decimal degrees between -90 and 90 (such as 52.52)";
       }
       return {};
     },
     [](const StationSettings& s) { return DegreesText(s.latitude); },
     [](const StationSettings& a, const StationSettings& b) { return a.latitude == b.latitude; }},
    {"LONGITUDE",
     [](std::string_view value, StationSettings* s) -> std::string {
       s->longitude.reset();
       if (value.empty()) return {};
       s->longitude = ReadDegrees(value, 'E', 'W', 180.0);
       if (!s->longitude) {
         return "LONGITUDE " + Quoted(value) +
                " is not a longitude in decimal degrees between -180 and 180 (such as 13.4)";
       }
       return {};
     },
     [](const StationSettings& s) { return DegreesText(s.longitude); },
     [](const StationSettings& a, const StationSettings& b) { return a.longitude == b.longitude; }},
    {"NORAD_ID",
     [](std::string_view value, StationSettings* s) -> std::string {
       s->norad_id.reset();
       if (value.empty()) return {};
       std::int64_t id = 0;
       const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), id);
       if (ec != std::errc() || end != value.data() + value.size() || id < 1 || id > 999999999) {
         return "NORAD_ID " + Quoted(value) + " is not a satellite catalogue number";
       }
       s->norad_id = id;
       return {};
     },
     [](const StationSettings& s) { return s.norad_id ? std::to_string(*s.norad_id) : ""; },
     [](const StationSettings& a, const StationSettings& b) { return a.norad_id == b.norad_id; }},
    {"SIDS_URL",
     [](std::string_view value, StationSettings* s) -> std::string {
       // SIDS_URL falls back to the default, not to empty, when its value is empty or refused.
       s->sids_url = std::string(kDefaultSidsUrl);
       if (value.empty()) return {};
       if (!IsWebAddress(value)) {
         return "SIDS_URL " + Quoted(value) + " is not an http:// or https:// address";
       }
       s->sids_url = std::string(value);
       return {};
     },
     [](const StationSettings& s) { return s.sids_url; },
     [](const StationSettings& a, const StationSettings& b) { return a.sids_url == b.sids_url; }},
    {"SHARE",
     [](std::string_view value, StationSettings* s) -> std::string {
       s->share = EqualsIgnoringAsciiCase(value, "YES");
       // NO and empty are quiet ways to turn sharing off; any other value also turns it off, but
       // with a problem.
       if (s->share || value.empty() || EqualsIgnoringAsciiCase(value, "NO")) return {};
       return "SHARE " + Quoted(value) + ": only YES turns sharing on";
     },
     [](const StationSettings& s) { return std::string(s.share ? "YES" : "NO"); },
     [](const StationSettings& a, const StationSettings& b) { return a.share == b.share; }},
}};

constexpr std::string_view kNewFileHeader =
    "# Station settings of the ZANTIK CW Telemetry Decoder: who hears the beacon, and where.\n"
    "# KEY = value; lines starting with # are comments. The position is LOCATOR (Maidenhead) or\n"
    "# LATITUDE and LONGITUDE in decimal degrees, north and east positive. SHARE = YES sends the\n"
    "# frames heard without doubt to SIDS_URL (Simple Downlink Share Convention).\n";

std::string ErrnoText(int error) { return std::generic_category().message(error); }

}  // namespace

// Worked example "JO62qm": J=9, O=14 give lon 0 and lat 50; 6, 2 add 12 and 2; q=16, m=12 add
// 16/12 and 0.5, which gives 13.333 and 52.5. Half of the last cell (0.0417 by 0.0208) then gives
// about (52.521, 13.375).
std::optional<StationPosition> LocatorPosition(std::string_view locator) {
  const std::size_t n = locator.size();
  if (n != 2 && n != 4 && n != 6 && n != 8) return std::nullopt;
  // Each pair narrows the square: fields of 20 x 10 degrees (A-R), squares of 2 x 1 (0-9),
  // subsquares of 5' x 2.5' (A-X), extended squares a tenth of that (0-9).
  constexpr std::array<double, 4> kWidth = {20.0, 2.0, 2.0 / 24.0, 2.0 / 240.0};
  constexpr std::array<int, 4> kSteps = {18, 10, 24, 10};
  double longitude = -180.0;
  double latitude = -90.0;
  for (std::size_t pair = 0; pair * 2 < n; ++pair) {
    const bool letters = pair % 2 == 0;
    int digit[2];
    for (int k = 0; k < 2; ++k) {
      const char c = locator[pair * 2 + static_cast<std::size_t>(k)];
      // The digit is worked out before the character is checked; the test below throws out a wrong
      // kind of character whatever value it gave. Letters of either case are taken in both letter
      // pairs.
      digit[k] = letters ? Upper(c) - 'A' : c - '0';
      if ((letters && !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) ||
          (!letters && !(c >= '0' && c <= '9')) || digit[k] < 0 || digit[k] >= kSteps[pair]) {
        return std::nullopt;
      }
    }
    longitude += digit[0] * kWidth[pair];
    // Each latitude cell is half as tall as its longitude cell is wide, hence the division by 2
    // here and the /4 for the centre.
    latitude += digit[1] * kWidth[pair] / 2.0;
  }
  const double last_width = kWidth[n / 2 - 1];
  return StationPosition{latitude + last_width / 4.0, longitude + last_width / 2.0};
}

std::optional<StationPosition> PositionOf(const StationSettings& settings) {
  // Both coordinates are needed; with only one, the locator decides.
  if (settings.latitude && settings.longitude) {
    return StationPosition{*settings.latitude, *settings.longitude};
  }
  return LocatorPosition(settings.locator);
}

StationFile ParseStationSettings(std::string_view text) {
  StationFile file;
  // Every line is counted, comments and empty lines included, so the numbers match the file's own
  // lines, starting at 1.
  std::size_t number = 0;
  for (const SettingsLine& line : SplitSettingsLines(text)) {
    ++number;
    for (const StationKey& key : kKeys) {
      if (!line.Sets(key.name)) continue;
      std::string problem = key.apply(line.value, &file.settings);
      if (!problem.empty()) file.problems.push_back(std::to_string(number) + ": " + problem);
    }
  }
  // This problem carries no line number. A refused LATITUDE next to a good LONGITUDE reports both
  // its own line and this.
  if (file.settings.latitude.has_value() != file.settings.longitude.has_value()) {
    file.problems.push_back(file.settings.latitude ? "LATITUDE is set without LONGITUDE"
                                                   : "LONGITUDE is set without LATITUDE");
  }
  return file;
}

StationFile ReadStationFile(const std::filesystem::path& path) {
  std::string problem;
  const std::optional<std::string> text = ReadSettingsText(path, &problem);
  if (!text) {
    StationFile file;
    // The settings stay at their defaults, and the problem names the file instead of a line.
    if (!problem.empty()) file.problems.push_back(path.string() + " is not used: " + problem);
    return file;
  }
  return ParseStationSettings(*text);
}

std::string UpdateStationText(std::string_view text, const StationSettings& settings) {
  const std::vector<SettingsLine> lines = SplitSettingsLines(text);
  std::string out;
  // A text holding only a byte order mark also has no lines and gets the full new file, without
  // the mark.
  if (lines.empty()) {
    out.append(kNewFileHeader);
    for (const StationKey& key : kKeys) {
      out.append(key.name).append(" = ").append(key.format(settings)).push_back('\n');
    }
    return out;
  }

  // The new text of the last line of each key whose meaning changes.
  std::vector<std::string> replacement(lines.size());
  std::vector<bool> replaced(lines.size(), false);
  std::string added;
  // The first break found is used for added lines, so a CR LF file stays CR LF; "\n" when no line
  // has a break.
  std::string_view ending = "\n";
  for (const SettingsLine& line : lines) {
    if (!line.ending.empty()) {
      ending = line.ending;
      break;
    }
  }
  for (const StationKey& key : kKeys) {
    std::size_t last = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].Sets(key.name)) last = i;
    }
    StationSettings written;
    // `written` starts from the defaults, so a key that is missing and still at its default (SHARE
    // off) adds no line. A kept bad value, such as LATITUDE = 95 while latitude is unset, compares
    // the same and stays byte for byte.
    if (last < lines.size()) key.apply(lines[last].value, &written);
    if (key.same(written, settings)) continue;
    if (last < lines.size()) {
      // The key keeps its spelling as written ("latitude"); the spacing around '=' becomes " = ".
      replacement[last] = std::string(lines[last].key) + " = " + key.format(settings);
      replaced[last] = true;
    } else {
      added.append(key.name).append(" = ").append(key.format(settings)).append(ending);
    }
  }

  if (text.starts_with(kUtf8ByteOrderMark)) out.append(kUtf8ByteOrderMark);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out.append(replaced[i] ? std::string_view(replacement[i]) : lines[i].text);
    out.append(lines[i].ending);
  }
  if (!added.empty()) {
    // A last line without a break gets one first, so the added keys do not join it.
    if (lines.back().ending.empty()) out.append(ending);
    out.append(added);
  }
  return out;
}

bool WriteStationFile(const std::filesystem::path& path, const StationSettings& settings,
                      std::string* error) {
  namespace fs = std::filesystem;
  const auto fail = [&](const fs::path& where, const std::string& why) {
    if (error != nullptr) *error = "Cannot write " + where.string() + ": " + why;
    return false;
  };
  std::error_code ec;
  // A link is written through, so that the file it points to gets the settings.
  fs::path target = path;
  if (fs::is_symlink(path, ec)) {
    // The resolved target is then read and renamed over, so the link itself stays a link.
    target = fs::weakly_canonical(path, ec);
    if (ec) return fail(path, ec.message());
  }

  std::string problem;
  const std::optional<std::string> old_text = ReadSettingsText(target, &problem);
  // A file that is there but unusable (too large, not text, not a regular file) is refused rather
  // than overwritten; a missing one gives no problem and is built from scratch.
  if (!problem.empty()) return fail(target, problem + "; it is left as it is");
  const std::string text = UpdateStationText(old_text.value_or(std::string()), settings);

  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::create_directories(folder, ec);
  if (ec) return fail(target, "the folder " + folder.string() + " cannot be made: " + ec.message());

  // The temporary file lies in the target's own folder, so that rename stays within one file
  // system.
  std::string temporary =
      (folder / std::string(".").append(target.filename().string()).append(".XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return fail(target, ErrnoText(errno));
  struct stat old_status {};
  const mode_t mode =
      ::stat(target.c_str(), &old_status) == 0 ? (old_status.st_mode & 07777) : mode_t{0644};
  bool written = ::fchmod(fd, mode) == 0;
  int saved_errno = written ? 0 : errno;
  for (std::size_t done = 0; written && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried, and a write of zero bytes is counted as EIO so that the
    // loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      saved_errno = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The data reaches the disk before the rename makes it the file.
  if (written && ::fsync(fd) != 0) {
    written = false;
    saved_errno = errno;
  }
  // A close error counts only when nothing failed earlier, so saved_errno keeps the first cause.
  if (::close(fd) != 0 && written) {
    written = false;
    saved_errno = errno;
  }
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) {
    written = false;
    saved_errno = errno;
  }
  if (!written) {
    ::unlink(temporary.c_str());
    return fail(target, ErrnoText(saved_errno));
  }
  return true;
}

std::filesystem::path DefaultStationPath() { return ConfigFolder() / "station.ini"; }

}  // namespace zantik
