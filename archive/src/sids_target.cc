// SiDS as a share target: a stored frame as the form SiDS asks, posted with libcurl, and the
// server's answer read as accepted, refused or try later.

#include "zantik/archive/sids_target.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>

namespace zantik::archive {
namespace {

// Enough of a server's answer to say why it refused a frame.
constexpr std::size_t kMaxAnswer = 2048;
// OneLine stops at this many bytes and appends "...", so a quoted reason is at most 303 bytes.
constexpr std::size_t kMaxReason = 300;

// Python's str(float): the shortest text that reads back the same, ".0" on a whole number.
std::string Degrees(double degrees, char positive, char negative) {
  // Six decimals are a tenth of a metre; more only shows the binary fraction of a square's centre.
  const double rounded = std::round(std::fabs(degrees) * 1e6) / 1e6;
  char buf[40];
  // to_chars may use all but the last three bytes, which leave room for ".0" and the letter.
  // Example: -12.5 gives "12.5" then "12.5W" for a longitude, 13 gives "13" then "13.0E"; a text
  // with an exponent gets no ".0".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 3, rounded);
  std::string text(buf, end);
  if (text.find_first_of(".e") == std::string::npos) text.append(".0");
  text.push_back(degrees < 0 ? negative : positive);
  return text;
}

// Two upper-case digits a byte, high nibble first: the bytes "AB" give "4142".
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

// ---- HTTP

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// Keeps only the first kMaxAnswer bytes but reports every byte as taken, since a smaller return
// would make libcurl end the transfer with an error.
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
  // A nonzero return makes libcurl abort the transfer; Post then answers try later, and
  // ShareWaiting, seeing the stop flag, leaves the frame waiting as it was.
  return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

}  // namespace

// One libcurl handle for the frames of a call: the connection is kept between them.
class SidsTarget::Poster {
 public:
  // curl_global_init runs once per process. A failed curl_easy_init leaves curl_ empty, and every
  // Post then answers try later.
  Poster(const std::string& url, const ShareOptions& options) : url_(url) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    curl_.reset(curl_easy_init());
    if (!curl_) return;
    CURL* c = curl_.get();
    // options.timeout's count goes to the millisecond options, at least 1; connecting may take at
    // most 15000 of it.
    const long timeout = static_cast<long>(std::max<std::int64_t>(options.timeout.count(), 1));
    curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::min(timeout, 15000L));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
#if LIBCURL_VERSION_NUM >= 0x075500
    // Only HTTP and HTTPS, and no redirects: a 3xx answer comes back to Post, which answers try
    // later.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    user_agent_ = "zantik-decoder/" + options.version;
    curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent_.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &KeepAnswer);
    // libcurl holds the addresses of answer_ and error_buffer_, so they live in the Poster beside
    // the handle; Post resets both before each request.
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer_);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer_);
    if (options.stop != nullptr) {
      curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &StopWhenAsked);
      curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(options.stop));
    }
  }

  Answer Post(const std::string& body) {
    if (!curl_) return {Verdict::kTryLater, "Cannot send frames: the HTTP library did not start"};
    CURL* c = curl_.get();
    answer_.clear();
    error_buffer_[0] = '\0';
    // libcurl does not copy POSTFIELDS data, so `body` must live until curl_easy_perform returns,
    // which happens within this call.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    const CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
      std::string why = error_buffer_[0] != '\0' ? error_buffer_ : curl_easy_strerror(code);
      return {Verdict::kTryLater, "Cannot send frames to " + url_ + ": " + why};
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    const std::string quoted = OneLine(answer_);
    const std::string http =
        "HTTP " + std::to_string(status) + (quoted.empty() ? "" : ": " + quoted);
    if (status >= 200 && status < 300) return {Verdict::kAccepted, {}};
    // 2xx is accepted. A 4xx refuses the frame itself unless it is one of these, which concern the
    // address, access, time or rate; those, 3xx, 5xx and anything else answer try later. Example:
    // 400 gives refused with "HTTP 400: " and the quote; 429 and 503 give try later.
    const bool about_the_address = status == 401 || status == 403 || status == 404 ||
                                   status == 405 || status == 407 || status == 408 || status == 429;
    if (status >= 400 && status < 500 && !about_the_address) return {Verdict::kRefused, http};
    std::string message = url_ + " answered " + http;
    if (status == 404 || status == 405 || (status >= 300 && status < 400)) {
      message.append(" (is SIDS_URL right?)");
    }
    return {Verdict::kTryLater, message};
  }

 private:
  std::string url_;
  std::string user_agent_;
  std::unique_ptr<CURL, CurlDeleter> curl_;
  std::string answer_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
};

// Empty when SiDS sharing can go ahead; otherwise names the first missing setting, checked in this
// order.
std::string SharingProblem(const StationSettings& settings) {
  if (settings.callsign.empty()) return "no CALLSIGN in the station settings";
  if (!settings.norad_id) return "no NORAD_ID in the station settings";
  if (!PositionOf(settings)) {
    return "no station position in the station settings (LOCATOR, or LATITUDE and LONGITUDE)";
  }
  if (settings.sids_url.empty()) return "no SIDS_URL in the station settings";
  return {};
}

std::string SidsLongitude(double degrees) { return Degrees(degrees, 'E', 'W'); }
std::string SidsLatitude(double degrees) { return Degrees(degrees, 'N', 'S'); }

SidsTarget::SidsTarget(const StationSettings& settings, const ShareOptions& options)
    : settings_(settings), options_(options) {}

SidsTarget::~SidsTarget() = default;

Submission SidsTarget::Make(const OutboxFrame& frame) const {
  // Only asked for when Problem() is empty: the position is there.
  const StationPosition position = PositionOf(settings_).value_or(StationPosition{});
  // Body sends the fields in this order. The source is the frame's station when it has one, else
  // the settings' callsign; the frame text goes as hex.
  Submission form;
  form.frame_id = frame.id;
  form.fields = {
      {"noradID", std::to_string(settings_.norad_id.value_or(0))},
      {"source", frame.station.empty() ? settings_.callsign : frame.station},
      {"timestamp", SidsTimestamp(frame.received)},
      {"frame", Hex(frame.text)},
      {"locator", "longLat"},
      {"longitude", SidsLongitude(position.longitude)},
      {"latitude", SidsLatitude(position.latitude)},
      {"version", options_.version},
  };
  return form;
}

Answer SidsTarget::Send(const Submission& submission) {
  // Made on the first send and kept for later ones, so frames sent through one target share a
  // handle and its connection; PreviewShare, which never sends, never makes one.
  if (!poster_) poster_ = std::make_unique<Poster>(settings_.sids_url, options_);
  return poster_->Post(submission.Body());
}

}  // namespace zantik::archive
