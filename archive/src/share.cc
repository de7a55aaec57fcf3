#include "zantik/archive/share.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>

#include "archive_impl.h"

namespace zantik::archive {
namespace {

using internal::ColumnOptional;
using internal::ColumnText;

constexpr const char* kCannotRead = "Cannot read the archive";
constexpr const char* kCannotMark = "Cannot mark shared frames in the archive";

enum ShareState : int { kWaiting = 0, kSent = 1, kRefused = 2 };

// The first wait after a failure, doubled with each further one up to the last.
constexpr double kFirstWait = 60.0;
constexpr double kLongestWait = 3600.0;

// Enough of a server's answer to say why it refused a frame.
constexpr std::size_t kMaxAnswer = 2048;
constexpr std::size_t kMaxReason = 300;

double Backoff(std::int64_t attempts) {
  double wait = kFirstWait;
  for (std::int64_t i = 1; i < attempts && wait < kLongestWait; ++i) wait *= 2.0;
  return std::min(wait, kLongestWait);
}

// Python's str(float): the shortest text that reads back the same, ".0" on a whole number.
std::string Degrees(double degrees, char positive, char negative) {
  // Six decimals are a tenth of a metre; more only shows the binary fraction of a square's centre.
  const double rounded = std::round(std::fabs(degrees) * 1e6) / 1e6;
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 3, rounded);
  std::string text(buf, end);
  if (text.find_first_of(".e") == std::string::npos) text.append(".0");
  text.push_back(degrees < 0 ? negative : positive);
  return text;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    hex.push_back(kDigits[u >> 4]);
    hex.push_back(kDigits[u & 0xF]);
  }
  return hex;
}

// One line of at most kMaxReason bytes: a server's page of HTML or JSON, shortened to quote.
std::string OneLine(std::string_view text) {
  std::string line;
  bool space = false;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (blank) {
      space = !line.empty();
      continue;
    }
    if (space) line.push_back(' ');
    space = false;
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) continue;
    line.push_back(c);
    if (line.size() >= kMaxReason) {
      line.append("...");
      break;
    }
  }
  return line;
}

struct WaitingFrame {
  std::int64_t id = 0;
  double received = 0.0;
  std::string text;
  std::string station;
  std::int64_t attempts = 0;
  std::optional<double> next_try;
  std::string last_error;
};

// The waiting frames, oldest first, from the one after `after` (received, id) on.
int ReadWaiting(sqlite3* db, std::size_t limit,
                std::optional<std::pair<double, std::int64_t>> after,
                std::vector<WaitingFrame>* frames) {
  frames->clear();
  sqlite3_stmt* raw = nullptr;
  int code = sqlite3_prepare_v2(
      db,
      "SELECT s.frame_id, s.received, f.text, st.callsign, s.attempts, s.next_try, s.last_error "
      "FROM shares s JOIN frames f ON f.id = s.frame_id "
      "LEFT JOIN stations st ON st.id = f.station_id "
      "WHERE s.state = 0 AND (s.received, s.frame_id) > (?, ?) "
      "ORDER BY s.received, s.frame_id LIMIT ?",
      -1, &raw, nullptr);
  internal::Statement query(raw);
  if (code != SQLITE_OK) return code;
  if (after) {
    sqlite3_bind_double(raw, 1, after->first);
    sqlite3_bind_int64(raw, 2, after->second);
  } else {
    sqlite3_bind_double(raw, 1, -HUGE_VAL);
    sqlite3_bind_int64(raw, 2, 0);
  }
  sqlite3_bind_int64(raw, 3, static_cast<sqlite3_int64>(limit));
  while ((code = sqlite3_step(raw)) == SQLITE_ROW) {
    WaitingFrame frame;
    frame.id = sqlite3_column_int64(raw, 0);
    frame.received = sqlite3_column_double(raw, 1);
    frame.text = ColumnText(raw, 2);
    frame.station = ColumnText(raw, 3);
    frame.attempts = sqlite3_column_int64(raw, 4);
    frame.next_try = ColumnOptional(raw, 5);
    frame.last_error = ColumnText(raw, 6);
    frames->push_back(std::move(frame));
  }
  return code == SQLITE_DONE ? SQLITE_OK : code;
}

SidsForm FormFor(const WaitingFrame& frame, const StationSettings& settings,
                 const StationPosition& position, const std::string& version) {
  SidsForm form;
  form.frame_id = frame.id;
  form.fields = {
      {"noradID", std::to_string(settings.norad_id.value_or(0))},
      {"source", frame.station.empty() ? settings.callsign : frame.station},
      {"timestamp", SidsTimestamp(frame.received)},
      {"frame", Hex(frame.text)},
      {"locator", "longLat"},
      {"longitude", SidsLongitude(position.longitude)},
      {"latitude", SidsLatitude(position.latitude)},
      {"version", version},
  };
  return form;
}

std::size_t CountWaiting(sqlite3* db) {
  int count = 0;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM shares WHERE state = 0", -1, &raw, nullptr) ==
      SQLITE_OK) {
    if (sqlite3_step(raw) == SQLITE_ROW) count = sqlite3_column_int(raw, 0);
  }
  sqlite3_finalize(raw);
  return static_cast<std::size_t>(count);
}

// ---- HTTP

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

std::size_t KeepAnswer(char* data, std::size_t size, std::size_t count, void* user) {
  auto* answer = static_cast<std::string*>(user);
  const std::size_t n = size * count;
  if (answer->size() < kMaxAnswer) {
    answer->append(data, std::min(n, kMaxAnswer - answer->size()));
  }
  return n;
}

// Gives up the request under way once the caller asks to stop.
int StopWhenAsked(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

enum class Outcome { kSent, kRefused, kFailed };

struct Answer {
  Outcome outcome = Outcome::kFailed;
  std::string message;  // for a refusal the server's reason, for a failure what went wrong
};

class Poster {
 public:
  Poster(const std::string& url, const ShareOptions& options) : url_(url) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    curl_.reset(curl_easy_init());
    if (!curl_) return;
    CURL* c = curl_.get();
    const long timeout = static_cast<long>(std::max<std::int64_t>(options.timeout.count(), 1));
    curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::min(timeout, 15000L));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    user_agent_ = "zantik-decoder/" + options.version;
    curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent_.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &KeepAnswer);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer_);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer_);
    if (options.stop != nullptr) {
      curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &StopWhenAsked);
      curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(options.stop));
    }
  }

  Answer Post(const std::string& body) {
    if (!curl_) return {Outcome::kFailed, "Cannot send frames: the HTTP library did not start"};
    CURL* c = curl_.get();
    answer_.clear();
    error_buffer_[0] = '\0';
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    const CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
      std::string why = error_buffer_[0] != '\0' ? error_buffer_ : curl_easy_strerror(code);
      return {Outcome::kFailed, "Cannot send frames to " + url_ + ": " + why};
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    const std::string quoted = OneLine(answer_);
    const std::string http =
        "HTTP " + std::to_string(status) + (quoted.empty() ? "" : ": " + quoted);
    if (status >= 200 && status < 300) return {Outcome::kSent, {}};
    const bool about_the_address = status == 401 || status == 403 || status == 404 ||
                                   status == 405 || status == 407 || status == 408 || status == 429;
    if (status >= 400 && status < 500 && !about_the_address) return {Outcome::kRefused, http};
    std::string message = url_ + " answered " + http;
    if (status == 404 || status == 405 || (status >= 300 && status < 400)) {
      message.append(" (is SIDS_URL right?)");
    }
    return {Outcome::kFailed, message};
  }

 private:
  std::string url_;
  std::string user_agent_;
  std::unique_ptr<CURL, CurlDeleter> curl_;
  std::string answer_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
};

int Mark(sqlite3* db, std::int64_t frame_id, ShareState state, std::optional<double> next_try,
         const std::string& message, double now) {
  sqlite3_stmt* raw = nullptr;
  int code = sqlite3_prepare_v2(db,
                                "UPDATE shares SET state = ?, attempts = attempts + 1, "
                                "next_try = ?, last_error = ?, done = ? WHERE frame_id = ?",
                                -1, &raw, nullptr);
  internal::Statement update(raw);
  if (code != SQLITE_OK) return code;
  sqlite3_bind_int(raw, 1, state);
  internal::BindOptional(raw, 2, next_try);
  if (message.empty()) {
    sqlite3_bind_null(raw, 3);
  } else {
    internal::BindText(raw, 3, message);
  }
  internal::BindOptional(raw, 4, state == kWaiting ? std::nullopt : std::optional<double>(now));
  sqlite3_bind_int64(raw, 5, frame_id);
  code = sqlite3_step(raw);
  return code == SQLITE_DONE ? SQLITE_OK : code;
}

}  // namespace

std::string_view ProgramVersion() { return ZANTIK_VERSION; }

std::string SidsForm::Body() const {
  // As an HTML form sends its fields: RFC 3986's unreserved characters stay, every other byte
  // becomes %XX (as curl_easy_escape writes it).
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string body;
  const auto append_escaped = [&body](std::string_view text) {
    for (char c : text) {
      const auto u = static_cast<unsigned char>(c);
      const bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                         (u >= '0' && u <= '9') || u == '-' || u == '.' || u == '_' || u == '~';
      if (plain) {
        body.push_back(c);
      } else {
        body.push_back('%');
        body.push_back(kDigits[u >> 4]);
        body.push_back(kDigits[u & 0xF]);
      }
    }
  };
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body.push_back('&');
    append_escaped(name);
    body.push_back('=');
    append_escaped(value);
  }
  return body;
}

std::string SharingProblem(const StationSettings& settings) {
  if (settings.callsign.empty()) return "no CALLSIGN in the station settings";
  if (!settings.norad_id) return "no NORAD_ID in the station settings";
  if (!PositionOf(settings)) {
    return "no station position in the station settings (LOCATOR, or LATITUDE and LONGITUDE)";
  }
  if (settings.sids_url.empty()) return "no SIDS_URL in the station settings";
  return {};
}

std::string SidsTimestamp(double utc_seconds) {
  const auto millis = static_cast<long long>(std::llround(utc_seconds * 1000.0));
  long long seconds = millis / 1000;
  long long fraction = millis % 1000;
  if (fraction < 0) {
    fraction += 1000;
    --seconds;
  }
  const auto time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&time, &parts);
  char buf[40];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &parts);
  char millis_text[8];
  std::snprintf(millis_text, sizeof millis_text, ".%03lldZ", fraction);
  return std::string(buf, n) + millis_text;
}

std::string SidsLongitude(double degrees) { return Degrees(degrees, 'E', 'W'); }
std::string SidsLatitude(double degrees) { return Degrees(degrees, 'N', 'S'); }

bool PreviewShare(Archive& archive, const StationSettings& settings, const ShareOptions& options,
                  std::vector<SidsForm>* forms, std::string* error) {
  forms->clear();
  const std::string problem = SharingProblem(settings);
  if (!problem.empty()) {
    if (error != nullptr) *error = "Cannot share frames: " + problem;
    return false;
  }
  if (!archive.Ready(kCannotRead)) {
    if (error != nullptr) *error = archive.error();
    return false;
  }
  std::vector<WaitingFrame> waiting;
  const int code = ReadWaiting(archive.impl()->db, options.max_frames, std::nullopt, &waiting);
  if (code != SQLITE_OK) {
    if (error != nullptr) *error = archive.impl()->Failure(kCannotRead, code);
    return false;
  }
  const StationPosition position = *PositionOf(settings);
  for (const WaitingFrame& frame : waiting) {
    forms->push_back(FormFor(frame, settings, position, options.version));
  }
  return true;
}

ShareResult ShareWaiting(Archive& archive, const StationSettings& settings,
                         const ShareOptions& options) {
  ShareResult result;
  if (!archive.Ready(kCannotRead)) {
    result.last_error = archive.error();
    return result;
  }
  sqlite3* db = archive.impl()->db;
  result.waiting = CountWaiting(db);
  if (!settings.share) {
    result.last_error = "Sharing is off (SHARE = YES in the station settings turns it on)";
    return result;
  }
  if (const std::string problem = SharingProblem(settings); !problem.empty()) {
    result.last_error = "Cannot share frames: " + problem;
    return result;
  }
  const StationPosition position = *PositionOf(settings);
  const double now = options.now.value_or(internal::NowUtc());
  Poster poster(settings.sids_url, options);

  constexpr std::size_t kBatch = 64;
  std::vector<WaitingFrame> batch;
  std::optional<std::pair<double, std::int64_t>> after;
  std::size_t tried = 0;
  while (tried < options.max_frames) {
    int code = ReadWaiting(db, std::min(kBatch, options.max_frames - tried), after, &batch);
    if (code != SQLITE_OK) {
      result.last_error = archive.impl()->Failure(kCannotRead, code);
      break;
    }
    if (batch.empty()) break;
    bool stop = false;
    for (const WaitingFrame& frame : batch) {
      after = std::make_pair(frame.received, frame.id);
      if (options.wait_for_backoff && frame.next_try && *frame.next_try > now) {
        // The oldest frame waits out its failure; the ones after it wait behind it.
        result.last_error = frame.last_error;
        result.next_try = frame.next_try;
        stop = true;
        break;
      }
      const auto stopping = [&options] { return options.stop != nullptr && options.stop->load(); };
      if (stopping()) {
        stop = true;
        break;
      }
      ++tried;
      const Answer answer = poster.Post(FormFor(frame, settings, position, options.version).Body());
      if (answer.outcome == Outcome::kFailed && stopping()) {
        stop = true;  // given up by us, not by the network: the frame waits as it did
        break;
      }
      switch (answer.outcome) {
        case Outcome::kSent:
          code = Mark(db, frame.id, kSent, std::nullopt, {}, now);
          ++result.sent;
          break;
        case Outcome::kRefused:
          code = Mark(db, frame.id, kRefused, std::nullopt, answer.message, now);
          ++result.refused;
          result.last_error = "The server refused the frame of " + SidsTimestamp(frame.received) +
                              ": " + answer.message;
          break;
        case Outcome::kFailed:
          result.next_try = now + Backoff(frame.attempts + 1);
          code = Mark(db, frame.id, kWaiting, result.next_try, answer.message, now);
          result.last_error = answer.message;
          stop = true;
          break;
      }
      if (code != SQLITE_OK) {
        // The server has the frame but the archive does not know: it may go twice, never lost.
        result.last_error = archive.impl()->Failure(kCannotMark, code);
        stop = true;
      }
      if (stop || tried >= options.max_frames) break;
    }
    if (stop) break;
  }
  result.waiting = CountWaiting(db);
  return result;
}

bool ReadShareStatus(Archive& archive, ShareStatus* status, std::string* error) {
  *status = ShareStatus{};
  if (!archive.Ready(kCannotRead)) {
    if (error != nullptr) *error = archive.error();
    return false;
  }
  sqlite3* db = archive.impl()->db;
  sqlite3_stmt* raw = nullptr;
  int code = sqlite3_prepare_v2(db, "SELECT state, count(*) FROM shares GROUP BY state", -1, &raw,
                                nullptr);
  internal::Statement counts(raw);
  while (code == SQLITE_OK && (code = sqlite3_step(raw)) == SQLITE_ROW) {
    const auto n = static_cast<std::size_t>(sqlite3_column_int64(raw, 1));
    switch (sqlite3_column_int(raw, 0)) {
      case kWaiting:
        status->waiting = n;
        break;
      case kSent:
        status->sent = n;
        break;
      case kRefused:
        status->refused = n;
        break;
    }
    code = SQLITE_OK;
  }
  std::vector<WaitingFrame> oldest;
  if (code == SQLITE_DONE || code == SQLITE_OK) code = ReadWaiting(db, 1, std::nullopt, &oldest);
  if (code != SQLITE_OK) {
    if (error != nullptr) *error = archive.impl()->Failure(kCannotRead, code);
    return false;
  }
  if (!oldest.empty()) {
    status->last_error = oldest.front().last_error;
    status->next_try = oldest.front().next_try;
  }
  return true;
}

std::string ShareSummary(const ShareResult& result) {
  const auto frames = [](std::size_t n) {
    return std::to_string(n) + (n == 1 ? " frame" : " frames");
  };
  return frames(result.sent) + " sent, " + std::to_string(result.refused) + " refused, " +
         std::to_string(result.waiting) + " waiting";
}

}  // namespace zantik::archive
